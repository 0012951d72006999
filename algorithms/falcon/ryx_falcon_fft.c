/* The FFT over the roots of x^n + 1, with roots built from i by half-angle steps (only
 * +, *, / and sqrt, each correctly rounded), so every platform computes the same values. */
#include "ryx_falcon_int.h"

#include <math.h>
#include <pthread.h>

/* s_w[e] = exp(i pi e / 1024), e = 0..2047. */
static ryx_falcon_cplx s_w[2 * FALCON_MAXN];
static pthread_once_t s_w_once = PTHREAD_ONCE_INIT;

static void s_w_init(void)
{
    /* base[b] = exp(i pi 2^b / 1024). */
    ryx_falcon_cplx base[11];
    /* The first two entries are set by hand because halving the angle of -1 would give c = 0 and a
       division by zero below. */
    base[10].re = -1.0, base[10].im = 0.0;
    base[9].re = 0.0, base[9].im = 1.0;
    for (int b = 9; b > 0; b--) {
        /* cos(t/2) = sqrt((1 + cos t) / 2) and sin(t/2) = sin t / (2 cos(t/2)). From i, both parts
           come out near 0.7071, which is exp(i pi / 4). */
        const double c = sqrt((1.0 + base[b].re) / 2.0);
        base[b - 1].re = c;
        base[b - 1].im = base[b].im / (2.0 * c);
    }
    for (unsigned e = 0; e < 2 * FALCON_MAXN; e++) {
        ryx_falcon_cplx v = {1.0, 0.0};
        /* Entry 5 is base[0] times base[2]. The product order is part of the result: another order
           could round differently and change the table's last bits. */
        for (unsigned b = 0; b < 11; b++) {
            if (e & (1u << b))
                v = ryx_falcon_cmul(v, base[b]);
        }
        s_w[e] = v;
    }
}

/* psi^e for degree 2^logn, e taken modulo 2n. */
static ryx_falcon_cplx s_psi(unsigned logn, unsigned e)
{
    return s_w[(e << (10 - logn)) & (2 * FALCON_MAXN - 1)];
}

/* For logn 1, entries 0 and 1 are i and -i. The once call lets this be used before any transform
   has run. */
ryx_falcon_cplx ryx_falcon_root(unsigned logn, unsigned j)
{
    pthread_once(&s_w_once, s_w_init);
    return s_psi(logn, 2 * ryx_falcon_bitrev(j, logn) + 1);
}

/* Same layer and root order as ryx_falcon_ntt. Each block is reduced modulo x^len - z into its
   lower half and modulo x^len + z into its upper half. */
void ryx_falcon_fft(ryx_falcon_cplx *a, unsigned logn)
{
    const unsigned n = 1u << logn;
    pthread_once(&s_w_once, s_w_init);
    unsigned k = 1;
    for (unsigned len = n >> 1; len >= 1; len >>= 1) {
        for (unsigned start = 0; start < n; start += 2 * len, k++) {
            const ryx_falcon_cplx z = s_psi(logn, ryx_falcon_bitrev(k, logn));
            for (unsigned j = start; j < start + len; j++) {
                const ryx_falcon_cplx t = ryx_falcon_cmul(z, a[j + len]);
                a[j + len] = ryx_falcon_csub(a[j], t);
                a[j] = ryx_falcon_cadd(a[j], t);
            }
        }
    }
}

void ryx_falcon_ifft(ryx_falcon_cplx *a, unsigned logn)
{
    const unsigned n = 1u << logn;
    pthread_once(&s_w_once, s_w_init);
    for (unsigned len = 1; len < n; len <<= 1) {
        const unsigned first = n / (2 * len);
        for (unsigned b = 0; b < first; b++) {
            /* The roots have modulus 1, so the conjugate serves as the inverse. */
            const ryx_falcon_cplx z = ryx_falcon_conj(s_psi(logn, ryx_falcon_bitrev(first + b, logn)));
            for (unsigned j = 2 * len * b; j < 2 * len * b + len; j++) {
                const ryx_falcon_cplx t = a[j];
                a[j] = ryx_falcon_cadd(t, a[j + len]);
                a[j + len] = ryx_falcon_cmul(ryx_falcon_csub(t, a[j + len]), z);
            }
        }
    }
    const double inv = 1.0 / (double)n;
    for (unsigned i = 0; i < n; i++) {
        a[i].re *= inv;
        a[i].im *= inv;
    }
}

/* As f(zeta) = f0(zeta^2) + zeta f1(zeta^2) and f(-zeta) flips the second term, half the sum is f0
   and half the difference over zeta is f1. For 3 + 4x with n = 2, the inputs 3 + 4i and 3 - 4i
   give 3 and 4. */
void ryx_falcon_split(ryx_falcon_cplx *f0, ryx_falcon_cplx *f1, const ryx_falcon_cplx *f, unsigned logn)
{
    const unsigned hn = 1u << (logn - 1);
    for (unsigned i = 0; i < hn; i++) {
        const ryx_falcon_cplx a = f[2 * i], b = f[2 * i + 1];
        const ryx_falcon_cplx z = ryx_falcon_conj(ryx_falcon_root(logn, 2 * i)); /* 1 / zeta */
        const ryx_falcon_cplx s = ryx_falcon_cadd(a, b), d = ryx_falcon_csub(a, b);
        f0[i].re = s.re * 0.5;
        f0[i].im = s.im * 0.5;
        const ryx_falcon_cplx t = ryx_falcon_cmul(d, z);
        f1[i].re = t.re * 0.5;
        f1[i].im = t.im * 0.5;
    }
}

/* Inverse of ryx_falcon_split. f must not be the f0 array: f[1] is written before f0[1] is read. */
void ryx_falcon_merge(ryx_falcon_cplx *f, const ryx_falcon_cplx *f0, const ryx_falcon_cplx *f1, unsigned logn)
{
    const unsigned hn = 1u << (logn - 1);
    for (unsigned i = 0; i < hn; i++) {
        const ryx_falcon_cplx t = ryx_falcon_cmul(f1[i], ryx_falcon_root(logn, 2 * i));
        const ryx_falcon_cplx a = f0[i];
        f[2 * i] = ryx_falcon_cadd(a, t);
        f[2 * i + 1] = ryx_falcon_csub(a, t);
    }
}

double ryx_falcon_rint(double x)
{
    /* Adding and removing 2^52 rounds to an integer in the current (nearest-even) mode. */
    const double big = 4503599627370496.0;
    /* From 2^52 up, doubles are already integers. The negated test also returns NaN unchanged. */
    if (!(fabs(x) < big))
        return x;
    /* 2.5 gives 2 and 3.5 gives 4. Negative x needs its own branch because sums just below 2^52
       can still hold halves. Compiler options that let floating-point sums be regrouped would
       cancel the rounding. */
    return x >= 0 ? (x + big) - big : (x - big) + big;
}
