/* Falcon signing: the target c B^-1, fast Fourier sampling over the LDL tree of the basis'
 * Gram matrix (computed level by level as it is walked), and the short vector (s1, s2).
 * The sampler's randomness is ChaCha20 keyed from a SHAKE-256 stream of the seed. */
#include "ryx_falcon_int.h"

#include "ryx_keccak.h"
#include "ryx_rand.h"

#include <math.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

/* ---- ChaCha20 generator: eight blocks interleaved word by word into 512 bytes ---- */

typedef struct {
    /* Holds 8 blocks of 64 bytes. Bytes before ptr are already used, and between calls ptr stays
       below 512 because both readers refill in time. */
    uint8_t buf[512];
    size_t ptr;
    uint32_t key[8], iv[4];
    /* Number of the next block. It starts at a value taken from the seed stream, not at zero, and
       grows by 8 per refill. */
    uint64_t cc;
} s_prng;

static uint32_t s_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* n must be 1 to 31, since 0 would shift by 32, which is undefined for a 32-bit value. */
static uint32_t s_rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

/* Works on an array named st in the caller's scope; the arguments are indices into it. */
#define QROUND(a, b, c, d)                                                                                     \
    do {                                                                                                       \
        st[a] += st[b], st[d] = s_rotl(st[d] ^ st[a], 16);                                                     \
        st[c] += st[d], st[b] = s_rotl(st[b] ^ st[c], 12);                                                     \
        st[a] += st[b], st[d] = s_rotl(st[d] ^ st[a], 8);                                                      \
        st[c] += st[d], st[b] = s_rotl(st[b] ^ st[c], 7);                                                      \
    } while (0)

static void s_prng_refill(s_prng *p)
{
    static const uint32_t sigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (unsigned j = 0; j < 8; j++) {
        uint32_t init[16], st[16];
        const uint64_t cc = p->cc + j;
        memcpy(init, sigma, sizeof(sigma));
        memcpy(init + 4, p->key, sizeof(p->key));
        memcpy(init + 12, p->iv, sizeof(p->iv));
        /* The counter is XORed over the last two iv words instead of replacing them, so all 16 iv
           bytes still shape the stream. */
        init[14] ^= (uint32_t)cc;
        init[15] ^= (uint32_t)(cc >> 32);
        memcpy(st, init, sizeof(st));
        for (int r = 0; r < 10; r++) {
            QROUND(0, 4, 8, 12);
            QROUND(1, 5, 9, 13);
            QROUND(2, 6, 10, 14);
            QROUND(3, 7, 11, 15);
            QROUND(0, 5, 10, 15);
            QROUND(1, 6, 11, 12);
            QROUND(2, 7, 8, 13);
            QROUND(3, 4, 9, 14);
        }
        for (unsigned v = 0; v < 16; v++) {
            const uint32_t w = st[v] + init[v];
            /* Word v of block j lands at 32 v + 4 j: word 1 of block 2 starts at byte 40. Bytes 0
               to 31 thus hold word 0 of all eight blocks. The layout fixes the order in which the
               sampler sees the stream, so changing it changes the signature a seed gives. */
            uint8_t *o = p->buf + 32 * v + 4 * j;
            o[0] = (uint8_t)w, o[1] = (uint8_t)(w >> 8), o[2] = (uint8_t)(w >> 16), o[3] = (uint8_t)(w >> 24);
        }
    }
    p->cc += 8;
    p->ptr = 0;
}

static void s_prng_init(s_prng *p, ryx_keccak_sponge *src)
{
    /* 32 bytes of key, 16 of iv and 8 of starting counter, in that order. */
    uint8_t t[56];
    ryx_keccak_sponge_squeeze(src, t, sizeof(t));
    for (int i = 0; i < 8; i++)
        p->key[i] = s_le32(t + 4 * i);
    for (int i = 0; i < 4; i++)
        p->iv[i] = s_le32(t + 32 + 4 * i);
    p->cc = (uint64_t)s_le32(t + 48) | (uint64_t)s_le32(t + 52) << 32;
    OPENSSL_cleanse(t, sizeof(t));
    /* The first refill also sets ptr, which has no value before this. */
    s_prng_refill(p);
}

