/* Falcon key generation: f and g drawn from a SHAKE-256 stream, the public key h = g / f
 * modulo q, and F, G with f G - g F = q found by the NTRU solver over the tower of field
 * norms, with exact multi-limb integers and Babai reduction in floating point. Candidates
 * are kept exactly when the published generator keeps them (its checks, its solver's fixed
 * schedule and its floating point reproduced), so a seed gives the published key. */
#include "ryx_falcon_int.h"

#include "ryx_keccak.h"
#include "ryx_rand.h"

#include <math.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <stdlib.h>
#include <string.h>

/* ---- big-integer polynomials: n coefficients of L 32-bit limbs, two's complement ---- */

typedef struct {
    unsigned logn;
    size_t L;
    uint32_t *c; /* coefficient i at c[i * L], least significant limb first */
} s_bp;

static bool s_bp_alloc(s_bp *p, unsigned logn, size_t L)
{
    p->logn = logn;
    p->L = L;
    p->c = calloc(((size_t)1 << logn) * L, sizeof(uint32_t));
    return p->c != NULL;
}

static void s_bp_free(s_bp *p)
{
    if (p->c) {
        OPENSSL_cleanse(p->c, ((size_t)1 << p->logn) * p->L * sizeof(uint32_t));
        free(p->c);
    }
    p->c = NULL;
}

/* Frees a buffer that held secret values, zeroed first. */
static void s_free_wiped(void *p, size_t size)
{
    if (p)
        OPENSSL_cleanse(p, size);
    free(p);
}

static bool s_neg(const uint32_t *x, size_t L) { return (x[L - 1] >> 31) != 0; }

/* |x| into mag (L limbs); returns whether x was negative. */
static bool s_abs(uint32_t *mag, const uint32_t *x, size_t L)
{
    const bool neg = s_neg(x, L);
    uint64_t carry = 1;
    for (size_t i = 0; i < L; i++) {
        if (neg) {
            carry += (uint32_t)~x[i];
            mag[i] = (uint32_t)carry;
            carry >>= 32;
        } else {
            mag[i] = x[i];
        }
    }
    return neg;
}

/* acc (L limbs) += or -= v (vl limbs, non-negative), two's complement wrapping. */
static void s_addsub(uint32_t *acc, size_t L, const uint32_t *v, size_t vl, bool sub)
{
    const uint32_t flip = sub ? 0xFFFFFFFFu : 0;
    const size_t top = vl < L ? vl : L;
    uint64_t carry = sub ? 1 : 0;
    for (size_t i = 0; i < top; i++) {
        carry += (uint64_t)acc[i] + (v[i] ^ flip);
        acc[i] = (uint32_t)carry;
        carry >>= 32;
    }
    /* Above v only the carry moves, and the limbs stay as they are once it settles. */
    for (size_t i = top; i < L && carry != (sub ? 1u : 0u); i++) {
        carry += (uint64_t)acc[i] + flip;
        acc[i] = (uint32_t)carry;
        carry >>= 32;
    }
}

/* Bits of |x| for the two's complement x of L limbs, read from the top: |x| of a negative
 * x is ~x + 1, one bit longer than ~x only when ~x is all ones below its top bit. */
static size_t s_mag_bits(const uint32_t *x, size_t L)
{
    const uint32_t ext = s_neg(x, L) ? 0xFFFFFFFFu : 0;
    size_t k = L;
    while (k > 0 && x[k - 1] == ext)
        k--;
    if (k == 0)
        return ext ? 1 : 0;
    const uint32_t top = x[k - 1] ^ ext;
    const size_t tb = 32 - (size_t)__builtin_clz(top), bits = 32 * (k - 1) + tb;
    if (!ext || top != (tb == 32 ? 0xFFFFFFFFu : (1u << tb) - 1))
        return bits;
    for (size_t i = 0; i + 1 < k; i++) {
        if (x[i] != 0)
            return bits;
    }
    return bits + 1;
}

/* Bits needed by the largest magnitude among the coefficients. */
static size_t s_bp_bits(const s_bp *p)
{
    const size_t n = (size_t)1 << p->logn;
    size_t best = 0;
    for (size_t i = 0; i < n; i++) {
        const size_t b = s_mag_bits(p->c + i * p->L, p->L);
        best = b > best ? b : best;
    }
    return best;
}

/* Re-packs p into the fewest limbs that hold every coefficient with its sign. */
static bool s_bp_trim(s_bp *p)
{
    const size_t L = s_bp_bits(p) / 32 + 1;
    if (L >= p->L)
        return true;
    const size_t n = (size_t)1 << p->logn;
    for (size_t i = 0; i < n; i++)
        memmove(p->c + i * L, p->c + i * p->L, L * sizeof(uint32_t));
    p->L = L;
    return true;
}

/* Coefficients of a one-limb polynomial as 64-bit integers. */
static int64_t s_small(const s_bp *p, size_t i) { return (int64_t)(int32_t)p->c[i]; }

/* Stores 64-bit coefficients as a two-limb polynomial. */
static void s_store64(s_bp *out, const int64_t *v, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        out->c[2 * i] = (uint32_t)(uint64_t)v[i];
        out->c[2 * i + 1] = (uint32_t)((uint64_t)v[i] >> 32);
    }
}

/* acc += c x^j b modulo x^n + 1 for one-limb values b, in int64 (a 32-bit c multiplies
 * in one instruction on 32-bit ARM too). */
