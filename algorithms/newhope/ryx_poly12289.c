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

/* 16-bit lane arithmetic, written so that GCC turns each loop into 8-lane vector code
 * (pmullw / pmulhuw on SSE2). All values are uint16_t; bounds are stated per function. */
#define QINV16 53249u /* q^-1 mod 2^16 */
#define R2MOD 10952u  /* 2^32 mod q */

static inline uint16_t s_mulhi(uint16_t a, uint16_t b) { return (uint16_t)(((uint32_t)a * b) >> 16); }

/* x w 2^-16 mod q for wq = w q^-1 mod 2^16: x w - m q with m = x wq mod 2^16 is a
 * multiple of 2^16, so its high half is hi(x w) - hi(m q). In (0, 2 q) when x w is
 * below q 2^16, below 2^15 + q when x w is below 2^31. */
static inline uint16_t s_mont(uint16_t x, uint16_t w, uint16_t wq)
{
    return (uint16_t)(s_mulhi(x, w) - s_mulhi((uint16_t)(x * wq), Q) + Q);
}

/* x mod q, or that plus q when it is below 0.08 q, for any x: floor(x 21 / 2^18) is
 * floor(x / q) or one below; the result is at most 13259. */
static inline uint16_t s_barrett(uint16_t x) { return (uint16_t)(x - (s_mulhi(x, 21) >> 2) * Q); }

/* x mod q for x below 2 q. */
static inline uint16_t s_csub(uint16_t x)
{
    x = (uint16_t)(x - Q);
    return (uint16_t)(x + (Q & -(uint16_t)(x >> 15)));
}

static inline uint16_t s_to_mont(uint16_t w) { return ryx_p12289_reduce((uint32_t)w << 16); }

void ryx_p12289_roots_init(ryx_p12289_roots *r, const uint16_t w_pow[N / 2])
{
    r->w[0] = r->wq[0] = 0;
    for (unsigned h = 1; h < N; h <<= 1) {
        for (unsigned j = 0; j < h; j++) {
            r->w[h + j] = s_to_mont(w_pow[j * (N / (2 * h))]);
            r->wq[h + j] = (uint16_t)(r->w[h + j] * QINV16);
        }
    }
}

void ryx_p12289_factors_init(ryx_p12289_factors *r, const uint16_t f[N])
{
    for (unsigned i = 0; i < N; i++) {
        r->f[i] = s_to_mont(f[i]);
        r->fq[i] = (uint16_t)(r->f[i] * QINV16);
    }
}

/* One butterfly: lo = u + x w, hi = u - x w, for x below 2^16: lo and hi are u plus a
 * value in [1, 2 q). With reduce, u (below 2^16) is reduced to at most 13259 first, so the
 * outputs stay at most 37836; without it, u must be at most 37836, and the outputs stay
 * at most 62413. Levels alternate the two. */
static inline void s_butterfly(uint16_t *lo, uint16_t *hi, uint16_t w, uint16_t wq, int reduce)
{
    const uint16_t u = reduce ? s_barrett(*lo) : *lo, x = *hi;
    const uint16_t d = (uint16_t)(s_mulhi(x, w) - s_mulhi((uint16_t)(x * wq), Q));
    *lo = (uint16_t)(u + d + Q);
    *hi = (uint16_t)(u - d + Q);
}

/* Levels h and 2 h (h >= 8, the first without reduction) over a block of 4 h, one load and
 * store per value for both. */
static inline void s_levels_two(uint16_t *restrict x0, uint16_t *restrict x1, uint16_t *restrict x2,
                                uint16_t *restrict x3, const ryx_p12289_roots *r, unsigned h)
{
    const uint16_t *w = r->w + h, *wq = r->wq + h, *w2 = r->w + 2 * h, *wq2 = r->wq + 2 * h;
    for (unsigned j = 0; j < h; j++) {
        uint16_t a0 = x0[j], a1 = x1[j], a2 = x2[j], a3 = x3[j];
        s_butterfly(&a0, &a1, w[j], wq[j], 0);
        s_butterfly(&a2, &a3, w[j], wq[j], 0);
        s_butterfly(&a0, &a2, w2[j], wq2[j], 1);
        s_butterfly(&a1, &a3, w2[h + j], wq2[h + j], 1);
        x0[j] = a0, x1[j] = a1, x2[j] = a2, x3[j] = a3;
    }
}

