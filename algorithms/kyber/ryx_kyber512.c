/* CRYSTALS-Kyber512, round 3: the CPA-secure public-key scheme over R_q = Z_3329[X]/(X^256 + 1)
 * and its Fujisaki-Okamoto transform. Arithmetic uses signed 16-bit coefficients with
 * Montgomery (R = 2^16) and Barrett reductions; nothing branches on or indexes by a secret. */
#define _DEFAULT_SOURCE
#include "ryx_kyber512.h"

#include "ryx_keccak.h"
#include "ryx_rand.h"

#include <string.h>

#define KY_N 256
#define KY_Q 3329
#define KY_K 2
#define KY_ETA1 3
#define KY_ETA2 2
#define KY_SYM 32
#define KY_POLYBYTES 384
/* Sizes follow from bits per coefficient: 256 coefficients of 12 bits take 384 bytes, of 10 bits
   320, of 4 bits 128. The ciphertext is therefore 2 * 320 + 128 = 768 bytes and the public key 2 *
   384 + 32 = 800. */
#define KY_POLYVECBYTES (KY_K * KY_POLYBYTES)
#define KY_POLYCOMP_U 320 /* du = 10 */
#define KY_POLYCOMP_V 128 /* dv = 4 */
#define KY_INDCPA_PK (KY_POLYVECBYTES + KY_SYM)
#define KY_INDCPA_SK KY_POLYVECBYTES
/* Kept as a signed 16-bit value: 3329 * -3327 = -11075583 = 1 - 169 * 2^16. */
#define KY_QINV (-3327) /* q^-1 mod 2^16 */

/* The type does not record whether the coefficients are plain or transformed, nor how far they are
   reduced; each caller has to keep track of both. */
typedef struct { int16_t c[KY_N]; } ky_poly;
typedef struct { ky_poly v[KY_K]; } ky_polyvec;

/* 17^brv7(i) * 2^16 mod q, centred: the roots of the negacyclic transform in Montgomery form. */
static const int16_t s_zetas[128] = {
    -1044, -758,  -359,  -1517, 1493,  1422,  287,   202,  -171,  622,   1577,  182,   962,
    -1202, -1474, 1468,  573,   -1325, 264,   383,   -829, 1458,  -1602, -130,  -681,  1017,
    732,   608,   -1542, 411,   -205,  -1571, 1223,  652,  -552,  1015,  -1293, 1491,  -282,
    -1544, 516,   -8,    -320,  -666,  -1618, -1162, 126,  1469,  -853,  -90,   -271,  830,
    107,   -1421, -247,  -951,  -398,  961,   -1508, -725, 448,   -1065, 677,   -1275, -1103,
    430,   555,   843,   -1251, 871,   1550,  105,   422,  587,   177,   -235,  -291,  -460,
    1574,  1653,  -246,  778,   1159,  -147,  -777,  1483, -602,  1119,  -1590, 644,   -872,
    349,   418,   329,   -156,  -75,   817,   1097,  603,  610,   1322,  -1285, -1465, 384,
    -1215, -136,  1218,  -1335, -874,  220,   -1187, -1659, -1185, -1530, -1278, 794,  -1510,
    -854,  -870,  478,   -108,  -308,  996,   991,   958,  -1460, 1522,  1628};

/* explicit_bzero rather than memset, because a compiler may drop a memset on a buffer that is not
   read again. */
static void s_wipe(void *p, size_t n) { explicit_bzero(p, n); }

/* a * 2^-16 mod q for |a| < q * 2^15, result in (-q, q). */
static int16_t s_mont_reduce(int32_t a)
{
    /* t is chosen so that t * q agrees with a in the low 16 bits; the difference is then a
       multiple of 2^16 and the shift is exact. For a = 3329, t = 1 and the result is 0; for a =
       65536, t = 0 and the result is 1. */
    int16_t t = (int16_t)((int16_t)a * KY_QINV);
    return (int16_t)((a - (int32_t)t * KY_Q) >> 16);
}