static void s_axpy_small(int64_t *acc, int64_t c, const uint32_t *b, size_t j, size_t n)
{
    if (c == (int32_t)c) {
        const int32_t c32 = (int32_t)c;
        for (size_t i = 0; i + j < n; i++)
            acc[i + j] += (int64_t)c32 * (int32_t)b[i];
        for (size_t i = n - j; i < n; i++)
            acc[i + j - n] -= (int64_t)c32 * (int32_t)b[i];
        return;
    }
    for (size_t i = 0; i + j < n; i++)
        acc[i + j] += c * (int32_t)b[i];
    for (size_t i = n - j; i < n; i++)
        acc[i + j - n] -= c * (int32_t)b[i];
}

/* The product of two one-limb polynomials whose sums stay within 63 bits, in int64. */
static bool s_bp_mul_small(s_bp *out, const s_bp *a, const s_bp *b, bool neg_b)
{
    const size_t n = (size_t)1 << a->logn;
    int64_t *acc = calloc(n, sizeof(int64_t));
    uint32_t *bb = malloc(n * sizeof(uint32_t));
    if (!acc || !bb || !s_bp_alloc(out, a->logn, 2)) {
        free(acc), free(bb);
        return false;
    }
    for (size_t j = 0; j < n; j++)
        bb[j] = neg_b && (j & 1) ? 0u - b->c[j] : b->c[j];
    for (size_t i = 0; i < n; i++) {
        if (a->c[i])
            s_axpy_small(acc, s_small(a, i), bb, i, n);
    }
    s_store64(out, acc, n);
    s_free_wiped(acc, n * sizeof(int64_t));
    s_free_wiped(bb, n * sizeof(uint32_t));
    return s_bp_trim(out);
}

static size_t s_bp_bits(const s_bp *p);

/* out = a * b modulo x^n + 1 (same degree); with neg_b, b(-x) is used instead of b. */
static bool s_bp_mul(s_bp *out, const s_bp *a, const s_bp *b, bool neg_b)
{
    if (a->L == 1 && b->L == 1 && s_bp_bits(b) < 32 && s_bp_bits(a) + s_bp_bits(b) + a->logn < 62)
        return s_bp_mul_small(out, a, b, neg_b);
    const unsigned logn = a->logn;
    const size_t n = (size_t)1 << logn, La = a->L, Lb = b->L, Lo = La + Lb + 1;
    uint32_t *am = malloc(n * La * sizeof(uint32_t)), *bm = malloc(n * Lb * sizeof(uint32_t));
    uint32_t *prod = malloc((La + Lb) * sizeof(uint32_t));
    bool *as = malloc(n), *bs = malloc(n), *az = malloc(n);
    bool ok = am && bm && prod && as && bs && az && s_bp_alloc(out, logn, Lo);
    if (!ok)
        goto done;
    for (size_t i = 0; i < n; i++) {
        as[i] = s_abs(am + i * La, a->c + i * La, La);
        bs[i] = s_abs(bm + i * Lb, b->c + i * Lb, Lb) ^ (neg_b && (i & 1));
        az[i] = true;
        for (size_t k = 0; k < La; k++)
            az[i] = az[i] && am[i * La + k] == 0;
    }
    for (size_t i = 0; i < n; i++) {
        if (az[i])
            continue;
        for (size_t j = 0; j < n; j++) {
            const uint32_t *x = am + i * La, *y = bm + j * Lb;
            memset(prod, 0, (La + Lb) * sizeof(uint32_t));
            for (size_t u = 0; u < La; u++) {
                uint64_t carry = 0;
                for (size_t v = 0; v < Lb; v++) {
                    carry += (uint64_t)x[u] * y[v] + prod[u + v];
                    prod[u + v] = (uint32_t)carry;
                    carry >>= 32;
                }
                prod[u + Lb] = (uint32_t)carry;
            }
            size_t k = i + j;
            bool sub = as[i] ^ bs[j];
            if (k >= n) {
                k -= n;
                sub = !sub;
            }
            s_addsub(out->c + k * Lo, Lo, prod, La + Lb, sub);
        }
    }
    s_bp_trim(out);
done:
    s_free_wiped(am, n * La * sizeof(uint32_t));
    s_free_wiped(bm, n * Lb * sizeof(uint32_t));
    s_free_wiped(prod, (La + Lb) * sizeof(uint32_t));
    s_free_wiped(as, n), s_free_wiped(bs, n), s_free_wiped(az, n);
    return ok;
}

/* N(f): f(x) f(-x) keeps only even powers; its coefficients form the degree n / 2 result. */
static bool s_bp_field_norm(s_bp *out, const s_bp *f)
{
    s_bp full;
    if (!s_bp_mul(&full, f, f, true))
        return false;
    const size_t hn = (size_t)1 << (f->logn - 1);
    bool ok = s_bp_alloc(out, f->logn - 1, full.L);
    if (ok) {
        for (size_t i = 0; i < hn; i++)
            memcpy(out->c + i * full.L, full.c + 2 * i * full.L, full.L * sizeof(uint32_t));
        s_bp_trim(out);
    }
    s_bp_free(&full);
    return ok;
}

/* out = F'(x^2) * g(-x), the lift of a solution one degree up. */
static bool s_bp_lift(s_bp *out, const s_bp *Fp, const s_bp *g)
{
    s_bp spread;
    if (!s_bp_alloc(&spread, g->logn, Fp->L))
        return false;
    for (size_t i = 0; i < ((size_t)1 << Fp->logn); i++)
        memcpy(spread.c + 2 * i * Fp->L, Fp->c + i * Fp->L, Fp->L * sizeof(uint32_t));
    const bool ok = s_bp_mul(out, &spread, g, true);
    s_bp_free(&spread);
    return ok;
}

/* Coefficient i as a double, scaled by 2^-e: the three limbs from the top non-zero one
 * carry more than the 53 bits a double holds. */
