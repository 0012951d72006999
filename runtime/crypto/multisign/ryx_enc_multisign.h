/* Chained multi-signature: key type MULTI_CHAINED (100) bundles member signing keys; its
 * signature is a chain where member order[0] signs a digest of the message and of the
 * signature's layout and each further step signs SHA3-256 of the previous step's blob.
 *
 * Serialised signature (packed, little-endian): u64 total T, u64 key-hash bytes H, u64
 * signature bytes S, u32 type 0x0F00, u8 key count, u8 step count c, c order bytes, c
 * 14-byte step headers (signature container header), H key hashes, S step blobs.
 * T = 30 + 15c + H + S.
 *
 * Key buffers: u64 total then the members' serialised private (public) keys back to back.
 * A verifying key's public buffer must be covered exactly by the steps' key fields, in
 * step order, so a signature by fewer members than the key has never verifies.
 *
 * Log tag "ryx_enc_multi_sign". */
#pragma once

#include "ryx_enc_key.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_MULTI_SIGN_HEADER_SIZE 30u
#define RYX_MULTI_SIGN_KEY_HASH_SIZE 32u

typedef struct ryx_multi_sign_params {
    uint32_t type;
    uint8_t key_count;
    uint8_t sign_count;
    uint8_t *sign_order;
    ryx_enc_key_t **keys;
} ryx_multi_sign_params_t;

typedef struct ryx_multi_sign {
    uint32_t type;
    uint8_t key_count;
    uint8_t sign_count;
    uint8_t *sign_order;
    uint8_t *meta;       /* sign_count x 14 bytes */
    uint8_t *key_hashes; /* key_count x 32 bytes */
    uint64_t signatures_size;
    uint8_t *signatures;
} ryx_multi_sign_t;

/* Takes ownership of the keys (not of the array). order may be NULL (identity). */
ryx_multi_sign_params_t *ryx_multi_sign_params_make(uint32_t type, ryx_enc_key_t **keys, uint8_t key_count,
                                                    const int *order, uint8_t sign_count);
void ryx_multi_sign_params_delete(ryx_multi_sign_params_t *params);

/* New MULTI_CHAINED key owning the given keys (the array stays the caller's). */
ryx_enc_key_t *ryx_enc_merge_keys_to_multisign_key(ryx_enc_key_t **keys, size_t count);

void ryx_enc_sig_multisign_key_new(ryx_enc_key_t *key);
/* kex: `kex_size` 32-bit member key types. */
int ryx_enc_sig_multisign_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                           size_t seed_size, size_t key_size);
int ryx_enc_sig_multisign_forming_keys(ryx_enc_key_t *key, ryx_multi_sign_params_t *params);
void ryx_enc_sig_multisign_key_delete(ryx_enc_key_t *key);

int ryx_enc_sig_multisign_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size);
int ryx_enc_sig_multisign_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                      size_t signature_size);
int ryx_multi_sign_hash_data(const ryx_multi_sign_t *sign, const void *data, size_t size, uint8_t out[32]);

uint8_t *ryx_enc_sig_multisign_write_signature(const void *signature, size_t *size);
void *ryx_enc_sig_multisign_read_signature(const uint8_t *blob, size_t size);
void ryx_multi_sign_delete(void *signature);

#ifdef __cplusplus
}
#endif