/* Each product picks up a factor 2^-16, which disappears when one operand is in Montgomery form,
   as the zetas are. Any 16-bit a is acceptable as long as |b| < q, since the product then stays
   inside the reduction's range. */
static int16_t s_fqmul(int16_t a, int16_t b) { return s_mont_reduce((int32_t)a * b); }

/* Centred representative of a mod q, in [-(q-1)/2, (q-1)/2]. */
static int16_t s_barrett(int16_t a)
{
    /* v is 2^26 / q rounded, 20159, so t is a / q rounded to nearest. For a = 5000, t = 2 and the
       result is 5000 - 6658 = -1658. */
    const int32_t v = ((1 << 26) + KY_Q / 2) / KY_Q;
    int16_t t = (int16_t)((v * a + (1 << 25)) >> 26);
    return (int16_t)(a - t * KY_Q);
}

/* Representative in [0, q). */
static uint16_t s_canon(int16_t a)
{
    int16_t t = s_barrett(a);
    /* The arithmetic shift gives all ones for a negative t and zero otherwise, so q is added
       without a branch: -1 becomes 3328. */
    t = (int16_t)(t + ((t >> 15) & KY_Q));
    return (uint16_t)t;
}

/* floor(v / q) for v < 2^22 without a division instruction (whose time may depend on v). */
static uint32_t s_div_q(uint32_t v) { return (uint32_t)(((uint64_t)v * 330282857u) >> 40); }

/* Forward transform in place, in seven layers. It stops at blocks of two because q - 1 = 2^8 * 13
   offers 256th roots of unity but no 512th, so the result is 128 polynomials of degree 1. The
   zetas are taken in table order, entries 1 to 127. */
static void s_ntt(ky_poly *p)
{
    int16_t *r = p->c;
    unsigned k = 1;
    for (unsigned len = 128; len >= 2; len >>= 1) {
        for (unsigned start = 0; start < KY_N; start += 2 * len) {
            int16_t zeta = s_zetas[k++];
            for (unsigned j = start; j < start + len; j++) {
                /* A layer adds less than q to a coefficient's magnitude. Inputs below q thus stay
                   below 8q = 26632 after seven layers, which fits in 16 bits, so reduction can
                   wait until the end. */
                int16_t t = s_fqmul(zeta, r[j + len]);
                r[j + len] = (int16_t)(r[j] - t);
                r[j] = (int16_t)(r[j] + t);
            }
        }
    }
    for (unsigned i = 0; i < KY_N; i++)
        r[i] = s_barrett(r[i]);
}

/* Inverse transform times 2^16 (the factor a following base multiplication removes). */
static void s_invntt_tomont(ky_poly *p)
{
    /* The seven layers below do not halve, which leaves a factor 128. Multiplying by f through
       s_fqmul divides it out and leaves the factor 2^16. */
    const int16_t f = 1441; /* 2^32 / 128 mod q */
    int16_t *r = p->c;
    /* Walking the table backwards supplies the inverse roots up to sign, because 17^128 = -1. The
       missing minus sign comes from the butterfly, which subtracts the upper half's partner as r[j
       + len] - t. */
    unsigned k = 127;
    for (unsigned len = 2; len <= 128; len <<= 1) {
        for (unsigned start = 0; start < KY_N; start += 2 * len) {
            int16_t zeta = s_zetas[k--];
            for (unsigned j = start; j < start + len; j++) {
                int16_t t = r[j];
                /* The sum path has no multiplication to shrink it, so it is reduced in each layer;
                   otherwise it could double every time and overflow 16 bits. */
                r[j] = s_barrett((int16_t)(t + r[j + len]));
                r[j + len] = s_fqmul(zeta, (int16_t)(r[j + len] - t));
            }
        }
    }
    for (unsigned i = 0; i < KY_N; i++)
        r[i] = s_fqmul(r[i], f);
}

