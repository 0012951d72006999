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

/* Each cipher's slot functions, declared by the slots' function types (ryx_enc_key.h). */

/* OAES: AES-CBC in the OpenAES message container (16-byte header, 16-byte vector, blocks
 * padded with 01 02 .. k only when the length is not a multiple of 16). */
#define RYX_OAES_HEADER 16u
#define RYX_OAES_OVERHEAD 32u
ryx_enc_key_new_fn ryx_enc_oaes_key_new;
/* Takes the first key_size (16, 24 or 32) bytes of kex as the AES key. */
ryx_enc_key_generate_fn ryx_enc_oaes_key_generate;
ryx_enc_key_delete_fn ryx_enc_oaes_key_delete;
ryx_enc_calc_size_fn ryx_enc_oaes_calc_encode_size, ryx_enc_oaes_calc_decode_size;
ryx_enc_dataop_na_fn ryx_enc_oaes_encrypt_fast, ryx_enc_oaes_decrypt_fast;
ryx_enc_dataop_fn ryx_enc_oaes_encrypt, ryx_enc_oaes_decrypt;

/* Blowfish: the key holds the 4168-byte OpenSSL schedule. */
#define RYX_BF_SCHEDULE_SIZE 4168u
ryx_enc_key_new_fn ryx_enc_bf_cbc_key_new, ryx_enc_bf_ofb_key_new;
ryx_enc_key_generate_fn ryx_enc_bf_key_generate;
ryx_enc_key_delete_fn ryx_enc_bf_key_delete;
/* CBC of the framed text: text, u32 length (little-endian), c bytes 0x10, the byte c, with
 * c = (3 - n % 8) mod 8, so the framed text is whole 8-byte blocks. */
ryx_enc_calc_size_fn ryx_enc_bf_cbc_calc_encode_size, ryx_enc_bf_cbc_calc_decode_max_size;
ryx_enc_dataop_na_fn ryx_enc_bf_cbc_encrypt_fast, ryx_enc_bf_cbc_decrypt_fast;
ryx_enc_dataop_fn ryx_enc_bf_cbc_encrypt, ryx_enc_bf_cbc_decrypt;
/* Encryption frames the tail; decryption takes whole blocks. iv becomes the last block. */
void ryx_bf_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length, const void *schedule, uint8_t iv[8],
                        int encrypt);
ryx_enc_calc_size_fn ryx_enc_bf_ofb_calc_encode_size, ryx_enc_bf_ofb_calc_decode_size;
ryx_enc_dataop_na_fn ryx_enc_bf_ofb_encrypt_fast, ryx_enc_bf_ofb_decrypt_fast;
ryx_enc_dataop_fn ryx_enc_bf_ofb_encrypt, ryx_enc_bf_ofb_decrypt;

/* GOST R 34.12-2015 ciphers in OFB (register and segment one block). */
ryx_enc_key_new_fn ryx_enc_gost_ofb_key_new, ryx_enc_kuzn_ofb_key_new;
ryx_enc_key_generate_fn ryx_enc_gost_key_generate;
ryx_enc_key_delete_fn ryx_enc_gost_key_delete;
ryx_enc_calc_size_fn ryx_enc_gost_ofb_calc_encode_size, ryx_enc_gost_ofb_calc_decode_size;
ryx_enc_calc_size_fn ryx_enc_kuzn_ofb_calc_encode_size, ryx_enc_kuzn_ofb_calc_decode_size;
ryx_enc_dataop_na_fn ryx_enc_gost_ofb_encrypt_fast, ryx_enc_gost_ofb_decrypt_fast;
ryx_enc_dataop_na_fn ryx_enc_kuzn_ofb_encrypt_fast, ryx_enc_kuzn_ofb_decrypt_fast;
ryx_enc_dataop_fn ryx_enc_gost_ofb_encrypt, ryx_enc_gost_ofb_decrypt;
ryx_enc_dataop_fn ryx_enc_kuzn_ofb_encrypt, ryx_enc_kuzn_ofb_decrypt;

/* SEED in OFB-128. */
ryx_enc_key_new_fn ryx_enc_seed_ofb_key_new;
ryx_enc_key_generate_fn ryx_enc_seed_key_generate;
ryx_enc_key_delete_fn ryx_enc_seed_key_delete;
ryx_enc_calc_size_fn ryx_enc_seed_ofb_calc_encode_size, ryx_enc_seed_ofb_calc_decode_size;
ryx_enc_dataop_na_fn ryx_enc_seed_ofb_encrypt_fast, ryx_enc_seed_ofb_decrypt_fast;
ryx_enc_dataop_fn ryx_enc_seed_ofb_encrypt, ryx_enc_seed_ofb_decrypt;

#ifdef __cplusplus
}
#endif
