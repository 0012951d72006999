// A function that divides only in the function it calls, which lies in the other fixture
// object, as signing once divided inside its sampler: followed from the caller, the division
// check must reach the remainder there and name the path
// (DivisionFree.CheckFollowsACallToARuntimeRemainder).
#include <cstdint>

uint64_t ryx_test_runtime_remainder(uint64_t a, uint64_t b);

/* Named as the check is told to start from it, like the schemes' C entry points. */
extern "C" uint64_t ryx_test_remainder_through_call(uint64_t a, uint64_t b)
{
    return ryx_test_runtime_remainder(a, b) + 1;
}