/* Products in Z_q[X]/(X^2 - zeta) of the transform's degree-1 pieces, times 2^-16. */
static void s_basemul(int16_t r[2], const int16_t a[2], const int16_t b[2], int16_t zeta)
{
    /* X^2 is replaced by zeta, so a1 * b1 * zeta joins the constant term. The zeta is in
       Montgomery form, hence both summands carry the same factor 2^-16 and can be added. Each
       output is below 2q in magnitude. */
    r[0] = (int16_t)(s_fqmul(s_fqmul(a[1], b[1]), zeta) + s_fqmul(a[0], b[0]));
    r[1] = (int16_t)(s_fqmul(a[0], b[1]) + s_fqmul(a[1], b[0]));
}

static void s_poly_basemul(ky_poly *r, const ky_poly *a, const ky_poly *b)
{
    for (unsigned i = 0; i < KY_N / 4; i++) {
        /* Entries 64 to 127 are the zetas of the last forward layer. Each one split a block into a
           piece modulo X^2 - zeta and a piece modulo X^2 + zeta, hence the negated zeta for the
           second pair. */
        s_basemul(&r->c[4 * i], &a->c[4 * i], &b->c[4 * i], s_zetas[64 + i]);
        s_basemul(&r->c[4 * i + 2], &a->c[4 * i + 2], &b->c[4 * i + 2], (int16_t)-s_zetas[64 + i]);
    }
}

/* r = sum a[i] * b[i] in the transform domain, times 2^-16, Barrett-reduced. */
static void s_polyvec_basemul_acc(ky_poly *r, const ky_polyvec *a, const ky_polyvec *b)
{
    ky_poly t;
    s_poly_basemul(r, &a->v[0], &b->v[0]);
    for (unsigned i = 1; i < KY_K; i++) {
        s_poly_basemul(&t, &a->v[i], &b->v[i]);
        /* Two products below 2q each sum to less than 4q = 13316, so the additions cannot overflow
           before the reduction that follows. A larger KY_K would need this bound checked again. */
        for (unsigned j = 0; j < KY_N; j++)
            r->c[j] = (int16_t)(r->c[j] + t.c[j]);
    }
    for (unsigned j = 0; j < KY_N; j++)
        r->c[j] = s_barrett(r->c[j]);
}

/* Adds without reducing; the caller must make sure that the sums fit in 16 bits. */
static void s_poly_add(ky_poly *r, const ky_poly *a)
{
    for (unsigned i = 0; i < KY_N; i++)
        r->c[i] = (int16_t)(r->c[i] + a->c[i]);
}

static void s_poly_tobytes(uint8_t out[KY_POLYBYTES], const ky_poly *a)
{
    for (unsigned i = 0; i < KY_N / 2; i++) {
        /* Canonical values are needed so that equal residues give equal bytes. Two 12-bit values
           fill three bytes, low bits first: 0x123 and 0xABC become 23 C1 AB. */
        uint16_t t0 = s_canon(a->c[2 * i]), t1 = s_canon(a->c[2 * i + 1]);
        out[3 * i] = (uint8_t)t0;
        out[3 * i + 1] = (uint8_t)((t0 >> 8) | (t1 << 4));
        out[3 * i + 2] = (uint8_t)(t1 >> 4);
    }
}

static void s_poly_frombytes(ky_poly *r, const uint8_t in[KY_POLYBYTES])
{
    for (unsigned i = 0; i < KY_N / 2; i++) {
        /* Values up to 4095 are taken as they come, without reduction modulo q. The
           multiplications that consume them accept that range. */
        r->c[2 * i] = (int16_t)((in[3 * i] | ((uint16_t)in[3 * i + 1] << 8)) & 0xFFF);
        r->c[2 * i + 1] = (int16_t)(((in[3 * i + 1] >> 4) | ((uint16_t)in[3 * i + 2] << 4)) & 0xFFF);
    }
}

static void s_polyvec_tobytes(uint8_t *out, const ky_polyvec *a)
{
    for (unsigned i = 0; i < KY_K; i++)
        s_poly_tobytes(out + i * KY_POLYBYTES, &a->v[i]);
}

static void s_polyvec_frombytes(ky_polyvec *r, const uint8_t *in)
{
    for (unsigned i = 0; i < KY_K; i++)
        s_poly_frombytes(&r->v[i], in + i * KY_POLYBYTES);
}

