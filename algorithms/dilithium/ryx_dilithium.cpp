/* Dilithium, round-1 arithmetic over q = 8380417, n = 256, d = 14, with the parameter set
 * taken from the key's kind at run time.
 *
 * Coefficients are fully reduced into 0 ... q - 1 wherever they leave the transform
 * arithmetic (which holds lazily reduced values), so every value that reaches a hash, a
 * packing or a check is the same as the round-1 reference computes. */
#include "ryx_dilithium.h"

#include "ryx_common.h"
#include "ryx_keccak.h"
#include "ryx_rand.h"
#include "ryx_sig_common.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#define LOG_TAG "ryx_crypto_sign_dilithium"

namespace {

using ryx_sig::wipe;

constexpr uint32_t Q = 8380417;
constexpr unsigned N = 256;
constexpr unsigned D = 14;
constexpr uint32_t GAMMA1 = (Q - 1) / 16;
constexpr uint32_t GAMMA2 = GAMMA1 / 2;
constexpr uint32_t ALPHA = 2 * GAMMA2;
constexpr unsigned SEEDBYTES = 32;
constexpr unsigned CRHBYTES = 48;
constexpr uint32_t ROOT = 1753; /* primitive 512th root of unity mod q */
constexpr unsigned MAX_K = 6;
constexpr unsigned MAX_L = 5;

const dilithium_param_record s_params[DILITHIUM_KIND_COUNT] = {
    {0, 3, 2, 7, 4, 375, 64, 736, 288, 448, 128, 640, 128, 2208, 1472, 896, 2096, 1387},
    {1, 4, 3, 6, 4, 325, 80, 736, 288, 448, 128, 640, 128, 2944, 2208, 1184, 2800, 2044},
    {2, 5, 4, 5, 4, 275, 96, 736, 288, 448, 128, 640, 128, 3680, 2944, 1472, 3504, 2701},
    {3, 6, 5, 3, 3, 175, 120, 736, 288, 448, 96, 640, 128, 4416, 3680, 1760, 3856, 3366},
};

struct poly {
    uint32_t c[N];
};

uint32_t addq(uint32_t a, uint32_t b)
{
    uint32_t r = a + b;
    return r - (Q & -(uint32_t)(r >= Q));
}
uint32_t subq(uint32_t a, uint32_t b) { return addq(a, Q - b); }

/* a 2^-32 mod q for a < 2^32 q, in 0 ... a / 2^32 + q (below 2q for a < 2^32 q). */
constexpr uint32_t QINV = 4236238847u; /* -q^-1 mod 2^32 */
uint32_t montgomery_reduce(uint64_t a)
{
    uint64_t t = (uint32_t)((uint32_t)a * QINV);
    return (uint32_t)((a + t * Q) >> 32);
}

/* A value congruent to a, below 2^23 + 2^22 (2^23 = 2^13 - 1 mod q). */
uint32_t reduce32(uint32_t a)
{
    uint32_t t = a & 0x7FFFFF;
    a >>= 23;
    return t + (a << 13) - a;
}

/* a - q when a >= q, for a below 2q. */
uint32_t csubq(uint32_t a)
{
    a -= Q;
    return a + ((uint32_t)((int32_t)a >> 31) & Q);
}

/* Transform factors, computed at compile time: the powers of the root in bit-reversed
 * order (the round-1 transform's order) times 2^32 mod q, so that a Montgomery product
 * with them is the plain product; the inverse transform's factors in the order it uses
 * them; and 2^64 / 256 mod q, which cancels the 2^-32 of the pointwise products and the
 * 256 of the inverse transform. */
constexpr uint32_t ct_powq(uint64_t b, uint64_t e)
{
    uint64_t r = 1;
    for (; e; e >>= 1, b = b * b % Q)
        if (e & 1)
            r = r * b % Q;
    return (uint32_t)r;
}

struct ntt_tables {
    uint32_t zeta[N];
    uint32_t zeta_inv[N];
};

constexpr ntt_tables make_tables()
{
    ntt_tables t{};
    uint32_t plain[N] = {};
    for (unsigned k = 0; k < N; ++k) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            r |= ((k >> b) & 1u) << (7 - b);
        plain[k] = ct_powq(ROOT, r);
        t.zeta[k] = (uint32_t)(((uint64_t)plain[k] << 32) % Q);
    }
    unsigned i = 0;
    for (unsigned first = N / 2; first > 0; first >>= 1)
        for (unsigned k = first; k < 2 * first; ++k)
            t.zeta_inv[i++] = (uint32_t)(((uint64_t)ct_powq(plain[k], Q - 2) << 32) % Q);
    return t;
}

constexpr ntt_tables s_tables = make_tables();
constexpr uint32_t INVNTT_F = (uint32_t)((((uint64_t)1 << 32) % Q) * (((uint64_t)1 << 32) % Q) % Q *
                                         ct_powq(N, Q - 2) % Q);
static_assert(INVNTT_F == 41978, "2^64 / 256 mod q");

/* One level of the forward transform, butterflies of distance len with the factors from k
 * on: t = z b 2^-32 (below 2q), then (a + t, a + 2q - t). */
void ntt_level(poly *p, unsigned len, unsigned &k)
{
    for (unsigned start = 0; start < N; start += 2 * len) {
        const uint64_t z = s_tables.zeta[k++];
        for (unsigned j = start; j < start + len; ++j) {
            uint32_t t = montgomery_reduce(z * p->c[j + len]);
            p->c[j + len] = p->c[j] + 2 * Q - t;
            p->c[j] = p->c[j] + t;
        }
    }
}

/* One level of the inverse: (a + b, z (a + 256q - b) 2^-32). */
void invntt_level(poly *p, unsigned len, unsigned &k)
{
    for (unsigned start = 0; start < N; start += 2 * len) {
        const uint64_t z = s_tables.zeta_inv[k++];
        for (unsigned j = start; j < start + len; ++j) {
            uint32_t a = p->c[j], b = p->c[j + len];
            p->c[j] = a + b;
            p->c[j + len] = montgomery_reduce(z * (a + 256 * Q - b));
        }
    }
}

/* r = sum_j a[j] b[j] 2^-32 at coefficient i (each product below 2q), folded below 2q. */
uint32_t pointwise_acc_at(const poly *a, const poly *b, unsigned n, unsigned i)
{
    uint32_t acc = 0;
    for (unsigned j = 0; j < n; ++j)
        acc += montgomery_reduce((uint64_t)a[j].c[i] * b[j].c[i]);
    return reduce32(acc);
}

#if defined(__x86_64__) && defined(__GNUC__)
/* The same arithmetic on eight coefficients at once with AVX2, value for value: every
 * level, the final scaling of the inverse and the products. The products
 * of the even and the odd 32-bit elements are formed apart, 64 bits each, as
 * montgomery_reduce forms them. */
#define DILITHIUM_AVX2 __attribute__((target("avx2")))

