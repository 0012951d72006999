/* IAES key type: AES-256-CBC under the key's fixed vector, with the type's own padding. */
#include "iaes/ryx_enc_iaes.h"

#include "iaes/ryx_aes256.h"
#include "ryx_common.h"
#include "ryx_keccak.h"
#include "sym/ryx_enc_sym_common.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string.h>

// Encrypts and decrypts messages with AES-256-CBC, adding and removing the padding, and manages
// the key buffers this needs. key_new allocates zeroed buffers, key_generate derives their
// contents from seed and kex, and the cipher calls then only read them. The allocating forms size
// a buffer and hand it to the _fast forms, which check the key, expand a schedule for that one
// call and run the block routines. Zero is the failure result of the cipher calls, while
// key_generate reports failure with -1.
#define LOG_TAG "ryx_enc_aes"

namespace {

// Holds only when both buffers exist with exactly the sizes key_new sets, so a key whose
// allocation failed or that has been deleted is refused before its pointers are read.
bool s_key_ok(const ryx_enc_key_t *key)
{
    return key && key->private_key && key->private_key_size == RYX_AES256_KEY && key->inheritor &&
           key->inheritor_size == RYX_AES_BLOCK;
}

/* Round keys of the key's AES key, expanded once per call; wiped by the caller. */
void s_schedule(const ryx_enc_key_t *key, bool decrypt, ryx_aes256_schedule *schedule)
{
    // The words are a second copy of the AES key on the stack, hence the wipe once the schedule is
    // built. The direction matters: a schedule expanded for encryption cannot serve the decrypt
    // routines.
    uint32_t words[8];
    ryx_aes256_key_words((const uint8_t *)key->private_key, words);
    if (decrypt)
        ryx_aes256_expand_dec(words, schedule);
    else
        ryx_aes256_expand_enc(words, schedule);
    explicit_bzero(words, sizeof(words));
}

} // namespace

extern "C" {

void ryx_enc_key_row_iaes(ryx_enc_key_callbacks *row)
{
    ryx_sym::fill_row(row, ryx_enc_iaes256_cbc_encrypt, ryx_enc_iaes256_cbc_decrypt, ryx_enc_iaes256_cbc_encrypt_fast,
                      ryx_enc_iaes256_cbc_decrypt_fast, ryx_enc_iaes256_calc_encode_size,
                      ryx_enc_iaes256_calc_decode_max_size, ryx_enc_aes_key_new, ryx_enc_aes_key_generate,
                      ryx_enc_aes_key_delete);
    // The two sizes equal the private_key and inheritor sizes that key_new allocates and s_key_ok
    // demands, so they have to change together.
    row->blob = {RYX_AES256_KEY, RYX_ENC_BLOB_NONE, RYX_AES_BLOCK, 0, 0};
}

void ryx_enc_aes_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_IAES;
    ryx_sym::set_operations(key);
    key->inheritor = calloc(1, RYX_AES_BLOCK);
    key->private_key = calloc(1, RYX_AES256_KEY);
    // Returning here leaves both sizes unset. Since there is no return value, a caller notices the
    // failure through the null pointer or through later calls refusing the key.
    if (!key->inheritor || !key->private_key) {
        ryx_log_alloc_error();
        return;
    }
    key->inheritor_size = RYX_AES_BLOCK;
    key->private_key_size = RYX_AES256_KEY;
}

int ryx_enc_aes_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                             size_t seed_size, size_t key_size)
{
    (void)key_size;
    // Needs a key prepared by key_new, because the output is written into its existing buffers. A
    // null seed or kex is accepted only with size 0.
    if (!s_key_ok(key) || (!kex && kex_size) || (!seed && seed_size)) {
        ryx_log_sanity_error();
        return -1;
    }
    key->last_used_time = (int32_t)time(nullptr);
    ryx_keccak_sponge sponge;
    ryx_shake256_init(&sponge);
    // The order of the two absorbs defines the key: seed first, then kex. Swapping them would
    // derive a different key from the same inputs and make existing ciphertexts unreadable.
    ryx_keccak_sponge_absorb(&sponge, (const uint8_t *)seed, seed_size);
    ryx_keccak_sponge_absorb(&sponge, (const uint8_t *)kex, kex_size);
    ryx_keccak_sponge_squeeze(&sponge, (uint8_t *)key->private_key, RYX_AES256_KEY);
    explicit_bzero(&sponge, sizeof(sponge));
    // Only the seed enters the vector, so changing kex alone changes the AES key but not the
    // vector.
    ryx_shake128((uint8_t *)key->inheritor, RYX_AES_BLOCK, (const uint8_t *)seed, seed_size);
    return 0;
}

void ryx_enc_aes_key_delete(ryx_enc_key_t *key)
{
    if (!key)
        return;
    ryx_enc_free_secret(key->inheritor, key->inheritor_size);
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    key->inheritor = nullptr;
    key->private_key = nullptr;
    key->inheritor_size = 0;
    key->private_key_size = 0;
}

size_t ryx_enc_iaes256_calc_encode_size(size_t n)
{
    // Up to 16 bytes are added, so this bound keeps the sum from wrapping. Zero is free to mean
    // failure because a valid result is at least 16.
    if (n > SIZE_MAX - RYX_AES_BLOCK)
        return 0;
    return n + RYX_AES_BLOCK - n % RYX_AES_BLOCK;
}