static uint64_t s_prng_u64(s_prng *p)
{
    /* Refills from ptr = 503 on and drops what is left, so a read starts at 502 at the latest. The
       exact limit decides which stream bytes are skipped, and so is part of the output for a given
       seed. */
    if (p->ptr >= sizeof(p->buf) - 9)
        s_prng_refill(p);
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p->buf[p->ptr + (size_t)i];
    p->ptr += 8;
    return v;
}

static unsigned s_prng_u8(s_prng *p)
{
    /* Refills after the read, not before, so ptr is never left at 512 for the next caller. */
    const unsigned v = p->buf[p->ptr++];
    if (p->ptr == sizeof(p->buf))
        s_prng_refill(p);
    return v;
}

/* ---- discrete Gaussian sampling ---- */

/* Reverse cumulative table of the half-Gaussian of width 1.8205, scaled by 2^72. */
static const struct {
    /* The top 8 bits of a 72-bit entry, with lo below them. Entries fall from first to last. */
    uint32_t hi;
    uint64_t lo;
} s_rcdt[18] = {
    {163u, UINT64_C(0xF7F42ED3AC391802)}, {84u, UINT64_C(0xD32B181F3F7DDB82)}, {34u, UINT64_C(0x7DCDD0934829C1FF)},
    {10u, UINT64_C(0xD1754377C7994AE4)},  {2u, UINT64_C(0x95846CAEF33F1F6F)},  {0u, UINT64_C(0x774AC754ED74BD5F)},
    {0u, UINT64_C(0x1024DD542B776AE4)},   {0u, UINT64_C(0x01A1FFDC65AD63DA)},  {0u, UINT64_C(0x001F80D88A7B6428)},
    {0u, UINT64_C(0x0001C3FDB2040C69)},   {0u, UINT64_C(0x000012CF24D031FB)},  {0u, UINT64_C(0x000000949F8B091F)},
    {0u, UINT64_C(0x00000003665DA998)},   {0u, UINT64_C(0x000000000EBF6EBB)},  {0u, UINT64_C(0x00000000002F5D7E)},
    {0u, UINT64_C(0x0000000000007098)},   {0u, UINT64_C(0x00000000000000C6)},  {0u, UINT64_C(0x0000000000000001)},
};

/* How many table entries a uniform 72-bit value lies below (no branch on the value). */
static int s_base_sampler(s_prng *p)
{
    /* Eight bytes for the low part come first, then one for the high part; swapping the draws
       would change the output for a seed. */
    const uint64_t lo = s_prng_u64(p);
    const uint32_t hi = s_prng_u8(p);
    int z = 0;
    for (int i = 0; i < 18; i++) {
        /* A 72-bit subtraction in two limbs: d is negative exactly when the drawn value is below
           the entry, and its sign bit is added to z. With hi = 100, the first entry (163) counts
           and the second (84) does not, so z = 1. All 18 entries are visited whatever the value. */
        const uint64_t borrow = (uint64_t)(lo < s_rcdt[i].lo);
        const int64_t d = (int64_t)hi - (int64_t)s_rcdt[i].hi - (int64_t)borrow;
        z += (int)((uint64_t)d >> 63);
    }
    return z;
}