DILITHIUM_AVX2 inline __m256i mont_mul8(__m256i a, __m256i b)
{
    const __m256i qinv = _mm256_set1_epi32((int)QINV), q = _mm256_set1_epi32((int)Q);
    __m256i pe = _mm256_mul_epu32(a, b);
    __m256i po = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    pe = _mm256_add_epi64(pe, _mm256_mul_epu32(_mm256_mul_epu32(pe, qinv), q));
    po = _mm256_add_epi64(po, _mm256_mul_epu32(_mm256_mul_epu32(po, qinv), q));
    return _mm256_blend_epi32(_mm256_srli_epi64(pe, 32), po, 0xAA);
}

DILITHIUM_AVX2 inline __m256i load8(const uint32_t *c) { return _mm256_loadu_si256((const __m256i *)c); }
DILITHIUM_AVX2 inline void store8(uint32_t *c, __m256i v) { _mm256_storeu_si256((__m256i *)c, v); }

/* Levels of distance 4, 2 and 1 on blocks of 16 coefficients (v0, v1): split gathers the
 * first halves of the block's butterflies into a and the second halves into b, merge undoes
 * it, and group numbers the butterfly of each element of a within the block. */
template <unsigned LEN>
struct low_level;

template <>
struct low_level<4> {
    static constexpr unsigned group[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    DILITHIUM_AVX2 static void split(__m256i v0, __m256i v1, __m256i &a, __m256i &b)
    {
        a = _mm256_permute2x128_si256(v0, v1, 0x20);
        b = _mm256_permute2x128_si256(v0, v1, 0x31);
    }
    DILITHIUM_AVX2 static void merge(__m256i a, __m256i b, __m256i &v0, __m256i &v1) { split(a, b, v0, v1); }
};

template <>
struct low_level<2> {
    static constexpr unsigned group[8] = {0, 0, 2, 2, 1, 1, 3, 3};
    DILITHIUM_AVX2 static void split(__m256i v0, __m256i v1, __m256i &a, __m256i &b)
    {
        a = _mm256_unpacklo_epi64(v0, v1);
        b = _mm256_unpackhi_epi64(v0, v1);
    }
    DILITHIUM_AVX2 static void merge(__m256i a, __m256i b, __m256i &v0, __m256i &v1) { split(a, b, v0, v1); }
};

template <>
struct low_level<1> {
    static constexpr unsigned group[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    DILITHIUM_AVX2 static void split(__m256i v0, __m256i v1, __m256i &a, __m256i &b)
    {
        a = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), _MM_SHUFFLE(2, 0, 2, 0)));
        b = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), _MM_SHUFFLE(3, 1, 3, 1)));
    }
    DILITHIUM_AVX2 static void merge(__m256i a, __m256i b, __m256i &v0, __m256i &v1)
    {
        v0 = _mm256_unpacklo_epi32(a, b);
        v1 = _mm256_unpackhi_epi32(a, b);
    }
};

/* The factor of each element of a, from the level's factors of the block. */
template <unsigned LEN>
DILITHIUM_AVX2 __m256i low_factors(const uint32_t *z)
{
    const unsigned *g = low_level<LEN>::group;
    return _mm256_setr_epi32((int)z[g[0]], (int)z[g[1]], (int)z[g[2]], (int)z[g[3]], (int)z[g[4]], (int)z[g[5]],
                             (int)z[g[6]], (int)z[g[7]]);
}

/* A low level, 16 / (2 LEN) butterflies a block, as ntt_level or invntt_level computes it. */
template <unsigned LEN, bool INVERSE>
DILITHIUM_AVX2 void low_level_avx2(poly *p, const uint32_t *zeta, unsigned &k)
{
    const __m256i q2 = _mm256_set1_epi32((int)(2 * Q)), q256 = _mm256_set1_epi32((int)(256 * Q));
    for (unsigned j = 0; j < N; j += 16, k += 8 / LEN) {
        __m256i a, b, v0, v1;
        low_level<LEN>::split(load8(&p->c[j]), load8(&p->c[j + 8]), a, b);
        const __m256i z = low_factors<LEN>(&zeta[k]);
        if (INVERSE) {
            v0 = _mm256_add_epi32(a, b);
            v1 = mont_mul8(_mm256_sub_epi32(_mm256_add_epi32(a, q256), b), z);
        } else {
            const __m256i t = mont_mul8(b, z);
            v0 = _mm256_add_epi32(a, t);
            v1 = _mm256_sub_epi32(_mm256_add_epi32(a, q2), t);
        }
        low_level<LEN>::merge(v0, v1, v0, v1);
        store8(&p->c[j], v0);
        store8(&p->c[j + 8], v1);
    }
}

DILITHIUM_AVX2 void ntt_avx2(poly *p)
{
    const __m256i q2 = _mm256_set1_epi32((int)(2 * Q));
    unsigned k = 1;
    for (unsigned len = N / 2; len >= 8; len >>= 1)
        for (unsigned start = 0; start < N; start += 2 * len) {
            const __m256i z = _mm256_set1_epi32((int)s_tables.zeta[k++]);
            for (unsigned j = start; j < start + len; j += 8) {
                __m256i a = load8(&p->c[j]), t = mont_mul8(load8(&p->c[j + len]), z);
                store8(&p->c[j + len], _mm256_sub_epi32(_mm256_add_epi32(a, q2), t));
                store8(&p->c[j], _mm256_add_epi32(a, t));
            }
        }
    low_level_avx2<4, false>(p, s_tables.zeta, k);
    low_level_avx2<2, false>(p, s_tables.zeta, k);
    low_level_avx2<1, false>(p, s_tables.zeta, k);
}

DILITHIUM_AVX2 void invntt_avx2(poly *p)
{
    const __m256i q256 = _mm256_set1_epi32((int)(256 * Q)), q = _mm256_set1_epi32((int)Q);
    unsigned k = 0;
    low_level_avx2<1, true>(p, s_tables.zeta_inv, k);
    low_level_avx2<2, true>(p, s_tables.zeta_inv, k);
    low_level_avx2<4, true>(p, s_tables.zeta_inv, k);
    for (unsigned len = 8; len < N; len <<= 1)
        for (unsigned start = 0; start < N; start += 2 * len) {
            const __m256i z = _mm256_set1_epi32((int)s_tables.zeta_inv[k++]);
            for (unsigned j = start; j < start + len; j += 8) {
                __m256i a = load8(&p->c[j]), b = load8(&p->c[j + len]);
                store8(&p->c[j], _mm256_add_epi32(a, b));
                store8(&p->c[j + len], mont_mul8(_mm256_sub_epi32(_mm256_add_epi32(a, q256), b), z));
            }
        }
    const __m256i f = _mm256_set1_epi32((int)INVNTT_F);
    for (unsigned j = 0; j < N; j += 8) {
        __m256i t = _mm256_sub_epi32(mont_mul8(load8(&p->c[j]), f), q);
        store8(&p->c[j], _mm256_add_epi32(t, _mm256_and_si256(_mm256_srai_epi32(t, 31), q)));
    }
}

