/* qTESLA arithmetic mod q: the number-theoretic transform, products with the transform of a
 * and reduction of coefficients, with Montgomery reduction (2^32 and -q^-1 mod 2^32 of the
 * parameter record) and no division anywhere, so its time does not depend on the values.
 * Internal to the module. */
#pragma once

#include "ryx_qtesla.h"

#include <stdint.h>

namespace ryx_qtesla_arith {

struct tables;

/* A key's parameter set as the module uses it. */
struct ctx {
    tesla_param_record p;
    unsigned n, k;
    int64_t q;
    uint32_t root;     /* primitive 2n-th root of unity behind the transform factors */
    bool wide;            /* kinds 1, 2, 4 hash with SHAKE256 */
    unsigned y_per_block; /* y coefficients in one block of the kind's cSHAKE */
    const tables *tab;    /* transform factors of the kind, set by prepare() */
    uint32_t r2;          /* 2^64 mod q, set by prepare() */
};

/* Sets tab and r2 of a ctx whose p, n, q and root are set (the tables of a kind are made
 * once per process); false when there is no memory for them. */
bool prepare(ctx &c);

/* In place, coefficients in 0 ... q - 1 in and out. */
void ntt(int64_t *a, const ctx &c);

/* r = a * b (2 a * b for p-III, see below) where ahat is in the transform domain (values
 * below q, as drawn) and bhat is the transform of b, coefficients in 0 ... q - 1. As in the
 * round-1 sets, r is the unscaled inverse transform of the pointwise Montgomery products
 * times PARAM_R2_INVN 2^-32, so r = a b n PARAM_R2_INVN 2^-64. PARAM_R2_INVN is 2^64 n^-1
 * mod q for kinds 0 to 3, giving r = a b; for p-III (kind 4) it is 2^65 n^-1 mod q, twice
 * that, giving r = 2 a b. p-III's key generation carries the same factor (t = 2 a s + e),
 * so its keys and signatures agree. */
void poly_mul(int64_t *r, const int64_t *ahat, const int64_t *bhat, const ctx &c);

/* a mod q in 0 ... q - 1 for |a| < 2^40. */
int64_t modq(int64_t a, const ctx &c);

} // namespace ryx_qtesla_arith
