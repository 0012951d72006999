/* Key-encapsulation steps shared by the KYBER and NEWHOPE_CPA_KEM key types. */
#include "kex/ryx_enc_kem.h"

#include "ryx_common.h"

#include <cstdlib>

// Runs a key encapsulation exchange over a table of scheme functions and sizes, keeping the
// results in the key object. The initiator generates a pair, the responder encapsulates against
// the public half and returns the ciphertext, and the initiator decapsulates it with the secret
// kept in inheritor. Both sides finish in ryx_enc_kex_set_shared, which stores the shared secret
// as private_key. New buffers are attached to the key only after the scheme function succeeds, so
// a failed step keeps the previous shared secret.
#define KEM_SANITY(kem) _log_it(__func__, __LINE__, (kem)->log_tag, RYX_LOG_WARNING, "%s", c_error_sanity_check)
#define KEM_ALLOC(kem) _log_it(__func__, __LINE__, (kem)->log_tag, RYX_LOG_CRITICAL, "%s", c_error_memory_alloc)

// Overwrites the buffer pointers without freeing them, so it suits only a key that owns no buffers
// yet. The nulls and zero sizes are what the later replace and delete steps rely on.
void ryx_enc_kex_key_init(ryx_enc_key_t *key, ryx_enc_key_type type, ryx_enc_gen_bob_shared_key_t bob,
                          ryx_enc_gen_alice_shared_key_t alice)
{
    key->type = type;
    key->encrypt = key->decrypt = nullptr;
    key->encrypt_fast = key->decrypt_fast = nullptr;
    key->gen_bob_shared_key = bob;
    key->gen_alice_shared_key = alice;
    key->private_key = key->public_key = key->inheritor = nullptr;
    key->private_key_size = key->public_key_size = key->inheritor_size = 0;
}

// Sets these five slots and leaves the rest of the row as the caller prepared it.
void ryx_enc_kex_row(ryx_enc_key_callbacks *row, ryx_enc_gen_bob_shared_key_t bob, ryx_enc_gen_alice_shared_key_t alice,
                     ryx_enc_callback_key_new_t key_new, ryx_enc_callback_key_generate_t generate,
                     ryx_enc_callback_key_delete_t key_delete)
{
    row->gen_bob_shared_key = bob;
    row->gen_alice_shared_key = alice;
    row->key_new = key_new;
    row->key_new_generate = generate;
    row->key_delete = key_delete;
}

void ryx_enc_kex_set_shared(ryx_enc_key_t *key, uint8_t *secret)
{
    // The old secret has to go first, while private_key_size still describes it; the new size is
    // fixed at 32 whatever the scheme.
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    key->private_key = secret;
    key->private_key_size = RYX_ENC_KEM_SHARED_SIZE;
}

int ryx_enc_kem_generate(const ryx_enc_kem *kem, ryx_enc_key_t *key)
{
    if (!key) {
        KEM_SANITY(kem);
        return -1;
    }
    uint8_t *pk = (uint8_t *)malloc(kem->public_size);
    uint8_t *sk = (uint8_t *)malloc(kem->secret_size);
    // Either allocation may have failed alone; free accepts null, so both are released without
    // asking which.
    if (!pk || !sk) {
        KEM_ALLOC(kem);
        free(pk);
        free(sk);
        return -1;
    }
    if (kem->keypair(pk, sk) != 0) {
        _log_it(NULL, 0, kem->log_tag, RYX_LOG_ERROR, "Key pair generation failed");
        free(pk);
        // The secret buffer may already be partly written when keypair fails, so it gets the
        // secret release, while the public one is simply freed.
        ryx_enc_free_secret(sk, kem->secret_size);
        return -1;
    }
    // Old buffers are dropped only now that the new pair is complete, so calling this again
    // replaces the pair.
    ryx_enc_free_secret(key->inheritor, key->inheritor_size);
    free(key->public_key);
    key->inheritor = sk;
    key->inheritor_size = kem->secret_size;
    key->public_key = pk;
    key->public_key_size = kem->public_size;
    return 0;
}

size_t ryx_enc_kem_bob(const ryx_enc_kem *kem, ryx_enc_key_t *key, const void *public_key, size_t size,
                       void **reply)
{
    if (!key || !public_key || !reply || size < kem->public_size) {
        KEM_SANITY(kem);
        return 0;
    }
    uint8_t *ct = (uint8_t *)malloc(kem->ciphertext_size);
    uint8_t *ss = (uint8_t *)malloc(RYX_ENC_KEM_SHARED_SIZE);
    if (!ct || !ss) {
        KEM_ALLOC(kem);
        free(ct);
        free(ss);
        return 0;
    }
    if (kem->enc(ct, ss, (const uint8_t *)public_key) != 0) {
        _log_it(NULL, 0, kem->log_tag, RYX_LOG_ERROR, "Encapsulation failed");
        free(ct);
        ryx_enc_free_secret(ss, RYX_ENC_KEM_SHARED_SIZE);
        return 0;
    }
    // *reply must be null or a heap pointer on entry, since the old value is freed; an
    // uninitialised pointer would break here. On earlier failures it is left untouched. The caller
    // owns the new ciphertext.
    free(*reply);
    *reply = ct;
    ryx_enc_kex_set_shared(key, ss);
    return kem->ciphertext_size;
}

size_t ryx_enc_kem_alice(const ryx_enc_kem *kem, ryx_enc_key_t *key, size_t size, const uint8_t *reply)
{
    /* A key loaded from bytes may carry any inheritor: only the scheme's secret-key size is used. */
    if (!key || !reply || size < kem->ciphertext_size || !key->inheritor || key->inheritor_size != kem->secret_size) {
        KEM_SANITY(kem);
        return 0;
    }
    // Allocated before decapsulation, so running out of memory does not use up a single_use secret
    // key and the step can be retried.
    uint8_t *ss = (uint8_t *)malloc(RYX_ENC_KEM_SHARED_SIZE);
    if (!ss) {
        KEM_ALLOC(kem);
        return 0;
    }
    // The outcome is stored rather than acted on at once, so that the single_use release below
    // runs on failure too. Clearing inheritor makes a repeated call stop at the check above.
    const bool ok = kem->dec(ss, reply, (const uint8_t *)key->inheritor) == 0;
    if (kem->single_use) {
        ryx_enc_free_secret(key->inheritor, key->inheritor_size);
        key->inheritor = nullptr;
        key->inheritor_size = 0;
    }
    if (!ok) {
        _log_it(NULL, 0, kem->log_tag, RYX_LOG_ERROR, "Decapsulation failed");
        ryx_enc_free_secret(ss, RYX_ENC_KEM_SHARED_SIZE);
        return 0;
    }
    ryx_enc_kex_set_shared(key, ss);
    return RYX_ENC_KEM_SHARED_SIZE;
}

void ryx_enc_kem_delete(ryx_enc_key_t *key)
{
    if (!key)
        return;
    // The releases read the sizes, so the sizes are cleared last. With pointers nulled as well,
    // the key no longer refers to freed memory; the key object itself is not freed.
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    ryx_enc_free_secret(key->inheritor, key->inheritor_size);
    free(key->public_key);
    key->private_key = key->public_key = key->inheritor = nullptr;
    key->private_key_size = key->public_key_size = key->inheritor_size = 0;
}
