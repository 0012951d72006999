/* PICNIC key type: keys generated from a seed (set = first seed byte mod 6 + 1) or at
 * random (set 1), signatures written into the caller's buffer. */
#include "sig/ryx_enc_sig_picnic.h"

#include "ryx_common.h"

#include <cstdlib>
#include <cstring>

// Fits Picnic into the generic key through its callback slots, with the inheritor word as the
// state shared between them. The word starts at zero in key_new, and generation or the update hook
// copies the parameter set from a key record into it. Signing, verifying and the signature size
// query then read the set from that word. Signing and verifying also demand that it equal the set
// in the record they use, so a key loaded from elsewhere has to pass through the update hook
// first.
#define LOG_TAG "ryx_enc_picnic_sig"

namespace {

// The size must match exactly before the cast, so a record of another length yields null instead
// of being read past its end.
picnic_private_key_t *s_priv(ryx_enc_key_t *key)
{
    return key->private_key && key->private_key_size == sizeof(picnic_private_key_t)
               ? static_cast<picnic_private_key_t *>(key->private_key)
               : nullptr;
}

picnic_public_key_t *s_pub(ryx_enc_key_t *key)
{
    return key->public_key && key->public_key_size == sizeof(picnic_public_key_t)
               ? static_cast<picnic_public_key_t *>(key->public_key)
               : nullptr;
}

/* The parameter set held in the inheritor word, or 0 when it is missing or out of range. */
uint32_t s_inheritor_set(const ryx_enc_key_t *key)
{
    if (!key || !key->inheritor || key->inheritor_size != sizeof(uint32_t))
        return 0;
    uint32_t set;
    memcpy(&set, key->inheritor, sizeof set);
    return set >= Picnic_L1_FS && set <= Picnic_L5_UR ? set : 0;
}

} // namespace

extern "C" {

void ryx_enc_key_row_picnic(ryx_enc_key_callbacks *row)
{
    row->get_sign = ryx_enc_sig_picnic_get_sign;
    row->verify_sign = ryx_enc_sig_picnic_verify_sign;
    row->deser_sig_size = ryx_enc_sig_picnic_deser_sig_size;
    row->key_new = ryx_enc_sig_picnic_key_new;
    row->key_new_generate = ryx_enc_sig_picnic_key_new_generate;
    row->key_delete = ryx_enc_sig_picnic_key_delete;
    row->key_update = ryx_enc_sig_picnic_update;
    /* The records are stored as they are; their sizes are checked before every use. */
    row->blob = {0, 0, sizeof(uint32_t), 0, 0};
}

// Nothing is returned, so a failed allocation shows up as a log line and a zero inheritor_size,
// which s_inheritor_set later reads as no set.
void ryx_enc_sig_picnic_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_PICNIC;
    key->inheritor = calloc(1, sizeof(uint32_t));
    key->inheritor_size = key->inheritor ? sizeof(uint32_t) : 0;
    if (!key->inheritor)
        ryx_log_alloc_error();
    key->get_sign = ryx_enc_sig_picnic_get_sign;
    key->verify_sign = ryx_enc_sig_picnic_verify_sign;
    key->encrypt = nullptr;
    key->decrypt = nullptr;
    key->encrypt_fast = nullptr;
    key->decrypt_fast = nullptr;
    key->gen_alice_shared_key = nullptr;
    key->gen_bob_shared_key = nullptr;
    key->private_key = nullptr;
    key->public_key = nullptr;
    key->private_key_size = 0;
    key->public_key_size = 0;
}