static double s_bp_coef_double(const s_bp *p, size_t i, size_t e, uint32_t *mag)
{
    const bool neg = s_abs(mag, p->c + i * p->L, p->L);
    double v = 0.0;
    size_t k = p->L;
    while (k > 0 && mag[k - 1] == 0)
        k--;
    for (size_t used = 0; k > 0 && used < 3; used++) {
        k--;
        v += ldexp((double)mag[k], (int)(32 * k) - (int)e);
    }
    return neg ? -v : v;
}

/* p's coefficients as doubles scaled by 2^-e, in the FFT domain. */
static bool s_bp_to_fft(ryx_falcon_cplx *out, const s_bp *p, size_t e)
{
    const size_t n = (size_t)1 << p->logn;
    uint32_t *mag = malloc(p->L * sizeof(uint32_t));
    if (!mag)
        return false;
    for (size_t i = 0; i < n; i++) {
        out[i].re = s_bp_coef_double(p, i, e, mag);
        out[i].im = 0.0;
    }
    s_free_wiped(mag, p->L * sizeof(uint32_t));
    ryx_falcon_fft(out, p->logn);
    return true;
}

static size_t s_k_bits(const int64_t *k, size_t n)
{
    uint64_t m = 0;
    for (size_t i = 0; i < n; i++)
        m |= k[i] < 0 ? (uint64_t)0 - (uint64_t)k[i] : (uint64_t)k[i];
    size_t b = 0;
    while (m) {
        b++;
        m >>= 1;
    }
    return b;
}

/* F -= k * f in int64 when F, f have one limb and every sum stays within 62 bits. */
static bool s_bp_sub_kf_small(s_bp *F, const int64_t *k, const s_bp *f)
{
    const size_t n = (size_t)1 << f->logn;
    int64_t *acc = malloc(n * sizeof(int64_t));
    s_bp R;
    if (!acc || !s_bp_alloc(&R, F->logn, 2)) {
        free(acc);
        return false;
    }
    for (size_t i = 0; i < n; i++)
        acc[i] = s_small(F, i);
    for (size_t j = 0; j < n; j++) {
        if (k[j])
            s_axpy_small(acc, -k[j], f->c, j, n);
    }
    s_store64(&R, acc, n);
    s_free_wiped(acc, n * sizeof(int64_t));
    s_bp_free(F);
    *F = R;
    return s_bp_trim(F);
}

/* acc (n coefficients of La limbs) = k * f modulo x^n + 1 when f has one limb and every
 * product fits in 63 bits: 128-bit sums in two 64-bit words (n <= 1024 terms of < 2^62). */
static bool s_kf_acc_one(uint32_t *acc, size_t La, const int64_t *k, const s_bp *f)
{
    const size_t n = (size_t)1 << f->logn;
    uint64_t *w = calloc(2 * n, sizeof(uint64_t));
    if (!w)
        return false;
    for (size_t j = 0; j < n; j++) {
        if (!k[j])
            continue;
        for (size_t i = 0; i < n; i++) {
            /* wrapping past x^n negates; |k f| < 2^62, so -p cannot overflow */
            const int64_t p = i + j < n ? k[j] * s_small(f, i) : -(k[j] * s_small(f, i));
            uint64_t *x = w + 2 * ((i + j) & (n - 1));
            const uint64_t lo = x[0] + (uint64_t)p;
            x[1] += (p < 0 ? UINT64_MAX : 0) + (lo < x[0]);
            x[0] = lo;
        }
    }
    for (size_t i = 0; i < n; i++) {
        for (size_t v = 0; v < La; v++) {
            const uint64_t x = v < 4 ? w[2 * i + v / 2] : (w[2 * i + 1] >> 63 ? UINT64_MAX : 0);
            acc[i * La + v] = (uint32_t)(v & 1 ? x >> 32 : x);
        }
    }
    s_free_wiped(w, 2 * n * sizeof(uint64_t));
    return true;
}

/* acc (n coefficients of La = f->L + 4 limbs) = k * f modulo x^n + 1. */
static bool s_kf_acc(uint32_t *acc, size_t La, const int64_t *k, const s_bp *f)
{
    const size_t n = (size_t)1 << f->logn, Lf = f->L;
    uint32_t *fm = malloc(n * Lf * sizeof(uint32_t)), *t = malloc((Lf + 2) * sizeof(uint32_t));
    bool *fneg = malloc(n);
    const bool ok = fm && t && fneg;
    for (size_t i = 0; ok && i < n; i++)
        fneg[i] = s_abs(fm + i * Lf, f->c + i * Lf, Lf);
    for (size_t j = 0; ok && j < n; j++) {
        if (!k[j])
            continue;
        const uint64_t km = k[j] < 0 ? (uint64_t)0 - (uint64_t)k[j] : (uint64_t)k[j];
        const uint32_t kl[2] = {(uint32_t)km, (uint32_t)(km >> 32)};
        const size_t kn = kl[1] ? 2 : 1;
        for (size_t i = 0; i < n; i++) {
            memset(t, 0, (Lf + 2) * sizeof(uint32_t));
            for (size_t u = 0; u < kn; u++) {
                uint64_t carry = 0;
                for (size_t v = 0; v < Lf; v++) {
                    carry += (uint64_t)kl[u] * fm[i * Lf + v] + t[u + v];
                    t[u + v] = (uint32_t)carry;
                    carry >>= 32;
                }
                t[u + Lf] = (uint32_t)carry;
            }
            size_t idx = i + j;
            bool negative = (k[j] < 0) ^ fneg[i];
            if (idx >= n) {
                idx -= n;
                negative = !negative;
            }
            s_addsub(acc + idx * La, La, t, Lf + 2, negative);
        }
    }
    s_free_wiped(fm, n * Lf * sizeof(uint32_t));
    s_free_wiped(t, (Lf + 2) * sizeof(uint32_t));
    s_free_wiped(fneg, n);
    return ok;
}

