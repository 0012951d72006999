/* PICNIC key type (id 18): flat Picnic key records (104 and 68 bytes) and the parameter
 * set in the inheritor word. A replaced or deleted private record is wiped before it is
 * freed. */
#pragma once

#include "ryx_enc_key.h"
#include "ryx_picnic.h"

#ifdef __cplusplus
extern "C" {
#endif

void ryx_enc_sig_picnic_key_new(ryx_enc_key_t *key);
int ryx_enc_sig_picnic_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                        size_t seed_size, size_t key_size);
void ryx_enc_sig_picnic_key_delete(ryx_enc_key_t *key);
/* Key update hook: validates a present pair and copies the parameter set into the inheritor. */
int ryx_enc_sig_picnic_update(ryx_enc_key_t *key);
int ryx_enc_sig_picnic_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                size_t signature_size);
/* The signature is the start of the caller's buffer of deser_sig_size bytes (what get_sign
 * fills and the signature container carries); its own length is stored nowhere, so the
 * bytes after a whole signature are not examined: a buffer differing only there verifies
 * too. picnic_verify, given a signature's own length, refuses any extra byte. */
int ryx_enc_sig_picnic_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size);
uint64_t ryx_enc_sig_picnic_deser_sig_size(const ryx_enc_key_t *key);

#ifdef __cplusplus
}
#endif