int ryx_enc_sig_picnic_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *seed, size_t seed_size,
                                        size_t)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    const bool seeded = seed && seed_size;
    // A first seed byte of 200 gives 200 % 6 + 1 = 3, and the result stays within 1 to 6. The byte
    // is not used up: the whole seed still goes to picnic_keys_gen.
    const picnic_params_t set =
        seeded ? (picnic_params_t)(*static_cast<const uint8_t *>(seed) % 6 + 1) : Picnic_L1_FS;
    // The old pair is released before the new one exists, so a call that fails further on does not
    // bring it back.
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    free(key->public_key);
    key->private_key = calloc(1, sizeof(picnic_private_key_t));
    key->public_key = calloc(1, sizeof(picnic_public_key_t));
    // Each size follows its own pointer, so if one allocation fails the other record still has the
    // right size for key_delete.
    key->private_key_size = key->private_key ? sizeof(picnic_private_key_t) : 0;
    key->public_key_size = key->public_key ? sizeof(picnic_public_key_t) : 0;
    if (!key->private_key || !key->public_key) {
        ryx_log_alloc_error();
        return -1;
    }
    auto *priv = static_cast<picnic_private_key_t *>(key->private_key);
    auto *pub = static_cast<picnic_public_key_t *>(key->public_key);
    if (picnic_keys_gen(priv, pub, set, seeded ? seed : nullptr, seeded ? seed_size : 0) != 0)
        return -1;
    int rc = picnic_validate_keypair(priv, pub);
    if (rc != 0)
        return rc;
    // The set is published after the pair has validated; on an earlier return the word keeps its
    // previous value.
    if (key->inheritor && key->inheritor_size == sizeof(uint32_t))
        memcpy(key->inheritor, &priv->params, sizeof(uint32_t));
    return 0;
}

// A private record needs a matching public one, while a public record alone is accepted without
// validation. With no records at all the call succeeds and leaves the inheritor as it was.
int ryx_enc_sig_picnic_update(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    picnic_private_key_t *priv = s_priv(key);
    picnic_public_key_t *pub = s_pub(key);
    // Tests the raw pointer and not priv, so a private record of the wrong size is an error and
    // does not pass for a public-only key.
    if (key->private_key) {
        if (!priv || !pub)
            return -1;
        int rc = picnic_validate_keypair(priv, pub);
        if (rc != 0)
            return rc;
    }
    if (key->inheritor && key->inheritor_size == sizeof(uint32_t)) {
        if (priv)
            memcpy(key->inheritor, &priv->params, sizeof(uint32_t));
        else if (pub)
            memcpy(key->inheritor, &pub->params, sizeof(uint32_t));
    }
    return 0;
}

// The inheritor is released too. Generation does not allocate it again, so key_new has to run
// before the key can sign or verify once more.
void ryx_enc_sig_picnic_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    free(key->public_key);
    free(key->inheritor);
    key->private_key = key->public_key = key->inheritor = nullptr;
    key->private_key_size = key->public_key_size = key->inheritor_size = 0;
}

// Needs the inheritor word but no key record; 0 means that no valid set is known.
uint64_t ryx_enc_sig_picnic_deser_sig_size(const ryx_enc_key_t *key)
{
    const uint32_t set = s_inheritor_set(key);
    return set ? picnic_signature_size((picnic_params_t)set) : 0;
}

int ryx_enc_sig_picnic_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                size_t signature_size)
{
    const uint32_t set = s_inheritor_set(key);
    picnic_private_key_t *priv = key ? s_priv(key) : nullptr;
    if (!set || !priv || priv->params != set || !signature) {
        ryx_log_sanity_error();
        return -1;
    }
    paramset_t ps;
    // Just the return code matters here: a set the library does not accept ends the call before
    // signing, with the library's own code.
    int rc = get_param_set((picnic_params_t)priv->params, &ps);
    if (rc != 0) {
        ryx_log_sanity_error();
        return rc;
    }
    // Goes in as the buffer's capacity and is overwritten with the signature's length, which is
    // not passed back to the caller.
    size_t len = signature_size;
    return picnic_sign(priv, static_cast<const uint8_t *>(msg), msg_size, static_cast<uint8_t *>(signature), &len) == 0
               ? 0
               : -1;
}

int ryx_enc_sig_picnic_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size)
{
    // A null key gives set 0 here, so the combined test below refuses it without touching its
    // fields.
    const uint32_t set = s_inheritor_set(key);
    picnic_public_key_t *pub = key ? s_pub(key) : nullptr;
    if (!set || !pub || pub->params != set || !signature) {
        ryx_log_sanity_error();
        return -1;
    }
    return picnic_verify_in_buffer(pub, static_cast<const uint8_t *>(msg), msg_size,
                                   static_cast<const uint8_t *>(signature), signature_size) == 0
               ? 0
               : -1;
}

} // extern "C"
