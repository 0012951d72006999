// Remainders reached only through tables of function pointers, as a scheme's parameter sets
// might hold their samplers: a table of tables here, and a flat table that the other table
// fixture's function reads from this object. Followed from the entry points, the division
// check must reach the remainder in division_fixture.cpp through both
// (DivisionFree.CheckFollowsATableHeldInATable, DivisionFree.CheckFollowsATableOfAnotherObject).
#include <cstdint>

#include "division_fixture_table.h"

uint64_t ryx_test_runtime_remainder(uint64_t a, uint64_t b);

namespace {

uint64_t s_sum(uint64_t a, uint64_t b) { return a + b; }

const ryx_test_ops s_remainder_ops = {ryx_test_runtime_remainder};
const ryx_test_ops s_sum_ops = {s_sum};
/* The table of tables: only the inner tables name the functions. */
const ryx_test_ops *const s_ops_by_kind[2] = {&s_sum_ops, &s_remainder_ops};

} // namespace

extern "C" const ryx_test_ops ryx_test_ops_table[2] = {{s_sum}, {ryx_test_runtime_remainder}};

extern "C" uint64_t ryx_test_remainder_through_nested_table(uint64_t a, uint64_t b, unsigned kind)
{
    return s_ops_by_kind[kind & 1]->reduce(a, b);
}
