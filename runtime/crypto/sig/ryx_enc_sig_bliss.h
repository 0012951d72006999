/* SIG_BLISS key type (id 19): BLISS-B keys of kind 4 (BLISS-B-IV). */
#pragma once

#include "ryx_bliss.h"
#include "ryx_enc_key.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kind used by key generation: always 4; the setter changes nothing and returns it. */
uint32_t ryx_enc_sig_bliss_set_type(uint32_t kind);

/* The names follow the ryx_enc_sig_<p>_ pattern that RYX_ENC_SIG_ROW_NAMED_SLOTS pastes together,
   so renaming one breaks a row built with bliss as p. */
void ryx_enc_sig_bliss_key_new(ryx_enc_key_t *key);
int ryx_enc_sig_bliss_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                       size_t seed_size, size_t key_size);
void ryx_enc_sig_bliss_key_delete(ryx_enc_key_t *key);
int ryx_enc_sig_bliss_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                               size_t signature_size);
int ryx_enc_sig_bliss_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                  size_t signature_size);
/* No size is passed for public_out, so the caller must know beforehand what the output needs. */
int ryx_enc_sig_bliss_key_pub_output(ryx_enc_key_t *key, void *public_out);

/* In the writers size is an output; in the readers below it is the length of the blob handed in. */
uint8_t *ryx_enc_sig_bliss_write_signature(const void *signature, size_t *size);
uint8_t *ryx_enc_sig_bliss_write_private_key(const void *private_key, size_t *size);
uint8_t *ryx_enc_sig_bliss_write_public_key(const void *public_key, size_t *size);
/* The result type is void *, so the caller must cast it to the record that matches the reader it
   called. */
void *ryx_enc_sig_bliss_read_signature(const uint8_t *blob, size_t size);
void *ryx_enc_sig_bliss_read_private_key(const uint8_t *blob, size_t size);
void *ryx_enc_sig_bliss_read_public_key(const uint8_t *blob, size_t size);
uint64_t ryx_enc_sig_bliss_ser_private_key_size(const void *private_key);
uint64_t ryx_enc_sig_bliss_ser_public_key_size(const void *public_key);

#ifdef __cplusplus
}
#endif
