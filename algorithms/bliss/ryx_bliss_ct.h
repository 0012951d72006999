/* The BLISS-B signer's pieces that handle secret values, open to the tests that hold them
 * against the plain formulas. Each takes the same random values in the same order as the
 * plain form and returns the same result, and does the same work whatever the secret is;
 * only how many random values it takes, and so when a pool is refilled, still follows the
 * secret (the signatures depend on that count). */
#pragma once

#include "ryx_bliss.h"

#include <stdint.h>

namespace ryx_bliss {

/* 1 when x is not 0, else 0, without a branch. */
inline uint32_t ct_nonzero(uint32_t x) { return (x | (0u - x)) >> 31; }
/* x, or -x when neg (0 or 1) is 1, without a branch. */
inline int32_t ct_negate_if(int32_t x, uint32_t neg)
{
    const uint32_t m = 0u - neg;
    return (int32_t)(((uint32_t)x ^ m) - m);
}

/* Reduction into [0, m) for a modulus m up to 2^16, by Barrett's method with constants
 * fixed per modulus: no division and the same instructions for every |a| < BLISS_CT_MOD_RANGE,
 * the range every value of signing and key generation stays in. Larger values (only from
 * malformed public input) take the division. */
#define BLISS_CT_MOD_RANGE ((uint64_t)1 << 29)
struct ct_mod {
    int64_t m;
    uint64_t mu, off;
    unsigned s;
    explicit ct_mod(int64_t modulus);
    int64_t operator()(int64_t a) const;
};

/* The plain readers of the pools: a value, refilling the pool when it is empty. */
uint8_t entropy_byte(entropy_t *e);
unsigned entropy_bit(entropy_t *e);
/* m bits, the first read the most significant. */
uint32_t entropy_bits(entropy_t *e, unsigned m);

struct ber_table {
    uint64_t rows[32];
    unsigned ell;
};
void ber_table_init(ber_table *t, const bliss_b_params_t &p);

/* Bernoulli trial of probability exp(-x / (2 sigma'^2)) from bits ell-1..0 of x. Every bit
 * is walked and every row compared over all 8 bytes; pool bytes are taken only where the
 * plain trial takes them. With enabled 0 nothing is taken and the result is 0. */
uint32_t ber_exp(entropy_t *e, const ber_table &t, uint64_t x, uint32_t enabled);
/* Bernoulli trial of probability 1 / cosh(x / sigma'^2). */
uint32_t ber_cosh(entropy_t *e, const ber_table &t, int64_t x);
/* Non-negative binary Gaussian; every round of the 16 is walked. */
uint32_t binary_gauss(entropy_t *e);
/* Discrete Gaussian of deviation k sigma_2. */
int32_t gauss(entropy_t *e, const ber_table &t, uint32_t k, unsigned k_bits);

/* (v1, v2) = S c' with the signs of c' chosen greedily, the choice made without a branch. */
void greedy_sc(int32_t *v1, int32_t *v2, const int32_t *s1, const int32_t *s2, const uint32_t *c,
               const bliss_b_params_t &p);
/* x in [0, 2q) centred and rounded to its top bits. */
int32_t drop_bits(int32_t x, const bliss_b_params_t &p);

} // namespace ryx_bliss
