/* SEED_OFB key type: iv || SEED OFB-128 ciphertext (OpenSSL's SEED, keystream from 0). */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sym/ryx_enc_sym.h"
#include "sym/ryx_enc_sym_common.h"

#include "ryx_common.h"

#include <openssl/crypto.h>
#include <openssl/seed.h>

#include <cstring>

// Supplies SEED in OFB mode to the shared ryx_sym message code and keeps an expanded key schedule
// beside the key bytes. Generation and the key_update callback build that schedule through
// ryx_sym::set_schedule, and s_crypt fetches it for each message with schedule_of. The cached
// schedule only saves work: when it is absent or no longer matches the key, s_crypt expands the
// key on its own stack, so the results are the same either way.
#define LOG_TAG "ryx_enc_seed"

namespace {

// The void pointer gives this the callback shape set_schedule expects. It must point to aligned
// room for a whole SEED_KEY_SCHEDULE, and the key must have SEED_KEY_LENGTH bytes.
void s_make_schedule(const uint8_t *key, void *schedule)
{
    SEED_set_key(key, (SEED_KEY_SCHEDULE *)schedule);
}

/* The schedule is built when the key is set (generation, loading); a key whose bytes were
 * changed behind it gets one built for the call. */
int s_crypt(const ryx_enc_key_t *key, const uint8_t *iv, const uint8_t *in, uint8_t *out, size_t size, bool)
{
    SEED_KEY_SCHEDULE own;
    // Null means that no schedule is stored, or that the stored one was made from other key bytes.
    const SEED_KEY_SCHEDULE *schedule = (const SEED_KEY_SCHEDULE *)ryx_sym::schedule_of(key, sizeof(own));
    if (!schedule) {
        s_make_schedule((const uint8_t *)key->private_key, &own);
        schedule = &own;
    }
    unsigned char vector[SEED_BLOCK_SIZE];
    int num = 0;
    // OpenSSL updates the vector as it produces keystream, so it works on a copy; the original is
    // part of the message and must stay unchanged. OFB is the same in both directions, hence the
    // ignored bool.
    memcpy(vector, iv, SEED_BLOCK_SIZE);
    if (size)
        SEED_ofb128_encrypt(in, out, size, schedule, vector, &num);
    // The local schedule is equivalent to the key, so it is wiped after use. A cached one belongs
    // to the key and must survive the call.
    if (schedule == &own)
        OPENSSL_cleanse(&own, sizeof(own));
    OPENSSL_cleanse(vector, sizeof(vector));
    return 0;
}

/* After loading: the schedule of the loaded bytes. */
int s_update(ryx_enc_key_t *key)
{
    // A key of another length gets no schedule, since SEED_set_key would read 16 bytes regardless.
    // The shared message calls refuse such a key by its size.
    if (key->private_key_size == SEED_KEY_LENGTH)
        ryx_sym::set_schedule(key, sizeof(SEED_KEY_SCHEDULE), s_make_schedule);
    return 0;
}

// The false flag allows empty texts in the fast calls, where encryption then yields just the
// 16-byte vector; the null texts are not reached.
const ryx_sym::iv_type s_seed = {LOG_TAG,
                                 SEED_BLOCK_SIZE,
                                 SEED_KEY_LENGTH,
                                 false,
                                 nullptr,
                                 "seed_ofb fast_encryption too small buf_out_size",
                                 "failed to get SEED_BLOCK_SIZE bytes iv seed ofb",
                                 nullptr,
                                 "seed_ofb fast_decryption too small buf_out_size",
                                 "seed ofb encryption pt cannot be 0 bytes",
                                 "seed_ofb decryption ct with iv must be more than SEED_BLOCK_SIZE bytes",
                                 "seed_ofb decryption size_in ct with iv must be more than SEED_BLOCK_SIZE bytes",
                                 s_crypt};

} // namespace

extern "C" {

void ryx_enc_key_row_seed_ofb(ryx_enc_key_callbacks *row)
{
    ryx_sym::fill_row(row, ryx_enc_seed_ofb_encrypt, ryx_enc_seed_ofb_decrypt, ryx_enc_seed_ofb_encrypt_fast,
                      ryx_enc_seed_ofb_decrypt_fast, ryx_enc_seed_ofb_calc_encode_size,
                      ryx_enc_seed_ofb_calc_decode_size, ryx_enc_seed_ofb_key_new, ryx_enc_seed_key_generate,
                      ryx_enc_seed_key_delete);
    row->blob = {SEED_KEY_LENGTH, RYX_ENC_BLOB_NONE, RYX_ENC_BLOB_NONE, 0, 0};
    // fill_row does not set key_update, so it is assigned separately.
    row->key_update = s_update;
}

void ryx_enc_seed_ofb_key_new(ryx_enc_key_t *key)
{
    // set_operations looks the row up by type, so the type comes first.
    key->type = RYX_ENC_KEY_TYPE_SEED_OFB;
    ryx_sym::set_operations(key);
}

int ryx_enc_seed_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                              size_t seed_size, size_t key_size)
{
    if (key_size < SEED_KEY_LENGTH)
        log_it(RYX_LOG_ERROR, "seed key cannot be less than SEED_KEY_LENGTH bytes.");
    // This must come before set_schedule, which expands the bytes now in private_key. On failure
    // the previous key and its schedule are still in place.
    if (ryx_sym::generate(key, LOG_TAG, SEED_KEY_LENGTH, kex, kex_size, seed, seed_size) != 0)
        return -1;
    /* Without memory for the schedule every call builds its own. */
    ryx_sym::set_schedule(key, sizeof(SEED_KEY_SCHEDULE), s_make_schedule);
    return 0;
}

void ryx_enc_seed_key_delete(ryx_enc_key_t *key)
{
    // Also drops the stored schedule, which contains a copy of the key.
    ryx_sym::delete_private(key);
}

size_t ryx_enc_seed_ofb_calc_encode_size(size_t n) { return ryx_sym::iv_encode_size(s_seed, n); }
size_t ryx_enc_seed_ofb_calc_decode_size(size_t n) { return ryx_sym::iv_decode_size(s_seed, n); }
size_t ryx_enc_seed_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    return ryx_sym::iv_encrypt_fast(s_seed, key, in, n, out, capacity);
}
size_t ryx_enc_seed_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    return ryx_sym::iv_decrypt_fast(s_seed, key, in, n, out, capacity);
}
// Refuses an empty text, although the fast call accepts one.
size_t ryx_enc_seed_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_encrypt(s_seed, key, in, n, out);
}
size_t ryx_enc_seed_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_decrypt(s_seed, key, in, n, out);
}

} // extern "C"