DILITHIUM_AVX2 void pointwise_acc_avx2(poly *r, const poly *a, const poly *b, unsigned n)
{
    const __m256i low23 = _mm256_set1_epi32(0x7FFFFF);
    for (unsigned i = 0; i < N; i += 8) {
        __m256i acc = _mm256_setzero_si256();
        for (unsigned j = 0; j < n; ++j)
            acc = _mm256_add_epi32(acc, mont_mul8(load8(&a[j].c[i]), load8(&b[j].c[i])));
        __m256i hi = _mm256_srli_epi32(acc, 23);
        store8(&r->c[i], _mm256_sub_epi32(_mm256_add_epi32(_mm256_and_si256(acc, low23), _mm256_slli_epi32(hi, 13)), hi));
    }
}

bool use_avx2()
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

/* Forward transform with lazy reduction: inputs below 2q give outputs below 18q (each
 * level adds at most 2q; the Montgomery products stay below 2q). */
void dilithium_ntt(poly *p)
{
#ifdef DILITHIUM_AVX2
    if (use_avx2()) {
        ntt_avx2(p);
        return;
    }
#endif
    unsigned k = 1;
    for (unsigned len = N / 2; len > 0; len >>= 1)
        ntt_level(p, len, k);
}

/* Inverse transform of a product of transforms (coefficients below 2q), times 2^32: the
 * output is the plain product, fully reduced into 0 ... q - 1. Lazy reduction: the sums
 * are not reduced (they at most double per level, so stay below 512q < 2^32), and the
 * differences enter the Montgomery product with 256q added (below 2q again). */
void invntt_frominvmont(poly *p)
{
#ifdef DILITHIUM_AVX2
    if (use_avx2()) {
        invntt_avx2(p);
        return;
    }
#endif
    unsigned k = 0;
    for (unsigned len = 1; len < N; len <<= 1)
        invntt_level(p, len, k);
    for (unsigned j = 0; j < N; ++j)
        p->c[j] = csubq(montgomery_reduce((uint64_t)INVNTT_F * p->c[j]));
}

/* r = sum_j a[j] b[j] 2^-32 over n <= 5 transforms (each below 18q), folded below 2q. */
void poly_pointwise_acc(poly *r, const poly *a, const poly *b, unsigned n)
{
#ifdef DILITHIUM_AVX2
    if (use_avx2()) {
        pointwise_acc_avx2(r, a, b, n);
        return;
    }
#endif
    for (unsigned i = 0; i < N; ++i)
        r->c[i] = pointwise_acc_at(a, b, n, i);
}

void poly_add(poly *r, const poly *a, const poly *b)
{
    for (unsigned j = 0; j < N; ++j)
        r->c[j] = addq(a->c[j], b->c[j]);
}

void poly_sub(poly *r, const poly *a, const poly *b)
{
    for (unsigned j = 0; j < N; ++j)
        r->c[j] = subq(a->c[j], b->c[j]);
}

/* Centred representative of a in 0 ... q - 1. */
int32_t centre(uint32_t a)
{
    int32_t t = (int32_t)a;
    return t - (int32_t)(Q & -(uint32_t)(a > (Q - 1) / 2));
}

uint32_t from_signed(int32_t v)
{
    return (uint32_t)(v + (int32_t)(Q & -(uint32_t)(v < 0)));
}

/* 1 when some coefficient has a centred norm of at least bound. */
int poly_chknorm(const poly *a, uint32_t bound)
{
    for (unsigned j = 0; j < N; ++j) {
        int32_t t = (int32_t)((Q - 1) / 2) - (int32_t)a->c[j];
        t ^= (t >> 31);
        t = (int32_t)((Q - 1) / 2) - t;
        if ((uint32_t)t >= bound)
            return 1;
    }
    return 0;
}

/* High part a1 and low part a0 (centred mod alpha; the border case q - 1 folds to a1 = 0). */
uint32_t decompose(uint32_t a, int32_t *a0)
{
    int32_t t = (int32_t)(a % ALPHA);
    t -= (int32_t)(ALPHA & -(uint32_t)(t > (int32_t)(ALPHA / 2)));
    uint32_t rest = a - (uint32_t)t;
    uint32_t border = -(uint32_t)(rest == Q - 1);
    *a0 = t - (int32_t)(border & 1u);
    return (rest / ALPHA) & ~border;
}

void power2round(uint32_t a, uint32_t *a1, int32_t *a0)
{
    int32_t t = (int32_t)(a & ((1u << D) - 1));
    t -= (int32_t)((1u << D) & -(uint32_t)(t > (int32_t)(1u << (D - 1))));
    *a0 = t;
    *a1 = (a - (uint32_t)t) >> D;
}

uint32_t use_hint(uint32_t a, uint32_t hint)
{
    int32_t a0;
    uint32_t a1 = decompose(a, &a0);
    if (!hint)
        return a1;
    return a0 > 0 ? (a1 + 1) & 0xF : (a1 - 1) & 0xF;
}


/* Packings of the round-1 formats: each maps the coefficient to a small unsigned value
 * (f) and writes the values as one little-endian bit stream of BITS bits each. */
template <unsigned BITS, typename F>
void pack_fixed(uint8_t *r, const poly *a, F f)
{
    ryx_sig::pack_bits_fixed<BITS>(r, N, [&](size_t i) { return f(a->c[i]); });
}

template <unsigned BITS, typename F>
void unpack_fixed(poly *a, const uint8_t *r, F f)
{
    ryx_sig::unpack_bits_fixed<BITS>(r, N, [&](size_t i, uint32_t v) { a->c[i] = f(v); });
}

uint32_t as_is(uint32_t v) { return v; }

/* Calls op with the kind's width of an eta field (3 or 4 bits) as a constant. */
template <typename Op>
void with_eta_bits(const dilithium_param_record *p, Op op)
{
    if (p->eta_bits == 3)
        op(std::integral_constant<unsigned, 3>{});
    else
        op(std::integral_constant<unsigned, 4>{});
}

void polyeta_pack(uint8_t *r, const poly *a, const dilithium_param_record *p)
{
    const uint32_t eta = p->eta;
    with_eta_bits(p, [&](auto bits) { pack_fixed<bits>(r, a, [eta](uint32_t c) { return subq(eta, c); }); });
}

void polyeta_unpack(poly *a, const uint8_t *r, const dilithium_param_record *p)
{
    const uint32_t eta = p->eta;
    with_eta_bits(p, [&](auto bits) { unpack_fixed<bits>(a, r, [eta](uint32_t v) { return subq(eta, v); }); });
}

void polyt1_pack(uint8_t *r, const poly *a) { pack_fixed<9>(r, a, as_is); }
void polyt1_unpack(poly *a, const uint8_t *r) { unpack_fixed<9>(a, r, as_is); }

void polyt0_pack(uint8_t *r, const poly *a)
{
    pack_fixed<D>(r, a, [](uint32_t c) { return (uint32_t)((int32_t)(1u << (D - 1)) - centre(c)); });
}

