/* Symmetric key types besides IAES: OAES (1), BF_CBC (2), BF_OFB (3), GOST_OFB (4),
 * KUZN_OFB (5) and SEED_OFB (7).
 *
 * Keys come from the SHA3-256 sponge over kex || seed, squeezed for the key length (32 for
 * the GOST ciphers, 16 for SEED, 72 for the Blowfish key whose schedule is stored). Every
 * message but OAES starts with a fresh random initialisation vector (8 bytes for Blowfish
 * and Magma, 16 for Kuznyechik and SEED); OAES messages carry their own random vector in the
 * container's vector field. OAES keys are live contexts and are never loaded from bytes.
 *
 * Log tags "ryx_enc_oaes", "ryx_enc_blowfish", "ryx_enc_gost", "ryx_enc_seed". */
#pragma once

#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

/* OAES: AES-CBC in the OpenAES message container (16-byte header, 16-byte vector, blocks
 * padded with 01 02 .. k only when the length is not a multiple of 16). */
#define RYX_OAES_HEADER 16u
#define RYX_OAES_OVERHEAD 32u
void ryx_enc_oaes_key_new(ryx_enc_key_t *key);
/* Takes the first key_size (16, 24 or 32) bytes of kex as the AES key. */
int ryx_enc_oaes_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                              size_t seed_size, size_t key_size);
void ryx_enc_oaes_key_delete(ryx_enc_key_t *key);
size_t ryx_enc_oaes_calc_encode_size(size_t n);
size_t ryx_enc_oaes_calc_decode_size(size_t n);
size_t ryx_enc_oaes_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_oaes_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_oaes_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_oaes_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);

/* Blowfish: the key holds the 4168-byte OpenSSL schedule. */
#define RYX_BF_SCHEDULE_SIZE 4168u
void ryx_enc_bf_cbc_key_new(ryx_enc_key_t *key);
void ryx_enc_bf_ofb_key_new(ryx_enc_key_t *key);
int ryx_enc_bf_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                            size_t seed_size, size_t key_size);
void ryx_enc_bf_key_delete(ryx_enc_key_t *key);
/* CBC of the framed text: text, u32 length (little-endian), c bytes 0x10, the byte c, with
 * c = (3 - n % 8) mod 8, so the framed text is whole 8-byte blocks. */
size_t ryx_enc_bf_cbc_calc_encode_size(size_t n);
size_t ryx_enc_bf_cbc_calc_decode_max_size(size_t n);
size_t ryx_enc_bf_cbc_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_bf_cbc_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_bf_cbc_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_bf_cbc_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
/* Encryption frames the tail; decryption takes whole blocks. iv becomes the last block. */
void ryx_bf_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length, const void *schedule, uint8_t iv[8],
                        int encrypt);
size_t ryx_enc_bf_ofb_calc_encode_size(size_t n);
size_t ryx_enc_bf_ofb_calc_decode_size(size_t n);
size_t ryx_enc_bf_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_bf_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_bf_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_bf_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);

/* GOST R 34.12-2015 ciphers in OFB (register and segment one block). */
void ryx_enc_gost_ofb_key_new(ryx_enc_key_t *key);
void ryx_enc_kuzn_ofb_key_new(ryx_enc_key_t *key);
int ryx_enc_gost_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                              size_t seed_size, size_t key_size);
void ryx_enc_gost_key_delete(ryx_enc_key_t *key);
size_t ryx_enc_gost_ofb_calc_encode_size(size_t n);
size_t ryx_enc_gost_ofb_calc_decode_size(size_t n);
size_t ryx_enc_gost_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_gost_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_gost_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_gost_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_kuzn_ofb_calc_encode_size(size_t n);
size_t ryx_enc_kuzn_ofb_calc_decode_size(size_t n);
size_t ryx_enc_kuzn_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_kuzn_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_kuzn_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_kuzn_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);

/* SEED in OFB-128. */
void ryx_enc_seed_ofb_key_new(ryx_enc_key_t *key);
int ryx_enc_seed_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                              size_t seed_size, size_t key_size);
void ryx_enc_seed_key_delete(ryx_enc_key_t *key);
size_t ryx_enc_seed_ofb_calc_encode_size(size_t n);
size_t ryx_enc_seed_ofb_calc_decode_size(size_t n);
size_t ryx_enc_seed_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_seed_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t ryx_enc_seed_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t ryx_enc_seed_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out);

#ifdef __cplusplus
}
#endif
