/* Z_12289[X]/(X^1024 + 1): reductions, the cyclic transform and the packings. */
#define _DEFAULT_SOURCE
#include "ryx_poly12289.h"

#include "ryx_keccak.h"

#include <string.h>

#define Q RYX_P12289_Q
#define N RYX_P12289_N

uint32_t ryx_p12289_div(uint32_t x) { return (uint32_t)(((uint64_t)x * 89471205u) >> 40); }

uint16_t ryx_p12289_reduce(uint32_t x)
{
    /* floor(x * floor(2^45 / q) / 2^45) is floor(x / q) or one below: one masked subtraction. */
    uint32_t t = x - (uint32_t)(((uint64_t)x * 2863078532ull) >> 45) * Q;
    t -= Q & (uint32_t)-(int32_t)(((t - Q) >> 31) ^ 1u);
    return (uint16_t)t;
}

uint16_t ryx_p12289_mul(uint16_t a, uint16_t b) { return ryx_p12289_reduce((uint32_t)a * b); }

uint16_t ryx_p12289_montgomery(uint32_t x)
{
    /* -q^-1 mod 2^18 = 12287; (x + u q) / 2^18 < 2^14 + q, so one reduction finishes it. */
    uint64_t u = ((uint64_t)x * 12287u) & ((1u << 18) - 1);
    return ryx_p12289_reduce((uint32_t)(((uint64_t)x + u * Q) >> 18));
}

uint16_t ryx_p12289_add(uint16_t a, uint16_t b)
{
    uint32_t t = (uint32_t)a + b - Q;
    t += Q & (uint32_t)-(int32_t)(t >> 31);
    return (uint16_t)t;
}

uint16_t ryx_p12289_sub(uint16_t a, uint16_t b)
{
    uint32_t t = (uint32_t)a - b;
    t += Q & (uint32_t)-(int32_t)(t >> 31);
    return (uint16_t)t;
}

uint16_t ryx_p12289_from_signed(int32_t a)
{
    uint32_t t = (uint32_t)a;
    t += Q & (uint32_t)-(int32_t)(t >> 31);
    return (uint16_t)t;
}

void ryx_p12289_powers(uint16_t *out, size_t n, uint16_t base)
{
    uint16_t v = 1;
    for (size_t k = 0; k < n; k++) {
        out[k] = v;
        v = ryx_p12289_mul(v, base);
    }
}

unsigned ryx_p12289_brv(unsigned i)
{
    unsigned r = 0;
    for (unsigned b = 0; b < 10; b++)
        r |= ((i >> b) & 1u) << (9 - b);
    return r;
}

void ryx_p12289_bitrev(uint16_t a[N])
{
    for (unsigned i = 0; i < N; i++) {
        unsigned j = ryx_p12289_brv(i);
        if (i < j) { /* public indices only */
            uint16_t t = a[i];
            a[i] = a[j];
            a[j] = t;
        }
    }
}

void ryx_p12289_dft(uint16_t a[N], const uint16_t w_pow[N / 2])
{
    for (unsigned len = 2; len <= N; len <<= 1) {
        unsigned half = len / 2, step = N / len;
        for (unsigned start = 0; start < N; start += len) {
            for (unsigned j = 0; j < half; j++) {
                uint16_t u = a[start + j];
                uint16_t v = ryx_p12289_mul(a[start + j + half], w_pow[j * step]);
                a[start + j] = ryx_p12289_add(u, v);
                a[start + j + half] = ryx_p12289_sub(u, v);
            }
        }
    }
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
        for (unsigned k = 0; k < 7; k++)
            v |= (uint64_t)in[7 * i + k] << (8 * k);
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
            r[64 * i + j] = ryx_p12289_from_signed((int32_t)ryx_p12289_hw8(buf[2 * j]) -
                                                   (int32_t)ryx_p12289_hw8(buf[2 * j + 1]));
    }
    ryx_p12289_wipe(buf, sizeof buf);
    ryx_p12289_wipe(ext, sizeof ext);
}

unsigned ryx_p12289_hw8(uint8_t b)
{
    unsigned x = b;
    x = (x & 0x55u) + ((x >> 1) & 0x55u);
    x = (x & 0x33u) + ((x >> 2) & 0x33u);
    return (x & 0x0Fu) + (x >> 4);
}

void ryx_p12289_wipe(void *p, size_t n) { explicit_bzero(p, n); }