/* du = 10: four coefficients in five bytes. */
static void s_polyvec_compress(uint8_t *out, const ky_polyvec *a)
{
    for (unsigned i = 0; i < KY_K; i++) {
        for (unsigned j = 0; j < KY_N / 4; j++) {
            uint16_t t[4];
            /* Computes round(x * 1024 / q) modulo 1024. The numerator is at most 3328 * 1024 +
               1664 = 3409536, below the 2^22 that s_div_q allows. The mask matters at the top: x =
               3328 rounds to 1024 and wraps to 0, which is right because 3328 is -1 modulo q. */
            for (unsigned k = 0; k < 4; k++)
                t[k] = (uint16_t)(s_div_q(((uint32_t)s_canon(a->v[i].c[4 * j + k]) << 10) + KY_Q / 2) & 0x3FF);
            uint8_t *o = out + i * KY_POLYCOMP_U + 5 * j;
            o[0] = (uint8_t)t[0];
            o[1] = (uint8_t)((t[0] >> 8) | (t[1] << 2));
            o[2] = (uint8_t)((t[1] >> 6) | (t[2] << 4));
            o[3] = (uint8_t)((t[2] >> 4) | (t[3] << 6));
            o[4] = (uint8_t)(t[3] >> 2);
        }
    }
}

static void s_polyvec_decompress(ky_polyvec *r, const uint8_t *in)
{
    for (unsigned i = 0; i < KY_K; i++) {
        for (unsigned j = 0; j < KY_N / 4; j++) {
            const uint8_t *b = in + i * KY_POLYCOMP_U + 5 * j;
            uint16_t t[4];
            t[0] = (uint16_t)((b[0] | ((uint16_t)b[1] << 8)) & 0x3FF);
            t[1] = (uint16_t)(((b[1] >> 2) | ((uint16_t)b[2] << 6)) & 0x3FF);
            t[2] = (uint16_t)(((b[2] >> 4) | ((uint16_t)b[3] << 4)) & 0x3FF);
            t[3] = (uint16_t)(((b[3] >> 6) | ((uint16_t)b[4] << 2)) & 0x3FF);
            /* Back to round(t * q / 1024): 1 becomes 3 and the largest input, 1023, becomes 3326,
               so results stay below q as s_ntt needs. What compression rounded away remains as
               extra noise. */
            for (unsigned k = 0; k < 4; k++)
                r->v[i].c[4 * j + k] = (int16_t)(((uint32_t)t[k] * KY_Q + 512) >> 10);
        }
    }
}

/* dv = 4: two coefficients per byte. */
static void s_poly_compress(uint8_t out[KY_POLYCOMP_V], const ky_poly *a)
{
    for (unsigned i = 0; i < KY_N / 2; i++) {
        /* Same rounding with 16 steps; x = 3328 gives 16, which the mask turns into 0.
           Decompression maps 8 back to 1665, the midpoint of the range. */
        uint32_t t0 = s_div_q(((uint32_t)s_canon(a->c[2 * i]) << 4) + KY_Q / 2) & 15;
        uint32_t t1 = s_div_q(((uint32_t)s_canon(a->c[2 * i + 1]) << 4) + KY_Q / 2) & 15;
        out[i] = (uint8_t)(t0 | (t1 << 4));
    }
}

static void s_poly_decompress(ky_poly *r, const uint8_t in[KY_POLYCOMP_V])
{
    for (unsigned i = 0; i < KY_N / 2; i++) {
        r->c[2 * i] = (int16_t)(((uint32_t)(in[i] & 15) * KY_Q + 8) >> 4);
        r->c[2 * i + 1] = (int16_t)(((uint32_t)(in[i] >> 4) * KY_Q + 8) >> 4);
    }
}

static void s_poly_frommsg(ky_poly *r, const uint8_t msg[KY_SYM])
{
    for (unsigned i = 0; i < KY_SYM; i++)
        for (unsigned j = 0; j < 8; j++) {
            /* A message bit of 1 gives an all-ones mask and the coefficient 1665, about q / 2; a 0
               gives 0. The mask avoids a branch on a secret bit. */
            int16_t mask = (int16_t)-(int16_t)((msg[i] >> j) & 1);
            r->c[8 * i + j] = (int16_t)(mask & ((KY_Q + 1) / 2));
        }
}

