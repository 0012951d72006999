/* Start and stop of the cryptography framework, its "crypto"/"debug_more" flag, and
 * encryption or decryption of a buffer with any symmetric key, raw or as Base64 text
 * (standard or URL-safe alphabet, padded).
 *
 * Log tag "ryx_enc". */
#pragma once

#include "ryx_base64.h"
#include "ryx_enc_key.h"

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seeds rand(), starts the key registry and the certificate manager (loading the
 * certificate folders of "resources"/"ca_folders"), runs the CRC-64 self-test, reads the
 * flag and sets the signature default hash type to SHA3-256: 0. */
int ryx_enc_init(void);
/* Deletes every certificate of the table and forgets the folders. */
void ryx_enc_deinit(void);
bool ryx_enc_debug_more(void);

/* Output size of ryx_enc_code for `size` input bytes; 0 when it cannot be expressed. */
size_t ryx_enc_code_out_size(ryx_enc_key_t *key, size_t size, ryx_enc_data_type type);
/* Capacity ryx_enc_decode needs for `size` input bytes or characters. */
size_t ryx_enc_decode_out_size(ryx_enc_key_t *key, size_t size, ryx_enc_data_type type);

/* Bytes (raw) or characters (Base64, no terminator) written; 0 on failure. Keys of
 * signature types are refused. */
size_t ryx_enc_code(ryx_enc_key_t *key, const void *in, size_t in_size, void *out, size_t out_max,
                    ryx_enc_data_type type);
/* Plaintext bytes written; 0 on failure. */
size_t ryx_enc_decode(ryx_enc_key_t *key, const void *in, size_t in_size, void *out, size_t out_max,
                      ryx_enc_data_type type);

#ifdef __cplusplus
}
#endif
