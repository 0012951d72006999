/* SIG_DILITHIUM key type (id 21): Dilithium keys of the kind set at generation. */
#pragma once

#include "ryx_dilithium.h"
#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide kind (initially 2); key generation sets 1 first. Returns the kind stored. */
uint32_t ryx_enc_sig_dilithium_set_type(uint32_t kind);
/* Gives the process-wide setting, not the kind of a particular key; that is stored in the key's
   own record. */
uint32_t ryx_enc_sig_dilithium_get_type(void);

void ryx_enc_sig_dilithium_key_new(ryx_enc_key_t *key);
/* kex, kex_size and key_size are ignored; they are there to fit the registry's slot. */
int ryx_enc_sig_dilithium_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                           size_t seed_size, size_t key_size);
void ryx_enc_sig_dilithium_key_delete(ryx_enc_key_t *key);
int ryx_enc_sig_dilithium_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size);
int ryx_enc_sig_dilithium_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                      size_t signature_size);

/* The caller owns the returned blob. For a NULL key, the two key writers return NULL and set *size
   to 0. */
uint8_t *ryx_enc_sig_dilithium_write_signature(const void *signature, size_t *size);
uint8_t *ryx_enc_sig_dilithium_write_private_key(const void *private_key, size_t *size);
uint8_t *ryx_enc_sig_dilithium_write_public_key(const void *public_key, size_t *size);
/* This reader and the public key reader also accept the older layout with a 32-bit total; the
   private key reader does not. */
void *ryx_enc_sig_dilithium_read_signature(const uint8_t *blob, size_t size);
/* The readers return NULL on any mismatch and copy what they keep, so the blob remains the
   caller's. */
void *ryx_enc_sig_dilithium_read_private_key(const uint8_t *blob, size_t size);
void *ryx_enc_sig_dilithium_read_public_key(const uint8_t *blob, size_t size);
uint64_t ryx_enc_sig_dilithium_ser_private_key_size(const void *private_key);
uint64_t ryx_enc_sig_dilithium_ser_public_key_size(const void *public_key);

#ifdef __cplusplus
}
#endif
