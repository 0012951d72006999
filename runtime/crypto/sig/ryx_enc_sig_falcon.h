/* Falcon key type (SIG_FALCON, id 24): key generation, signing and verification with the
 * records below, and their blobs (little-endian, packed):
 *   private / public key: u64 total, u32 degree, u32 kind, u32 type, key bytes (total = bytes + 20)
 *   signature:            u64 total, u32 degree, u32 kind, u32 type, u64 length, bytes (length + 28)
 * Degree is log2 of n (9 or 10); kind 1 compressed, 2 padded, 3 constant-time signatures;
 * type 0 dynamic, 1 tree (both signed by the same signer). Log tag "ryx_enc_sig_falcon". */
#pragma once

#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct falcon_private_key {
    uint32_t kind;
    uint32_t degree;
    uint32_t type;
    uint8_t *data;
} falcon_private_key_t;

typedef struct falcon_public_key {
    uint32_t kind;
    uint32_t degree;
    uint32_t type;
    uint8_t *data;
} falcon_public_key_t;

typedef struct falcon_signature {
    uint32_t kind;
    uint32_t degree;
    uint32_t type;
    uint64_t sig_len;
    uint8_t *sig_data;
} falcon_signature_t;

/* Process-wide values key generation uses (9, 1, 0 at start); each returns what it stored. */
uint32_t ryx_enc_sig_falcon_set_degree(uint32_t degree);
uint32_t ryx_enc_sig_falcon_set_kind(uint32_t kind);
uint32_t ryx_enc_sig_falcon_set_type(uint32_t type);

void ryx_enc_sig_falcon_key_new(ryx_enc_key_t *key);
int ryx_enc_sig_falcon_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                        size_t seed_size, size_t key_size);
/* 0, -10 wrong signature record size, -11 no Falcon private key, or the signer's error. */
int ryx_enc_sig_falcon_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                size_t signature_size);
/* 0 valid; -11 no Falcon public key; -1 record of another size, degree, kind or type; else
 * the verifier's code. */
int ryx_enc_sig_falcon_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size);

uint8_t *ryx_enc_sig_falcon_write_signature(const void *signature, size_t *size);
uint8_t *ryx_enc_sig_falcon_write_private_key(const void *private_key, size_t *size);
uint8_t *ryx_enc_sig_falcon_write_public_key(const void *public_key, size_t *size);
void *ryx_enc_sig_falcon_read_signature(const uint8_t *blob, size_t size);
void *ryx_enc_sig_falcon_read_private_key(const uint8_t *blob, size_t size);
void *ryx_enc_sig_falcon_read_public_key(const uint8_t *blob, size_t size);

void ryx_enc_sig_falcon_key_delete(ryx_enc_key_t *key);
void falcon_private_key_delete(void *private_key);
void falcon_public_key_delete(void *public_key);
void falcon_private_and_public_keys_delete(falcon_private_key_t *private_key, falcon_public_key_t *public_key);
void falcon_signature_delete(void *signature);

#ifdef __cplusplus
}
#endif
