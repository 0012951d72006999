/* The FFT of n real coefficients that the published key generator rounds with: n / 2 complex
 * values, real parts first, over a table of correctly rounded roots. Its last bits decide
 * whether that generator keeps a candidate key, so both run the same operations in the
 * same order. The roots come from double-double Taylor sums (about 104 bits), which round
 * to the nearest double the same way on every platform. */
#include "ryx_falcon_int.h"

#include <pthread.h>

typedef struct {
    double hi, lo;
} s_dd;

static s_dd s_quick_sum(double a, double b)
{
    const double s = a + b;
    return (s_dd){s, b - (s - a)};
}

static s_dd s_two_sum(double a, double b)
{
    const double s = a + b, bb = s - a;
    return (s_dd){s, (a - (s - bb)) + (b - bb)};
}

/* Dekker's exact product (the library is built without fused multiply-adds). */
static s_dd s_two_prod(double a, double b)
{
    const double split = 134217729.0; /* 2^27 + 1 */
    const double ca = split * a, cb = split * b;
    const double ah = ca - (ca - a), al = a - ah, bh = cb - (cb - b), bl = b - bh;
    const double p = a * b;
    return (s_dd){p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

static s_dd s_dd_add(s_dd a, s_dd b)
{
    s_dd s = s_two_sum(a.hi, b.hi);
    const s_dd t = s_two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = s_quick_sum(s.hi, s.lo);
    s.lo += t.lo;
    return s_quick_sum(s.hi, s.lo);
}

static s_dd s_dd_mul(s_dd a, s_dd b)
{
    s_dd p = s_two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return s_quick_sum(p.hi, p.lo);
}

static s_dd s_dd_div(s_dd a, double b)
{
    const double q1 = a.hi / b;
    const s_dd p = s_two_prod(q1, b);
    s_dd r = s_two_sum(a.hi, -p.hi);
    r.lo = r.lo - p.lo + a.lo;
    return s_quick_sum(q1, (r.hi + r.lo) / b);
}

/* cos and sin of pi k / 1024 for k in 0..256 (angles up to pi / 4). */
static void s_cos_sin_small(unsigned k, double *c, double *s)
{
    const s_dd pi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
    s_dd x = s_dd_mul(pi, (s_dd){(double)k, 0.0});
    x.hi *= 0x1p-10, x.lo *= 0x1p-10;
    const s_dd x2 = s_dd_mul(x, x);
    s_dd ct = {1.0, 0.0}, cs = ct, st = x, ss = x;
    for (unsigned i = 1; i <= 20; i++) {
        ct = s_dd_div(s_dd_mul(ct, x2), -(double)((2 * i - 1) * (2 * i)));
        st = s_dd_div(s_dd_mul(st, x2), -(double)((2 * i) * (2 * i + 1)));
        cs = s_dd_add(cs, ct);
        ss = s_dd_add(ss, st);
    }
    *c = cs.hi;
    *s = ss.hi;
}

/* s_gm[m + i] = exp(i pi (2 brv_t(i) + 1) / (2m)) for m = 2^t, i < m (entry 1 is never used). */
static ryx_falcon_cplx s_gm[FALCON_MAXN];
static pthread_once_t s_gm_once = PTHREAD_ONCE_INIT;

static void s_gm_init(void)
{
    for (unsigned t = 1, m = 2; m < FALCON_MAXN; t++, m <<= 1) {
        for (unsigned i = 0; i < m; i++) {
            /* the angle is pi j / 1024, j odd multiple of 512 / m, below 1024 */
            unsigned j = (2 * ryx_falcon_bitrev(i, t) + 1) * (512 / m);
            const bool past_half = j > 512;
            if (past_half)
                j = 1024 - j;
            const bool past_quarter = j > 256;
            double c, s;
            s_cos_sin_small(past_quarter ? 512 - j : j, &c, &s);
            ryx_falcon_cplx r = past_quarter ? (ryx_falcon_cplx){s, c} : (ryx_falcon_cplx){c, s};
            if (past_half)
                r.re = -r.re;
            s_gm[m + i] = r;
        }
    }
}

void ryx_falcon_rfft(double *f, unsigned logn)
{
    const size_t hn = ((size_t)1 << logn) >> 1;
    pthread_once(&s_gm_once, s_gm_init);
    size_t t = hn;
    for (size_t u = 1, m = 2; u < logn; u++, m <<= 1) {
        const size_t ht = t >> 1;
        for (size_t i = 0, j1 = 0; i < m >> 1; i++, j1 += t) {
            const ryx_falcon_cplx s = s_gm[m + i];
            for (size_t j = j1; j < j1 + ht; j++) {
                const ryx_falcon_cplx x = {f[j], f[j + hn]};
                const ryx_falcon_cplx y = ryx_falcon_cmul((ryx_falcon_cplx){f[j + ht], f[j + ht + hn]}, s);
                f[j] = x.re + y.re, f[j + hn] = x.im + y.im;
                f[j + ht] = x.re - y.re, f[j + ht + hn] = x.im - y.im;
            }
        }
        t = ht;
    }
}

void ryx_falcon_irfft(double *f, unsigned logn)
{
    const size_t n = (size_t)1 << logn, hn = n >> 1;
    pthread_once(&s_gm_once, s_gm_init);
    size_t t = 1;
    for (size_t u = logn, m = n; u > 1; u--, m >>= 1) {
        for (size_t i = 0, j1 = 0; j1 < hn; i++, j1 += 2 * t) {
            const ryx_falcon_cplx s = ryx_falcon_conj(s_gm[(m >> 1) + i]);
            for (size_t j = j1; j < j1 + t; j++) {
                const ryx_falcon_cplx x = {f[j], f[j + hn]}, y = {f[j + t], f[j + t + hn]};
                f[j] = x.re + y.re, f[j + hn] = x.im + y.im;
                const ryx_falcon_cplx d = ryx_falcon_cmul(ryx_falcon_csub(x, y), s);
                f[j + t] = d.re, f[j + t + hn] = d.im;
            }
        }
        t <<= 1;
    }
    if (logn > 0) {
        const double ni = 2.0 / (double)n;
        for (size_t u = 0; u < n; u++)
            f[u] *= ni;
    }
}
