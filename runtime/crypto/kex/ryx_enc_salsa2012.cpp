/* SALSA2012 key type over libsodium's Salsa20/12 stream. */
#include "kex/ryx_enc_salsa2012.h"

#include "ryx_common.h"
#include "ryx_keccak.h"
#include "ryx_rand.h"

#include <sodium/crypto_stream_salsa2012.h>
#include <sodium/utils.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

// Implements a session cipher whose 32-byte key is hashed from the exchange result and an optional
// seed. The fast functions do the real work on caller-supplied buffers: encryption puts a fresh
// nonce in front of the ciphertext, and decryption reads it back from there. The allocating forms
// size a buffer, call the fast ones and hand the buffer over only on success. A key must be
// generated or loaded before either direction works, and 0 is the failure result throughout the
// size and cipher functions.
#define LOG_TAG "ryx_enc_salsa2012"

// The header spells these sizes as its own numbers; the build stops if they ever differ from the
// lengths libsodium reads through bare pointers.
static_assert(crypto_stream_salsa2012_KEYBYTES == RYX_SALSA2012_KEY_SIZE, "Salsa20/12 key size");
static_assert(crypto_stream_salsa2012_NONCEBYTES == RYX_SALSA2012_NONCE_SIZE, "Salsa20/12 nonce size");

namespace {

// The cipher takes the key as a pointer without a length, so anything but exactly 32 bytes is
// refused before it is called.
bool s_key_ok(const ryx_enc_key_t *key)
{
    if (key && key->private_key && key->private_key_size == RYX_SALSA2012_KEY_SIZE)
        return true;
    ryx_log_sanity_error();
    return false;
}

} // namespace

extern "C" {

// private_key is not reset here. It must already be null or an owned buffer, because generation
// releases whatever it finds there.
void ryx_enc_salsa2012_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_SALSA2012;
    key->encrypt = ryx_enc_salsa2012_encrypt;
    key->decrypt = ryx_enc_salsa2012_decrypt;
    key->encrypt_fast = ryx_enc_salsa2012_encrypt_fast;
    key->decrypt_fast = ryx_enc_salsa2012_decrypt_fast;
    key->inheritor = nullptr;
    key->inheritor_size = 0;
}

int ryx_enc_salsa2012_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                   size_t seed_size, size_t key_size)
{
    // A null input is accepted only with length 0.
    if (!key || (!kex && kex_size) || (!seed && seed_size)) {
        ryx_log_sanity_error();
        return -1;
    }
    // A short key_size is logged and generation goes on, since the digest gives 32 bytes whatever
    // was asked for.
    if (key_size < RYX_SALSA2012_KEY_SIZE)
        log_it(RYX_LOG_ERROR, "SALSA20 key cannot be less than 32 bytes but got %zd", (ssize_t)key_size);
    uint8_t *fresh = (uint8_t *)malloc(RYX_SALSA2012_KEY_SIZE);
    if (!fresh) {
        ryx_log_alloc_error();
        return -1;
    }
    /* SHA3-256 as the Keccak instance rate 1088, capacity 512, 256 bits, suffix 0x06. */
    ryx_keccak_hash hash;
    // Rate and capacity add up to Keccak's 1600-bit state, and 256 output bits are 32 bytes, which
    // fills the key buffer exactly.
    ryx_keccak_hash_init(&hash, 1088, 512, 256, RYX_KECCAK_SUFFIX_SHA3);
    // Both peers must feed the same bytes in this order, kex before seed, to reach the same key.
    ryx_keccak_hash_update(&hash, (const uint8_t *)kex, kex_size);
    if (seed_size > 0)
        ryx_keccak_hash_update(&hash, (const uint8_t *)seed, seed_size);
    ryx_keccak_hash_final(&hash, fresh);
    // The state has absorbed key material, so it is wiped before the stack frame is reused.
    sodium_memzero(&hash, sizeof hash);
    // Released only after hashing, so kex or seed may point into the old key.
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    key->private_key = fresh;
    key->private_key_size = RYX_SALSA2012_KEY_SIZE;
    key->last_used_time = (int32_t)time(nullptr);
    return 0;
}

void ryx_enc_salsa2012_key_delete(ryx_enc_key_t *key)
{
    if (!key)
        return;
    if (key->private_key)
        randombytes(key->private_key, key->private_key_size); /* then wiped as well */
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    key->private_key = nullptr;
    key->private_key_size = 0;
}

// 100 bytes of plaintext need 108. A size whose sum would wrap gives 0, which encrypt treats as an
// allocation failure.
size_t ryx_enc_salsa2012_calc_encode_size(size_t size)
{
    return size > SIZE_MAX - RYX_SALSA2012_NONCE_SIZE ? 0 : size + RYX_SALSA2012_NONCE_SIZE;
}

// At least one byte must follow the nonce: 9 gives 1, while 8 is an error.
size_t ryx_enc_salsa2012_calc_decode_size(size_t size)
{
    if (size <= RYX_SALSA2012_NONCE_SIZE) {
        log_it(RYX_LOG_ERROR, "salsa2012 decryption size_in ct with iv must be more than kBlockLen89 bytes");
        return 0;
    }
    return size - RYX_SALSA2012_NONCE_SIZE;
}