static void s_poly_tomsg(uint8_t msg[KY_SYM], const ky_poly *a)
{
    for (unsigned i = 0; i < KY_SYM; i++) {
        msg[i] = 0;
        for (unsigned j = 0; j < 8; j++) {
            /* Yields 1 for canonical values from 833 to 2496, those nearer to q / 2 than to 0
               modulo q. A message bit therefore survives as long as the accumulated noise stays
               under roughly q / 4. */
            uint32_t t = s_div_q(((uint32_t)s_canon(a->c[8 * i + j]) << 1) + KY_Q / 2) & 1;
            msg[i] |= (uint8_t)(t << j);
        }
    }
}

/* Centred binomial noise from SHAKE256(seed || nonce). */
static void s_poly_noise(ky_poly *r, const uint8_t seed[KY_SYM], uint8_t nonce, unsigned eta)
{
    /* buf is sized for the larger eta: 192 bytes are used when eta is 3 and 128 when it is 2. Any
       eta other than 3 takes the second branch. */
    uint8_t ext[KY_SYM + 1], buf[KY_ETA1 * KY_N / 4];
    memcpy(ext, seed, KY_SYM);
    /* The nonce separates polynomials drawn from one seed, so a caller must not use the same seed
       and nonce twice. */
    ext[KY_SYM] = nonce;
    ryx_shake256(buf, eta * KY_N / 4, ext, sizeof ext);
    if (eta == 3) {
        for (unsigned i = 0; i < KY_N / 4; i++) {
            uint32_t t = buf[3 * i] | ((uint32_t)buf[3 * i + 1] << 8) | ((uint32_t)buf[3 * i + 2] << 16);
            /* Adds bits in groups of three in parallel: d holds eight 3-bit fields, each 0 to 3,
               so no carry crosses a field. A coefficient is one field minus the next, in -3..3.
               Low bits 001011 give 2 - 1 = 1. */
            uint32_t d = (t & 0x249249) + ((t >> 1) & 0x249249) + ((t >> 2) & 0x249249);
            for (unsigned j = 0; j < 4; j++)
                r->c[4 * i + j] = (int16_t)((int16_t)((d >> (6 * j)) & 7) - (int16_t)((d >> (6 * j + 3)) & 7));
        }
    } else {
        for (unsigned i = 0; i < KY_N / 8; i++) {
            uint32_t t = buf[4 * i] | ((uint32_t)buf[4 * i + 1] << 8) | ((uint32_t)buf[4 * i + 2] << 16) |
                         ((uint32_t)buf[4 * i + 3] << 24);
            /* The same trick with pairs: sixteen 2-bit fields of 0 to 2, giving eight coefficients
               in -2..2. */
            uint32_t d = (t & 0x55555555) + ((t >> 1) & 0x55555555);
            for (unsigned j = 0; j < 8; j++)
                r->c[8 * i + j] = (int16_t)((int16_t)((d >> (4 * j)) & 3) - (int16_t)((d >> (4 * j + 2)) & 3));
        }
    }
    s_wipe(buf, sizeof buf);
    s_wipe(ext, sizeof ext);
}

/* Matrix A (or its transpose) in the transform domain: entry (i, j) is uniform rejection
 * sampling of SHAKE128(rho || j || i) (|| i || j when transposed), 12 bits at a time. */
