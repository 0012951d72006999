/* Shared pieces of the Falcon code: arithmetic modulo q, encodings, hashing to a point. */
#pragma once

#include "ryx_falcon.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FALCON_Q 12289u
#define FALCON_MAXN 1024

/* Negacyclic NTT modulo q in place (coefficients in 0..q-1); the inverse includes 1/n. */
void ryx_falcon_ntt(uint16_t *a, unsigned logn);
void ryx_falcon_intt(uint16_t *a, unsigned logn);
/* x with its low `bits` bits in reverse order. */
unsigned ryx_falcon_bitrev(unsigned x, unsigned bits);
uint32_t ryx_falcon_mq_mul(uint32_t a, uint32_t b);
uint32_t ryx_falcon_mq_inv(uint32_t a);

/* 14-bit public key values after the header byte: bytes written / consumed, 0 on failure. */
size_t ryx_falcon_encode_h(uint8_t *out, size_t max, const uint16_t *h, unsigned logn);
size_t ryx_falcon_decode_h(uint16_t *h, unsigned logn, const uint8_t *in, size_t len);
/* Fixed-width signed values (bits wide; the most negative one is refused). */
size_t ryx_falcon_encode_trim(uint8_t *out, size_t max, const int8_t *x, unsigned logn, unsigned bits);
size_t ryx_falcon_decode_trim(int8_t *x, unsigned logn, unsigned bits, const uint8_t *in, size_t len);
/* Compressed s2 (sign, 7 low bits, unary high part): bytes used, 0 when it does not fit. */
size_t ryx_falcon_comp_encode(uint8_t *out, size_t max, const int16_t *s, unsigned logn);
size_t ryx_falcon_comp_decode(int16_t *s, unsigned logn, const uint8_t *in, size_t len);
/* 12-bit two's complement s2 of the constant-time encoding. */
size_t ryx_falcon_ct_encode(uint8_t *out, size_t max, const int16_t *s, unsigned logn);
size_t ryx_falcon_ct_decode(int16_t *s, unsigned logn, const uint8_t *in, size_t len);

/* Widths of f, g in the private key for each logn. */
unsigned ryx_falcon_fg_bits(unsigned logn);

/* c = HashToPoint(nonce || m) with SHAKE-256. */
void ryx_falcon_hash_to_point(uint16_t *c, unsigned logn, const uint8_t nonce[RYX_FALCON_NONCE_BYTES],
                              const uint8_t *m, size_t mlen);
/* True when (c - s2 h, s2) is short enough: the verification core (h in NTT form). */
bool ryx_falcon_is_short(const uint16_t *c, const int16_t *s2, const uint16_t *h_ntt, unsigned logn);
/* Squared-norm bound for logn 1..10. */
uint32_t ryx_falcon_l2bound(unsigned logn);

/* Complex values in the FFT domain: a polynomial of degree n is held as its values at the
 * n roots of x^n + 1, entry j at psi^(2 brv(j) + 1) with psi = exp(i pi / n), so the pair
 * (zeta, -zeta) sits at entries 2i and 2i + 1 and zeta^2 is entry i of degree n / 2. */
typedef struct {
    double re, im;
} ryx_falcon_cplx;

void ryx_falcon_fft(ryx_falcon_cplx *a, unsigned logn);
void ryx_falcon_ifft(ryx_falcon_cplx *a, unsigned logn);
/* f = f0(x^2) + x f1(x^2) in the FFT domain (logn >= 1); f0, f1 have n / 2 entries. */
void ryx_falcon_split(ryx_falcon_cplx *f0, ryx_falcon_cplx *f1, const ryx_falcon_cplx *f, unsigned logn);
void ryx_falcon_merge(ryx_falcon_cplx *f, const ryx_falcon_cplx *f0, const ryx_falcon_cplx *f1, unsigned logn);
/* The root at entry j of degree 2^logn. */
ryx_falcon_cplx ryx_falcon_root(unsigned logn, unsigned j);

static inline ryx_falcon_cplx ryx_falcon_cmul(ryx_falcon_cplx a, ryx_falcon_cplx b)
{
    ryx_falcon_cplx r = {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    return r;
}
static inline ryx_falcon_cplx ryx_falcon_cadd(ryx_falcon_cplx a, ryx_falcon_cplx b)
{
    ryx_falcon_cplx r = {a.re + b.re, a.im + b.im};
    return r;
}
static inline ryx_falcon_cplx ryx_falcon_csub(ryx_falcon_cplx a, ryx_falcon_cplx b)
{
    ryx_falcon_cplx r = {a.re - b.re, a.im - b.im};
    return r;
}
static inline ryx_falcon_cplx ryx_falcon_conj(ryx_falcon_cplx a)
{
    ryx_falcon_cplx r = {a.re, -a.im};
    return r;
}
static inline double ryx_falcon_norm2(ryx_falcon_cplx a) { return a.re * a.re + a.im * a.im; }
/* The FFT of n = 2^logn reals in place, as the published key generator computes it: n / 2
 * complex values (one root of each conjugate pair, in that generator's order), real parts
 * at [0, n / 2) and imaginary parts at [n / 2, n); logn <= 10. The inverse undoes it, the
 * scale included. */
void ryx_falcon_rfft(double *f, unsigned logn);
void ryx_falcon_irfft(double *f, unsigned logn);
/* Correctly rounded to the nearest integer, ties to even (no dependence on the libm). */
double ryx_falcon_rint(double x);

#ifdef __cplusplus
}
#endif
