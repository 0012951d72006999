/* SIG_RINGCT20 key type (id 22): RingCT20 ring signatures through encrypt_fast (sign with
 * the ring in the key's pbk_list), decrypt_fast (verify; the key's public key must be in
 * the signature's ring) and decrypt_fast_ext (verify against a supplied ring), plus the
 * standalone byte forms of RingCT20 keys and signatures.
 *
 * WARNING: RingCT20 is carried over for format compatibility; by its design it gives no
 * security at all (see ryx_ringct20.h): anyone can forge a signature for any ring without a
 * key, recover a working private key from a public key alone, and name the signer of an
 * honest signature. Do not rely on it to authenticate or to hide a signer. The signature
 * container, the chained multi-signature and the certificates never take it (no container
 * type code names it), and its keys and signatures are never written as bytes by the key
 * container's serialisers.
 *
 * decrypt_fast_ext with a count of 0 verifies against the ring stored in the signature
 * itself: that proves only that some member of the signature's own ring signed, so the
 * caller must compare that ring with the keys it trusts.
 *
 * The key's records hold pointers, so keys of this type are never loaded from bytes by
 * the key container nor written by it (its serialisers return NULL, size 0); the
 * standalone forms below carry them:
 *   private key: u32 total (private-key bytes + 8), u32 kind, packed S
 *   public key:  u32 total (public-key bytes + 8), u32 kind, packed a
 *   signature:   u32 total (length + 16), u32 kind (the record's field), u64 length, bytes
 *
 * Log tag "ryx_enc_sig_ringct20". */
#pragma once

#include "ryx_enc_key.h"
#include "ryx_ringct20.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide kind (initially 0); key generation sets 0 first. Returns the kind stored. */
uint32_t ryx_enc_sig_ringct20_set_type(uint32_t kind);
uint32_t ryx_enc_sig_ringct20_get_type(void);

void ryx_enc_sig_ringct20_key_new(ryx_enc_key_t *key);
int ryx_enc_sig_ringct20_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                          size_t seed_size, size_t key_size);
void ryx_enc_sig_ringct20_key_delete(ryx_enc_key_t *key);
/* get_all_pbk_list: keeps a copy of `size` bytes of RINGCT20_PBK_ENTRY entries. 0 or -1. */
int ryx_enc_sig_ringct20_getallpbk(ryx_enc_key_t *key, const void *list, size_t size);

/* encrypt_fast: fills the ringct20_signature_t at `signature` (signature_size >= 16);
 * signature_size on success, 0 on failure. */
size_t ryx_enc_sig_ringct20_get_sign_with_pb_list(ryx_enc_key_t *key, const void *msg, size_t msg_size,
                                                  void *signature, size_t signature_size);
/* decrypt_fast: 0 valid, 1 not valid (or a record size below 16), (size_t)-1 malformed. */
size_t ryx_enc_sig_ringct20_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                        size_t signature_size);
/* decrypt_fast_ext: as decrypt_fast against `count` list entries (0: the stored ring). */
size_t ryx_enc_sig_ringct20_verify_sign_with_pbk_list(ryx_enc_key_t *key, const void *msg, size_t msg_size,
                                                      void *signature, size_t signature_size, const void *list,
                                                      size_t count);
/* Signs with a ring of throw-away keys around the signer: 0, or -1. */
int ryx_enc_sig_ringct20_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                  size_t signature_size);

/* Standalone byte forms: new buffers (free(); the private key's holds the secret), the
 * total in *size when given; NULL for no record, no bytes or an unknown kind. The
 * signature writer needs *size == 16 (the record size) on entry. */
uint8_t *ryx_enc_ringct20_write_private_key(const ringct20_private_key_t *private_key, size_t *size);
uint8_t *ryx_enc_ringct20_write_public_key(const ringct20_public_key_t *public_key, size_t *size);
uint8_t *ryx_enc_ringct20_write_signature(const ringct20_signature_t *signature, size_t *size);
size_t ryx_enc_ringct20_calc_signature_size(void);
/* New records, or NULL unless the stored total equals size and the kind's byte count. */
ringct20_private_key_t *ryx_enc_ringct20_read_private_key(const uint8_t *buf, size_t size);
ringct20_public_key_t *ryx_enc_ringct20_read_public_key(const uint8_t *buf, size_t size);
ringct20_signature_t *ryx_enc_ringct20_read_signature(const uint8_t *buf, size_t size);

#ifdef __cplusplus
}
#endif
