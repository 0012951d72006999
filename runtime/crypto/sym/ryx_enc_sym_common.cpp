/* Key derivation and the vector-prefixed message operations of the symmetric key types. */
#include "sym/ryx_enc_sym_common.h"

#include "ryx_common.h"
#include "ryx_keccak.h"
#include "ryx_rand.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string.h>

// Derives private keys, caches expanded key schedules, and runs messages made of a vector followed
// by ciphertext for ciphers described by an iv_type. The descriptor supplies sizes, log texts and
// the crypt callback, so the message functions here contain no cipher code. The allocating calls
// do their own length checks and then go through with_buffer to the fast calls, which check the
// key and invoke the callback. A stored schedule is tied to the key bytes it was made from, and
// replacing or deleting the key through these functions drops it.
#define LOG_TAG "ryx_enc_key"

namespace ryx_sym {

void derive(uint8_t *out, size_t size, const void *kex, size_t kex_size, const void *seed, size_t seed_size)
{
    ryx_keccak_sponge sponge;
    ryx_keccak_sponge_init(&sponge, RYX_SHA3_256_RATE, RYX_KECCAK_SUFFIX_SHA3);
    // A null kex is absorbed as zero bytes. The two absorb calls continue one stream, so the
    // result depends on kex and seed joined together, with no separator.
    ryx_keccak_sponge_absorb(&sponge, (const uint8_t *)kex, kex ? kex_size : 0);
    if (seed && seed_size)
        ryx_keccak_sponge_absorb(&sponge, (const uint8_t *)seed, seed_size);
    // For size 32 this is the SHA3-256 digest of the joined input, and for size 16 its first half.
    ryx_keccak_sponge_squeeze(&sponge, out, size);
    // The sponge state could yield the key again, so it is wiped; explicit_bzero is not optimised
    // away.
    explicit_bzero(&sponge, sizeof(sponge));
}

int generate(ryx_enc_key_t *key, const char *tag, size_t size, const void *kex, size_t kex_size, const void *seed,
             size_t seed_size)
{
    // A null pointer is accepted only with length 0, for kex and seed alike.
    if (!key || (!kex && kex_size) || (!seed && seed_size)) {
        _log_it(__func__, __LINE__, tag, RYX_LOG_WARNING, "%s", c_error_sanity_check);
        return -1;
    }
    uint8_t *fresh = (uint8_t *)malloc(size);
    if (!fresh) {
        _log_it(__func__, __LINE__, tag, RYX_LOG_CRITICAL, "%s", c_error_memory_alloc);
        return -1;
    }
    // The new key is complete before the old one is released. A failed allocation thus leaves the
    // old key usable, and kex or seed may even point into the old key.
    derive(fresh, size, kex, kex_size, seed, seed_size);
    delete_private(key);
    key->private_key = fresh;
    key->private_key_size = size;
    key->last_used_time = (int32_t)time(nullptr);
    return 0;
}

static void s_drop_schedule(ryx_enc_key_t *key)
{
    // schedule_size counts the key copy, the gap and the schedule, so the whole buffer is handed
    // over for release.
    ryx_enc_free_secret(key->schedule, key->schedule_size);
    key->schedule = nullptr;
    key->schedule_size = 0;
}

void delete_private(ryx_enc_key_t *key)
{
    if (!key)
        return;
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    key->private_key = nullptr;
    key->private_key_size = 0;
    s_drop_schedule(key);
}

/* Where the schedule starts behind the key copy: aligned for any type. */
static size_t s_schedule_offset(size_t key_size)
{
    const size_t a = alignof(max_align_t);
    // Rounds up to a multiple of a: with a = 16, a 16-byte key gives 16 and a 20-byte key gives
    // 32. The result 0 stands for overflow and also comes from an empty key; callers treat both as
    // unusable.
    return key_size > SIZE_MAX - a ? 0 : (key_size + a - 1) / a * a;
}

int set_schedule(ryx_enc_key_t *key, size_t size, void (*make)(const uint8_t *private_key, void *schedule))
{
    if (!key)
        return -1;
    // The old schedule goes first, so a failure below leaves the key with none rather than with an
    // outdated one.
    s_drop_schedule(key);
    const size_t n = key->private_key_size, off = s_schedule_offset(n);
    if (!key->private_key || !n || !off || size > SIZE_MAX - off)
        return -1;
    uint8_t *cache = (uint8_t *)calloc(1, off + size);
    if (!cache)
        return -1;
    // The buffer holds the key copy, then a zero gap up to off, then the schedule. The copy is
    // what schedule_of later compares with the current key.
    memcpy(cache, key->private_key, n);
    make((const uint8_t *)key->private_key, cache + off);
    key->schedule = cache;
    key->schedule_size = off + size;
    return 0;
}

const void *schedule_of(const ryx_enc_key_t *key, size_t size)
{
    const size_t n = key->private_key_size, off = s_schedule_offset(n);
    const uint8_t *cache = (const uint8_t *)key->schedule;
    // The size test comes before memcmp and ensures that the cache holds at least n bytes. A key
    // changed in place fails the comparison, so its old schedule is not used.
    if (!cache || !key->private_key || !off || size > SIZE_MAX - off || key->schedule_size != off + size ||
        memcmp(cache, key->private_key, n) != 0)
        return nullptr;
    // Points into the buffer owned by the key, so it is valid only until the schedule is dropped
    // or rebuilt.
    return cache + off;
}

size_t iv_encode_size(const iv_type &t, size_t n)
{
    // A 20-byte text with an 8-byte vector needs 28 bytes; 0 reports that the sum would overflow.
    return n > SIZE_MAX - t.iv_size ? 0 : n + t.iv_size;
}

size_t iv_decode_size(const iv_type &t, size_t n)
{
    // Testing first keeps the subtraction from wrapping. A message holding only the vector is
    // refused here as well.
    if (n <= t.iv_size) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.dec_size_short);
        return 0;
    }
    return n - t.iv_size;
}