// An upper bound: decryption writes all n bytes, padding included, before the real length is
// known, so the buffer must hold n.
size_t ryx_enc_iaes256_calc_decode_max_size(size_t n)
{
    return n;
}

size_t ryx_enc_iaes256_cbc_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    if (!s_key_ok(key) || (!in && n) || !out) {
        ryx_log_sanity_error();
        return 0;
    }
    // Example: n = 20 gives s = 20 + 16 - 4 = 32, with whole = 16 and r = 4 below.
    const size_t s = ryx_enc_iaes256_calc_encode_size(n);
    if (!s || capacity < s) {
        log_it(RYX_LOG_ERROR, "buf_out_size less than expected encrypt out size data");
        return 0;
    }
    ryx_aes256_schedule schedule;
    s_schedule(key, false, &schedule);
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint8_t chain[RYX_AES_BLOCK];
    // Works on a copy because the block routine advances the chain, while the key's own vector
    // must stay as it is for the next message.
    memcpy(chain, key->inheritor, RYX_AES_BLOCK);
    const size_t whole = n - n % RYX_AES_BLOCK;
    // Writes only the first `whole` bytes, so when in and out are one buffer the tail is still
    // intact for the copy below.
    ryx_aes256_cbc_encrypt_blocks(&schedule, chain, src, dst, whole / RYX_AES_BLOCK);
    /* Last block: the tail, 0x10 filler bytes, then the count of added bytes. */
    const size_t r = n % RYX_AES_BLOCK;
    uint8_t last[RYX_AES_BLOCK];
    // Skips the copy when there is no tail, which also covers a null input with n = 0.
    if (r)
        memcpy(last, src + whole, r);
    // For r = 4 this fills bytes 4 to 15 with 0x10, then the last byte becomes 12. For r = 15 the
    // single filler byte is replaced by 1.
    memset(last + r, 0x10, RYX_AES_BLOCK - r);
    last[RYX_AES_BLOCK - 1] = (uint8_t)(RYX_AES_BLOCK - r);
    // One CBC step by hand: chain holds the last ciphertext block, or the vector when n is below
    // 16.
    for (unsigned j = 0; j < RYX_AES_BLOCK; j++)
        chain[j] ^= last[j];
    ryx_aes256_encrypt_block(&schedule, chain, dst + whole);
    explicit_bzero(&schedule, sizeof(schedule));
    explicit_bzero(last, sizeof(last));
    explicit_bzero(chain, sizeof(chain));
    return s;
}

size_t ryx_enc_iaes256_cbc_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    if (!s_key_ok(key) || (!in && n) || !out) {
        ryx_log_sanity_error();
        return 0;
    }
    if (n % RYX_AES_BLOCK) {
        log_it(RYX_LOG_ERROR, "Bad in size");
        return 0;
    }
    if (capacity < n) {
        log_it(RYX_LOG_ERROR, "buf_out_size < a_in_size");
        return 0;
    }
    // Stops before dst[n - 1] is read below, which would index before the buffer.
    if (!n)
        return 0;
    ryx_aes256_schedule schedule;
    s_schedule(key, true, &schedule);
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint8_t chain[RYX_AES_BLOCK];
    memcpy(chain, key->inheritor, RYX_AES_BLOCK);
    ryx_aes256_cbc_decrypt_blocks(&schedule, chain, src, dst, n / RYX_AES_BLOCK);
    // Wiped before the padding is looked at, so the early returns below need no cleanup of their
    // own.
    explicit_bzero(&schedule, sizeof(schedule));
    // The final plaintext byte counts the added bytes: 32 bytes ending in 12 give a length of 20.
    const size_t p = dst[n - 1];
    if (p > n) {
        log_it(RYX_LOG_CRITICAL, "Padding size is %zu while whole message is just %zu", p, n);
        return 0;
    }
    if (p < 1 || p > RYX_AES_BLOCK) {
        log_it(RYX_LOG_ERROR, "Padding size %zu is outside 1..16", p);
        return 0;
    }
    return n - p;
}

size_t ryx_enc_iaes256_cbc_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    if (!out) {
        ryx_log_sanity_error();
        return 0;
    }
    *out = nullptr;
    // Computed first because the buffer must exist before the _fast form runs; key and input are
    // checked there, inside the callback.
    const size_t s = ryx_enc_iaes256_calc_encode_size(n);
    if (!s)
        return 0;
    return ryx_sym::with_buffer(LOG_TAG, s, out, [&](void *buf, size_t cap) {
        return ryx_enc_iaes256_cbc_encrypt_fast(key, in, n, buf, cap);
    });
}

size_t ryx_enc_iaes256_cbc_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    if (!out) {
        ryx_log_sanity_error();
        return 0;
    }
    *out = nullptr;
    if (n % RYX_AES_BLOCK) {
        log_it(RYX_LOG_ERROR, "Bad in data size");
        return 0;
    }
    if (!n)
        return 0;
    // n bytes suffice since the text is shorter than its ciphertext.
    return ryx_sym::with_buffer(LOG_TAG, n, out, [&](void *buf, size_t cap) {
        return ryx_enc_iaes256_cbc_decrypt_fast(key, in, n, buf, cap);
    });
}

} // extern "C"
