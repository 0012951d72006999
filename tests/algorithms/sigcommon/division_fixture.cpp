// A remainder by a value known only at run time, as the lattice code once had: a div
// instruction on x86-64, a call of __aeabi_uldivmod on 32-bit ARM. The division check must
// find it (DivisionFree.CheckFindsARuntimeRemainder).
#include <cstdint>

uint64_t ryx_test_runtime_remainder(uint64_t a, uint64_t b) { return a % b; }