static void s_gen_matrix(ky_polyvec a[KY_K], const uint8_t rho[KY_SYM], int transposed)
{
    for (unsigned i = 0; i < KY_K; i++) {
        for (unsigned j = 0; j < KY_K; j++) {
            uint8_t ext[KY_SYM + 2], buf[RYX_SHAKE128_RATE];
            ryx_keccak_sponge xof;
            memcpy(ext, rho, KY_SYM);
            /* Swapping the two index bytes makes entry (i, j) of the transposed matrix equal entry
               (j, i) of the plain one, so encryption gets the transpose directly from rho. */
            ext[KY_SYM] = (uint8_t)(transposed ? i : j);
            ext[KY_SYM + 1] = (uint8_t)(transposed ? j : i);
            ryx_shake128_init(&xof);
            ryx_shake128_absorb(&xof, ext, sizeof ext);
            int16_t *c = a[i].v[j].c;
            unsigned n = 0;
            /* A 168-byte block holds 56 whole triples, so none straddles two blocks. It gives at
               most 112 candidates, which means at least three blocks per polynomial. The number of
               rounds depends on rho alone, which is public. */
            while (n < KY_N) {
                ryx_shake128_squeezeblocks(buf, 1, &xof);
                for (unsigned p = 0; p + 3 <= sizeof buf && n < KY_N; p += 3) {
                    uint16_t d1 = (uint16_t)((buf[p] | ((uint16_t)buf[p + 1] << 8)) & 0xFFF);
                    uint16_t d2 = (uint16_t)((buf[p + 1] >> 4) | ((uint16_t)buf[p + 2] << 4));
                    if (d1 < KY_Q)
                        c[n++] = (int16_t)d1;
                    /* n is tested again because the first candidate may just have filled the last
                       place. */
                    if (n < KY_N && d2 < KY_Q)
                        c[n++] = (int16_t)d2;
                }
            }
        }
    }
}

static void s_indcpa_keypair(uint8_t pk[KY_INDCPA_PK], uint8_t sk[KY_INDCPA_SK], const uint8_t d[KY_SYM])
{
    uint8_t seeds[2 * KY_SYM];
    ky_polyvec a[KY_K], s, e, t;
    ryx_sha3_512(seeds, d, KY_SYM);
    /* One hash output is split in two: rho is published with the key, while sigma stays secret and
       drives the noise. */
    const uint8_t *rho = seeds, *sigma = seeds + KY_SYM;
    s_gen_matrix(a, rho, 0);
    /* The counter runs on across both loops, so s uses nonces 0 and 1 and e uses 2 and 3. */
    uint8_t nonce = 0;
    for (unsigned i = 0; i < KY_K; i++)
        s_poly_noise(&s.v[i], sigma, nonce++, KY_ETA1);
    for (unsigned i = 0; i < KY_K; i++)
        s_poly_noise(&e.v[i], sigma, nonce++, KY_ETA1);
    for (unsigned i = 0; i < KY_K; i++) {
        s_ntt(&s.v[i]);
        s_ntt(&e.v[i]);
    }
    for (unsigned i = 0; i < KY_K; i++) {
        /* No inverse transform follows here to absorb the factor 2^-16, so it is removed
           explicitly before e, which does not carry it, is added. */
        s_polyvec_basemul_acc(&t.v[i], &a[i], &s);
        for (unsigned j = 0; j < KY_N; j++) /* back from 2^-16: times 2^32 / 2^16 */
            t.v[i].c[j] = s_fqmul(t.v[i].c[j], 1353); /* 2^32 mod q */
        s_poly_add(&t.v[i], &e.v[i]);
    }
    s_polyvec_tobytes(pk, &t);
    memcpy(pk + KY_POLYVECBYTES, rho, KY_SYM);
    /* s is stored in the transform domain, like t in the public key, so s_indcpa_dec can multiply
       by it straight after unpacking. */
    s_polyvec_tobytes(sk, &s);
    s_wipe(seeds, sizeof seeds);
    s_wipe(&s, sizeof s);
    s_wipe(&e, sizeof e);
}

