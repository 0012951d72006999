/* BF_CBC and BF_OFB key types over OpenSSL's Blowfish; the key holds the expanded schedule. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sym/ryx_enc_sym.h"
#include "sym/ryx_enc_sym_common.h"

#include "ryx_common.h"
#include "ryx_rand.h"

#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

// Encrypts and decrypts with Blowfish in CBC and OFB mode. Both modes share one key generator,
// which turns the kex and seed into an expanded schedule kept as the private key. The CBC path is
// written out here: a fresh IV goes first, and an encrypted trailer records the text length so
// that decryption can return the exact size. OFB goes through the shared ryx_sym functions, with
// s_bf_ofb describing the cipher to them. The allocating CBC calls wrap the fast ones, which write
// to a caller's buffer.
#define LOG_TAG "ryx_enc_blowfish"

// The private key is cast straight to BF_KEY, so the size that s_schedule_ok tests must be the
// size of the library's structure.
static_assert(sizeof(BF_KEY) == RYX_BF_SCHEDULE_SIZE, "stored schedules are OpenSSL's BF_KEY");

namespace {

const size_t c_block = BF_BLOCK;
// 72 bytes is the most that Blowfish's key setup uses: 18 subkeys of 4 bytes.
const size_t c_derived = 72; /* bytes of derived key handed to BF_set_key */

// OFB only XORs a keystream, so one call serves both directions and the flag is ignored. The IV is
// copied because OpenSSL advances the vector in place, and num starts at 0 so that a call begins
// at the first keystream byte.
int s_ofb(const ryx_enc_key_t *key, const uint8_t *iv, const uint8_t *in, uint8_t *out, size_t size, bool)
{
    unsigned char vector[BF_BLOCK];
    int num = 0;
    memcpy(vector, iv, BF_BLOCK);
    if (size)
        BF_ofb64_encrypt(in, out, (long)size, (const BF_KEY *)key->private_key, vector, &num);
    OPENSSL_cleanse(vector, sizeof(vector));
    return 0;
}

// Initialised by position, so the values must follow the field order of iv_type.
const ryx_sym::iv_type s_bf_ofb = {LOG_TAG,
                                   BF_BLOCK,
                                   RYX_BF_SCHEDULE_SIZE,
                                   false,
                                   nullptr,
                                   "blowfish_ofb fast_encryption too small buf_out_size",
                                   "failed to get BF_BLOCK bytes iv blowfish ofb",
                                   nullptr,
                                   "blowfish_ofb fast_decryption too small buf_out_size or a_in_size",
                                   "blowfish_ofb encryption pt cannot be 0 bytes",
                                   "blowfish_ofb decryption ct with iv must be more than 8 bytes",
                                   "blowfish_ofb decryption size_in ct with iv must be more than 8 bytes",
                                   s_ofb};

bool s_schedule_ok(const ryx_enc_key_t *key)
{
    if (!key || !key->private_key || key->private_key_size != RYX_BF_SCHEDULE_SIZE) {
        ryx_log_sanity_error();
        return false;
    }
    return true;
}

/* Count of 0x10 filler bytes for a text of n bytes. */
size_t s_fill(size_t n)
{
    // Picks c from 0 to 7 so that n, 4 length bytes, c fillers and 1 count byte fill whole blocks.
    // For n = 5, (11 - 5) % 8 = 6 and 5 + 4 + 6 + 1 = 16; for n = 3 it is 0 and the sum is 8.
    return (3 + c_block - n % c_block) % c_block;
}

} // namespace

extern "C" {

void ryx_enc_key_row_bf_cbc(ryx_enc_key_callbacks *row)
{
    ryx_sym::fill_row(row, ryx_enc_bf_cbc_encrypt, ryx_enc_bf_cbc_decrypt, ryx_enc_bf_cbc_encrypt_fast,
                      ryx_enc_bf_cbc_decrypt_fast, ryx_enc_bf_cbc_calc_encode_size,
                      ryx_enc_bf_cbc_calc_decode_max_size, ryx_enc_bf_cbc_key_new, ryx_enc_bf_key_generate,
                      ryx_enc_bf_key_delete);
    row->blob = {RYX_BF_SCHEDULE_SIZE, RYX_ENC_BLOB_NONE, RYX_ENC_BLOB_NONE, 0, 0};
}

void ryx_enc_key_row_bf_ofb(ryx_enc_key_callbacks *row)
{
    ryx_sym::fill_row(row, ryx_enc_bf_ofb_encrypt, ryx_enc_bf_ofb_decrypt, ryx_enc_bf_ofb_encrypt_fast,
                      ryx_enc_bf_ofb_decrypt_fast, ryx_enc_bf_ofb_calc_encode_size, ryx_enc_bf_ofb_calc_decode_size,
                      ryx_enc_bf_ofb_key_new, ryx_enc_bf_key_generate, ryx_enc_bf_key_delete);
    row->blob = {RYX_BF_SCHEDULE_SIZE, RYX_ENC_BLOB_NONE, RYX_ENC_BLOB_NONE, 0, 0};
}

void ryx_enc_bf_cbc_key_new(ryx_enc_key_t *key)
{
    // The type is set first because set_operations receives only the key and has to tell the modes
    // apart by it.
    key->type = RYX_ENC_KEY_TYPE_BF_CBC;
    ryx_sym::set_operations(key);
}

void ryx_enc_bf_ofb_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_BF_OFB;
    ryx_sym::set_operations(key);
}

