/* MSRLN key type over our MSRLN exchange; every step runs with a context of its own. */
#include "kex/ryx_enc_msrln.h"

#include "kex/ryx_enc_kem.h"
#include "ryx_common.h"
#include "ryx_msrln.h"
#include "ryx_rand.h"

#include <cstdlib>
#include <memory>

// Runs the MSRLN exchange in three steps that must come in order: the initiator generates a secret
// and a message, the responder turns that message into a reply and a shared secret, and the
// initiator combines the reply with its kept secret. Between its two steps the initiator's state
// lives in the key's private_key buffer, which the final step replaces with the shared secret.
// Generation and the responder step each build a short-lived context for randomness and sampling;
// the initiator's final step needs none.
#define LOG_TAG "ryx_enc_msrln"

namespace {

// Lets unique_ptr release a context through the library's own free, so the early returns below
// need no clean-up line for it.
struct context_free {
    void operator()(ryx_msrln_context *c) const { ryx_msrln_free(c); }
};
using context_ptr = std::unique_ptr<ryx_msrln_context, context_free>;

/* A context with the runtime's random source and the published samplers, or none. */
context_ptr s_context()
{
    context_ptr c(ryx_msrln_allocate());
    if (!c) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // When this fails, returning nullptr still frees the allocated context, because c goes out of
    // scope.
    if (ryx_msrln_initialize(c.get(), randombytes, ryx_msrln_generate_a, ryx_msrln_get_error) != 0) {
        log_it(RYX_LOG_ERROR, "Lattice context initialisation failed");
        return nullptr;
    }
    return c;
}

} // namespace

extern "C" {

void ryx_enc_msrln_key_new(ryx_enc_key_t *key)
{
    ryx_enc_kex_key_init(key, RYX_ENC_KEY_TYPE_MSRLN, ryx_enc_msrln_gen_bob_shared_key,
                         ryx_enc_msrln_gen_alice_shared_key);
}

int ryx_enc_msrln_key_generate(ryx_enc_key_t *key, const void *, size_t, const void *, size_t, size_t)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    // Zero-filled because private_key_size later covers the whole buffer: bytes the generator
    // leaves unwritten are then zeros and not old heap contents when the key is serialised or
    // copied.
    uint8_t *secret = (uint8_t *)calloc(1, RYX_MSRLN_SECRETKEY_BUFFER);
    uint8_t *message = (uint8_t *)calloc(1, RYX_MSRLN_PUBLICKEY_BYTES);
    context_ptr context = s_context();
    if (!secret || !message || !context) {
        // s_context logs its own failures, so only a missing buffer is reported here.
        if (!secret || !message)
            ryx_log_alloc_error();
        free(secret);
        free(message);
        return -1;
    }
    if (ryx_msrln_key_generation_a(secret, message, context.get()) != 0) {
        log_it(RYX_LOG_ERROR, "Key generation failed");
        ryx_enc_free_secret(secret, RYX_MSRLN_SECRETKEY_BUFFER);
        free(message);
        return -1;
    }
    // The old pair is released only once the new one exists, so a failed generation leaves the key
    // as it was.
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    free(key->public_key);
    key->private_key = secret;
    key->private_key_size = RYX_MSRLN_SECRETKEY_BUFFER;
    key->public_key = message;
    key->public_key_size = RYX_MSRLN_PUBLICKEY_BYTES;
    return 0;
}

size_t ryx_enc_msrln_gen_bob_shared_key(ryx_enc_key_t *key, const void *message, size_t size, void **reply)
{
    // The agreement call takes no length for the message, so the exact size has to be enforced
    // here.
    if (!key || !message || !reply || size != RYX_MSRLN_PUBLICKEY_BYTES) {
        ryx_log_sanity_error();
        return 0;
    }
    uint8_t *secret = (uint8_t *)malloc(RYX_MSRLN_SHAREDKEY_BYTES);
    uint8_t *out = (uint8_t *)malloc(RYX_MSRLN_REPLY_BYTES);
    context_ptr context = s_context();
    if (!secret || !out || !context) {
        if (!secret || !out)
            ryx_log_alloc_error();
        free(secret);
        free(out);
        return 0;
    }
    if (ryx_msrln_secret_agreement_b((const uint8_t *)message, secret, out, context.get()) != 0) {
        log_it(RYX_LOG_ERROR, "Responder agreement failed");
        ryx_enc_free_secret(secret, RYX_MSRLN_SHAREDKEY_BYTES);
        free(out);
        return 0;
    }
    // *reply must come in as null or a heap pointer, since it is freed before being replaced. The
    // failure returns above leave it untouched.
    free(*reply);
    *reply = out;
    // The key takes over secret, which is why it is not freed on this path.
    ryx_enc_kex_set_shared(key, secret);
    return RYX_MSRLN_REPLY_BYTES;
}

size_t ryx_enc_msrln_gen_alice_shared_key(ryx_enc_key_t *key, const void *private_key, size_t size,
                                          const uint8_t *reply)
{
    /* The secret is read for 4096 bytes: only the key's own full-size buffer is accepted,
     * never a shorter copy (such as 32 bytes kept of it). */
    if (!key || !private_key || !reply || size < RYX_MSRLN_REPLY_BYTES || private_key != key->private_key ||
        key->private_key_size != RYX_MSRLN_SECRETKEY_BUFFER) {
        ryx_log_sanity_error();
        return 0;
    }
    uint8_t *secret = (uint8_t *)malloc(RYX_MSRLN_SHAREDKEY_BYTES);
    if (!secret) {
        ryx_log_alloc_error();
        return 0;
    }
    if (ryx_msrln_secret_agreement_a(reply, (const uint8_t *)private_key, secret) != 0) {
        log_it(RYX_LOG_ERROR, "Initiator agreement failed");
        ryx_enc_free_secret(secret, RYX_MSRLN_SHAREDKEY_BYTES);
        return 0;
    }
    // private_key aliases the key's own buffer, so it must not be used after this call. A repeated
    // call is refused by the size check above, as the key then holds 32 bytes and not 7296.
    ryx_enc_kex_set_shared(key, secret);
    // The initiator reports the secret's size, whereas the responder reports the size of the reply
    // to send.
    return RYX_MSRLN_SHAREDKEY_BYTES;
}

void ryx_enc_msrln_key_delete(ryx_enc_key_t *key)
{
    if (!key)
        return;
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    free(key->public_key);
    ryx_enc_free_secret(key->inheritor, key->inheritor_size); /* none unless loaded from bytes */
    // Cleared pointers and sizes leave nothing for a second delete to free.
    key->private_key = key->public_key = key->inheritor = nullptr;
    key->private_key_size = key->public_key_size = key->inheritor_size = 0;
}

void ryx_enc_msrln_key_new_from_data_public(ryx_enc_key_t *, const void *, size_t) {}
size_t ryx_enc_msrln_key_public_base64(ryx_enc_key_t *, char *) { return 0; }
size_t ryx_enc_msrln_key_public_raw(ryx_enc_key_t *, void *) { return 0; }

void ryx_enc_key_row_msrln(ryx_enc_key_callbacks *row)
{
    ryx_enc_kex_row(row, ryx_enc_msrln_gen_bob_shared_key, ryx_enc_msrln_gen_alice_shared_key,
                    ryx_enc_msrln_key_new, ryx_enc_msrln_key_generate, ryx_enc_msrln_key_delete);
    row->key_new_from_data_public = ryx_enc_msrln_key_new_from_data_public;
    row->blob.inheritor_size = RYX_ENC_BLOB_NONE;
}

} // extern "C"