void polyt0_unpack(poly *a, const uint8_t *r)
{
    unpack_fixed<D>(a, r, [](uint32_t v) { return from_signed((int32_t)(1u << (D - 1)) - (int32_t)v); });
}

void polyz_pack(uint8_t *r, const poly *a)
{
    pack_fixed<20>(r, a, [](uint32_t c) { return (uint32_t)((int32_t)(GAMMA1 - 1) - centre(c)); });
}

void polyz_unpack(poly *a, const uint8_t *r)
{
    unpack_fixed<20>(a, r, [](uint32_t v) { return from_signed((int32_t)(GAMMA1 - 1) - (int32_t)v); });
}

void polyw1_pack(uint8_t *r, const poly *a) { pack_fixed<4>(r, a, as_is); }

uint32_t load24(const uint8_t *b) { return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16; }

/* Rejection sampling of 23-bit values below q from 3-byte draws; buf holds buflen + 1
 * bytes, so that each draw is one 4-byte load. The draw is stored before the test and
 * kept by counting it: the input is public, and the loop has no data-dependent branch. */
unsigned rej_uniform(uint32_t *a, unsigned len, const uint8_t *buf, unsigned buflen)
{
    unsigned ctr = 0;
    for (unsigned pos = 0; ctr < len && pos + 3 <= buflen; pos += 3) {
        uint32_t t;
        memcpy(&t, buf + pos, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        t = __builtin_bswap32(t);
#endif
        t &= 0x7FFFFF;
        a[ctr] = t;
        ctr += t < Q;
    }
    return ctr;
}

constexpr unsigned UNIFORM_BLOCKS = 5; /* 840 bytes, 280 draws: enough but for p < 2^-132 */
constexpr unsigned UNIFORM_BUFLEN = UNIFORM_BLOCKS * RYX_SHAKE128_RATE;

/* The coefficients from ctr on, from the stream that follows the first 840 bytes, so that
 * none is left unset however unlikely the shortfall. */
void uniform_rest(poly *a, unsigned ctr, ryx_keccak_sponge *s)
{
    while (ctr < N) {
        uint8_t b[3];
        ryx_keccak_sponge_squeeze(s, b, 3);
        uint32_t t = load24(b) & 0x7FFFFF;
        if (t < Q)
            a->c[ctr++] = t;
    }
}

void uniform_input(uint8_t in[SEEDBYTES + 1], const uint8_t rho[SEEDBYTES], uint8_t nonce)
{
    memcpy(in, rho, SEEDBYTES);
    in[SEEDBYTES] = nonce;
}

/* Uniform polynomial in the transform domain from SHAKE128(rho || nonce). */
void dilithium_poly_uniform(poly *a, const uint8_t rho[SEEDBYTES], uint8_t nonce)
{
    uint8_t in[SEEDBYTES + 1];
    uint8_t buf[UNIFORM_BUFLEN + 1];
    uniform_input(in, rho, nonce);
    ryx_keccak_sponge s;
    ryx_shake128_absorb(&s, in, sizeof in);
    ryx_shake128_squeezeblocks(buf, UNIFORM_BLOCKS, &s);
    buf[UNIFORM_BUFLEN] = 0;
    uniform_rest(a, rej_uniform(a->c, N, buf, UNIFORM_BUFLEN), &s);
}

/* Inputs and outputs of one four-way SHAKE call, with the pointer arrays it takes. */
template <unsigned INLEN, unsigned OUTLEN>
struct x4_buffers {
    uint8_t in[4][INLEN];
    uint8_t out[4][OUTLEN];
    uint8_t *outs[4];
    const uint8_t *ins[4];
    x4_buffers()
    {
        for (unsigned k = 0; k < 4; ++k) {
            outs[k] = out[k];
            ins[k] = in[k];
        }
    }
};

/* Four of them from one four-way SHAKE128. */
void dilithium_poly_uniform_x4(poly *const a[4], const uint8_t rho[SEEDBYTES], const uint8_t nonce[4])
{
    x4_buffers<SEEDBYTES + 1, UNIFORM_BUFLEN + 1> x;
    for (unsigned k = 0; k < 4; ++k)
        uniform_input(x.in[k], rho, nonce[k]);
    ryx_shake128_x4(x.outs, UNIFORM_BLOCKS, x.ins, SEEDBYTES + 1);
    for (unsigned k = 0; k < 4; ++k) {
        x.out[k][UNIFORM_BUFLEN] = 0;
        unsigned ctr = rej_uniform(a[k]->c, N, x.out[k], UNIFORM_BUFLEN);
        if (ctr < N) {
            ryx_keccak_sponge s;
            ryx_shake128_absorb(&s, x.in[k], sizeof x.in[k]);
            ryx_shake128_squeezeblocks(x.out[k], UNIFORM_BLOCKS, &s);
            uniform_rest(a[k], ctr, &s);
        }
    }
}

/* Fills dst[0 ... n) from nonce[0 ... n): four a call to x4 while at least two remain (a
 * group of two or three repeats its first nonce into a scratch polynomial, wiped after),
 * one a call to one for a last single one. */
template <typename Nonce, typename X4, typename One>
void fill_in_fours(poly *dst, const Nonce *nonce, unsigned n, X4 x4, One one)
{
    poly scratch;
    unsigned j = 0;
    for (; j + 2 <= n; j += 4) {
        poly *a[4];
        Nonce nk[4];
        for (unsigned k = 0; k < 4; ++k) {
            const bool used = j + k < n;
            a[k] = used ? &dst[j + k] : &scratch;
            nk[k] = nonce[used ? j + k : j];
        }
        x4(a, nk);
    }
    for (; j < n; ++j)
        one(&dst[j], nonce[j]);
    wipe(&scratch, sizeof scratch);
}

/* Row i of the matrix A (l polynomials). */
void expand_row(poly *row, const uint8_t rho[SEEDBYTES], unsigned i, const dilithium_param_record *p)
{
    uint8_t nonce[MAX_L];
    for (unsigned j = 0; j < p->l; ++j)
        nonce[j] = (uint8_t)(i + (j << 4));
    fill_in_fours(
        row, nonce, p->l, [rho](poly *const a[4], const uint8_t nk[4]) { dilithium_poly_uniform_x4(a, rho, nk); },
        [rho](poly *a, uint8_t nk) { dilithium_poly_uniform(a, rho, nk); });
}

void expand_mat(poly *mat, const uint8_t rho[SEEDBYTES], const dilithium_param_record *p)
{
    for (unsigned i = 0; i < p->k; ++i)
        expand_row(&mat[i * p->l], rho, i, p);
}

/* 3-bit fields for every kind: t0 = byte & 7, t1 = byte >> 5, each kept when <= 2 eta.
 * With 2 eta >= 7 every field is kept, and the loop has no branch on the secret bytes. */
unsigned rej_eta(uint32_t *a, unsigned len, const uint8_t *buf, unsigned buflen, uint32_t eta)
{
    unsigned ctr = 0, pos = 0;
    if (2 * eta >= 7) {
        for (; ctr + 2 <= len && pos < buflen; ctr += 2, ++pos) {
            a[ctr] = subq(eta, buf[pos] & 0x07);
            a[ctr + 1] = subq(eta, buf[pos] >> 5);
        }
        if (ctr < len && pos < buflen)
            a[ctr++] = subq(eta, buf[pos] & 0x07);
        return ctr;
    }
    while (ctr < len && pos < buflen) {
        uint32_t t0 = buf[pos] & 0x07;
        uint32_t t1 = buf[pos++] >> 5;
        if (t0 <= 2 * eta)
            a[ctr++] = subq(eta, t0);
        if (t1 <= 2 * eta && ctr < len)
            a[ctr++] = subq(eta, t1);
    }
    return ctr;
}

/* Blocks of SHAKE256(seed || nonce) for the eta fields: every kind but 3 needs only the
 * first (128 bytes give 256 fields that are all kept), kind 3 nearly always two. */
unsigned eta_blocks(const dilithium_param_record *p) { return 2 * p->eta >= 7 ? 1 : 2; }

/* The coefficients from ctr on, when the first nblocks of SHAKE256(in) fell short: from
 * the blocks that follow, each through the sampler's rejection step rej. */
template <typename Rej>
void shake256_rest(poly *a, unsigned ctr, const uint8_t *in, size_t inlen, unsigned nblocks, Rej rej)
{
    uint8_t buf[RYX_SHAKE256_RATE];
    ryx_keccak_sponge s;
    ryx_shake256_absorb(&s, in, inlen);
    for (unsigned b = 0; b < nblocks; ++b)
        ryx_shake256_squeezeblocks(buf, 1, &s);
    while (ctr < N) {
        ryx_shake256_squeezeblocks(buf, 1, &s);
        ctr += rej(a->c + ctr, N - ctr, buf, RYX_SHAKE256_RATE);
    }
    wipe(buf, sizeof buf);
    wipe(&s, sizeof s);
}

void eta_rest(poly *a, unsigned ctr, const uint8_t in[SEEDBYTES + 1], unsigned nblocks,
              const dilithium_param_record *p)
{
    const uint32_t eta = p->eta;
    shake256_rest(a, ctr, in, SEEDBYTES + 1, nblocks, [eta](uint32_t *c, unsigned len, const uint8_t *b, unsigned n) {
        return rej_eta(c, len, b, n, eta);
    });
}

void poly_uniform_eta(poly *a, const uint8_t seed[SEEDBYTES], uint8_t nonce, const dilithium_param_record *p)
{
    uint8_t in[SEEDBYTES + 1];
    uint8_t buf[2 * RYX_SHAKE256_RATE];
    const unsigned nblocks = eta_blocks(p);
    memcpy(in, seed, SEEDBYTES);
    in[SEEDBYTES] = nonce;
    ryx_shake256(buf, nblocks * RYX_SHAKE256_RATE, in, sizeof in);
    unsigned ctr = rej_eta(a->c, N, buf, nblocks * RYX_SHAKE256_RATE, p->eta);
    if (ctr < N)
        eta_rest(a, ctr, in, nblocks, p);
    wipe(buf, sizeof buf);
    wipe(in, sizeof in);
}

void poly_uniform_eta_x4(poly *const a[4], const uint8_t seed[SEEDBYTES], const uint8_t nonce[4],
                         const dilithium_param_record *p)
{
    x4_buffers<SEEDBYTES + 1, 2 * RYX_SHAKE256_RATE> x;
    const unsigned nblocks = eta_blocks(p);
    for (unsigned k = 0; k < 4; ++k) {
        memcpy(x.in[k], seed, SEEDBYTES);
        x.in[k][SEEDBYTES] = nonce[k];
    }
    ryx_shake256_x4(x.outs, nblocks, x.ins, SEEDBYTES + 1);
    for (unsigned k = 0; k < 4; ++k) {
        unsigned ctr = rej_eta(a[k]->c, N, x.out[k], nblocks * RYX_SHAKE256_RATE, p->eta);
        if (ctr < N)
            eta_rest(a[k], ctr, x.in[k], nblocks, p);
    }
    wipe(&x, sizeof x);
}

/* Polynomials dst[0 ... n) of s1 or s2, with the nonces from first on. */
void sample_eta(poly *dst, unsigned n, const uint8_t seed[SEEDBYTES], unsigned first, const dilithium_param_record *p)
{
    uint8_t nonce[MAX_K];
    for (unsigned i = 0; i < n; ++i)
        nonce[i] = (uint8_t)(first + i);
    fill_in_fours(
        dst, nonce, n, [&](poly *const a[4], const uint8_t nk[4]) { poly_uniform_eta_x4(a, seed, nk, p); },
        [&](poly *a, uint8_t nk) { poly_uniform_eta(a, seed, nk, p); });
}

unsigned rej_gamma1m1(uint32_t *a, unsigned len, const uint8_t *buf, unsigned buflen)
{
    unsigned ctr = 0, pos = 0;
    while (ctr < len && pos + 5 <= buflen) {
        uint32_t t0 = (buf[pos] | (uint32_t)buf[pos + 1] << 8 | (uint32_t)buf[pos + 2] << 16) & 0xFFFFF;
        uint32_t t1 = (buf[pos + 2] >> 4) | (uint32_t)buf[pos + 3] << 4 | (uint32_t)buf[pos + 4] << 12;
        pos += 5;
        if (t0 <= 2 * GAMMA1 - 2)
            a[ctr++] = from_signed((int32_t)(GAMMA1 - 1) - (int32_t)t0);
        if (t1 <= 2 * GAMMA1 - 2 && ctr < len)
            a[ctr++] = from_signed((int32_t)(GAMMA1 - 1) - (int32_t)t1);
    }
    return ctr;
}

constexpr unsigned GAMMA1_BLOCKS = 5; /* 680 bytes: 544 draws for 256 values */
constexpr unsigned GAMMA1_INLEN = SEEDBYTES + CRHBYTES + 2;

void gamma1_input(uint8_t in[GAMMA1_INLEN], const uint8_t seed[SEEDBYTES + CRHBYTES], uint16_t nonce)
{
    memcpy(in, seed, SEEDBYTES + CRHBYTES);
    in[SEEDBYTES + CRHBYTES] = (uint8_t)nonce;
    in[SEEDBYTES + CRHBYTES + 1] = (uint8_t)(nonce >> 8);
}

void gamma1_rest(poly *a, unsigned ctr, const uint8_t in[GAMMA1_INLEN])
{
    shake256_rest(a, ctr, in, GAMMA1_INLEN, GAMMA1_BLOCKS, rej_gamma1m1);
}

void poly_uniform_gamma1m1(poly *a, const uint8_t seed[SEEDBYTES + CRHBYTES], uint16_t nonce)
{
    uint8_t in[GAMMA1_INLEN];
    uint8_t buf[GAMMA1_BLOCKS * RYX_SHAKE256_RATE];
    gamma1_input(in, seed, nonce);
    ryx_shake256(buf, sizeof buf, in, sizeof in);
    unsigned ctr = rej_gamma1m1(a->c, N, buf, sizeof buf);
    if (ctr < N)
        gamma1_rest(a, ctr, in);
    wipe(buf, sizeof buf);
    wipe(in, sizeof in);
}

void poly_uniform_gamma1m1_x4(poly *const a[4], const uint8_t seed[SEEDBYTES + CRHBYTES], const uint16_t nonce[4])
{
    x4_buffers<GAMMA1_INLEN, GAMMA1_BLOCKS * RYX_SHAKE256_RATE> x;
    for (unsigned k = 0; k < 4; ++k)
        gamma1_input(x.in[k], seed, nonce[k]);
    ryx_shake256_x4(x.outs, GAMMA1_BLOCKS, x.ins, GAMMA1_INLEN);
    for (unsigned k = 0; k < 4; ++k) {
        unsigned ctr = rej_gamma1m1(a[k]->c, N, x.out[k], sizeof x.out[k]);
        if (ctr < N)
            gamma1_rest(a[k], ctr, x.in[k]);
    }
    wipe(&x, sizeof x);
}

/* Challenge with 60 coefficients +-1 from SHAKE256(mu || packed w1). */
void challenge(poly *c, const uint8_t mu[CRHBYTES], const poly *w1, const dilithium_param_record *p)
{
    uint8_t in[CRHBYTES + MAX_K * 128];
    memcpy(in, mu, CRHBYTES);
    for (unsigned i = 0; i < p->k; ++i)
        polyw1_pack(in + CRHBYTES + i * p->w1_packed_bytes, &w1[i]);
    ryx_keccak_sponge s;
    ryx_shake256_absorb(&s, in, CRHBYTES + p->k * p->w1_packed_bytes);
    uint8_t buf[RYX_SHAKE256_RATE];
    ryx_shake256_squeezeblocks(buf, 1, &s);
    uint64_t signs = 0;
    for (unsigned i = 0; i < 8; ++i)
        signs |= (uint64_t)buf[i] << 8 * i;
    unsigned pos = 8;
    memset(c, 0, sizeof *c);
    for (unsigned i = 196; i < N; ++i) {
        unsigned b;
        do {
            if (pos >= RYX_SHAKE256_RATE) {
                ryx_shake256_squeezeblocks(buf, 1, &s);
                pos = 0;
            }
            b = buf[pos++];
        } while (b > i);
        c->c[i] = c->c[b];
        c->c[b] = (signs & 1) ? Q - 1 : 1;
        signs >>= 1;
    }
}

void dilithium_unpack_sk(uint8_t rho[SEEDBYTES], uint8_t key[SEEDBYTES], uint8_t tr[CRHBYTES], poly *s1,
                         poly *s2, poly *t0, const uint8_t *sk, const dilithium_param_record *p)
{
    memcpy(rho, sk, SEEDBYTES);
    memcpy(key, sk + SEEDBYTES, SEEDBYTES);
    memcpy(tr, sk + 2 * SEEDBYTES, CRHBYTES);
    sk += 2 * SEEDBYTES + CRHBYTES;
    for (unsigned i = 0; i < p->l; ++i, sk += p->eta_packed_bytes)
        polyeta_unpack(&s1[i], sk, p);
    for (unsigned i = 0; i < p->k; ++i, sk += p->eta_packed_bytes)
        polyeta_unpack(&s2[i], sk, p);
    for (unsigned i = 0; i < p->k; ++i, sk += p->t0_packed_bytes)
        polyt0_unpack(&t0[i], sk);
}

void dilithium_pack_sig(uint8_t *sig, const poly *z, const poly *h, const poly *c, const dilithium_param_record *p)
{
    for (unsigned i = 0; i < p->l; ++i)
        polyz_pack(sig + i * p->z_packed_bytes, &z[i]);
    sig += p->l * p->z_packed_bytes;
    unsigned k = 0;
    for (unsigned i = 0; i < p->k; ++i) {
        for (unsigned j = 0; j < N; ++j)
            if (h[i].c[j])
                sig[k++] = (uint8_t)j;
        sig[p->omega + i] = (uint8_t)k;
    }
    while (k < p->omega)
        sig[k++] = 0;
    sig += p->omega + p->k;
    uint64_t signs = 0, mask = 1;
    for (unsigned i = 0; i < N / 8; ++i) {
        sig[i] = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (c->c[8 * i + j]) {
                sig[i] |= (uint8_t)(1u << j);
                if (c->c[8 * i + j] == Q - 1)
                    signs |= mask;
                mask <<= 1;
            }
        }
    }
    sig += N / 8;
    for (unsigned i = 0; i < 8; ++i)
        sig[i] = (uint8_t)(signs >> 8 * i);
}

