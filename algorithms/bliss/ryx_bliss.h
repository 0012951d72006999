/* BLISS-B signatures (Ducas 2014) with the parameter sets BLISS-0 and BLISS-B-I to IV
 * chosen per key ("kind" 0 to 4). Randomness comes from a 64-byte seeded entropy state. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum bliss_kind {
    BLISS_B_0 = 0,
    BLISS_B_I = 1,
    BLISS_B_II = 2,
    BLISS_B_III = 3,
    BLISS_B_IV = 4
} bliss_kind_t;

#define BLISS_KIND_COUNT 5u
#define BLISS_SEED_BYTES 64u

typedef struct bliss_b_params {
    bliss_kind_t kind;
    uint32_t q, n, d, p, kappa, b_inf, b_l2, nz1, nz2, sigma, m, ell, k;
} bliss_b_params_t;

/* Entropy state: SHA3-512 of a 64-byte counter, in pools of bytes, u16, u64 and bits. */
typedef struct entropy {
    uint8_t seed[BLISS_SEED_BYTES];
    uint8_t bytes[640];
    uint16_t u16[320];
    uint64_t u64[80];
    uint32_t byte_pos, u16_pos, u64_pos;
    uint64_t bits;
    uint32_t bits_left;
} entropy_t;

typedef struct bliss_private_key {
    bliss_kind_t kind;
    int32_t *s1;
    int32_t *s2;
    int32_t *a; /* public key in the transform domain */
} bliss_private_key_t;

typedef struct bliss_public_key {
    bliss_kind_t kind;
    int32_t *a;
} bliss_public_key_t;

typedef struct bliss_signature {
    bliss_kind_t kind;
    int32_t *z1;
    int32_t *z2;
    uint32_t *c; /* kappa indices */
} bliss_signature_t;

/* 0 and the row for kinds 0 to 4, -1 otherwise. */
int bliss_params_init(bliss_b_params_t *params, bliss_kind_t kind);
void entropy_init(entropy_t *entropy, const uint8_t seed[BLISS_SEED_BYTES]);

/* Row i of the sampler's table for the scale k: round(2^64 * 2^(-2^i / k^2)). */
uint64_t bliss_exp_table_row(unsigned i, uint32_t k);

/* 0, or -1 for an unknown kind, -2 when memory runs out, -3 when no invertible key was drawn. */
int bliss_b_private_key_gen(bliss_private_key_t *private_key, bliss_kind_t kind, entropy_t *entropy);
/* 0, or -1 / -2. */
int bliss_b_private_key_extract(bliss_public_key_t *public_key, const bliss_private_key_t *private_key);
/* 0, or negative on error. The record's arrays are allocated here. */
int bliss_b_sign(bliss_signature_t *signature, const bliss_private_key_t *private_key, const uint8_t *msg,
                 size_t msg_len, entropy_t *entropy);
/* 0 valid, 1 not valid, negative on error. */
int bliss_b_verify(const bliss_signature_t *signature, const bliss_public_key_t *public_key, const uint8_t *msg,
                   size_t msg_len);

/* Release (and for secrets wipe) the arrays; the records themselves belong to the caller. */
void bliss_b_private_key_delete(bliss_private_key_t *private_key);
void bliss_b_public_key_delete(bliss_public_key_t *public_key);
void bliss_signature_delete(bliss_signature_t *signature);

#ifdef __cplusplus
}
#endif
