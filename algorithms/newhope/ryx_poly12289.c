/* Z_12289[X]/(X^1024 + 1): reductions, the cyclic transform and the packings. */
#define _DEFAULT_SOURCE
#include "ryx_poly12289.h"

#include "ryx_keccak.h"

#include <string.h>

#define Q RYX_P12289_Q
#define N RYX_P12289_N

void ryx_p12289_powers(uint16_t *out, size_t n, uint16_t base)
{
    uint16_t v = 1;
    for (size_t k = 0; k < n; k++) {
        out[k] = v;
        v = ryx_p12289_mul(v, base);
    }
}

/* File-local copies of the exported helpers, so that the loops here inline them. */
static inline unsigned s_brv(unsigned i)
{
    /* Reverses the low 16 bits by swapping halves, bytes, nibbles, pairs and bits. */
    unsigned x = i & 0xFFFFu;
    x = ((x >> 1) & 0x5555u) | ((x & 0x5555u) << 1);
    x = ((x >> 2) & 0x3333u) | ((x & 0x3333u) << 2);
    x = ((x >> 4) & 0x0F0Fu) | ((x & 0x0F0Fu) << 4);
    x = ((x >> 8) & 0x00FFu) | ((x & 0x00FFu) << 8);
    return (x >> 6) & 0x3FFu;
}

static inline unsigned s_hw8(uint8_t b)
{
    unsigned x = b;
    x = (x & 0x55u) + ((x >> 1) & 0x55u);
    x = (x & 0x33u) + ((x >> 2) & 0x33u);
    return (x & 0x0Fu) + (x >> 4);
}

/* x mod q or x mod q + q, for any 32-bit x: floor(x m / 2^45) with m = floor(2^45 / q)
 * is floor(x / q) or one below. */
static inline uint32_t s_reduce_partial(uint32_t x)
{
    return x - (uint32_t)(((uint64_t)x * 2863078532ull) >> 45) * Q;
}

unsigned ryx_p12289_brv(unsigned i) { return s_brv(i); }

void ryx_p12289_bitrev(uint16_t a[N])
{
    /* Every pair is swapped once, from its lower index; without a branch, whose outcome
     * follows no pattern the predictor learns. */
    for (unsigned i = 0; i < N; i++) {
        const unsigned j = s_brv(i);
        const uint16_t x = a[i], y = a[j];
        const uint16_t m = (uint16_t)((x ^ y) & -(uint16_t)(i < j));
        a[i] = (uint16_t)(x ^ m);
        a[j] = (uint16_t)(y ^ m);
    }
}

void ryx_p12289_dft(uint16_t a[N], const uint16_t w_pow[N / 2])
{
    /* Lazy reduction: only the products are reduced, and only to below 2 q. A butterfly's
     * outputs u + v and u + 2 q - v exceed its inputs' bound by at most 2 q, so from inputs
     * below q the ten levels stay below 21 q, and a product with a root below
     * 21 q^2 < 2^32; one full reduction of each value at the end. The first level's root
     * is 1. */
    uint32_t t[N];
    for (unsigned i = 0; i < N; i += 2) {
        const uint32_t u = a[i], v = a[i + 1];
        t[i] = u + v;
        t[i + 1] = u + Q - v;
    }
    for (unsigned len = 4; len <= N; len <<= 1) {
        const unsigned half = len / 2, step = N / len;
        for (unsigned start = 0; start < N; start += len) {
            for (unsigned j = 0; j < half; j++) {
                const uint32_t u = t[start + j];
                const uint32_t v = s_reduce_partial(t[start + j + half] * w_pow[j * step]);
                t[start + j] = u + v;
                t[start + j + half] = u + 2 * Q - v;
            }
        }
    }
    for (unsigned i = 0; i < N; i++)
        a[i] = ryx_p12289_reduce(t[i]);
    ryx_p12289_wipe(t, sizeof t);
}

