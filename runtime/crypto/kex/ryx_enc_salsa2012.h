/* SALSA2012 key type (id 6): Salsa20/12 session cipher. `private_key` is the 32-byte key,
 * derived as SHA3-256(kex || seed); every message is an 8-byte random nonce followed by
 * the keystream (that nonce, block counter from 0) XOR the plaintext. Log tag
 * "ryx_enc_salsa2012". */
#pragma once

#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_SALSA2012_KEY_SIZE 32u
#define RYX_SALSA2012_NONCE_SIZE 8u

void ryx_enc_salsa2012_key_new(ryx_enc_key_t *key);
int ryx_enc_salsa2012_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                   size_t seed_size, size_t key_size);
void ryx_enc_salsa2012_key_delete(ryx_enc_key_t *key);

size_t ryx_enc_salsa2012_calc_encode_size(size_t size);
size_t ryx_enc_salsa2012_calc_decode_size(size_t size);

size_t ryx_enc_salsa2012_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t in_size, void *out,
                                      size_t out_max);
size_t ryx_enc_salsa2012_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t in_size, void *out,
                                      size_t out_max);
size_t ryx_enc_salsa2012_encrypt(ryx_enc_key_t *key, const void *in, size_t in_size, void **out);
size_t ryx_enc_salsa2012_decrypt(ryx_enc_key_t *key, const void *in, size_t in_size, void **out);

#ifdef __cplusplus
}
#endif
