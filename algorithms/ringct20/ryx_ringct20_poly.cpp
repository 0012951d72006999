/* Z_12289[x]/(x^512 + 1) for RingCT20: the scalar arithmetic and the 14-bit packing are the
 * shared q = 12289 code of algorithms/newhope; this file adds the n = 512 transform with its
 * Montgomery-form tables, the samplers and the encodings of the ring. */
#include "ryx_ringct20.h"

#include "ryx_poly12289.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace ringct20 {

namespace {

// Multiplies polynomials by moving them into the transform domain with poly_ntt, multiplying slot
// by slot in poly_mul_pointwise and returning with poly_invntt, which also divides by 512. Both
// transforms work in place and share one set of tables, built on the first call of tables(). Table
// entries carry a factor R that the Montgomery reduction cancels, so coefficients stay in plain
// form throughout. Some operations leave coefficients at q or above, so comparison, packing and
// compression reduce them first.
constexpr unsigned N = RINGCT20_N;
constexpr uint32_t Q = RINGCT20_Q;
constexpr uint16_t GAMMA = 10968;    /* order 1024 modulo q: gamma^2 = omega has order 512 */
constexpr uint16_t R_MOD_Q = 4075;   /* 2^18 mod q: Montgomery one */
constexpr uint16_t R2_MOD_Q = 3186;  /* 2^36 mod q */

// Reverses the low `bits` bits of i; for example brv(1, 9) = 256 and brv(3, 8) = 192.
unsigned brv(unsigned i, unsigned bits)
{
    unsigned r = 0;
    for (unsigned b = 0; b < bits; b++)
        r |= ((i >> b) & 1u) << (bits - 1 - b);
    return r;
}

uint16_t to_mont(uint16_t x) { return ryx_p12289_mul(x, R_MOD_Q); }

/* x * (table value) where the table holds y R: x y mod q. */
uint16_t mont_mul(uint16_t x, uint16_t table) { return ryx_p12289_montgomery((uint32_t)x * table); }

/* Decimation in time over a bit-reversed input; w[i] = omega^brv8(i) R (or its inverse).
 * rev is the 9-bit reversal table: for i < 256, brv8(i) = rev[i] >> 1. */
void butterflies(uint16_t a[N], const uint16_t w[N / 2], const uint16_t rev[N])
{
    for (unsigned len = 2; len <= N; len <<= 1) {
        const unsigned half = len / 2, step = N / len;
        for (unsigned start = 0; start < N; start += len) {
            for (unsigned j = 0; j < half; j++) {
                const uint16_t u = a[start + j];
                // The table is itself in bit-reversed order, so the second reversal cancels and
                // the factor is omega^(j step). For len = 4 and j = 1, step is 128, rev[128] >> 1
                // is 1, and w[1] = omega^128. j step stays below 256, as the 8-bit reversal
                // requires.
                const uint16_t v = mont_mul(a[start + j + half], w[rev[j * step] >> 1]);
                a[start + j] = ryx_p12289_add(u, v);
                a[start + j + half] = ryx_p12289_sub(u, v);
            }
        }
    }
}

void bit_reverse(uint16_t a[N], const uint16_t rev[N])
{
    for (unsigned i = 0; i < N; i++) {
        const unsigned j = rev[i];
        // Swapping only when i < j handles each pair once; without the test the second visit would
        // undo the swap.
        if (i < j) {
            const uint16_t t = a[i];
            a[i] = a[j];
            a[j] = t;
        }
    }
}

} // namespace

const ntt_tables &tables()
{
    static ntt_tables t;
    static std::once_flag once;
    // Concurrent first callers wait here until the tables are complete; later calls only read
    // them.
    std::call_once(once, [] {
        /* g[k] = gamma^k; gamma has order 2N, so gamma^-k = g[2N - k] and omega^k = g[2k]. */
        uint16_t g[2 * N];
        ryx_p12289_powers(g, 2 * N, GAMMA);
        const uint16_t n_inv = 12265; /* 512^-1 mod q */
        for (unsigned i = 0; i < N; i++) {
            t.bitrev[i] = (uint16_t)brv(i, 9);
            // The power is bit-reversed because poly_ntt applies psi after bit_reverse, when slot
            // i holds coefficient brv(i, 9).
            t.psi[i] = to_mont(g[brv(i, 9)]);
            // The division by 512 is folded in here, so poly_invntt needs no separate scaling
            // pass. The outer modulo maps i = 0 to g[0] instead of g[1024], one past the end.
            t.psi_inv[i] = to_mont(ryx_p12289_mul(n_inv, g[(2 * N - i) % (2 * N)]));
        }
        for (unsigned i = 0; i < N / 2; i++) {
            const unsigned k = 2 * brv(i, 8); /* omega^brv8(i) = gamma^(2 brv8(i)) */
            t.omega[i] = to_mont(g[k]);
            t.omega_inv[i] = to_mont(g[(2 * N - k) % (2 * N)]);
        }
    });
    return t;
}