void ryx_p12289_pointwise(uint16_t r[N], const uint16_t a[N], const uint16_t b[N])
{
    for (unsigned i = 0; i < N; i++)
        r[i] = ryx_p12289_mul(a[i], b[i]);
}

void ryx_p12289_addto(uint16_t r[N], const uint16_t a[N])
{
    for (unsigned i = 0; i < N; i++)
        r[i] = ryx_p12289_add(r[i], a[i]);
}

void ryx_p12289_pack14(uint8_t out[RYX_P12289_PACKED], const uint16_t a[N]) { ryx_p12289_pack14_n(out, a, N); }

void ryx_p12289_unpack14(uint16_t a[N], const uint8_t in[RYX_P12289_PACKED]) { ryx_p12289_unpack14_n(a, in, N); }

void ryx_p12289_pack14_n(uint8_t *out, const uint16_t *a, size_t n)
{
    for (size_t i = 0; i < n / 4; i++) {
        uint64_t v = (uint64_t)a[4 * i] | ((uint64_t)a[4 * i + 1] << 14) | ((uint64_t)a[4 * i + 2] << 28) |
                     ((uint64_t)a[4 * i + 3] << 42);
        for (unsigned k = 0; k < 7; k++)
            out[7 * i + k] = (uint8_t)(v >> (8 * k));
    }
}

void ryx_p12289_unpack14_n(uint16_t *a, const uint8_t *in, size_t n)
{
    for (size_t i = 0; i < n / 4; i++) {
        uint64_t v = 0;
        if (i + 1 < n / 4) {
            /* Eight bytes at once, the eighth (the next group's) masked off. */
            memcpy(&v, in + 7 * i, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            v = __builtin_bswap64(v);
#endif
            v &= 0x00FFFFFFFFFFFFFFull;
        } else {
            for (unsigned k = 0; k < 7; k++)
                v |= (uint64_t)in[7 * i + k] << (8 * k);
        }
        for (unsigned k = 0; k < 4; k++)
            a[4 * i + k] = (uint16_t)((v >> (14 * k)) & 0x3FFF);
    }
}

void ryx_p12289_gen_uniform(uint16_t *a, size_t n, const uint8_t seed[32])
{
    for (size_t i = 0; i < n / 64; i++) {
        uint8_t ext[33], buf[RYX_SHAKE128_RATE];
        ryx_keccak_sponge xof;
        memcpy(ext, seed, 32);
        ext[32] = (uint8_t)i;
        ryx_shake128_init(&xof);
        ryx_shake128_absorb(&xof, ext, sizeof ext);
        unsigned got = 0;
        while (got < 64) {
            ryx_shake128_squeezeblocks(buf, 1, &xof);
            for (unsigned p = 0; p < sizeof buf && got < 64; p += 2) {
                uint16_t v = (uint16_t)(buf[p] | (buf[p + 1] << 8));
                if (v < 5 * Q) /* public data */
                    a[64 * i + got++] = ryx_p12289_reduce(v);
            }
        }
    }
}

void ryx_p12289_sample(uint16_t *r, size_t n, const uint8_t seed[32], uint8_t nonce)
{
    uint8_t ext[34], buf[128];
    memcpy(ext, seed, 32);
    ext[32] = nonce;
    for (size_t i = 0; i < n / 64; i++) {
        ext[33] = (uint8_t)i;
        ryx_shake256(buf, sizeof buf, ext, sizeof ext);
        for (unsigned j = 0; j < 64; j++)
            r[64 * i + j] = ryx_p12289_from_signed((int32_t)s_hw8(buf[2 * j]) - (int32_t)s_hw8(buf[2 * j + 1]));
    }
    ryx_p12289_wipe(buf, sizeof buf);
    ryx_p12289_wipe(ext, sizeof ext);
}

unsigned ryx_p12289_hw8(uint8_t b) { return s_hw8(b); }

void ryx_p12289_wipe(void *p, size_t n) { explicit_bzero(p, n); }