/* F -= (k * f) << s modulo x^n + 1, with 64-bit multipliers k: the products summed for each
 * coefficient first, then shifted and taken off F once. */
static bool s_bp_sub_kf(s_bp *F, const int64_t *k, const s_bp *f, size_t s)
{
    const size_t n = (size_t)1 << f->logn;
    if (s == 0 && F->L == 1 && f->L == 1 && s_k_bits(k, n) + s_bp_bits(f) + f->logn < 61 && s_bp_bits(F) < 61)
        return s_bp_sub_kf_small(F, k, f);
    const bool one = f->L == 1 && s_k_bits(k, n) + s_bp_bits(f) <= 62;
    const size_t La = one ? 4 : f->L + 4, ls = s / 32, bs = s % 32, Lp = La + ls + 1;
    const size_t L = (F->L > Lp ? F->L : Lp) + 1;
    s_bp R;
    if (!s_bp_alloc(&R, F->logn, L))
        return false;
    uint32_t *acc = calloc(n * La, sizeof(uint32_t)), *mag = malloc(La * sizeof(uint32_t));
    uint32_t *prod = malloc(Lp * sizeof(uint32_t));
    bool ok = acc && mag && prod && (one ? s_kf_acc_one(acc, La, k, f) : s_kf_acc(acc, La, k, f));
    for (size_t i = 0; ok && i < n; i++) {
        const uint32_t ext = s_neg(F->c + i * F->L, F->L) ? 0xFFFFFFFFu : 0;
        for (size_t w = 0; w < L; w++)
            R.c[i * L + w] = w < F->L ? F->c[i * F->L + w] : ext;
        const bool neg = s_abs(mag, acc + i * La, La);
        memset(prod, 0, Lp * sizeof(uint32_t));
        for (size_t v = 0; v < La; v++) {
            const uint64_t w = (uint64_t)mag[v] << bs;
            prod[v + ls] |= (uint32_t)w;
            prod[v + ls + 1] |= (uint32_t)(w >> 32);
        }
        s_addsub(R.c + i * L, L, prod, Lp, !neg);
    }
    s_free_wiped(acc, n * La * sizeof(uint32_t));
    s_free_wiped(mag, La * sizeof(uint32_t));
    s_free_wiped(prod, Lp * sizeof(uint32_t));
    if (!ok) {
        s_bp_free(&R);
        return false;
    }
    s_bp_free(F);
    *F = R;
    return s_bp_trim(F);
}

/* ---- Babai reduction of (F, G) against (f, g) ---- */

static size_t s_max_bits(const s_bp *a, const s_bp *b)
{
    const size_t x = s_bp_bits(a), y = s_bp_bits(b);
    return x > y ? x : y;
}

/* Subtracts multiples k (f, g) until (F, G) is fully reduced: the quotient
 * (F f* + G g*) / (f f* + g g*) is taken from 53-bit approximations, 30 bits a round
 * while (F, G) is much larger than (f, g), exactly rounded at the end. */
static bool s_reduce(s_bp *F, s_bp *G, const s_bp *f, const s_bp *g)
{
    const unsigned logn = f->logn;
    const size_t n = (size_t)1 << logn;
    ryx_falcon_cplx *fd = malloc(4 * n * sizeof(ryx_falcon_cplx));
    int64_t *k = malloc(n * sizeof(int64_t));
    bool ok = fd && k;
    ryx_falcon_cplx *gd = fd + n, *Fd = fd + 2 * n, *Gd = fd + 3 * n;
    const size_t bits_f = s_max_bits(f, g), ef = bits_f > 53 ? bits_f - 53 : 0;
    ok = ok && s_bp_to_fft(fd, f, ef) && s_bp_to_fft(gd, g, ef);
    size_t last = (size_t)-1;
    int stalls = 0;
    for (int round = 0; ok; round++) {
        if (round > 100000) {
            ok = false;
            break;
        }
        const size_t bits = s_max_bits(F, G), eF = bits > 53 ? bits - 53 : 0;
        if (!s_bp_to_fft(Fd, F, eF) || !s_bp_to_fft(Gd, G, eF)) {
            ok = false;
            break;
        }
        for (size_t i = 0; i < n; i++) {
            const ryx_falcon_cplx num = ryx_falcon_cadd(ryx_falcon_cmul(Fd[i], ryx_falcon_conj(fd[i])),
                                                        ryx_falcon_cmul(Gd[i], ryx_falcon_conj(gd[i])));
            const double den = ryx_falcon_norm2(fd[i]) + ryx_falcon_norm2(gd[i]);
            Fd[i].re = num.re / den;
            Fd[i].im = num.im / den;
        }
        ryx_falcon_ifft(Fd, logn);
        const long d = (long)eF - (long)ef;
        const size_t s = d > 30 ? (size_t)(d - 30) : 0;
        bool any = false;
        for (size_t i = 0; i < n; i++) {
            const double v = ryx_falcon_rint(ldexp(Fd[i].re, (int)(d - (long)s)));
            if (!(v > -9.0e18 && v < 9.0e18)) {
                ok = false;
                break;
            }
            k[i] = (int64_t)v;
            any = any || k[i] != 0;
        }
        if (!ok || !any)
            break;
        ok = s_bp_sub_kf(F, k, f, s) && s_bp_sub_kf(G, k, g, s);
        /* At full precision, rounds that no longer shrink (F, G) end it. */
        const size_t now = s_max_bits(F, G);
        stalls = (s == 0 && now >= last) ? stalls + 1 : 0;
        if (stalls >= 2)
            break;
        last = now;
    }
    s_free_wiped(fd, 4 * n * sizeof(ryx_falcon_cplx));
    s_free_wiped(k, n * sizeof(int64_t));
    return ok;
}

/* ---- the published solver's schedule, which decides which candidates it keeps ---- */