/* High 64 bits of a 64 x 64 product, from 32-bit halves (no 128-bit type on every target). */
static uint64_t s_mulhi(uint64_t a, uint64_t b)
{
    const uint64_t al = (uint32_t)a, ah = a >> 32, bl = (uint32_t)b, bh = b >> 32;
    const uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    /* Three terms below 2^32 cannot overflow 64 bits; the upper half of mid is the carry out of
       the low 64 bits of the product. */
    const uint64_t mid = (ll >> 32) + (uint32_t)lh + (uint32_t)hl;
    return hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

/* About 2^63 ccs exp(-x) for x in [0, ln 2], ccs in [0, 1]. */
static uint64_t s_approx_exp(double x, double ccs)
{
    static const uint64_t C[13] = {
        UINT64_C(0x00000004741183A3), UINT64_C(0x00000036548CFC06), UINT64_C(0x0000024FDCBF140A),
        UINT64_C(0x0000171D939DE045), UINT64_C(0x0000D00CF58F6F84), UINT64_C(0x000680681CF796E3),
        UINT64_C(0x002D82D8305B0FEA), UINT64_C(0x011111110E066FD0), UINT64_C(0x0555555555070F00),
        UINT64_C(0x155555555581FF00), UINT64_C(0x400000000002B400), UINT64_C(0x7FFFFFFFFFFF4800),
        UINT64_C(0x8000000000000000)};
    const double two63 = 9223372036854775808.0;
    /* x as a fraction of 2^64, so that s_mulhi(z, y) is x times y. This needs x below 1. */
    uint64_t z = (uint64_t)(x * two63) << 1, y = C[0];
    /* Horner's rule from the highest power down; subtracting gives the alternating signs of
       exp(-x). For x = 0 the products vanish and y ends as the last entry, 2^63, which stands for
       1. */
    for (int i = 1; i < 13; i++)
        y = C[i] - s_mulhi(z, y);
    z = (uint64_t)(ccs * two63) << 1;
    return s_mulhi(z, y);
}

/* A bit that is 1 with probability about ccs exp(-x), drawn lazily byte by byte. */
static int s_ber_exp(s_prng *p, double x, double ccs)
{
    /* Writes x as s ln 2 + r, so exp(-x) = 2^-s exp(-r) and the series only sees r below about ln
       2. For x = 1.5, s = 2 and r is about 0.114. */
    int s = (int)(x * 1.4426950408889634); /* truncation, x >= 0 */
    const double r = x - (double)s * 0.6931471805599453;
    /* Shifting a 64-bit value by 64 or more is undefined; at 63 the probability is already close
       to nothing. */
    if (s > 63)
        s = 63;
    /* Doubling moves the scale to 2^64. The minus 1 turns a full 2^63, which doubles to 0, into
       the largest 64-bit value instead of probability 0. */
    const uint64_t z = ((s_approx_exp(r, ccs) << 1) - 1) >> s;
    int i = 64, w;
    /* Compares a random 64-bit number with z from the top byte down, and draws another byte only
       while the bytes are equal. The result is 1 if the random number is smaller; full equality
       gives 0. */
    do {
        i -= 8;
        w = (int)s_prng_u8(p) - (int)((z >> i) & 0xFF);
    } while (!w && i > 0);
    return w < 0;
}

/* An integer near mu with standard deviation 1 / isigma. */
static int s_sampler_z(s_prng *p, double mu, double isigma, double sigma_min)
{
    /* floor rounds down for negative targets too, so r is in [0, 1): mu = -1.25 gives s = -2 and r
       = 0.75. */
    const double s = floor(mu), r = mu - s;
    /* dss is 1 / (2 sigma^2). ccs is sigma_min / sigma, a factor on each acceptance probability,
       so isigma must not exceed 1 / sigma_min. */
    const double dss = isigma * isigma * 0.5, ccs = isigma * sigma_min;
    for (;;) {
        const int z0 = s_base_sampler(p);
        const int b = (int)(s_prng_u8(p) & 1);
        /* The random bit picks the side: z0 = 2 becomes -2 for b = 0 and 3 for b = 1. Either way z
           is at least z0 away from r. */
        const int z = b + ((b << 1) - 1) * z0;
        double x = ((double)z - r) * ((double)z - r) * dss;
        /* Takes off the exponent the base sampler has already applied, z0^2 / (2 * 1.8205^2). As z
           is at least z0 away from r, x stays non-negative, as s_ber_exp needs, provided sigma is
           at most 1.8205. */
        x -= (double)(z0 * z0) * 0.150865048875372721532312163019;
        if (s_ber_exp(p, x, ccs))
            return (int)s + z;
    }
}

/* ---- fast Fourier sampling ---- */

typedef struct {
    s_prng prng;
    /* Both depend on the degree and must be set before sampling; prng is keyed anew for each
       attempt. */
    double inv_sigma, sigma_min;
} s_sampler;

static ryx_falcon_cplx s_cdiv_real(ryx_falcon_cplx a, double d)
{
    ryx_falcon_cplx r = {a.re / d, a.im / d};
    return r;
}

/* z for a size-1 pair of targets sharing one leaf. */
static void s_leaf(s_sampler *sp, ryx_falcon_cplx *za, ryx_falcon_cplx *zb, ryx_falcon_cplx ta, ryx_falcon_cplx tb,
                   double d)
{
    /* The leaf's deviation is sigma / sqrt(d), so d must be positive. The two draws below share
       one stream and their order matters. */
    const double isigma = sqrt(d) * sp->inv_sigma;
    za->re = s_sampler_z(&sp->prng, ta.re, isigma, sp->sigma_min), za->im = 0;
    zb->re = s_sampler_z(&sp->prng, tb.re, isigma, sp->sigma_min), zb->im = 0;
}

/* Declared ahead because s_half and s_ffsamp call each other, with logn falling by one per round
   until s_half reaches a leaf. */
static void s_ffsamp(s_sampler *sp, ryx_falcon_cplx *z0, ryx_falcon_cplx *z1, const ryx_falcon_cplx *t0,
                     const ryx_falcon_cplx *t1, const ryx_falcon_cplx *g00, const ryx_falcon_cplx *g01,
                     const ryx_falcon_cplx *g11, unsigned logn, ryx_falcon_cplx *tmp);

/* One half: split target and Gram diagonal, sample at half size, merge. */
static void s_half(s_sampler *sp, ryx_falcon_cplx *z, const ryx_falcon_cplx *t, const ryx_falcon_cplx *D, unsigned logn,
                   ryx_falcon_cplx *tmp)
{
    const size_t hn = (size_t)1 << (logn - 1);
    /* Four arrays of hn values at the front of tmp; deeper levels get only the space behind them,
       as za and zb must survive until the merge. */
    ryx_falcon_cplx *ta = tmp, *tb = ta + hn, *za = tb + hn, *zb = za + hn;
    ryx_falcon_split(ta, tb, t, logn);
    if (logn == 1) {
        s_leaf(sp, za, zb, ta[0], tb[0], D[0].re);
    } else {
        ryx_falcon_cplx *d0 = zb + hn, *d1 = d0 + hn;
        /* The split diagonal gives a half-size Gram matrix with d0 in both diagonal places and d1
           off it, which is why d0 is passed twice below. */
        ryx_falcon_split(d0, d1, D, logn);
        s_ffsamp(sp, za, zb, ta, tb, d0, d1, d0, logn - 1, d1 + hn);
    }
    ryx_falcon_merge(z, za, zb, logn);
}

static void s_ffsamp(s_sampler *sp, ryx_falcon_cplx *z0, ryx_falcon_cplx *z1, const ryx_falcon_cplx *t0,
                     const ryx_falcon_cplx *t1, const ryx_falcon_cplx *g00, const ryx_falcon_cplx *g01,
                     const ryx_falcon_cplx *g11, unsigned logn, ryx_falcon_cplx *tmp)
{
    const size_t n = (size_t)1 << logn;
    ryx_falcon_cplx *l10 = tmp, *d11 = l10 + n, *t0b = d11 + n, *rest = t0b + n;
    /* One LDL step per slot: l10 = conj(g01) / g00 and d11 = g11 - |g01|^2 / g00. With g00 = 4,
       g01 = 2, g11 = 5 this gives l10 = 0.5 and d11 = 4. g00 must be real and non-zero. */
    for (size_t i = 0; i < n; i++) {
        const double den = g00[i].re;
        l10[i] = s_cdiv_real(ryx_falcon_conj(g01[i]), den);
        d11[i].re = g11[i].re - ryx_falcon_norm2(g01[i]) / den;
        d11[i].im = 0;
    }
    /* z1 has to come first: its rounding error t1 - z1, times l10, shifts the target for z0. Both
       halves reuse rest, so nothing needed later may live there. */
    s_half(sp, z1, t1, d11, logn, rest);
    for (size_t i = 0; i < n; i++)
        t0b[i] = ryx_falcon_cadd(t0[i], ryx_falcon_cmul(ryx_falcon_csub(t1[i], z1[i]), l10[i]));
    s_half(sp, z0, t0b, g00, logn, rest);
}

/* ---- the private key and the signature ---- */

typedef struct {
    unsigned logn;
    /* Signed coefficients of the four basis polynomials; only the first 2^logn of each are set. */
    int8_t f[FALCON_MAXN], g[FALCON_MAXN], F[FALCON_MAXN], G[FALCON_MAXN];
} s_secret;

/* Decodes f, g, F and recomputes G = g F / f modulo q (small once centred). */
static bool s_secret_load(s_secret *k, const uint8_t *sk, size_t sk_len)
{
    if (!sk || sk_len < 1)
        return false;
    const unsigned logn = sk[0] & 15;
    /* Accepts only header bytes 0x59 and 0x5A. The degree is checked before it is used to work out
       the expected length. */
    if ((sk[0] & 0xF0) != 0x50 || (logn != 9 && logn != 10) || sk_len != ryx_falcon_privkey_size(logn))
        return false;
    const size_t n = (size_t)1 << logn;
    const unsigned bits = ryx_falcon_fg_bits(logn);
    /* Bytes for one packed polynomial: 6-bit coefficients at n = 512 would take 384. */
    const size_t fg_len = (bits << logn) / 8;
    k->logn = logn;
    if (ryx_falcon_decode_trim(k->f, logn, bits, sk + 1, fg_len) != fg_len ||
        ryx_falcon_decode_trim(k->g, logn, bits, sk + 1 + fg_len, fg_len) != fg_len ||
        ryx_falcon_decode_trim(k->F, logn, 8, sk + 1 + 2 * fg_len, n) != n)
        return false;
    uint16_t tf[FALCON_MAXN], tg[FALCON_MAXN], tF[FALCON_MAXN];
    for (size_t i = 0; i < n; i++) {
        /* Maps negatives into [0, q), as the modular arithmetic expects: -3 becomes q - 3. */
        tf[i] = (uint16_t)(k->f[i] < 0 ? k->f[i] + (int)FALCON_Q : k->f[i]);
        tg[i] = (uint16_t)(k->g[i] < 0 ? k->g[i] + (int)FALCON_Q : k->g[i]);
        tF[i] = (uint16_t)(k->F[i] < 0 ? k->F[i] + (int)FALCON_Q : k->F[i]);
    }
    ryx_falcon_ntt(tf, logn), ryx_falcon_ntt(tg, logn), ryx_falcon_ntt(tF, logn);
    bool ok = true;
    /* From f G - g F = q follows G = g F / f modulo q, computed slot by slot in the NTT domain. A
       zero slot means f has no inverse, and the key is refused. */
    for (size_t i = 0; ok && i < n; i++) {
        ok = tf[i] != 0;
        if (ok)
            tg[i] = (uint16_t)ryx_falcon_mq_mul(ryx_falcon_mq_mul(tg[i], tF[i]), ryx_falcon_mq_inv(tf[i]));
    }
    if (ok)
        ryx_falcon_intt(tg, logn);
    for (size_t i = 0; ok && i < n; i++) {
        /* Residues above q / 2 stand for negatives, so q - 3 becomes -3 again. A coefficient
           outside -127..127 means the key is inconsistent, and loading fails. */
        const int v = tg[i] > FALCON_Q / 2 ? (int)tg[i] - (int)FALCON_Q : (int)tg[i];
        ok = v >= -127 && v <= 127;
        k->G[i] = ok ? (int8_t)v : 0;
    }
    OPENSSL_cleanse(tf, sizeof(tf)), OPENSSL_cleanse(tg, sizeof(tg)), OPENSSL_cleanse(tF, sizeof(tF));
    return ok;
}

static void s_to_fft(ryx_falcon_cplx *out, const int8_t *x, unsigned logn, double scale)
{
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        out[i].re = scale * (double)x[i];
        out[i].im = 0;
    }
    ryx_falcon_fft(out, logn);
}

