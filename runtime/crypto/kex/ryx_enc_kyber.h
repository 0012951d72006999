/* KYBER key type (id 23): Kyber512 key encapsulation. The initiator's key holds the 800-byte
 * public key and, in `inheritor`, the 1632-byte secret key; after either side's final step
 * `private_key` is the 32-byte shared secret. Log tag "ryx_enc_kyber". */
#pragma once

#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

void ryx_enc_kyber512_key_new(ryx_enc_key_t *key);
void ryx_enc_kyber512_key_new_from_data_public(ryx_enc_key_t *key, const void *data, size_t size);
/* Generation arguments are ignored. */
int ryx_enc_kyber512_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                  size_t seed_size, size_t key_size);
size_t ryx_enc_kyber512_gen_bob_shared_key(ryx_enc_key_t *key, const void *public_key, size_t size, void **reply);
size_t ryx_enc_kyber512_gen_alice_shared_key(ryx_enc_key_t *key, const void *ignored, size_t size,
                                             const uint8_t *ciphertext);
void ryx_enc_kyber512_key_delete(ryx_enc_key_t *key);

#ifdef __cplusplus
}
#endif