/* Per depth d (degree n / 2^d): 31-bit words held for f_d, g_d and the reduced F_d, G_d;
 * words for the unreduced F, G; mean and deviation of the bit size of f_d. */
static const uint16_t s_words_fg[11] = {1, 1, 2, 2, 4, 7, 14, 27, 53, 106, 209};
static const uint16_t s_words_FG[10] = {2, 2, 5, 7, 12, 21, 40, 78, 157, 308};
static const uint16_t s_bits_avg[11] = {4, 11, 24, 50, 102, 202, 401, 794, 1577, 3138, 6308};
static const uint16_t s_bits_std[11] = {0, 1, 1, 1, 1, 2, 4, 5, 8, 13, 25};

/* Whether every coefficient fits in `bits` bits with its sign. */
static bool s_bp_fits(const s_bp *p, size_t bits) { return s_bp_bits(p) < bits; }

/* Bits pos .. pos + 30 of the two's complement value x (L limbs), sign-extended above. */
static uint32_t s_bits31(const uint32_t *x, size_t L, size_t pos)
{
    const uint32_t ext = s_neg(x, L) ? 0xFFFFFFFFu : 0;
    const size_t k = pos / 32, b = pos % 32;
    const uint64_t lo = k < L ? x[k] : ext, hi = k + 1 < L ? x[k + 1] : ext;
    return (uint32_t)(((hi << 32 | lo) >> b) & 0x7FFFFFFFu);
}

/* floor(x / 2^(31 (W - r))), r = min(W, 10), as a double: the magnitude's r 31-bit words
 * added from the lowest one, each addition rounded, then the sign. */
static double s_top(const uint32_t *x, size_t L, size_t W)
{
    const size_t r = W < 10 ? W : 10, base = 31 * (W - r);
    const bool neg = s_neg(x, L);
    uint32_t cc = 1;
    double v = 0.0, scale = 1.0;
    for (size_t i = 0; i < r; i++, scale *= 2147483648.0) {
        uint32_t w = s_bits31(x, L, base + 31 * i);
        if (neg) {
            w = (~w & 0x7FFFFFFFu) + cc;
            cc = w >> 31;
            w &= 0x7FFFFFFFu;
        }
        v += (double)w * scale;
    }
    return neg ? -v : v;
}

static void s_bp_top_fft(double *out, const s_bp *p, size_t W)
{
    for (size_t i = 0; i < ((size_t)1 << p->logn); i++)
        out[i] = s_top(p->c + i * p->L, p->L, W);
    ryx_falcon_rfft(out, p->logn);
}

/* Reduces the lifted (F, G) at depth d as the published solver does: a fixed number of
 * rounds, each taking 25 more bits off, with multipliers k from the top words only. That
 * solver gives up when some k reaches 2^31 - 1 (it does so where (f, g) has a root of
 * small norm, and then the rounds fall behind), or when a value outgrows its words. */
static bool s_ref_reduce(s_bp *F, s_bp *G, const s_bp *f, const s_bp *g, unsigned d)
{
    const unsigned logn = f->logn;
    const size_t n = (size_t)1 << logn, hn = n >> 1, S = s_words_fg[d];
    size_t W = s_words_FG[d];
    const size_t bytes = (4 * n + hn) * sizeof(double);
    double *fr = malloc(bytes);
    int64_t *k = malloc(n * sizeof(int64_t));
    bool ok = fr && k;
    if (!ok)
        goto done;
    double *gr = fr + n, *Fr = fr + 2 * n, *Gr = fr + 3 * n, *w = fr + 4 * n;
    s_bp_top_fft(fr, f, S);
    s_bp_top_fft(gr, g, S);
    for (size_t j = 0; j < hn; j++)
        w[j] = 1.0 / ((fr[j] * fr[j] + fr[j + hn] * fr[j + hn]) + (gr[j] * gr[j] + gr[j + hn] * gr[j + hn]));
    const long e_fg = 31 * (long)(S - (S < 10 ? S : 10));
    const long lo = (long)s_bits_avg[d] - 6 * (long)s_bits_std[d], hi = (long)s_bits_avg[d] + 6 * s_bits_std[d];
    long M = 31 * (long)W, s = M - lo;
    for (;;) {
        ok = s_bp_fits(F, 31 * W) && s_bp_fits(G, 31 * W);
        if (!ok)
            break;
        s_bp_top_fft(Fr, F, W);
        s_bp_top_fft(Gr, G, W);
        for (size_t j = 0; j < hn; j++) {
            const ryx_falcon_cplx a = ryx_falcon_cmul((ryx_falcon_cplx){Fr[j], Fr[j + hn]},
                                                      ryx_falcon_conj((ryx_falcon_cplx){fr[j], fr[j + hn]}));
            const ryx_falcon_cplx b = ryx_falcon_cmul((ryx_falcon_cplx){Gr[j], Gr[j + hn]},
                                                      ryx_falcon_conj((ryx_falcon_cplx){gr[j], gr[j + hn]}));
            Fr[j] = (a.re + b.re) * w[j];
            Fr[j + hn] = (a.im + b.im) * w[j];
        }
        ryx_falcon_irfft(Fr, logn);
        const long e_FG = 31 * (long)(W - (W < 10 ? W : 10));
        for (size_t u = 0; ok && u < n; u++) {
            const double x = ldexp(Fr[u], (int)(e_FG - e_fg - s));
            ok = x > -2147483647.0 && x < 2147483647.0;
            k[u] = ok ? (int64_t)ryx_falcon_rint(x) : 0;
        }
        ok = ok && s_bp_sub_kf(F, k, f, (size_t)s) && s_bp_sub_kf(G, k, g, (size_t)s);
        if (!ok)
            break;
        if (s + hi + 10 < M) {
            M = s + hi + 10;
            if (31 * (long)W >= M + 31)
                W--;
        }
        if (s == 0)
            break;
        s = s > 25 ? s - 25 : 0;
    }
    ok = ok && s_bp_fits(F, 31 * S) && s_bp_fits(G, 31 * S);
done:
    s_free_wiped(fr, bytes);
    s_free_wiped(k, n * sizeof(int64_t));
    return ok;
}