/* s2 of a short signature of the point c, drawing the sampler's seed stream from seed
 * (a new ChaCha20 key from it for every retry). */
static int s_sign_point(int16_t *s2, const s_secret *k, const uint16_t *c, const uint8_t seed[RYX_FALCON_SEED_BYTES])
{
    const unsigned logn = k->logn;
    const size_t n = (size_t)1 << logn;
    /* 11 n values are named below, leaving 13 n for tmp. s_ffsamp uses 6 n per level (3 n itself,
       3 n in s_half) and n halves each time, so it needs less than 12 n. */
    ryx_falcon_cplx *mem = malloc(24 * n * sizeof(ryx_falcon_cplx));
    s_sampler *sp = malloc(sizeof(*sp));
    ryx_keccak_sponge *src = malloc(sizeof(*src));
    int ret = RYX_FALCON_ERR_MEMORY;
    if (!mem || !sp || !src)
        goto done;
    ryx_falcon_cplx *b00 = mem, *b01 = b00 + n, *b10 = b01 + n, *b11 = b10 + n;
    ryx_falcon_cplx *g00 = b11 + n, *g01 = g00 + n, *g11 = g01 + n;
    ryx_falcon_cplx *t0 = g11 + n, *t1 = t0 + n, *z0 = t1 + n, *z1 = z0 + n, *tmp = z1 + n;
    /* The basis rows are (g, -f) and (G, -F); the signs come from the scale argument. */
    s_to_fft(b00, k->g, logn, 1.0), s_to_fft(b01, k->f, logn, -1.0);
    s_to_fft(b10, k->G, logn, 1.0), s_to_fft(b11, k->F, logn, -1.0);
    /* The Gram matrix B B*. Its diagonal is real, and the lower off-diagonal entry is just the
       conjugate of g01, so it is not stored. */
    for (size_t i = 0; i < n; i++) {
        g00[i].re = ryx_falcon_norm2(b00[i]) + ryx_falcon_norm2(b01[i]), g00[i].im = 0;
        g01[i] = ryx_falcon_cadd(ryx_falcon_cmul(b00[i], ryx_falcon_conj(b10[i])),
                                 ryx_falcon_cmul(b01[i], ryx_falcon_conj(b11[i])));
        g11[i].re = ryx_falcon_norm2(b10[i]) + ryx_falcon_norm2(b11[i]), g11[i].im = 0;
    }
    sp->inv_sigma = logn == 9 ? 0.0060336696681577241 : 0.0059386453095331160;
    sp->sigma_min = logn == 9 ? 1.2778336969128335860 : 1.2982803343442918540;
    ryx_shake256_init(src);
    ryx_keccak_sponge_absorb(src, seed, RYX_FALCON_SEED_BYTES);
    for (;;) {
        /* Squeezes the next 56 bytes of the seed stream. Restarting src here would repeat a
           rejected attempt for ever. */
        s_prng_init(&sp->prng, src);
        /* Reloaded on each pass, because t0 is overwritten with the target and then with the
           result. */
        for (size_t i = 0; i < n; i++)
            t0[i].re = (double)c[i], t0[i].im = 0;
        ryx_falcon_fft(t0, logn);
        const double iq = 1.0 / (double)FALCON_Q;
        for (size_t i = 0; i < n; i++) {
            /* The determinant is q, so (c, 0) B^-1 = (-c F, c f) / q. b01 and b11 already hold -f
               and -F, hence the minus on t1 only. The copy is needed as t0 is replaced in the same
               step. */
            const ryx_falcon_cplx ct = t0[i];
            const ryx_falcon_cplx a = ryx_falcon_cmul(ct, b01[i]), b = ryx_falcon_cmul(ct, b11[i]);
            t1[i].re = -a.re * iq, t1[i].im = -a.im * iq;
            t0[i].re = b.re * iq, t0[i].im = b.im * iq;
        }
        s_ffsamp(sp, z0, z1, t0, t1, g00, g01, g11, logn, tmp);
        /* (s1, s2) = (c, 0) - z B */
        for (size_t i = 0; i < n; i++) {
            const ryx_falcon_cplx x = ryx_falcon_cadd(ryx_falcon_cmul(z0[i], b00[i]), ryx_falcon_cmul(z1[i], b10[i]));
            const ryx_falcon_cplx y = ryx_falcon_cadd(ryx_falcon_cmul(z0[i], b01[i]), ryx_falcon_cmul(z1[i], b11[i]));
            t0[i] = x, t1[i] = y;
        }
        ryx_falcon_ifft(t0, logn), ryx_falcon_ifft(t1, logn);
        /* overflow gathers every partial sum, so once bit 31 has been set it stays visible even if
           norm later wraps to a small value. */
        uint32_t norm = 0, overflow = 0;
        bool fits = true;
        for (size_t i = 0; i < n; i++) {
            /* z B has integer coefficients, so rounding removes the floating-point error. s1 only
               enters the norm and is not kept. */
            const int32_t s1 = (int32_t)c[i] - (int32_t)ryx_falcon_rint(t0[i].re);
            const int32_t v = -(int32_t)ryx_falcon_rint(t1[i].re);
            fits = fits && v >= -2047 && v <= 2047;
            s2[i] = (int16_t)v;
            norm += (uint32_t)(s1 * s1), overflow |= norm;
            norm += (uint32_t)(v * v), overflow |= norm;
        }
        /* A vector that is too long or has a coefficient out of range is dropped, and the loop
           samples again; s2 is then overwritten. */
        if (fits && (overflow >> 31) == 0 && norm <= ryx_falcon_l2bound(logn))
            break;
    }
    ret = 0;
done:
    /* These buffers hold transforms of the private key and sampler state, so they are wiped on
       success and failure alike. */
    if (mem)
        OPENSSL_cleanse(mem, 24 * n * sizeof(ryx_falcon_cplx));
    if (sp)
        OPENSSL_cleanse(sp, sizeof(*sp));
    if (src)
        OPENSSL_cleanse(src, sizeof(*src));
    free(mem);
    free(sp);
    free(src);
    return ret;
}