static void s_indcpa_enc(uint8_t ct[RYX_KYBER512_CIPHERTEXTBYTES], const uint8_t m[KY_SYM],
                         const uint8_t pk[KY_INDCPA_PK], const uint8_t coins[KY_SYM])
{
    /* Everything here is determined by m, pk and coins. Decapsulation depends on that: it runs
       this function again and expects the same ciphertext byte for byte. */
    ky_polyvec at[KY_K], t, r, e1, u;
    ky_poly e2, v, k;
    s_polyvec_frombytes(&t, pk);
    s_gen_matrix(at, pk + KY_POLYVECBYTES, 1);
    s_poly_frommsg(&k, m);
    uint8_t nonce = 0;
    for (unsigned i = 0; i < KY_K; i++)
        s_poly_noise(&r.v[i], coins, nonce++, KY_ETA1);
    for (unsigned i = 0; i < KY_K; i++)
        s_poly_noise(&e1.v[i], coins, nonce++, KY_ETA2);
    s_poly_noise(&e2, coins, nonce, KY_ETA2);
    for (unsigned i = 0; i < KY_K; i++)
        s_ntt(&r.v[i]);
    /* u = A^T r + e1. The inverse transform's factor 2^16 cancels the 2^-16 of the multiplication,
       so e1 can be added in plain form. */
    for (unsigned i = 0; i < KY_K; i++) {
        s_polyvec_basemul_acc(&u.v[i], &at[i], &r);
        s_invntt_tomont(&u.v[i]);
        s_poly_add(&u.v[i], &e1.v[i]);
    }
    /* v = t * r + e2 + k, where k carries the message. The sum stays below q + 2 + 1665 in
       magnitude, so no reduction is needed before compression. */
    s_polyvec_basemul_acc(&v, &t, &r);
    s_invntt_tomont(&v);
    s_poly_add(&v, &e2);
    s_poly_add(&v, &k);
    s_polyvec_compress(ct, &u);
    s_poly_compress(ct + KY_K * KY_POLYCOMP_U, &v);
    s_wipe(&r, sizeof r);
    s_wipe(&e1, sizeof e1);
    s_wipe(&e2, sizeof e2);
    s_wipe(&k, sizeof k);
    s_wipe(&v, sizeof v);
    s_wipe(&u, sizeof u);
}

static void s_indcpa_dec(uint8_t m[KY_SYM], const uint8_t ct[RYX_KYBER512_CIPHERTEXTBYTES],
                         const uint8_t sk[KY_INDCPA_SK])
{
    ky_polyvec u, s;
    ky_poly v, w;
    s_polyvec_decompress(&u, ct);
    s_poly_decompress(&v, ct + KY_K * KY_POLYCOMP_U);
    s_polyvec_frombytes(&s, sk);
    for (unsigned i = 0; i < KY_K; i++)
        s_ntt(&u.v[i]);
    /* v - s * u cancels the large shared term and leaves the encoded message plus small noise,
       which s_poly_tomsg rounds away. */
    s_polyvec_basemul_acc(&w, &s, &u);
    s_invntt_tomont(&w);
    for (unsigned i = 0; i < KY_N; i++)
        w.c[i] = (int16_t)(v.c[i] - w.c[i]);
    s_poly_tomsg(m, &w);
    s_wipe(&s, sizeof s);
    s_wipe(&w, sizeof w);
}

int ryx_kyber512_keypair(uint8_t pk[RYX_KYBER512_PUBLICKEYBYTES], uint8_t sk[RYX_KYBER512_SECRETKEYBYTES])
{
    uint8_t d[KY_SYM];
    if (!pk || !sk)
        return -1;
    if (randombytes(d, sizeof d) != 0)
        goto fail;
    s_indcpa_keypair(pk, sk, d);
    /* The secret key is laid out as s (768 bytes), the public key (800), its SHA3-256 hash (32)
       and the rejection secret z (32), 1632 in total. Decapsulation finds the last two by counting
       back from the end. */
    memcpy(sk + KY_INDCPA_SK, pk, KY_INDCPA_PK);
    ryx_sha3_256(sk + KY_INDCPA_SK + KY_INDCPA_PK, pk, KY_INDCPA_PK);
    if (randombytes(sk + RYX_KYBER512_SECRETKEYBYTES - KY_SYM, KY_SYM) != 0)
        goto fail;
    s_wipe(d, sizeof d);
    return 0;
fail:
    s_wipe(d, sizeof d);
    s_wipe(sk, RYX_KYBER512_SECRETKEYBYTES);
    memset(pk, 0, RYX_KYBER512_PUBLICKEYBYTES);
    return -1;
}