/* The published solver's way from the deepest solution (F, G) up to depth 2, in place: its
 * word budgets for the tower and for the deepest solution, and its schedule at every depth
 * from logn - 1 down to 2. False where it gives up on (f, g). Its two remaining depths do
 * one exact rounding step each and end at the fully reduced F, G, which the exact
 * reduction finds from the same depth-2 solution. */
static bool s_ref_solve_to_depth2(s_bp *F, s_bp *G, const s_bp *fd, const s_bp *gd, unsigned logn)
{
    for (unsigned d = 1; d <= logn; d++) {
        if (!s_bp_fits(&fd[d], 31 * (size_t)s_words_fg[d]) || !s_bp_fits(&gd[d], 31 * (size_t)s_words_fg[d]))
            return false;
    }
    if (s_bp_bits(F) > 31 * (size_t)s_words_fg[logn] || s_bp_bits(G) > 31 * (size_t)s_words_fg[logn])
        return false;
    bool ok = true;
    for (unsigned d = logn - 1; ok && d >= 2; d--) {
        s_bp Fl = {0}, Gl = {0};
        ok = s_bp_lift(&Fl, F, &gd[d]) && s_bp_lift(&Gl, G, &fd[d]);
        s_bp_free(F), s_bp_free(G);
        *F = Fl, *G = Gl;
        ok = ok && s_ref_reduce(F, G, &fd[d], &gd[d], d);
    }
    return ok;
}

/* ---- the solver ---- */

static bool s_to_bn(BIGNUM *out, const uint32_t *x, size_t L)
{
    uint32_t *mag = malloc(L * sizeof(uint32_t));
    uint8_t *be = malloc(4 * L);
    bool ok = mag && be;
    if (ok) {
        const bool neg = s_abs(mag, x, L);
        for (size_t i = 0; i < L; i++) {
            const uint32_t w = mag[L - 1 - i];
            be[4 * i] = (uint8_t)(w >> 24), be[4 * i + 1] = (uint8_t)(w >> 16);
            be[4 * i + 2] = (uint8_t)(w >> 8), be[4 * i + 3] = (uint8_t)w;
        }
        ok = BN_bin2bn(be, (int)(4 * L), out) != NULL;
        BN_set_negative(out, neg);
    }
    s_free_wiped(mag, L * sizeof(uint32_t));
    s_free_wiped(be, 4 * L);
    return ok;
}

static bool s_from_bn(s_bp *p, const BIGNUM *v)
{
    const size_t bytes = (size_t)BN_num_bytes(v);
    const size_t L = bytes / 4 + 2;
    uint8_t *be = calloc(4 * L, 1);
    bool ok = be && s_bp_alloc(p, 0, L);
    if (ok) {
        BN_bn2binpad(v, be, (int)(4 * L));
        for (size_t i = 0; i < L; i++) {
            const uint8_t *q = be + 4 * (L - 1 - i);
            p->c[i] = (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3];
        }
        if (BN_is_negative(v)) {
            uint32_t *mag = malloc(L * sizeof(uint32_t));
            if (!mag) {
                ok = false;
            } else {
                /* two's complement: 0 - |v| */
                memcpy(mag, p->c, L * sizeof(uint32_t));
                memset(p->c, 0, L * sizeof(uint32_t));
                s_addsub(p->c, L, mag, L, true);
                s_free_wiped(mag, L * sizeof(uint32_t));
            }
        }
        s_bp_trim(p);
    }
    s_free_wiped(be, 4 * L);
    return ok;
}

/* Degree 1: u f - v g = 1 by the extended Euclid; F = v q, G = u q. */
static bool s_solve_base(s_bp *F, s_bp *G, const s_bp *f, const s_bp *g)
{
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *bf = BN_new(), *bg = BN_new(), *af = BN_new(), *ag = BN_new(), *u = BN_new(), *v = BN_new(),
           *t = BN_new(), *q = BN_new();
    bool ok = ctx && bf && bg && af && ag && u && v && t && q && s_to_bn(bf, f->c, f->L) && s_to_bn(bg, g->c, g->L);
    if (ok) {
        BN_copy(af, bf);
        BN_set_negative(af, 0);
        BN_copy(ag, bg);
        BN_set_negative(ag, 0);
        /* no inverse when gcd(|f|, |g|) > 1; that error is not the caller's */
        ERR_set_mark();
        ok = BN_mod_inverse(u, af, ag, ctx) != NULL;
        ERR_pop_to_mark();
    }
    if (ok) {
        /* u |f| - v |g| = 1 with v = (u |f| - 1) / |g| */
        ok = BN_mul(t, u, af, ctx) && BN_sub_word(t, 1) && BN_div(v, NULL, t, ag, ctx);
        if (BN_is_negative(bf))
            BN_set_negative(u, !BN_is_negative(u));
        if (BN_is_negative(bg))
            BN_set_negative(v, !BN_is_negative(v));
        ok = ok && BN_set_word(q, FALCON_Q) && BN_mul(t, v, q, ctx) && s_from_bn(F, t) && BN_mul(t, u, q, ctx) &&
             s_from_bn(G, t);
    }
    BN_clear_free(bf), BN_clear_free(bg), BN_clear_free(af), BN_clear_free(ag), BN_clear_free(u), BN_clear_free(v),
        BN_clear_free(t), BN_clear_free(q);
    BN_CTX_free(ctx);
    return ok;
}