static bool s_usable(const iv_type &t, const ryx_enc_key_t *key, const void *in, size_t n, const void *out)
{
    // The key length must match exactly, because the crypt callback reads the private key without
    // a length of its own. A null input is allowed when n is 0, but the output must exist even
    // then.
    if (!key || !key->private_key || key->private_key_size != t.key_size || (!in && n) || !out) {
        _log_it(__func__, __LINE__, t.tag, RYX_LOG_WARNING, "%s", c_error_sanity_check);
        return false;
    }
    return true;
}

size_t iv_encrypt_fast(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    if (t.fast_needs_data && !n) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.enc_fast_empty);
        return 0;
    }
    const size_t s = iv_encode_size(t, n);
    if (!s || capacity < s) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.enc_fast_small);
        return 0;
    }
    if (!s_usable(t, key, in, n, out))
        return 0;
    uint8_t *dst = (uint8_t *)out;
    // The vector is drawn directly into the front of the output and then read from there by the
    // callback. The input must not overlap those bytes, or the text would be overwritten before it
    // is encrypted.
    if (ryx_random_public(dst, t.iv_size) != 0) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.iv_failed);
        return 0;
    }
    if (t.crypt(key, dst, (const uint8_t *)in, dst + t.iv_size, n, false) != 0)
        return 0;
    return s;
}

size_t iv_decrypt_fast(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    if (t.fast_needs_data && n == t.iv_size) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.dec_fast_empty);
        return 0;
    }
    // The first test protects the subtraction in the second. With an 8-byte vector, a 28-byte
    // message needs a capacity of 20.
    if (n < t.iv_size || capacity < n - t.iv_size) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.dec_fast_small);
        return 0;
    }
    if (!s_usable(t, key, in, n, out))
        return 0;
    const uint8_t *src = (const uint8_t *)in;
    const size_t m = n - t.iv_size;
    if (t.crypt(key, src, src + t.iv_size, (uint8_t *)out, m, true) != 0)
        return 0;
    // When the type permits a message of just the vector, success returns 0 as well, so callers
    // can't tell it from a failure.
    return m;
}

size_t iv_encrypt(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    if (!out)
        return 0;
    *out = nullptr;
    // Refuses an empty text whatever fast_needs_data says, so this is stricter than the fast call
    // for some types.
    if (!n) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.enc_empty);
        return 0;
    }
    const size_t room = iv_encode_size(t, n);
    // Zero room means that the size would overflow; this ends without a log entry.
    return room ? with_buffer(t.tag, room, out, [&](void *buf, size_t cap) { return iv_encrypt_fast(t, key, in, n, buf, cap); }) : 0;
}

size_t iv_decrypt(const iv_type &t, ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    if (!out)
        return 0;
    *out = nullptr;
    // Tested here rather than through iv_decode_size, so the log shows dec_short instead of
    // dec_size_short.
    if (n <= t.iv_size) {
        _log_it(nullptr, 0, t.tag, RYX_LOG_ERROR, "%s", t.dec_short);
        return 0;
    }
    return with_buffer(t.tag, n - t.iv_size, out,
                       [&](void *buf, size_t cap) { return iv_decrypt_fast(t, key, in, n, buf, cap); });
}

void fill_row(ryx_enc_key_callbacks *row, ryx_enc_callback_dataop_t enc, ryx_enc_callback_dataop_t dec,
              ryx_enc_callback_dataop_na_t encrypt_fast, ryx_enc_callback_dataop_na_t decrypt_fast,
              ryx_enc_callback_calc_size_t enc_size, ryx_enc_callback_calc_size_t dec_size,
              ryx_enc_callback_key_new_t key_new, ryx_enc_callback_key_generate_t generate,
              ryx_enc_callback_key_delete_t key_delete)
{
    // Just these nine slots are written. Other row fields, such as blob and key_update, are left
    // to the caller.
    row->encrypt = enc;
    row->decrypt = dec;
    row->encrypt_fast = encrypt_fast;
    row->decrypt_fast = decrypt_fast;
    row->calc_encode_size = enc_size;
    row->calc_decode_size = dec_size;
    row->key_new = key_new;
    row->key_new_generate = generate;
    row->key_delete = key_delete;
}

void set_operations(ryx_enc_key_t *key)
{
    // key->type must already be set. With no row for it, the key's operation pointers stay as they
    // were.
    const ryx_enc_key_callbacks *row = ryx_enc_key_row(key->type);
    if (!row)
        return;
    key->encrypt = row->encrypt;
    key->decrypt = row->decrypt;
    key->encrypt_fast = row->encrypt_fast;
    key->decrypt_fast = row->decrypt_fast;
}

} // namespace ryx_sym
