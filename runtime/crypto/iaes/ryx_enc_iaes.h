/* IAES key type (id 0): AES-256-CBC with its own padding, the cipher of the settings store.
 *
 * The key holds the 32-byte AES key in private_key and the 16-byte CBC initialisation
 * vector in inheritor. The vector is fixed per key and every message starts from it, so
 * equal texts give equal ciphertexts under one key: stored settings were written that way
 * and must stay readable. Ciphertext: n + 16 - n % 16 bytes; the last block holds the tail,
 * 0x10 filler bytes and a final byte 16 - n % 16 (sixteen 0x10 bytes when n % 16 is 0).
 *
 * Log tag "ryx_enc_aes". */
#pragma once

#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

void ryx_enc_aes_key_new(ryx_enc_key_t *key);
/* Key = SHAKE256(seed || kex)[0..31], vector = SHAKE128(seed)[0..15]; key_size is unused. */
int ryx_enc_aes_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                             size_t seed_size, size_t key_size);
void ryx_enc_aes_key_delete(ryx_enc_key_t *key);

/* n + 16 - n % 16; 0 when that does not fit in size_t. */
size_t ryx_enc_iaes256_calc_encode_size(size_t n);
size_t ryx_enc_iaes256_calc_decode_max_size(size_t n);

size_t ryx_enc_iaes256_cbc_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_iaes256_cbc_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
/* Allocating forms: the caller frees *out; on failure nothing is left in *out. */
size_t ryx_enc_iaes256_cbc_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_iaes256_cbc_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);

#ifdef __cplusplus
}
#endif