void poly_init(ringct20_poly *r) { memset(r->coeffs, 0, sizeof r->coeffs); }

void poly_setValue(ringct20_poly *r, uint16_t v)
{
    for (unsigned i = 0; i < N; i++)
        r->coeffs[i] = v;
}

// memmove keeps the copy defined when r and a are the same polynomial.
void poly_copy(ringct20_poly *r, const ringct20_poly *a) { memmove(r->coeffs, a->coeffs, sizeof r->coeffs); }

// Copies the first n coefficients, capped at 512, and leaves the rest of r as they were.
void poly_cofcopy(ringct20_poly *r, const ringct20_poly *a, size_t n)
{
    for (size_t i = 0; i < n && i < N; i++)
        r->coeffs[i] = a->coeffs[i];
}

// Compares residues, so 0 and 12289 count as equal.
int poly_equal(const ringct20_poly *a, const ringct20_poly *b)
{
    for (unsigned i = 0; i < N; i++)
        if (ryx_p12289_reduce(a->coeffs[i]) != ryx_p12289_reduce(b->coeffs[i]))
            return 0;
    return 1;
}

void poly_reduce(ringct20_poly *r)
{
    for (unsigned i = 0; i < N; i++)
        r->coeffs[i] = ryx_p12289_reduce(r->coeffs[i]);
}

void poly_tobytes(uint8_t *out, const ringct20_poly *a)
{
    // Reducing into a copy leaves a unchanged and makes each value fit 14 bits; poly_constmul can
    // leave values up to 24577, which need 15.
    ringct20_poly t;
    for (unsigned i = 0; i < N; i++)
        t.coeffs[i] = ryx_p12289_reduce(a->coeffs[i]);
    ryx_p12289_pack14_n(out, t.coeffs, N);
    ryx_p12289_wipe(&t, sizeof t);
}

void poly_frombytes(ringct20_poly *r, const uint8_t *in) { ryx_p12289_unpack14_n(r->coeffs, in, N); }

// Multiplying by R^2 first gives b R, and the second reduction removes that R, leaving plain a b.
// Each slot is read before it is written, so r may be a or b.
void poly_mul_pointwise(ringct20_poly *r, const ringct20_poly *a, const ringct20_poly *b)
{
    for (unsigned i = 0; i < N; i++) {
        const uint16_t t = ryx_p12289_montgomery((uint32_t)R2_MOD_Q * b->coeffs[i]); /* b R mod q */
        r->coeffs[i] = ryx_p12289_montgomery((uint32_t)a->coeffs[i] * t);
    }
}

void poly_add(ringct20_poly *r, const ringct20_poly *a, const ringct20_poly *b)
{
    for (unsigned i = 0; i < N; i++)
        r->coeffs[i] = ryx_p12289_reduce((uint32_t)a->coeffs[i] + b->coeffs[i]);
}

void poly_sub(ringct20_poly *r, const ringct20_poly *a, const ringct20_poly *b)
{
    for (unsigned i = 0; i < N; i++)
        r->coeffs[i] = ryx_p12289_sub(ryx_p12289_reduce(a->coeffs[i]), ryx_p12289_reduce(b->coeffs[i]));
}

// Results are congruent to a c but lie in 0..2q - 1, so they may still need poly_reduce. The
// product of two 16-bit values fits in 32 bits.
void poly_constmul(ringct20_poly *r, const ringct20_poly *a, uint16_t c)
{
    for (unsigned i = 0; i < N; i++)
        r->coeffs[i] = (uint16_t)(((uint32_t)a->coeffs[i] * c) % (2 * Q));
}

// Takes coefficients in natural order and leaves slot k holding the value at gamma^(2k + 1), also
// in natural order.
void poly_ntt(ringct20_poly *r)
{
    const ntt_tables &t = tables();
    bit_reverse(r->coeffs, t.bitrev);
    for (unsigned i = 0; i < N; i++)
        r->coeffs[i] = mont_mul(r->coeffs[i], t.psi[i]);
    butterflies(r->coeffs, t.omega, t.bitrev);
}

