/* Shared by the symmetric key types: key derivation, the secret buffer of a key, and the
 * operations of the types whose messages are a random vector followed by the ciphertext. */
#pragma once

#include "ryx_common.h"
#include "ryx_enc_key.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

namespace ryx_sym {

/* SHA3-256 sponge (rate 1088 bits, suffix 0x06) over kex || seed, squeezed for size bytes. */
void derive(uint8_t *out, size_t size, const void *kex, size_t kex_size, const void *seed, size_t seed_size);

/* Stamps the time and stores size derived bytes (or the result of make, when given) as the
 * key's private key, releasing the previous one: 0, or -1 with nothing changed. */
int generate(ryx_enc_key_t *key, const char *tag, size_t size, const void *kex, size_t kex_size, const void *seed,
             size_t seed_size);

/* Wipes and frees the private key and the schedule derived from it. */
void delete_private(ryx_enc_key_t *key);

/* The key's schedule: `size` bytes that make(private key, schedule) derives, kept beside a
 * copy of the private key they came from (built when the key is set, so that operations
 * only read it). set_schedule answers 0, or -1 (no key bytes, no memory) with none kept;
 * schedule_of answers the schedule while the private key still holds those bytes, else
 * none (the caller then derives its own). */
int set_schedule(ryx_enc_key_t *key, size_t size, void (*make)(const uint8_t *private_key, void *schedule));
const void *schedule_of(const ryx_enc_key_t *key, size_t size);

/* One type whose messages are iv || ciphertext. Texts are the type's log lines. */
struct iv_type {
    const char *tag;
    size_t iv_size;
    size_t key_size;      /* the private key must hold exactly this many bytes */
    bool fast_needs_data; /* the _fast operations refuse an empty text */
    const char *enc_fast_empty, *enc_fast_small, *iv_failed, *dec_fast_empty, *dec_fast_small;
    const char *enc_empty, *dec_short, *dec_size_short;
    /* n bytes from in to out under the key and vector: 0, or -1 when the cipher refuses. */
    int (*crypt)(const ryx_enc_key_t *key, const uint8_t *iv, const uint8_t *in, uint8_t *out, size_t n,
                 bool decrypt);
};

size_t iv_encode_size(const iv_type &t, size_t n);
size_t iv_decode_size(const iv_type &t, size_t n);
size_t iv_encrypt_fast(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t iv_decrypt_fast(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity);
size_t iv_encrypt(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void **out);
size_t iv_decrypt(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void **out);

/* Allocating form of an operation: runs op(buffer, room) on a new buffer of room bytes and
 * hands it over in *out, or frees (wiping) it when op answers 0. */
template <typename Op>
size_t with_buffer(const char *tag, size_t room, void **out, Op op)
{
    void *buffer = malloc(room ? room : 1);
    if (!buffer) {
        _log_it(__func__, __LINE__, tag, RYX_LOG_CRITICAL, "%s", c_error_memory_alloc);
        return 0;
    }
    const size_t written = op(buffer, room);
    if (!written) {
        ryx_enc_free_secret(buffer, room);
        return 0;
    }
    *out = buffer;
    return written;
}

/* Fills the cipher slots of a row from the type's operations. */
void fill_row(ryx_enc_key_callbacks *row, ryx_enc_callback_dataop_t enc, ryx_enc_callback_dataop_t dec,
              ryx_enc_callback_dataop_na_t encrypt_fast, ryx_enc_callback_dataop_na_t decrypt_fast,
              ryx_enc_callback_calc_size_t enc_size, ryx_enc_callback_calc_size_t dec_size,
              ryx_enc_callback_key_new_t key_new, ryx_enc_callback_key_generate_t generate,
              ryx_enc_callback_key_delete_t key_delete);
/* Sets the key's four cipher operations from its row. */
void set_operations(ryx_enc_key_t *key);

} // namespace ryx_sym