/* Small F and G of degree logn for the small f, g with f G - g F = q, or false: over the
 * tower of field norms f_d = N^d(f), g_d, from the extended Euclid at degree 1 up to depth
 * 2 as the published solver goes (so that a seed makes the same key here as there), then
 * each solution lifted and fully reduced. */
static bool s_ntru_solve(int8_t *Fo, int8_t *Go, const int8_t *f, const int8_t *g, unsigned logn)
{
    const size_t n = (size_t)1 << logn;
    s_bp fd[11] = {{0}}, gd[11] = {{0}}, F = {0}, G = {0};
    bool ok = s_bp_alloc(&fd[0], logn, 1) && s_bp_alloc(&gd[0], logn, 1);
    for (size_t i = 0; ok && i < n; i++) {
        fd[0].c[i] = (uint32_t)(int32_t)f[i];
        gd[0].c[i] = (uint32_t)(int32_t)g[i];
    }
    for (unsigned d = 1; ok && d <= logn; d++)
        ok = s_bp_field_norm(&fd[d], &fd[d - 1]) && s_bp_field_norm(&gd[d], &gd[d - 1]);
    ok = ok && s_solve_base(&F, &G, &fd[logn], &gd[logn]) && s_ref_solve_to_depth2(&F, &G, fd, gd, logn);
    for (unsigned d = 2; ok && d-- > 0;) {
        s_bp Fl = {0}, Gl = {0};
        ok = s_bp_lift(&Fl, &F, &gd[d]) && s_bp_lift(&Gl, &G, &fd[d]);
        s_bp_free(&F), s_bp_free(&G);
        F = Fl, G = Gl;
        /* the published solver holds these in two words, and F, G of depth 1 in one */
        ok = ok && s_bp_fits(&F, 31 * (size_t)s_words_FG[d]) && s_bp_fits(&G, 31 * (size_t)s_words_FG[d]) &&
             s_reduce(&F, &G, &fd[d], &gd[d]) && (d == 0 || (s_bp_fits(&F, 31) && s_bp_fits(&G, 31)));
    }
    ok = ok && F.L == 1 && G.L == 1;
    for (size_t i = 0; ok && i < n; i++) {
        const int32_t a = (int32_t)F.c[i], b = (int32_t)G.c[i];
        ok = a >= -127 && a <= 127 && b >= -127 && b <= 127;
        Fo[i] = (int8_t)a;
        Go[i] = (int8_t)b;
    }
    for (unsigned d = 0; d <= logn; d++)
        s_bp_free(&fd[d]), s_bp_free(&gd[d]);
    s_bp_free(&F), s_bp_free(&G);
    return ok;
}

/* ---- drawing f and g ---- */

typedef struct {
    ryx_keccak_sponge sponge;
} s_stream;

static uint64_t s_word(s_stream *s)
{
    uint8_t b[8];
    ryx_keccak_sponge_squeeze(&s->sponge, b, sizeof(b));
    uint64_t w = 0;
    for (int i = 7; i >= 0; i--)
        w = w << 8 | b[i];
    return w;
}

static const uint64_t s_gauss_table[27] = {
    1283868770400643928u, 6416574995475331444u, 4078260278032692663u, 2353523259288686585u,
    1227179971273316331u, 575931623374121527u,  242543240509105209u,  91437049221049666u,
    30799446349977173u,   9255276791179340u,    2478152334826140u,    590642893610164u,
    125206034929641u,     23590435911403u,      3948334035941u,       586753615614u,
    77391054539u,         9056793210u,          940121950u,           86539696u,
    7062824u,             510971u,              32764u,               1862u,
    94u,                  4u,                   0u};

/* One centered Gaussian sample of the degree-1024 width. */
static int s_gauss_base(s_stream *s)
{
    const uint64_t w1 = s_word(s), w2 = s_word(s);
    const uint64_t r1 = w1 & ~(UINT64_C(1) << 63), r2 = w2 & ~(UINT64_C(1) << 63);
    int v = 0;
    if (!(r1 < s_gauss_table[0])) {
        v = 1;
        while (s_gauss_table[v] > r2)
            v++;
    }
    return (w1 >> 63) ? -v : v;
}

static int s_coef_small(s_stream *s, unsigned reps)
{
    for (;;) {
        int v = 0;
        for (unsigned r = 0; r < reps; r++)
            v += s_gauss_base(s);
        if (v >= -127 && v <= 127)
            return v;
    }
}

/* A polynomial whose coefficients add up to an odd number (so f is odd at x = 1). */
static void s_poly_small(int8_t *f, unsigned logn, s_stream *s)
{
    const size_t n = (size_t)1 << logn;
    const unsigned reps = 1u << (10 - logn);
    unsigned parity = 0;
    for (size_t i = 0; i + 1 < n; i++) {
        f[i] = (int8_t)s_coef_small(s, reps);
        parity ^= (unsigned)f[i] & 1;
    }
    int v;
    do
        v = s_coef_small(s, reps);
    while (((parity ^ (unsigned)v) & 1) == 0);
    f[n - 1] = (int8_t)v;
}

/* The squared norm of the basis' Gram-Schmidt vector (q conj(f), q conj(g)) / (f conj(f) +
 * g conj(g)) below 1.17^2 q, summed in the published generator's order of operations. */
