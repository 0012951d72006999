/* Shared steps of the key-encapsulation key types (KYBER, NEWHOPE_CPA_KEM): key generation
 * into `public_key` and `inheritor`, the responder's encapsulation and the initiator's
 * decapsulation, each leaving the 32-byte shared secret in `private_key`. */
#pragma once

#include "ryx_enc_key.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ryx_enc_kem {
    const char *log_tag;
    size_t public_size, secret_size, ciphertext_size;
    int (*keypair)(uint8_t *pk, uint8_t *sk);
    int (*enc)(uint8_t *ct, uint8_t *ss, const uint8_t *pk);
    int (*dec)(uint8_t *ss, const uint8_t *ct, const uint8_t *sk);
    /* A CPA scheme's secret key must serve one decapsulation only: it is wiped and freed
     * after the initiator's step, whatever its outcome. */
    bool single_use;
} ryx_enc_kem;

#define RYX_ENC_KEM_SHARED_SIZE 32u

/* 0, or -1 (key unchanged) when memory or the random source fails. */
int ryx_enc_kem_generate(const ryx_enc_kem *kem, ryx_enc_key_t *key);
/* Reply (ciphertext) size, or 0: the public key must hold at least public_size bytes. */
size_t ryx_enc_kem_bob(const ryx_enc_kem *kem, ryx_enc_key_t *key, const void *public_key, size_t size,
                       void **reply);
/* 32, or 0: the reply must hold at least ciphertext_size bytes and the key the secret key
 * (gone after the step for a single_use scheme, so a second decapsulation fails). */
size_t ryx_enc_kem_alice(const ryx_enc_kem *kem, ryx_enc_key_t *key, size_t size, const uint8_t *reply);
/* Releases the three buffers, wiping the secret ones, and clears the sizes. */
void ryx_enc_kem_delete(ryx_enc_key_t *key);
/* key_new of a key-exchange type: the type, its two exchange steps, no cipher operations,
 * no buffers. */
void ryx_enc_kex_key_init(ryx_enc_key_t *key, ryx_enc_key_type type, ryx_enc_gen_bob_shared_key_t bob,
                          ryx_enc_gen_alice_shared_key_t alice);
/* Registry row of a key-exchange type (slots 11, 12, 24, 26, 27). */
void ryx_enc_kex_row(ryx_enc_key_callbacks *row, ryx_enc_gen_bob_shared_key_t bob, ryx_enc_gen_alice_shared_key_t alice,
                     ryx_enc_callback_key_new_t key_new, ryx_enc_callback_key_generate_t generate,
                     ryx_enc_callback_key_delete_t key_delete);
/* Replaces the key's private key by `secret` (32 bytes, owned from now on). */
void ryx_enc_kex_set_shared(ryx_enc_key_t *key, uint8_t *secret);

#ifdef __cplusplus
}
#endif
