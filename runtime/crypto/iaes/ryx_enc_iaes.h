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

/* The slot functions, declared by the slots' function types (ryx_enc_key.h). */
ryx_enc_key_new_fn ryx_enc_aes_key_new;
/* Key = SHAKE256(seed || kex)[0..31], vector = SHAKE128(seed)[0..15]; key_size is unused. */
ryx_enc_key_generate_fn ryx_enc_aes_key_generate;
ryx_enc_key_delete_fn ryx_enc_aes_key_delete;

/* n + 16 - n % 16; 0 when that does not fit in size_t. */
ryx_enc_calc_size_fn ryx_enc_iaes256_calc_encode_size, ryx_enc_iaes256_calc_decode_max_size;

ryx_enc_dataop_na_fn ryx_enc_iaes256_cbc_encrypt_fast, ryx_enc_iaes256_cbc_decrypt_fast;
/* Allocating forms: the caller frees *out; on failure nothing is left in *out. */
ryx_enc_dataop_fn ryx_enc_iaes256_cbc_encrypt, ryx_enc_iaes256_cbc_decrypt;

#ifdef __cplusplus
}
#endif