static bool s_gs_ok(const int8_t *f, const int8_t *g, unsigned logn)
{
    const size_t n = (size_t)1 << logn, hn = n >> 1, bytes = (2 * n + hn) * sizeof(double);
    double *a = malloc(bytes);
    if (!a)
        return false;
    double *b = a + n, *w = a + 2 * n;
    for (size_t i = 0; i < n; i++)
        a[i] = f[i], b[i] = g[i];
    ryx_falcon_rfft(a, logn);
    ryx_falcon_rfft(b, logn);
    for (size_t j = 0; j < hn; j++)
        w[j] = 1.0 / ((a[j] * a[j] + a[j + hn] * a[j + hn]) + (b[j] * b[j] + b[j + hn] * b[j + hn]));
    const double q = FALCON_Q;
    for (size_t j = 0; j < hn; j++) {
        a[j] = (a[j] * q) * w[j], a[j + hn] = (-a[j + hn] * q) * w[j];
        b[j] = (b[j] * q) * w[j], b[j + hn] = (-b[j + hn] * q) * w[j];
    }
    ryx_falcon_irfft(a, logn);
    ryx_falcon_irfft(b, logn);
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        sum += a[i] * a[i];
        sum += b[i] * b[i];
    }
    s_free_wiped(a, bytes);
    return sum < 16822.4121;
}

/* h = g / f modulo q, or false when f is not invertible. */
static bool s_compute_h(uint16_t *h, const int8_t *f, const int8_t *g, unsigned logn)
{
    const size_t n = (size_t)1 << logn;
    uint16_t tf[FALCON_MAXN];
    for (size_t i = 0; i < n; i++) {
        tf[i] = (uint16_t)(f[i] < 0 ? f[i] + (int)FALCON_Q : f[i]);
        h[i] = (uint16_t)(g[i] < 0 ? g[i] + (int)FALCON_Q : g[i]);
    }
    ryx_falcon_ntt(tf, logn);
    ryx_falcon_ntt(h, logn);
    bool ok = true;
    for (size_t i = 0; ok && i < n; i++) {
        ok = tf[i] != 0;
        h[i] = ok ? (uint16_t)ryx_falcon_mq_mul(h[i], ryx_falcon_mq_inv(tf[i])) : 0;
    }
    OPENSSL_cleanse(tf, sizeof(tf));
    if (ok)
        ryx_falcon_intt(h, logn);
    return ok;
}

/* f G - g F = q over the integers (a check of the solver's output). */
static bool s_ntru_holds(const int8_t *f, const int8_t *g, const int8_t *F, const int8_t *G, unsigned logn)
{
    const size_t n = (size_t)1 << logn;
    for (size_t k = 0; k < n; k++) {
        int64_t acc = 0;
        for (size_t i = 0; i < n; i++) {
            const size_t j = (k + n - i) % n;
            const int64_t sign = i <= k ? 1 : -1;
            acc += sign * ((int64_t)f[i] * G[j] - (int64_t)g[i] * F[j]);
        }
        if (acc != (k == 0 ? (int64_t)FALCON_Q : 0))
            return false;
    }
    return true;
}

int ryx_falcon_keygen(unsigned logn, const uint8_t *seed, size_t seed_len, uint8_t *sk, size_t sk_len,
                      uint8_t *pk, size_t pk_len)
{
    const size_t n = (size_t)1 << logn;
    if ((logn != 9 && logn != 10) || !sk || !pk)
        return RYX_FALCON_ERR_FORMAT;
    if (sk_len < ryx_falcon_privkey_size(logn) || pk_len < ryx_falcon_pubkey_size(logn))
        return RYX_FALCON_ERR_SIZE;
    uint8_t drawn[RYX_FALCON_SEED_BYTES];
    if (!seed) {
        if (randombytes(drawn, sizeof(drawn)) != 0)
            return RYX_FALCON_ERR_RANDOM;
        seed = drawn;
        seed_len = sizeof(drawn);
    }
    s_stream s;
    ryx_shake256_init(&s.sponge);
    ryx_keccak_sponge_absorb(&s.sponge, seed, seed_len);
    int8_t f[FALCON_MAXN], g[FALCON_MAXN], F[FALCON_MAXN], G[FALCON_MAXN];
    uint16_t h[FALCON_MAXN];
    const unsigned bits = ryx_falcon_fg_bits(logn);
    const int lim = (1 << (bits - 1)) - 1;
    int ret = RYX_FALCON_ERR_INTERNAL;
    for (;;) {
        s_poly_small(f, logn, &s);
        s_poly_small(g, logn, &s);
        bool fits = true;
        long norm = 0;
        for (size_t i = 0; i < n; i++) {
            fits = fits && f[i] >= -lim && f[i] <= lim && g[i] >= -lim && g[i] <= lim;
            norm += (long)f[i] * f[i] + (long)g[i] * g[i];
        }
        if (!fits || norm >= 16823 || !s_gs_ok(f, g, logn) || !s_compute_h(h, f, g, logn))
            continue;
        if (s_ntru_solve(F, G, f, g, logn) && s_ntru_holds(f, g, F, G, logn))
            break;
    }
    const size_t fg_len = (bits << logn) / 8;
    sk[0] = (uint8_t)(0x50 + logn);
    pk[0] = (uint8_t)logn;
    if (ryx_falcon_encode_trim(sk + 1, fg_len, f, logn, bits) == fg_len &&
        ryx_falcon_encode_trim(sk + 1 + fg_len, fg_len, g, logn, bits) == fg_len &&
        ryx_falcon_encode_trim(sk + 1 + 2 * fg_len, n, F, logn, 8) == n &&
        ryx_falcon_encode_h(pk + 1, pk_len - 1, h, logn) == ryx_falcon_pubkey_size(logn) - 1)
        ret = 0;
    else
        OPENSSL_cleanse(sk, sk_len);
    OPENSSL_cleanse(f, sizeof(f)), OPENSSL_cleanse(g, sizeof(g));
    OPENSSL_cleanse(F, sizeof(F)), OPENSSL_cleanse(G, sizeof(G));
    OPENSSL_cleanse(drawn, sizeof(drawn));
    OPENSSL_cleanse(&s, sizeof(s));
    return ret;
}
