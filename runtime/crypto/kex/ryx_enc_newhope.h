/* NEWHOPE_CPA_KEM key type (id 8): NewHope1024 CPA key encapsulation (the round-2 form).
 * The initiator's key holds the 1824-byte public key and, in `inheritor`, the 1792-byte
 * secret key; after either side's final step `private_key` is the 32-byte shared secret.
 * Log tag "ryx_enc_newhope_pke". */
#pragma once

#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

void ryx_enc_newhope_kem_key_new(ryx_enc_key_t *key);
/* Generation arguments are ignored. */
int ryx_enc_newhope_kem_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                         size_t seed_size, size_t key_size);
size_t ryx_enc_newhope_gen_bob_shared_key(ryx_enc_key_t *key, const void *public_key, size_t size, void **reply);
size_t ryx_enc_newhope_gen_alice_shared_key(ryx_enc_key_t *key, const void *ignored, size_t size,
                                            const uint8_t *ciphertext);
void ryx_enc_newhope_kem_key_delete(ryx_enc_key_t *key);

/* 1 when `size` bytes could be read from /dev/zero into the buffer (which zero-fills it). */
int is_writeable_memory(void *buffer, size_t size);

#ifdef __cplusplus
}
#endif