size_t ryx_enc_salsa2012_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t in_size, void *out,
                                      size_t out_max)
{
    if (!s_key_ok(key) || !out || (!in && in_size))
        return 0;
    // The first test keeps the addition in the second from wrapping.
    if (in_size > SIZE_MAX - RYX_SALSA2012_NONCE_SIZE || out_max < in_size + RYX_SALSA2012_NONCE_SIZE) {
        log_it(RYX_LOG_ERROR, "salsa2012 fast_encryption too small buf_out_size");
        return 0;
    }
    uint8_t *o = (uint8_t *)out;
    // The nonce is written into the output's first 8 bytes and read from there by the cipher, so
    // it must be in place before the XOR. For the same reason in and out cannot be one buffer: the
    // nonce would overwrite the start of the plaintext.
    if (randombytes(o, RYX_SALSA2012_NONCE_SIZE) != 0) {
        log_it(RYX_LOG_ERROR, "failed to get SALSA20_NONCE_SIZE bytes nonce");
        return 0;
    }
    // Empty input still yields a valid 8-byte message, the nonce alone.
    if (in_size)
        crypto_stream_salsa2012_xor(o + RYX_SALSA2012_NONCE_SIZE, (const uint8_t *)in, in_size, o,
                                    (const uint8_t *)key->private_key);
    return in_size + RYX_SALSA2012_NONCE_SIZE;
}

size_t ryx_enc_salsa2012_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t in_size, void *out,
                                      size_t out_max)
{
    if (!s_key_ok(key) || !in)
        return 0;
    if (in_size < RYX_SALSA2012_NONCE_SIZE) {
        log_it(RYX_LOG_ERROR, "salsa2012 fast_decryption ct with iv must be at least SALSA20_NONCE_SIZE bytes");
        return 0;
    }
    // Cannot underflow after the length check above. An input of exactly 8 bytes gives 0, and then
    // a null out is allowed.
    size_t m = in_size - RYX_SALSA2012_NONCE_SIZE;
    if (out_max < m || (!out && m)) {
        log_it(RYX_LOG_ERROR, "salsa2012 fast_decryption too small buf_out_size");
        return 0;
    }
    const uint8_t *i = (const uint8_t *)in;
    if (m)
        crypto_stream_salsa2012_xor((uint8_t *)out, i + RYX_SALSA2012_NONCE_SIZE, m, i,
                                    (const uint8_t *)key->private_key);
    return m;
}

size_t ryx_enc_salsa2012_encrypt(ryx_enc_key_t *key, const void *in, size_t in_size, void **out)
{
    if (!out) {
        ryx_log_sanity_error();
        return 0;
    }
    *out = nullptr;
    // Unlike the fast form, empty input produces no message here, not even a nonce.
    if (in_size == 0)
        return 0;
    size_t cap = ryx_enc_salsa2012_calc_encode_size(in_size);
    void *buf = cap ? malloc(cap) : nullptr;
    if (!buf) {
        ryx_log_alloc_error();
        return 0;
    }
    size_t n = ryx_enc_salsa2012_encrypt_fast(key, in, in_size, buf, cap);
    if (n == 0)
        free(buf);
    else
        *out = buf;
    return n;
}

size_t ryx_enc_salsa2012_decrypt(ryx_enc_key_t *key, const void *in, size_t in_size, void **out)
{
    if (!out) {
        ryx_log_sanity_error();
        return 0;
    }
    *out = nullptr;
    // Refusing a bare nonce here means that a 0 from the fast call below can only be a failure.
    if (in_size <= RYX_SALSA2012_NONCE_SIZE) {
        log_it(RYX_LOG_ERROR, "salsa2012 decryption ct with iv must be more than kBlockLen89 bytes");
        return 0;
    }
    size_t cap = in_size - RYX_SALSA2012_NONCE_SIZE;
    void *buf = malloc(cap);
    if (!buf) {
        ryx_log_alloc_error();
        return 0;
    }
    size_t n = ryx_enc_salsa2012_decrypt_fast(key, in, in_size, buf, cap);
    // Released as a secret because this buffer is meant for plaintext.
    if (n == 0)
        ryx_enc_free_secret(buf, cap);
    else
        *out = buf;
    return n;
}

void ryx_enc_key_row_salsa2012(ryx_enc_key_callbacks *row)
{
    row->encrypt = ryx_enc_salsa2012_encrypt;
    row->decrypt = ryx_enc_salsa2012_decrypt;
    row->encrypt_fast = ryx_enc_salsa2012_encrypt_fast;
    row->decrypt_fast = ryx_enc_salsa2012_decrypt_fast;
    row->calc_encode_size = ryx_enc_salsa2012_calc_encode_size;
    row->calc_decode_size = ryx_enc_salsa2012_calc_decode_size;
    row->key_new = ryx_enc_salsa2012_key_new;
    row->key_new_generate = ryx_enc_salsa2012_key_generate;
    row->key_delete = ryx_enc_salsa2012_key_delete;
    // The private part has a fixed length of 32 bytes; the type has no public or inheritor part to
    // store.
    row->blob.private_size = RYX_SALSA2012_KEY_SIZE;
    row->blob.public_size = RYX_ENC_BLOB_NONE;
    row->blob.inheritor_size = RYX_ENC_BLOB_NONE;
}

} // extern "C"