/* The last level, its outputs fully reduced. */
static void s_level_last(uint16_t *restrict lo, uint16_t *restrict hi, const uint16_t *restrict w,
                         const uint16_t *restrict wq)
{
    for (unsigned j = 0; j < N / 2; j++) {
        uint16_t u = lo[j], x = hi[j];
        s_butterfly(&u, &x, w[j], wq[j], 0);
        lo[j] = s_csub(s_barrett(u));
        hi[j] = s_csub(s_barrett(x));
    }
}

/* Levels h = 8 .. 512. */
static void s_levels_large(uint16_t a[N], const ryx_p12289_roots *r)
{
    for (unsigned h = 8; h < N / 2; h <<= 2)
        for (unsigned start = 0; start < N; start += 4 * h)
            s_levels_two(a + start, a + start + h, a + start + 2 * h, a + start + 3 * h, r, h);
    s_level_last(a, a + N / 2, r->w + N / 2, r->wq + N / 2);
}

/* The levels h = 1, 2, 4 act within groups of eight. They run on the transposed array,
 * t[128 k + g] the value k of group g, where each butterfly pairs two rows of 128. */
#define ROW (N / 8)

static inline void s_rows(uint16_t *restrict lo, uint16_t *restrict hi, uint16_t w, uint16_t wq, int reduce)
{
    for (unsigned g = 0; g < ROW; g++)
        s_butterfly(&lo[g], &hi[g], w, wq, reduce);
}

static void s_levels_small(uint16_t t[N], const ryx_p12289_roots *r)
{
    const uint16_t *w = r->w, *wq = r->wq;
    for (unsigned k = 0; k < 8; k += 2)
        s_rows(t + ROW * k, t + ROW * (k + 1), w[1], wq[1], 1);
    for (unsigned k = 0; k < 8; k += 4) {
        s_rows(t + ROW * k, t + ROW * (k + 2), w[2], wq[2], 0);
        s_rows(t + ROW * (k + 1), t + ROW * (k + 3), w[3], wq[3], 0);
    }
    for (unsigned k = 0; k < 4; k++)
        s_rows(t + ROW * k, t + ROW * (k + 4), w[4 + k], wq[4 + k], 1);
}

/* out[i * out_stride + j] = in[j * in_stride + i] for i, j < 8. */
#if defined(__GNUC__) && defined(__SSE2__)
/* On 128-bit vectors: interleaving 16-, then 32-, then 64-bit lanes. */
typedef uint16_t s_v16 __attribute__((vector_size(16)));
typedef uint32_t s_v32 __attribute__((vector_size(16)));
typedef uint64_t s_v64 __attribute__((vector_size(16)));