// Serves both modes and does not set the type. The new schedule is finished before the old private
// key is deleted, so a failed allocation leaves the old key in place.
int ryx_enc_bf_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                            size_t seed_size, size_t)
{
    if (!key || (!kex && kex_size) || (!seed && seed_size)) {
        ryx_log_sanity_error();
        return -1;
    }
    BF_KEY *schedule = (BF_KEY *)malloc(sizeof(BF_KEY));
    if (!schedule) {
        ryx_log_alloc_error();
        return -1;
    }
    uint8_t derived[c_derived];
    ryx_sym::derive(derived, sizeof(derived), kex, kex_size, seed, seed_size);
    BF_set_key(schedule, (int)sizeof(derived), derived);
    OPENSSL_cleanse(derived, sizeof(derived));
    ryx_sym::delete_private(key);
    key->private_key = schedule;
    key->private_key_size = sizeof(BF_KEY);
    key->last_used_time = (int32_t)time(nullptr);
    return 0;
}

void ryx_enc_bf_key_delete(ryx_enc_key_t *key)
{
    ryx_sym::delete_private(key);
}

// Runs CBC with the caller's IV, which it advances. Decryption handles whole blocks and leaves the
// trailer to the caller. Encryption appends a trailer even when length is a multiple of 8, so out
// needs the calculated encode size less the 8 IV bytes.
void ryx_bf_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length, const void *schedule, uint8_t iv[8],
                        int encrypt)
{
    const BF_KEY *ks = (const BF_KEY *)schedule;
    const size_t whole = length - length % c_block;
    if (whole)
        BF_cbc_encrypt(in, out, (long)whole, ks, iv, encrypt ? BF_ENCRYPT : BF_DECRYPT);
    if (!encrypt)
        return;
    /* Tail, length word, filler, count: one or two more blocks. */
    const size_t r = length % c_block, c = s_fill(length);
    // r + 5 + c is 8 for r up to 3 and 16 above that, so two blocks are enough. A length of 5
    // gives five text bytes, 05 00 00 00, six fillers and the count 06.
    uint8_t tail[2 * BF_BLOCK];
    if (r)
        memcpy(tail, in + whole, r);
    // The word holds 32 bits, little-endian, which is why ryx_enc_bf_cbc_encrypt_fast refuses
    // texts longer than UINT32_MAX.
    const uint32_t n32 = (uint32_t)length;
    for (int i = 0; i < 4; i++)
        tail[r + i] = (uint8_t)(n32 >> (8 * i));
    memset(tail + r + 4, 0x10, c);
    tail[r + 4 + c] = (uint8_t)c;
    // The first call advanced iv, so the trailer chains on from the last whole block. With fewer
    // than 8 text bytes iv is still the original.
    BF_cbc_encrypt(tail, out + whole, (long)(r + 5 + c), ks, iv, BF_ENCRYPT);
    OPENSSL_cleanse(tail, sizeof(tail));
}

size_t ryx_enc_bf_cbc_calc_encode_size(size_t n)
{
    // Keeps the sums below from wrapping; callers take 0 as a size that cannot be produced.
    if (n > SIZE_MAX - 2 * c_block - 12)
        return 0;
    // Counts the IV as well: n = 5 gives 8 * (17 / 8) + 8 = 24, which is 8 for the IV and 16 for
    // text and trailer.
    return c_block * ((n + 12) / c_block) + c_block;
}

size_t ryx_enc_bf_cbc_calc_decode_max_size(size_t n)
{
    if (n <= 2 * c_block) {
        log_it(RYX_LOG_ERROR, "blowfish_cbc decryption size_in ct with iv must be more than 2*8 bytes");
        return 0;
    }
    // An upper bound that still includes the trailer; the exact length is known only after
    // decryption.
    return n - c_block;
}

