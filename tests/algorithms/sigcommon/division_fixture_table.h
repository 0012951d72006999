// One operation of a table of function pointers (division_fixture_table.cpp).
#pragma once

#include <cstdint>

struct ryx_test_ops
{
    uint64_t (*reduce)(uint64_t, uint64_t);
};

/* Defined in division_fixture_table.cpp: entry 1 reduces with a run-time remainder. */
extern "C" const ryx_test_ops ryx_test_ops_table[2];