/* Nonce and sampler seed from the random device, then s2 for m. */
static int s_sign_message(int16_t *s2, uint8_t nonce[RYX_FALCON_NONCE_BYTES], const s_secret *k, const uint8_t *m,
                          size_t mlen)
{
    uint16_t c[FALCON_MAXN];
    uint8_t seed[RYX_FALCON_SEED_BYTES];
    if (randombytes(nonce, RYX_FALCON_NONCE_BYTES) != 0)
        return RYX_FALCON_ERR_RANDOM;
    ryx_falcon_hash_to_point(c, k->logn, nonce, m, mlen);
    /* A fresh seed per call, so signing the same message twice gives unrelated samples. The nonce
       is already in the caller's buffer even when this fails. */
    const int ret = randombytes(seed, sizeof(seed)) != 0 ? RYX_FALCON_ERR_RANDOM : s_sign_point(s2, k, c, seed);
    OPENSSL_cleanse(seed, sizeof(seed));
    return ret;
}

int ryx_falcon_sign(int sig_type, uint8_t *sig, size_t *siglen, const uint8_t *sk, size_t sk_len, const uint8_t *m,
                    size_t mlen)
{
    s_secret *k = malloc(sizeof(*k));
    int16_t s2[FALCON_MAXN];
    int ret = RYX_FALCON_ERR_FORMAT;
    if (!k)
        return RYX_FALCON_ERR_MEMORY;
    if (!sig || !siglen || (!m && mlen) || !s_secret_load(k, sk, sk_len))
        goto done;
    const unsigned logn = k->logn;
    /* An unknown signature type gives 0 and ends as a format error. */
    const size_t cap = sig_type == RYX_FALCON_SIG_COMPRESSED ? ryx_falcon_sig_compressed_maxsize(logn)
                       : sig_type == RYX_FALCON_SIG_PADDED   ? ryx_falcon_sig_padded_size(logn)
                       : sig_type == RYX_FALCON_SIG_CT       ? ryx_falcon_sig_ct_size(logn)
                                                             : 0;
    if (!cap)
        goto done;
    /* On entry *siglen is the room in sig, on success the length written. The room must cover the
       largest size for the type, even if the result turns out shorter. */
    if (*siglen < cap) {
        ret = RYX_FALCON_ERR_SIZE;
        goto done;
    }
    /* A padded signature must fit its fixed length: a rare longer one is made again. */
    for (int attempt = 0; attempt < 1000; attempt++) {
        /* Each attempt draws a new nonce and seed, so the point, and with it the encoded length,
           changes. */
        ret = s_sign_message(s2, sig + 1, k, m, mlen);
        if (ret != 0)
            goto done;
        uint8_t *body = sig + 1 + RYX_FALCON_NONCE_BYTES;
        const size_t room = cap - 1 - RYX_FALCON_NONCE_BYTES;
        size_t used;
        if (sig_type == RYX_FALCON_SIG_CT) {
            sig[0] = (uint8_t)(0x50 + logn);
            used = ryx_falcon_ct_encode(body, room, s2, logn);
        } else {
            sig[0] = (uint8_t)(0x30 + logn);
            used = ryx_falcon_comp_encode(body, room, s2, logn);
        }
        /* The encoder returns 0 when s2 does not fit in room. */
        if (used == 0)
            continue;
        if (sig_type == RYX_FALCON_SIG_PADDED) {
            /* Zero fill up to room makes the total exactly cap. */
            memset(body + used, 0, room - used);
            used = room;
        }
        *siglen = 1 + RYX_FALCON_NONCE_BYTES + used;
        ret = 0;
        goto done;
    }
    ret = RYX_FALCON_ERR_INTERNAL;
done:
    OPENSSL_cleanse(k, sizeof(*k));
    free(k);
    return ret;
}

