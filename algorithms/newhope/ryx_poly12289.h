/* Arithmetic in Z_q[X]/(X^1024 + 1), q = 12289, shared by the NewHope KEM and the MSRLN
 * exchange (and, through the length-taking functions, the n = 512 ring of RingCT20):
 * constant-time reduction, Montgomery reduction, the size-1024 cyclic transform over any root of
 * unity, bit-reversal, 14-bit packing and the binomial helper. Coefficients are uint16_t
 * in [0, q) unless a function says otherwise. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_P12289_N 1024u
#define RYX_P12289_Q 12289u
#define RYX_P12289_PACKED 1792u /* 14 bits per coefficient */

/* The scalar helpers are inline: they sit inside every transform and product loop. */

/* floor(x / q) for x < 2^22, by multiplication. */
static inline uint32_t ryx_p12289_div(uint32_t x) { return (uint32_t)(((uint64_t)x * 89471205u) >> 40); }

/* x mod q for x < 2^31, without a division instruction. */
static inline uint16_t ryx_p12289_reduce(uint32_t x)
{
    /* floor(x * floor(2^45 / q) / 2^45) is floor(x / q) or one below: one masked subtraction. */
    uint32_t t = x - (uint32_t)(((uint64_t)x * 2863078532ull) >> 45) * RYX_P12289_Q;
    t -= RYX_P12289_Q & (uint32_t) - (int32_t)(((t - RYX_P12289_Q) >> 31) ^ 1u);
    return (uint16_t)t;
}

static inline uint16_t ryx_p12289_mul(uint16_t a, uint16_t b) { return ryx_p12289_reduce((uint32_t)a * b); }

/* Montgomery reduction with R = 2^18: x R^-1 mod q, fully reduced, for any 32-bit x. */
static inline uint16_t ryx_p12289_montgomery(uint32_t x)
{
    /* -q^-1 mod 2^18 = 12287; (x + u q) / 2^18 < 2^14 + q, so one reduction finishes it. */
    uint64_t u = ((uint64_t)x * 12287u) & ((1u << 18) - 1);
    return ryx_p12289_reduce((uint32_t)(((uint64_t)x + u * RYX_P12289_Q) >> 18));
}

static inline uint16_t ryx_p12289_add(uint16_t a, uint16_t b)
{
    uint32_t t = (uint32_t)a + b - RYX_P12289_Q;
    t += RYX_P12289_Q & (uint32_t) - (int32_t)(t >> 31);
    return (uint16_t)t;
}

static inline uint16_t ryx_p12289_sub(uint16_t a, uint16_t b)
{
    uint32_t t = (uint32_t)a - b;
    t += RYX_P12289_Q & (uint32_t) - (int32_t)(t >> 31);
    return (uint16_t)t;
}

/* (a + q) mod q for a small signed value |a| < q. */
static inline uint16_t ryx_p12289_from_signed(int32_t a)
{
    uint32_t t = (uint32_t)a;
    t += RYX_P12289_Q & (uint32_t) - (int32_t)(t >> 31);
    return (uint16_t)t;
}

/* out[k] = base^k mod q, k < n. */
void ryx_p12289_powers(uint16_t *out, size_t n, uint16_t base);
/* 10-bit reversal of i. */
unsigned ryx_p12289_brv(unsigned i);
/* a[i] <-> a[brv(i)]. */
void ryx_p12289_bitrev(uint16_t a[RYX_P12289_N]);
/* The roots of one size-1024 cyclic transform laid out for its butterflies: at w[h + j]
 * the root of level h (half-size h = 1 .. 512), j < h, times 2^16 mod q, and at wq[h + j]
 * that times q^-1 mod 2^16 (the Montgomery form the 16-bit lanes multiply with). */
typedef struct ryx_p12289_roots {
    uint16_t w[RYX_P12289_N], wq[RYX_P12289_N];
} ryx_p12289_roots;
/* From w_pow[k] = w^k, k < 512, where w has order 1024. */
void ryx_p12289_roots_init(ryx_p12289_roots *r, const uint16_t w_pow[RYX_P12289_N / 2]);
/* In place: input in bit-reversed order, any values below 2^16; output
 * A[j] = sum x_i w^(ij) in natural order, fully reduced. */
void ryx_p12289_dft_roots(uint16_t a[RYX_P12289_N], const ryx_p12289_roots *r);
/* The same transform of an input in natural order (ryx_p12289_bitrev, then the transform). */
void ryx_p12289_dft_natural(uint16_t a[RYX_P12289_N], const ryx_p12289_roots *r);

/* Fixed factors for repeated coefficient-wise products, in Montgomery form as above. */
typedef struct ryx_p12289_factors {
    uint16_t f[RYX_P12289_N], fq[RYX_P12289_N];
} ryx_p12289_factors;
void ryx_p12289_factors_init(ryx_p12289_factors *r, const uint16_t f[RYX_P12289_N]);
/* r = a * f coefficient-wise, fully reduced, for any a below 2^16; r may alias a. */
void ryx_p12289_pointwise_factors(uint16_t r[RYX_P12289_N], const uint16_t a[RYX_P12289_N],
                                  const ryx_p12289_factors *f);

/* r = a * b coefficient-wise for products below 2^31, fully reduced; r may alias either. */
void ryx_p12289_pointwise(uint16_t r[RYX_P12289_N], const uint16_t a[RYX_P12289_N], const uint16_t b[RYX_P12289_N]);
void ryx_p12289_addto(uint16_t r[RYX_P12289_N], const uint16_t a[RYX_P12289_N]);

/* Four coefficients in seven bytes, little-endian: c0 + c1 2^14 + c2 2^28 + c3 2^42.
 * Unpacking leaves 14-bit values unreduced. */
void ryx_p12289_pack14(uint8_t out[RYX_P12289_PACKED], const uint16_t a[RYX_P12289_N]);
void ryx_p12289_unpack14(uint16_t a[RYX_P12289_N], const uint8_t in[RYX_P12289_PACKED]);
/* The same for n coefficients (n a multiple of 4) in 7 n / 4 bytes. */
void ryx_p12289_pack14_n(uint8_t *out, const uint16_t *a, size_t n);
void ryx_p12289_unpack14_n(uint16_t *a, const uint8_t *in, size_t n);

/* n coefficients (a multiple of 64) uniform modulo q from a 32-byte public seed: block i
 * of 64 from SHAKE128(seed || i), 16-bit little-endian values below 5q kept, reduced. */
void ryx_p12289_gen_uniform(uint16_t *a, size_t n, const uint8_t seed[32]);

/* n coefficients (a multiple of 64) of the centred binomial psi_8: block i of 64 from
 * SHAKE256(seed || nonce || i), 128 bytes, each value hw(byte) - hw(next byte) mod q. */
void ryx_p12289_sample(uint16_t *r, size_t n, const uint8_t seed[32], uint8_t nonce);

/* Number of one bits of a byte. */
unsigned ryx_p12289_hw8(uint8_t b);

/* Clears memory the compiler may not elide. */
void ryx_p12289_wipe(void *p, size_t n);

#ifdef __cplusplus
}
#endif
