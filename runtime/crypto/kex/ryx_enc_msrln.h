/* MSRLN key type (id 11): the ring-LWE exchange. The initiator's key holds its secret in a
 * 7296-byte buffer as `private_key` (private_key_size 7296, so a serialised or duplicated key
 * keeps all of it) and the 1824-byte message as `public_key`; the responder answers with
 * 2048 bytes. After either side's final step `private_key` is the 32-byte shared secret.
 * Log tag "ryx_enc_msrln". */
#pragma once

#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

void ryx_enc_msrln_key_new(ryx_enc_key_t *key);
/* Generation arguments are ignored. */
int ryx_enc_msrln_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                               size_t seed_size, size_t key_size);
/* The message must be exactly 1824 bytes. */
size_t ryx_enc_msrln_gen_bob_shared_key(ryx_enc_key_t *key, const void *message, size_t size, void **reply);
/* private_key must be the key's own 7296-byte secret buffer; the reply at least 2048 bytes. */
size_t ryx_enc_msrln_gen_alice_shared_key(ryx_enc_key_t *key, const void *private_key, size_t size,
                                          const uint8_t *reply);
void ryx_enc_msrln_key_delete(ryx_enc_key_t *key);
/* Placeholders: no work; the last two answer 0. */
void ryx_enc_msrln_key_new_from_data_public(ryx_enc_key_t *key, const void *data, size_t size);
size_t ryx_enc_msrln_key_public_base64(ryx_enc_key_t *key, char *out);
size_t ryx_enc_msrln_key_public_raw(ryx_enc_key_t *key, void *out);

#ifdef __cplusplus
}
#endif