/* 0, or 1 for a hint or challenge that the round-1 reference refuses. */
int dilithium_unpack_sig(poly *z, poly *h, poly *c, const uint8_t *sig, const dilithium_param_record *p)
{
    for (unsigned i = 0; i < p->l; ++i)
        polyz_unpack(&z[i], sig + i * p->z_packed_bytes);
    sig += p->l * p->z_packed_bytes;
    unsigned k = 0;
    for (unsigned i = 0; i < p->k; ++i) {
        memset(&h[i], 0, sizeof h[i]);
        unsigned end = sig[p->omega + i];
        if (end < k || end > p->omega)
            return 1;
        for (unsigned j = k; j < end; ++j) {
            if (j > k && sig[j] <= sig[j - 1])
                return 1;
            h[i].c[sig[j]] = 1;
        }
        k = end;
    }
    for (unsigned j = k; j < p->omega; ++j)
        if (sig[j])
            return 1;
    sig += p->omega + p->k;
    memset(c, 0, sizeof *c);
    uint64_t signs = 0;
    for (unsigned i = 0; i < 8; ++i)
        signs |= (uint64_t)sig[N / 8 + i] << 8 * i;
    if (signs >> 60)
        return 1;
    for (unsigned i = 0; i < N / 8; ++i)
        for (unsigned j = 0; j < 8; ++j)
            if ((sig[i] >> j) & 1) {
                c->c[8 * i + j] = (signs & 1) ? Q - 1 : 1;
                signs >>= 1;
            }
    return 0;
}