static inline void s_transpose8(uint16_t *out, size_t out_stride, const uint16_t *in, size_t in_stride)
{
    s_v16 v[8], t[8];
    s_v32 u[8];
    for (unsigned i = 0; i < 8; i++)
        memcpy(&v[i], in + i * in_stride, sizeof v[i]);
    for (unsigned i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        t[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    for (unsigned i = 0; i < 8; i += 4) {
        const s_v32 a = (s_v32)t[i], b = (s_v32)t[i + 2], c = (s_v32)t[i + 1], d = (s_v32)t[i + 3];
        u[i] = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        u[i + 1] = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        u[i + 2] = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        u[i + 3] = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    }
    for (unsigned i = 0; i < 4; i++) {
        const s_v64 a = (s_v64)u[i], b = (s_v64)u[i + 4];
        v[2 * i] = (s_v16)__builtin_shufflevector(a, b, 0, 2);
        v[2 * i + 1] = (s_v16)__builtin_shufflevector(a, b, 1, 3);
    }
    for (unsigned i = 0; i < 8; i++)
        memcpy(out + i * out_stride, &v[i], sizeof v[i]);
}
#else
static inline void s_transpose8(uint16_t *out, size_t out_stride, const uint16_t *in, size_t in_stride)
{
    for (unsigned i = 0; i < 8; i++)
        for (unsigned j = 0; j < 8; j++)
            out[i * out_stride + j] = in[j * in_stride + i];
}
#endif

void ryx_p12289_dft_roots(uint16_t a[N], const ryx_p12289_roots *r)
{
    uint16_t t[N];
    for (unsigned g = 0; g < ROW; g += 8)
        s_transpose8(t + g, ROW, a + 8 * g, 8);
    s_levels_small(t, r);
    for (unsigned g = 0; g < ROW; g += 8)
        s_transpose8(a + 8 * g, 8, t + g, ROW);
    ryx_p12289_wipe(t, sizeof t);
    s_levels_large(a, r);
}

void ryx_p12289_dft_natural(uint16_t a[N], const ryx_p12289_roots *r)
{
    /* Value k of group g of the bit-reversed input is a[brv(8 g + k)] = a[128 brv3(k) + brv7(g)]:
     * row k of the transposed array is a + 128 brv3(k), its groups in the order brv7(g). */
    static const uint16_t brv3x128[8] = {0, 512, 256, 768, 128, 640, 384, 896};
    uint16_t t[N], x[64];
    for (unsigned k = 0; k < 8; k++)
        memcpy(t + ROW * k, a + brv3x128[k], ROW * sizeof t[0]);
    s_levels_small(t, r);
    for (unsigned c = 0; c < ROW; c += 8) {
        s_transpose8(x, 8, t + c, ROW);
        for (unsigned l = 0; l < 8; l++)
            memcpy(a + 8 * (s_brv(c + l) >> 3), x + 8 * l, 8 * sizeof x[0]);
    }
    ryx_p12289_wipe(t, sizeof t);
    ryx_p12289_wipe(x, sizeof x);
    s_levels_large(a, r);
}

void ryx_p12289_pointwise_factors(uint16_t r[N], const uint16_t a[N], const ryx_p12289_factors *f)
{
    for (unsigned i = 0; i < N; i++)
        r[i] = s_csub(s_mont(a[i], f->f[i], f->fq[i]));
}

void ryx_p12289_pointwise(uint16_t r[N], const uint16_t a[N], const uint16_t b[N])
{
    /* a b 2^-16, then times 2^32 in Montgomery form. */
    for (unsigned i = 0; i < N; i++) {
        const uint16_t t = s_mont(a[i], b[i], (uint16_t)(b[i] * QINV16));
        r[i] = s_csub(s_mont(t, R2MOD, (uint16_t)(R2MOD * QINV16)));
    }
}

void ryx_p12289_addto(uint16_t r[N], const uint16_t a[N])
{
    for (unsigned i = 0; i < N; i++)
        r[i] = s_csub((uint16_t)(r[i] + a[i]));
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
        /* Public data: every candidate is written, and the count moves past those kept. */
        uint16_t kept[64 + RYX_SHAKE128_RATE / 2];
        uint8_t ext[33], buf[RYX_SHAKE128_RATE];
        ryx_keccak_sponge xof;
        memcpy(ext, seed, 32);
        ext[32] = (uint8_t)i;
        ryx_shake128_init(&xof);
        ryx_shake128_absorb(&xof, ext, sizeof ext);
        unsigned got = 0;
        while (got < 64) {
            ryx_shake128_squeezeblocks(buf, 1, &xof);
            for (unsigned p = 0; p < sizeof buf; p += 2) {
                const uint16_t v = (uint16_t)(buf[p] | (buf[p + 1] << 8));
                kept[got] = v;
                got += v < 5 * Q;
            }
        }
        for (unsigned k = 0; k < 64; k++)
            a[64 * i + k] = s_csub(s_barrett(kept[k]));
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
        for (unsigned j = 0; j < 64; j++) {
            /* Both bytes' bit counts at once in one 16-bit lane, then hw(low) - hw(high) + q. */
            uint16_t x = (uint16_t)(buf[2 * j] | (buf[2 * j + 1] << 8));
            x = (uint16_t)(x - ((x >> 1) & 0x5555u));
            x = (uint16_t)((x & 0x3333u) + ((x >> 2) & 0x3333u));
            x = (uint16_t)((x + (x >> 4)) & 0x0F0Fu);
            r[64 * i + j] = s_csub((uint16_t)((x & 0xFFu) + Q - (x >> 8)));
        }
    }
    ryx_p12289_wipe(buf, sizeof buf);
    ryx_p12289_wipe(ext, sizeof ext);
}

unsigned ryx_p12289_hw8(uint8_t b) { return s_hw8(b); }

void ryx_p12289_wipe(void *p, size_t n) { explicit_bzero(p, n); }