int ryx_kyber512_enc(uint8_t ct[RYX_KYBER512_CIPHERTEXTBYTES], uint8_t ss[RYX_KYBER512_SSBYTES],
                     const uint8_t pk[RYX_KYBER512_PUBLICKEYBYTES])
{
    uint8_t buf[2 * KY_SYM], kr[2 * KY_SYM];
    if (!ct || !ss || !pk)
        return -1;
    if (randombytes(buf, KY_SYM) != 0) {
        s_wipe(buf, sizeof buf);
        s_wipe(ss, RYX_KYBER512_SSBYTES);
        return -1;
    }
    /* m = H(random): the raw output of the system's generator never enters the scheme. */
    ryx_sha3_256(buf, buf, KY_SYM);
    /* Hashing the public key in with m ties both the shared secret and the encryption coins to
       this recipient. */
    ryx_sha3_256(buf + KY_SYM, pk, RYX_KYBER512_PUBLICKEYBYTES);
    ryx_sha3_512(kr, buf, sizeof buf);
    s_indcpa_enc(ct, buf, pk, kr + KY_SYM);
    /* The first half of kr is the pre-key. The second half held the coins, no longer needed once
       the ciphertext exists, and is reused for the ciphertext's hash. */
    ryx_sha3_256(kr + KY_SYM, ct, RYX_KYBER512_CIPHERTEXTBYTES);
    ryx_shake256(ss, RYX_KYBER512_SSBYTES, kr, sizeof kr);
    s_wipe(buf, sizeof buf);
    s_wipe(kr, sizeof kr);
    return 0;
}

int ryx_kyber512_dec(uint8_t ss[RYX_KYBER512_SSBYTES], const uint8_t ct[RYX_KYBER512_CIPHERTEXTBYTES],
                     const uint8_t sk[RYX_KYBER512_SECRETKEYBYTES])
{
    uint8_t buf[2 * KY_SYM], kr[2 * KY_SYM], cmp[RYX_KYBER512_CIPHERTEXTBYTES];
    const uint8_t *pk = sk + KY_INDCPA_SK;
    const uint8_t *z = sk + RYX_KYBER512_SECRETKEYBYTES - KY_SYM;
    if (!ss || !ct || !sk)
        return -1;
    s_indcpa_dec(buf, ct, sk);
    /* The stored hash of the public key stands in for hashing it again; it must match what the
       sender computed or the coins will differ. */
    memcpy(buf + KY_SYM, sk + RYX_KYBER512_SECRETKEYBYTES - 2 * KY_SYM, KY_SYM);
    ryx_sha3_512(kr, buf, sizeof buf);
    s_indcpa_enc(cmp, buf, pk, kr + KY_SYM);
    /* Re-encryption check and implicit rejection without a branch on the result. */
    uint8_t diff = 0;
    /* Differences are gathered over the full length with no early exit, so the running time does
       not tell where the first mismatch is. */
    for (unsigned i = 0; i < RYX_KYBER512_CIPHERTEXTBYTES; i++)
        diff |= (uint8_t)(ct[i] ^ cmp[i]);
    /* Negating a nonzero diff as 32 bits sets the top bit: 5 becomes 0xFFFFFFFB and yields 1,
       while 0 yields 0. */
    uint8_t fail = (uint8_t)(-(uint32_t)diff >> 31); /* 1 when they differ */
    uint8_t mask = (uint8_t)-fail;
    /* With the mask at 0xFF, kr ^ (kr ^ z) leaves z in place of the pre-key; with 0 the pre-key
       stays. Both cases do the same work. */
    for (unsigned i = 0; i < KY_SYM; i++)
        kr[i] = (uint8_t)(kr[i] ^ (mask & (kr[i] ^ z[i])));
    ryx_sha3_256(kr + KY_SYM, ct, RYX_KYBER512_CIPHERTEXTBYTES);
    ryx_shake256(ss, RYX_KYBER512_SSBYTES, kr, sizeof kr);
    s_wipe(buf, sizeof buf);
    s_wipe(kr, sizeof kr);
    s_wipe(cmp, sizeof cmp);
    return 0;
}