// in must not overlap out, because the IV is written before the text is read. Empty text is
// accepted, even with a null in, while ryx_enc_bf_cbc_encrypt refuses it.
size_t ryx_enc_bf_cbc_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    const size_t s = ryx_enc_bf_cbc_calc_encode_size(n);
    if (!s || capacity < s || n > UINT32_MAX) {
        log_it(RYX_LOG_ERROR, "blowfish_cbc fast_encryption too small buf_out_size, %zu < %zu", capacity, s);
        return 0;
    }
    if (!s_schedule_ok(key) || (!in && n) || !out)
        return 0;
    uint8_t *dst = (uint8_t *)out;
    if (ryx_random_public(dst, c_block) != 0) {
        log_it(RYX_LOG_ERROR, "failed to get BF_BLOCK bytes iv blowfish cbc");
        return 0;
    }
    uint8_t iv[BF_BLOCK];
    // CBC changes its vector, so it works on a copy and out keeps the IV that decryption needs.
    memcpy(iv, dst, c_block);
    ryx_bf_cbc_encrypt((const uint8_t *)in, dst + c_block, n, key->private_key, iv, 1);
    return s;
}

// Decrypts everything into out before it looks at the trailer, so capacity must cover text and
// trailer together. If the trailer is refused, the result is 0 but out has already been written.
size_t ryx_enc_bf_cbc_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    if (n <= c_block || n % c_block || capacity < n - c_block) {
        log_it(RYX_LOG_ERROR, "blowfish_cbc fast_decryption too small buf_out_size or not 8*k");
        return 0;
    }
    if (!s_schedule_ok(key) || !in || !out)
        return 0;
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    const size_t m = n - c_block;
    uint8_t iv[BF_BLOCK];
    memcpy(iv, src, c_block);
    ryx_bf_cbc_encrypt(src + c_block, dst, m, key->private_key, iv, 0);
    /* The count byte and the length word must describe exactly the decrypted bytes. */
    const size_t c = dst[m - 1];
    // A count is at most 7, and m must hold the fillers plus 5 bytes, or w would point before dst
    // and the subtraction would wrap.
    if (c >= c_block || m < 5 + c) {
        log_it(RYX_LOG_ERROR, "blowfish_cbc decryption bad count byte %zu", c);
        return 0;
    }
    // For 24 input bytes m is 16; a count of 6 puts the length word at offset 5, and it must read
    // 16 - 5 - 6 = 5.
    const uint8_t *w = dst + m - 5 - c;
    const size_t stored = (size_t)w[0] | (size_t)w[1] << 8 | (size_t)w[2] << 16 | (size_t)w[3] << 24;
    if (stored != m - 5 - c || s_fill(stored) != c) {
        log_it(RYX_LOG_WARNING, "blowfish_cbc decryption out size %zu too big", stored);
        return 0;
    }
    return stored;
}

size_t ryx_enc_bf_cbc_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    if (!out)
        return 0;
    *out = nullptr;
    if (!n) {
        log_it(RYX_LOG_ERROR, "blowfish_cbc encryption pt cannot be 0 bytes");
        return 0;
    }
    const size_t s = ryx_enc_bf_cbc_calc_encode_size(n);
    return s ? ryx_sym::with_buffer(LOG_TAG, s, out,
                                    [&](void *buf, size_t cap) { return ryx_enc_bf_cbc_encrypt_fast(key, in, n, buf, cap); })
             : 0;
}

size_t ryx_enc_bf_cbc_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    if (!out)
        return 0;
    *out = nullptr;
    // Together these tests let through 16 bytes and up, so the buffer size n - c_block is at least
    // one block.
    if (n < 9 || n % c_block) {
        log_it(RYX_LOG_ERROR, "blowfish_cbc decryption ct with iv must be more than BLOWFISH_BLOCK_SIZE bytes and "
                              "equal to BLOWFISH_BLOCK_SIZE*k");
        return 0;
    }
    return ryx_sym::with_buffer(LOG_TAG, n - c_block, out,
                                [&](void *buf, size_t cap) { return ryx_enc_bf_cbc_decrypt_fast(key, in, n, buf, cap); });
}

size_t ryx_enc_bf_ofb_calc_encode_size(size_t n) { return ryx_sym::iv_encode_size(s_bf_ofb, n); }
size_t ryx_enc_bf_ofb_calc_decode_size(size_t n) { return ryx_sym::iv_decode_size(s_bf_ofb, n); }
size_t ryx_enc_bf_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    return ryx_sym::iv_encrypt_fast(s_bf_ofb, key, in, n, out, capacity);
}
size_t ryx_enc_bf_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    // Requires the 8 IV bytes and at least one byte of ciphertext.
    if (n < 9) {
        log_it(RYX_LOG_ERROR, "blowfish_ofb fast_decryption too small buf_out_size or a_in_size");
        return 0;
    }
    return ryx_sym::iv_decrypt_fast(s_bf_ofb, key, in, n, out, capacity);
}
size_t ryx_enc_bf_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_encrypt(s_bf_ofb, key, in, n, out);
}
size_t ryx_enc_bf_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_decrypt(s_bf_ofb, key, in, n, out);
}

} // extern "C"