void poly_invntt(ringct20_poly *r)
{
    const ntt_tables &t = tables();
    bit_reverse(r->coeffs, t.bitrev);
    butterflies(r->coeffs, t.omega_inv, t.bitrev);
    for (unsigned i = 0; i < N; i++)
        r->coeffs[i] = mont_mul(r->coeffs[i], t.psi_inv[i]);
}

// Multiplies a by x^k, where a must already be in the transform domain; r stays there too. For k =
// 513 the monomial is -x, so x.coeffs[1] becomes 12288.
void poly_shift(ringct20_poly *r, const ringct20_poly *a, unsigned k)
{
    ringct20_poly x;
    poly_init(&x);
    k %= 2 * N;
    /* x^k with x^512 = -1 */
    x.coeffs[k % N] = k < N ? 1 : (uint16_t)(Q - 1);
    poly_ntt(&x);
    poly_mul_pointwise(r, a, &x);
}

void poly_uniform_ringct20(ringct20_poly *a, const uint8_t seed[RINGCT20_SEED_BYTES])
{
    /* Values at most 61444 = 5q - 1, reduced. */
    ryx_p12289_gen_uniform(a->coeffs, N, seed);
}

void poly_sample(ringct20_poly *r, const uint8_t seed[RINGCT20_SEED_BYTES], uint8_t nonce)
{
    ryx_p12289_sample(r->coeffs, N, seed, nonce);
}

// Rounds 8x/q to three bits, packing eight coefficients into three bytes, 192 in all. 6144 gives
// 4, while 12288 rounds to 8 and the mask wraps it to 0, its neighbour modulo q.
void poly_compress(uint8_t *out, const ringct20_poly *a)
{
    for (unsigned i = 0, k = 0; i < N; i += 8, k += 3) {
        uint32_t t[8];
        for (unsigned j = 0; j < 8; j++)
            t[j] = ((((uint32_t)ryx_p12289_reduce(a->coeffs[i + j]) << 3) + Q / 2) / Q) & 7u;
        out[k] = (uint8_t)(t[0] | (t[1] << 3) | (t[2] << 6));
        out[k + 1] = (uint8_t)((t[2] >> 2) | (t[3] << 1) | (t[4] << 4) | (t[5] << 7));
        out[k + 2] = (uint8_t)((t[5] >> 1) | (t[6] << 2) | (t[7] << 5));
    }
}

// Maps each three-bit value v to q v / 8, rounded: 4 becomes 6145, and the largest, 7, becomes
// 10753, so results are below q.
void poly_decompress(ringct20_poly *r, const uint8_t *in)
{
    for (unsigned i = 0, k = 0; i < N; i += 8, k += 3) {
        const uint32_t v = in[k] | ((uint32_t)in[k + 1] << 8) | ((uint32_t)in[k + 2] << 16);
        for (unsigned j = 0; j < 8; j++)
            r->coeffs[i + j] = (uint16_t)(((((v >> (3 * j)) & 7u) * Q) + 4) >> 3);
    }
}

void poly_frommsg(ringct20_poly *r, const uint8_t msg[32])
{
    for (unsigned i = 0; i < 32; i++) {
        for (unsigned j = 0; j < 8; j++) {
            // The mask is 0 or 0xFFFF, which selects 0 or 6144 without branching on the message
            // bit.
            const uint16_t mask = (uint16_t)-(int16_t)((msg[i] >> j) & 1);
            r->coeffs[8 * i + j] = mask & (Q / 2);
            r->coeffs[8 * i + j + 256] = mask & (Q / 2);
        }
    }
}

void poly_tomsg(uint8_t msg[32], const ringct20_poly *a)
{
    // Bits are only ORed in below, so the buffer has to start at zero.
    memset(msg, 0, 32);
    for (unsigned i = 0; i < 256; i++) {
        const int32_t x = (int32_t)ryx_p12289_reduce(a->coeffs[i]) - (int32_t)(Q / 2);
        const int32_t y = (int32_t)ryx_p12289_reduce(a->coeffs[i + 256]) - (int32_t)(Q / 2);
        /* Two copies: distances from q/2 summing below q/2 mean a one (a zero sums to q - 1). */
        const int32_t t = (x < 0 ? -x : x) + (y < 0 ? -y : y) - (int32_t)(Q / 2);
        // The sign bit of t is the message bit. Two coefficients of 9144 are each 3000 from q/2,
        // so t = 6000 - 6144 is negative and gives 1; t = 0 gives 0.
        msg[i / 8] |= (uint8_t)(((uint32_t)t >> 31) << (i % 8));
    }
}

void poly_print(const ringct20_poly *a)
{
    for (unsigned i = 0; i < N; i++)
        printf("%04X", a->coeffs[i]);
    printf("\n");
}

} // namespace ringct20