/* r = invntt(sum_j a[j] * bhat[j]) for one row of the matrix (all in the transform domain). */
void row_product(poly *r, const poly *a, const poly *bhat, unsigned l)
{
    poly_pointwise_acc(r, a, bhat, l);
    invntt_frominvmont(r);
}

/* r = invntt(chat * bhat). */
void c_product(poly *r, const poly *chat, const poly *bhat)
{
    poly_pointwise_acc(r, chat, bhat, 1);
    invntt_frominvmont(r);
}

/* Working sets on the heap, one per operation. Key generation and verification take the
 * matrix a row at a time, so that theirs stay small enough for the first-level cache. */
struct keygen_workspace {
    poly row[MAX_L], s1hat[MAX_L], s2[MAX_K];
    poly t, t1;
    uint8_t seedbuf[3 * SEEDBYTES];
    ~keygen_workspace() { wipe(this, sizeof *this); }
};

/* Everything here derives from the signature, the public key and the message: no wipe. */
struct verify_workspace {
    poly row[MAX_L], z[MAX_L], h[MAX_K], w1[MAX_K];
    poly t1, w, t, c, chat, cp;
};

struct sign_workspace {
    poly mat[MAX_K * MAX_L]; /* public: left out of the wipe */
    poly s1[MAX_L], y[MAX_L], yhat[MAX_L], z[MAX_L];
    poly s2[MAX_K], t0[MAX_K], w[MAX_K], w1[MAX_K], wcs2[MAX_K], ct0[MAX_K], h[MAX_K];
    poly c, chat;
    ~sign_workspace() { wipe(reinterpret_cast<uint8_t *>(this) + sizeof mat, sizeof *this - sizeof mat); }
};
static_assert(offsetof(sign_workspace, s1) == sizeof(sign_workspace::mat), "the wipe starts after mat");


} // namespace

