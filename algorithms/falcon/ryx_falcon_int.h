/* Shared pieces of the Falcon code: arithmetic modulo q, encodings, hashing to a point. */
#pragma once

#include "ryx_falcon.h"

#include <stdbool.h>

#define FALCON_Q 12289u
#define FALCON_MAXN 1024

/* Negacyclic NTT modulo q in place (coefficients in 0..q-1); the inverse includes 1/n. */
void ryx_falcon_ntt(uint16_t *a, unsigned logn);
void ryx_falcon_intt(uint16_t *a, unsigned logn);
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
