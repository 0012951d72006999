// A function that divides only through a table of function pointers that the other table
// fixture object defines, as a scheme might call through a table of the Keccak object
// (DivisionFree.CheckFollowsATableOfAnotherObject).
#include "division_fixture_table.h"

extern "C" uint64_t ryx_test_remainder_through_table_elsewhere(uint64_t a, uint64_t b, unsigned kind)
{
    return ryx_test_ops_table[kind & 1].reduce(a, b);
}