extern "C" {

int dilithium_params_init(dilithium_param_record *params, uint32_t kind)
{
    if (!params)
        return 0;
    memset(params, 0, sizeof *params);
    if (kind >= DILITHIUM_KIND_COUNT)
        return 0;
    *params = s_params[kind];
    return 1;
}

int dilithium_crypto_sign_keypair(dilithium_public_key_t *public_key, dilithium_private_key_t *private_key,
                                  uint32_t kind, const void *seed, uint64_t seed_size)
{
    dilithium_param_record p;
    if (!public_key || !private_key || !dilithium_params_init(&p, kind))
        return -1;
    uint8_t *pk = static_cast<uint8_t *>(calloc(1, p.public_key_bytes));
    uint8_t *sk = static_cast<uint8_t *>(calloc(1, p.secret_key_bytes));
    keygen_workspace *ws = new (std::nothrow) keygen_workspace;
    int rc = -1;
    if (!pk || !sk || !ws)
        goto out;
    if (seed && seed_size) {
        if (seed_size > SIZE_MAX)
            goto out;
        ryx_sha3_256(ws->seedbuf, static_cast<const uint8_t *>(seed), (size_t)seed_size);
    } else if (randombytes(ws->seedbuf, SEEDBYTES) != 0) {
        goto out;
    }
    ryx_shake256(ws->seedbuf, sizeof ws->seedbuf, ws->seedbuf, SEEDBYTES);
    {
        const uint8_t *rho = ws->seedbuf, *rhoprime = ws->seedbuf + SEEDBYTES, *key = ws->seedbuf + 2 * SEEDBYTES;
        /* sk = rho, key, tr, s1, s2, t0; pk = rho, t1. Each vector is packed as it is made. */
        uint8_t *sk_s1 = sk + 2 * SEEDBYTES + CRHBYTES;
        uint8_t *sk_s2 = sk_s1 + p.l * p.eta_packed_bytes;
        uint8_t *sk_t0 = sk_s2 + p.k * p.eta_packed_bytes;
        memcpy(sk, rho, SEEDBYTES);
        memcpy(sk + SEEDBYTES, key, SEEDBYTES);
        memcpy(pk, rho, SEEDBYTES);
        sample_eta(ws->s1hat, p.l, rhoprime, 0, &p);
        sample_eta(ws->s2, p.k, rhoprime, p.l, &p);
        for (unsigned i = 0; i < p.l; ++i) {
            polyeta_pack(sk_s1 + i * p.eta_packed_bytes, &ws->s1hat[i], &p);
            dilithium_ntt(&ws->s1hat[i]);
        }
        for (unsigned i = 0; i < p.k; ++i) {
            polyeta_pack(sk_s2 + i * p.eta_packed_bytes, &ws->s2[i], &p);
            expand_row(ws->row, rho, i, &p);
            row_product(&ws->t, ws->row, ws->s1hat, p.l);
            poly_add(&ws->t, &ws->t, &ws->s2[i]);
            for (unsigned j = 0; j < N; ++j) {
                int32_t a0;
                power2round(ws->t.c[j], &ws->t1.c[j], &a0);
                ws->t.c[j] = from_signed(a0);
            }
            polyt1_pack(pk + SEEDBYTES + i * p.t1_packed_bytes, &ws->t1);
            polyt0_pack(sk_t0 + i * p.t0_packed_bytes, &ws->t);
        }
        ryx_shake256(sk + 2 * SEEDBYTES, CRHBYTES, pk, p.public_key_bytes);
    }
    public_key->kind = kind;
    public_key->data = pk;
    private_key->kind = kind;
    private_key->data = sk;
    pk = sk = nullptr;
    rc = 0;
out:
    delete ws;
    free(pk);
    if (sk)
        wipe(sk, p.secret_key_bytes);
    free(sk);
    return rc;
}

int dilithium_crypto_sign(dilithium_signature_t *sig, const uint8_t *m, uint64_t mlen,
                          const dilithium_private_key_t *private_key)
{
    dilithium_param_record p;
    if (!private_key || !private_key->data || !dilithium_params_init(&p, private_key->kind))
        return 1;
    if (!sig || (mlen && !m) || mlen > SIZE_MAX - p.signature_bytes)
        return -1;
    size_t total = p.signature_bytes + (size_t)mlen;
    uint8_t *sm = static_cast<uint8_t *>(malloc(total));
    sign_workspace *ws = new (std::nothrow) sign_workspace;
    if (!sm || !ws) {
        free(sm);
        delete ws;
        return -1;
    }
    uint8_t seedbuf[2 * SEEDBYTES + CRHBYTES]; /* rho, key, mu */
    uint8_t tr[CRHBYTES];
    uint8_t *rho = seedbuf, *key = seedbuf + SEEDBYTES, *mu = seedbuf + 2 * SEEDBYTES;
    dilithium_unpack_sk(rho, key, tr, ws->s1, ws->s2, ws->t0, private_key->data, &p);
    if (mlen)
        memcpy(sm + p.signature_bytes, m, (size_t)mlen);
    memcpy(sm + p.signature_bytes - CRHBYTES, tr, CRHBYTES);
    ryx_shake256(mu, CRHBYTES, sm + p.signature_bytes - CRHBYTES, CRHBYTES + (size_t)mlen);

    expand_mat(ws->mat, rho, &p);
    for (unsigned i = 0; i < p.l; ++i)
        dilithium_ntt(&ws->s1[i]);
    for (unsigned i = 0; i < p.k; ++i) {
        dilithium_ntt(&ws->s2[i]);
        dilithium_ntt(&ws->t0[i]);
    }
    uint16_t nonce = 0;
    for (;;) {
        uint16_t ynonce[MAX_L];
        for (unsigned i = 0; i < p.l; ++i)
            ynonce[i] = nonce++;
        fill_in_fours(
            ws->y, ynonce, p.l,
            [key](poly *const a[4], const uint16_t nk[4]) { poly_uniform_gamma1m1_x4(a, key, nk); },
            [key](poly *a, uint16_t nk) { poly_uniform_gamma1m1(a, key, nk); });
        for (unsigned i = 0; i < p.l; ++i) {
            ws->yhat[i] = ws->y[i];
            dilithium_ntt(&ws->yhat[i]);
        }
        for (unsigned i = 0; i < p.k; ++i) {
            row_product(&ws->w[i], &ws->mat[i * p.l], ws->yhat, p.l);
            for (unsigned j = 0; j < N; ++j) {
                int32_t a0;
                ws->w1[i].c[j] = decompose(ws->w[i].c[j], &a0);
            }
        }
        challenge(&ws->c, mu, ws->w1, &p);
        ws->chat = ws->c;
        dilithium_ntt(&ws->chat);

        int reject = 0;
        for (unsigned i = 0; i < p.l && !reject; ++i) {
            c_product(&ws->z[i], &ws->chat, &ws->s1[i]);
            poly_add(&ws->z[i], &ws->z[i], &ws->y[i]);
            reject = poly_chknorm(&ws->z[i], GAMMA1 - p.beta);
        }
        if (reject)
            continue;
        /* w - c s2: its low part must stay below gamma2 - beta and its high part equal w1. */
        for (unsigned i = 0; i < p.k && !reject; ++i) {
            c_product(&ws->wcs2[i], &ws->chat, &ws->s2[i]);
            poly_sub(&ws->wcs2[i], &ws->w[i], &ws->wcs2[i]);
            poly lowp;
            uint32_t differ = 0;
            for (unsigned j = 0; j < N; ++j) {
                int32_t a0;
                differ |= decompose(ws->wcs2[i].c[j], &a0) ^ ws->w1[i].c[j];
                lowp.c[j] = from_signed(a0);
            }
            reject = poly_chknorm(&lowp, GAMMA2 - p.beta) || differ;
        }
        if (reject)
            continue;
        unsigned weight = 0;
        for (unsigned i = 0; i < p.k && !reject; ++i) {
            c_product(&ws->ct0[i], &ws->chat, &ws->t0[i]);
            reject = poly_chknorm(&ws->ct0[i], GAMMA2);
            for (unsigned j = 0; j < N; ++j) {
                int32_t a0;
                uint32_t hi_u = decompose(ws->wcs2[i].c[j], &a0);
                uint32_t hi_v = decompose(addq(ws->wcs2[i].c[j], ws->ct0[i].c[j]), &a0);
                ws->h[i].c[j] = hi_u != hi_v;
                weight += ws->h[i].c[j];
            }
        }
        if (reject || weight > p.omega)
            continue;
        break;
    }
    dilithium_pack_sig(sm, ws->z, ws->h, &ws->c, &p);
    wipe(seedbuf, sizeof seedbuf);
    delete ws;
    sig->kind = p.kind;
    sig->sig_data = sm;
    sig->sig_len = total;
    return 0;
}

int dilithium_crypto_sign_open(const uint8_t *m, uint64_t mlen, const dilithium_signature_t *sig,
                               const dilithium_public_key_t *public_key)
{
    if (!sig || !public_key || sig->kind != public_key->kind)
        return -1;
    dilithium_param_record p;
    if (!dilithium_params_init(&p, public_key->kind))
        return -2;
    if (!public_key->data || !sig->sig_data || sig->sig_len < p.signature_bytes)
        return -3;
    if (sig->sig_len - p.signature_bytes != mlen || (mlen && !m))
        return -4;
    verify_workspace *ws = new (std::nothrow) verify_workspace;
    if (!ws)
        return -7;
    int rc = 0;
    uint8_t rho[SEEDBYTES];
    uint8_t mu[CRHBYTES];
    uint8_t *buf = nullptr;
    memcpy(rho, public_key->data, SEEDBYTES);
    if (dilithium_unpack_sig(ws->z, ws->h, &ws->c, sig->sig_data, &p)) {
        rc = -5;
        goto out;
    }
    for (unsigned i = 0; i < p.l; ++i)
        if (poly_chknorm(&ws->z[i], GAMMA1 - p.beta)) {
            rc = -6;
            goto out;
        }
    /* Checked in 64 bits: with a 32-bit size_t the sum would wrap or the length narrow. */
    if (mlen <= SIZE_MAX - CRHBYTES)
        buf = static_cast<uint8_t *>(malloc(CRHBYTES + (size_t)mlen));
    if (!buf) {
        rc = -8;
        goto out;
    }
    ryx_shake256(buf, CRHBYTES, public_key->data, p.public_key_bytes);
    if (mlen)
        memcpy(buf + CRHBYTES, m, (size_t)mlen);
    ryx_shake256(mu, CRHBYTES, buf, CRHBYTES + (size_t)mlen);

    for (unsigned i = 0; i < p.l; ++i)
        dilithium_ntt(&ws->z[i]);
    ws->chat = ws->c;
    dilithium_ntt(&ws->chat);
    for (unsigned i = 0; i < p.k; ++i) {
        /* A z - c 2^d t1, subtracted in the transform domain: one inverse transform a row. */
        expand_row(ws->row, rho, i, &p);
        poly_pointwise_acc(&ws->w, ws->row, ws->z, p.l);
        polyt1_unpack(&ws->t1, public_key->data + SEEDBYTES + i * p.t1_packed_bytes);
        for (unsigned j = 0; j < N; ++j)
            ws->t1.c[j] <<= D;
        dilithium_ntt(&ws->t1);
        poly_pointwise_acc(&ws->t, &ws->chat, &ws->t1, 1);
        for (unsigned j = 0; j < N; ++j)
            ws->w.c[j] = reduce32(ws->w.c[j] + 2 * Q - ws->t.c[j]);
        invntt_frominvmont(&ws->w);
        for (unsigned j = 0; j < N; ++j)
            ws->w1[i].c[j] = use_hint(ws->w.c[j], ws->h[i].c[j]);
    }
    challenge(&ws->cp, mu, ws->w1, &p);
    if (memcmp(ws->cp.c, ws->c.c, sizeof ws->c.c) != 0)
        rc = -7;
out:
    free(buf);
    delete ws;
    return rc;
}

void dilithium_private_key_delete(dilithium_private_key_t *private_key)
{
    using params = dilithium_param_record;
    ryx_sig::free_private_key<params, dilithium_params_init, &params::secret_key_bytes>(private_key, RYX_LOG_HERE);
}

void dilithium_public_key_delete(dilithium_public_key_t *public_key)
{
    ryx_sig::free_public_key(public_key, RYX_LOG_HERE);
}

void dilithium_private_and_public_keys_delete(dilithium_private_key_t *private_key,
                                              dilithium_public_key_t *public_key)
{
    if (private_key)
        dilithium_private_key_delete(private_key);
    if (public_key)
        dilithium_public_key_delete(public_key);
}

void dilithium_signature_delete(dilithium_signature_t *sig) { ryx_sig::free_signature_data(sig, RYX_LOG_HERE); }

} // extern "C"
