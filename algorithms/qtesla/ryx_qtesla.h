/* qTESLA signatures (round-1 sets qTESLA-I, III-size, III-speed, p-I, p-III) with the
 * parameter set ("kind", 0 to 4) chosen per key at run time. Signatures are detached. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tesla_param_record {
    uint32_t kind;
    uint32_t PARAM_N;
    uint32_t PARAM_N_LOG;
    float PARAM_SIGMA;
    float PARAM_Xi;
    uint32_t PARAM_Q;
    uint32_t PARAM_Q_LOG;
    uint32_t PARAM_QINV;
    uint32_t PARAM_BARR_MULT;
    uint32_t PARAM_BARR_DIV;
    uint32_t PARAM_B;
    uint32_t PARAM_B_BITS;
    uint32_t PARAM_K;
    float PARAM_SIGMA_E;
    uint32_t PARAM_W; /* h */
    uint32_t PARAM_D;
    uint32_t PARAM_GEN_A;
    uint32_t PARAM_KEYGEN_BOUND_E;
    uint32_t PARAM_REJECTION;
    uint32_t PARAM_KEYGEN_BOUND_S;
    uint32_t PARAM_U;
    uint32_t PARAM_R2_INVN;
    uint32_t CRYPTO_SIGNATUREBYTES;
    uint32_t CRYPTO_SECRETKEYBYTES;
    uint32_t CRYPTO_PUBLICKEYBYTES;
} tesla_param_record;

typedef struct tesla_private_key {
    uint32_t kind;
    uint8_t *data;
} tesla_private_key_t;

typedef struct tesla_public_key {
    uint32_t kind;
    uint8_t *data;
} tesla_public_key_t;

typedef struct tesla_signature {
    uint32_t kind;
    uint8_t *sig_data;
    uint64_t sig_len;
} tesla_signature_t;

#define TESLA_KIND_COUNT 5u

/* Zeroes the record, then 1 with the table row for kinds 0 to 4; 0 otherwise. */
int tesla_params_init(tesla_param_record *params, uint32_t kind);

/* 0, or -1 for an unknown kind, a failed allocation or a failed random device. The root
 * randomness is SHA3-256 of seed when seed and seed_size are non-zero, else randombytes; from
 * the same root the keys are the published round-1 generator's. */
int tesla_crypto_sign_keypair(tesla_public_key_t *public_key, tesla_private_key_t *private_key,
                              uint32_t kind, const void *seed, uint64_t seed_size);

/* 0; 1 for an unknown kind; -1 when memory or the random device fails. */
int tesla_crypto_sign(tesla_signature_t *sig, const uint8_t *m, uint64_t mlen,
                      const tesla_private_key_t *private_key);

/* 0 valid; -1 unknown kind or too short; -2 z out of bound; -3 hash mismatch. */
int tesla_crypto_sign_open(const tesla_signature_t *sig, const uint8_t *m, uint64_t mlen,
                           const tesla_public_key_t *public_key);

void tesla_private_key_delete(tesla_private_key_t *private_key);
void tesla_public_key_delete(tesla_public_key_t *public_key);
void tesla_private_and_public_keys_delete(tesla_private_key_t *private_key, tesla_public_key_t *public_key);
void tesla_signature_delete(tesla_signature_t *sig);

#ifdef __cplusplus
}
#endif
