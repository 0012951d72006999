/* SPHINCS+ key type (SIG_SPHINCSPLUS, id 25), SHA2-128f-simple (configuration 7): key
 * generation, detached signatures, signed messages, and the blobs (little-endian, packed):
 *   private key: u64 total (145), 73-byte parameter record, 64 key bytes
 *   public key:  u64 total (113), parameter record, 32 key bytes
 *   signature:   u64 total (length + 89), parameter record, u64 length, signature bytes
 * Log tag "ryx_enc_sig_sphincsplus". */
#pragma once

#include "ryx_enc_key.h"
#include "ryx_sphincsplus_params.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sphincsplus_private_key {
    sphincsplus_param_record params;
    uint8_t *data; /* 64 bytes */
} sphincsplus_private_key_t;

typedef struct sphincsplus_public_key {
    sphincsplus_param_record params;
    uint8_t *data; /* 32 bytes */
} sphincsplus_public_key_t;

typedef struct sphincsplus_signature {
    sphincsplus_param_record params;
    uint64_t sig_len;
    uint8_t *sig_data; /* a signature, or a signed message made by encrypt_fast */
} sphincsplus_signature_t;

void ryx_enc_sig_sphincsplus_key_new(ryx_enc_key_t *key);
int ryx_enc_sig_sphincsplus_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                             size_t seed_size, size_t key_size);
/* 0; -1 bad arguments; -2 signature record too small; -3 bad parameters or no memory. */
int ryx_enc_sig_sphincsplus_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                     size_t signature_size);
/* 0 valid; -1 record too small; -2 parameters fail their check; -3 parameters differ from
 * the key's; otherwise the verifier's result. */
int ryx_enc_sig_sphincsplus_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                        size_t signature_size);
/* Signed message into the signature record `out` (capacity at least 17088): its length, 0 on failure. */
size_t ryx_enc_sig_sphincsplus_get_sign_msg(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *out,
                                            size_t out_max);
/* Opens the signed message of the record `in` into out (out_max bytes): the message length,
 * 0 when it does not verify (out is then left as it was) or does not fit. */
size_t ryx_enc_sig_sphincsplus_open_sign_msg(ryx_enc_key_t *key, const void *in, size_t in_size, void *out,
                                             size_t out_max);

uint8_t *ryx_enc_sig_sphincsplus_write_signature(const void *signature, size_t *size);
uint8_t *ryx_enc_sig_sphincsplus_write_private_key(const void *private_key, size_t *size);
uint8_t *ryx_enc_sig_sphincsplus_write_public_key(const void *public_key, size_t *size);
void *ryx_enc_sig_sphincsplus_read_signature(const uint8_t *blob, size_t size);
void *ryx_enc_sig_sphincsplus_read_private_key(const uint8_t *blob, size_t size);
void *ryx_enc_sig_sphincsplus_read_public_key(const uint8_t *blob, size_t size);

void ryx_enc_sig_sphincsplus_key_delete(ryx_enc_key_t *key);
void sphincsplus_private_key_delete(void *private_key);
void sphincsplus_public_key_delete(void *public_key);
void sphincsplus_private_and_public_keys_delete(sphincsplus_private_key_t *private_key,
                                                sphincsplus_public_key_t *public_key);
void sphincsplus_signature_delete(void *signature);

uint64_t ryx_enc_sig_sphincsplus_crypto_sign_secretkeybytes(void);
uint64_t ryx_enc_sig_sphincsplus_crypto_sign_publickeybytes(void);
uint64_t ryx_enc_sig_sphincsplus_crypto_sign_seedbytes(void);
uint64_t ryx_enc_sig_sphincsplus_crypto_sign_bytes(void);

#ifdef __cplusplus
}
#endif