int ryx_falcon_nist_sign(unsigned logn, uint8_t *sm, size_t *smlen, const uint8_t *m, size_t mlen, const uint8_t *sk)
{
    s_secret *k = malloc(sizeof(*k));
    int16_t s2[FALCON_MAXN];
    uint8_t nonce[RYX_FALCON_NONCE_BYTES];
    int ret = RYX_FALCON_ERR_FORMAT;
    if (!k)
        return RYX_FALCON_ERR_MEMORY;
    /* No key length is passed in: sk must hold ryx_falcon_privkey_size(logn) bytes, and its header
       must name the same degree as logn. */
    if (!sm || !smlen || (!m && mlen) || !s_secret_load(k, sk, ryx_falcon_privkey_size(logn)) || k->logn != logn)
        goto done;
    ret = s_sign_message(s2, nonce, k, m, mlen);
    if (ret != 0)
        goto done;
    /* body: header and compressed s2, at most the file format's 690 / 1330 bytes in all */
    const size_t room = (logn == 9 ? 690 : 1330) - 2 - RYX_FALCON_NONCE_BYTES - 1;
    uint8_t body[1330];
    const size_t used = ryx_falcon_comp_encode(body + 1, room, s2, logn);
    if (used == 0) {
        ret = RYX_FALCON_ERR_INTERNAL;
        goto done;
    }
    body[0] = (uint8_t)(0x20 + logn);
    /* The message moves first, and with memmove, so that m may overlap sm; writing the length or
       nonce earlier could destroy it. */
    memmove(sm + 2 + RYX_FALCON_NONCE_BYTES, m, mlen);
    memcpy(sm + 2, nonce, RYX_FALCON_NONCE_BYTES);
    memcpy(sm + 2 + RYX_FALCON_NONCE_BYTES + mlen, body, used + 1);
    /* Big-endian length of the body including its header byte: used = 600 gives 601, stored as 02
       59. The order is length, nonce, message, body. */
    sm[0] = (uint8_t)((used + 1) >> 8);
    sm[1] = (uint8_t)(used + 1);
    *smlen = 2 + RYX_FALCON_NONCE_BYTES + mlen + used + 1;
    ret = 0;
done:
    /* Reached on every path after the allocation, so a partly decoded key is wiped too. */
    OPENSSL_cleanse(k, sizeof(*k));
    free(k);
    return ret;
}
