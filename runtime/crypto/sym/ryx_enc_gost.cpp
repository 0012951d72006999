/* GOST_OFB (Magma) and KUZN_OFB (Kuznyechik) key types: iv || OFB ciphertext. */
#include "gost/ryx_gost_modes.h"
#include "sym/ryx_enc_sym.h"
#include "sym/ryx_enc_sym_common.h"

// Connects two OFB ciphers to the shared ryx_sym message code. Two constant descriptors, s_gost
// and s_kuzn, hold sizes, log texts and a crypt callback, and the exported functions pass one of
// them on with their arguments. The ryx_sym functions check sizes and the key, draw or split off
// the vector, and then call back into s_crypt for the cipher work. A key needs its type and
// operations set by a key_new function and its bytes made by the generate function before messages
// can be processed.
#define LOG_TAG "ryx_enc_gost"

namespace {

/* A mode context is set up for each message; the key object is only read. */
template <int (*init)(const uint8_t *, ryx_gost_ofb_ctx *, size_t, const uint8_t *, size_t, printout,
                      printout_uint32),
          size_t n>
int s_crypt(const ryx_enc_key_t *key, const uint8_t *iv, const uint8_t *in, uint8_t *out, size_t size, bool)
{
    // The template length n serves as both the block length and the vector length given to init,
    // so it has to match the iv_size of the descriptor that names this instance. The unnamed bool
    // is the direction; OFB XORs the same keystream both ways, so it is ignored.
    ryx_gost_ofb_ctx ctx;
    int ret = init((const uint8_t *)key->private_key, &ctx, n, iv, n, nullptr, nullptr);
    // An empty text skips the cipher but still returns init's result, so a failing setup is
    // reported even then.
    if (ret == 0 && size)
        ret = crypt_ofb(&ctx, in, out, size);
    free_ofb(&ctx);
    return ret;
}

// The false flag lets the fast calls accept an empty text: encrypting 0 bytes yields a bare 8-byte
// vector. The two null texts belong to the empty-input checks, which are reached only when the
// flag is true.
const ryx_sym::iv_type s_gost = {
    LOG_TAG, RYX_GOST89_BLOCK, RYX_GOST_KEY, false, nullptr,
    "gost_ofb fast_encryption too small buf_out_size", "failed to get kBlockLen89 bytes iv gost ofb", nullptr,
    "gost_ofb fast_decryption too small buf_out_size", "gost ofb encryption pt cannot be 0 bytes",
    "gost_ofb decryption ct with iv must be more than kBlockLen89 bytes",
    "gost_ofb decryption size_in ct with iv must be more than kBlockLen89 bytes", s_crypt<init_ofb_89, 8>};

// With the flag true, the fast calls refuse an empty text, and a message of exactly 16 bytes, with
// their own log texts. Both of those texts must therefore be present here.
const ryx_sym::iv_type s_kuzn = {
    LOG_TAG, RYX_GOST14_BLOCK, RYX_GOST_KEY, true, "kuzn_ofb fast_encryption too small a_in_size",
    "kuzn_ofb fast_encryption too small buf_out_size", "failed to get kBlockLen14 bytes iv gost ofb",
    "kuzn_ofb fast_decryption too small a_in_size", "kuzn_ofb fast_decryption too small buf_out_size",
    "kuzn fast_encryption too small a_in_size", "kuzn_ofb decryption too small a_in_size",
    "gost_ofb decryption size_in ct with iv must be more than kBlockLen14 bytes", s_crypt<init_ofb_14, 16>};

} // namespace

extern "C" {

void ryx_enc_key_row_gost_ofb(ryx_enc_key_callbacks *row)
{
    // Encrypt and decrypt slots have the same function types, so swapped arguments would still
    // compile; keep the order of fill_row's parameters.
    ryx_sym::fill_row(row, ryx_enc_gost_ofb_encrypt, ryx_enc_gost_ofb_decrypt, ryx_enc_gost_ofb_encrypt_fast,
                      ryx_enc_gost_ofb_decrypt_fast, ryx_enc_gost_ofb_calc_encode_size,
                      ryx_enc_gost_ofb_calc_decode_size, ryx_enc_gost_ofb_key_new, ryx_enc_gost_key_generate,
                      ryx_enc_gost_key_delete);
    row->blob = {RYX_GOST_KEY, RYX_ENC_BLOB_NONE, RYX_ENC_BLOB_NONE, 0, 0};
}

void ryx_enc_key_row_kuzn_ofb(ryx_enc_key_callbacks *row)
{
    ryx_sym::fill_row(row, ryx_enc_kuzn_ofb_encrypt, ryx_enc_kuzn_ofb_decrypt, ryx_enc_kuzn_ofb_encrypt_fast,
                      ryx_enc_kuzn_ofb_decrypt_fast, ryx_enc_kuzn_ofb_calc_encode_size,
                      ryx_enc_kuzn_ofb_calc_decode_size, ryx_enc_kuzn_ofb_key_new, ryx_enc_gost_key_generate,
                      ryx_enc_gost_key_delete);
    row->blob = {RYX_GOST_KEY, RYX_ENC_BLOB_NONE, RYX_ENC_BLOB_NONE, 0, 0};
}

void ryx_enc_gost_ofb_key_new(ryx_enc_key_t *key)
{
    // The type must be set first, because set_operations finds the row through key->type.
    key->type = RYX_ENC_KEY_TYPE_GOST_OFB;
    ryx_sym::set_operations(key);
}

void ryx_enc_kuzn_ofb_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_KUZN_OFB;
    ryx_sym::set_operations(key);
}

int ryx_enc_gost_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                              size_t seed_size, size_t)
{
    // The caller's requested key size is dropped: both ciphers get RYX_GOST_KEY derived bytes,
    // which is the length their descriptors demand. One generator therefore serves both types.
    return ryx_sym::generate(key, LOG_TAG, RYX_GOST_KEY, kex, kex_size, seed, seed_size);
}

void ryx_enc_gost_key_delete(ryx_enc_key_t *key)
{
    ryx_sym::delete_private(key);
}

size_t ryx_enc_gost_ofb_calc_encode_size(size_t n) { return ryx_sym::iv_encode_size(s_gost, n); }
size_t ryx_enc_gost_ofb_calc_decode_size(size_t n) { return ryx_sym::iv_decode_size(s_gost, n); }
size_t ryx_enc_gost_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    return ryx_sym::iv_encrypt_fast(s_gost, key, in, n, out, capacity);
}
size_t ryx_enc_gost_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    return ryx_sym::iv_decrypt_fast(s_gost, key, in, n, out, capacity);
}
// Unlike the fast call, this one refuses an empty text.
size_t ryx_enc_gost_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_encrypt(s_gost, key, in, n, out);
}
// A 20-byte message gives 12 bytes of text; 8 bytes or fewer are refused.
size_t ryx_enc_gost_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_decrypt(s_gost, key, in, n, out);
}

size_t ryx_enc_kuzn_ofb_calc_encode_size(size_t n) { return ryx_sym::iv_encode_size(s_kuzn, n); }
size_t ryx_enc_kuzn_ofb_calc_decode_size(size_t n) { return ryx_sym::iv_decode_size(s_kuzn, n); }
size_t ryx_enc_kuzn_ofb_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    return ryx_sym::iv_encrypt_fast(s_kuzn, key, in, n, out, capacity);
}
size_t ryx_enc_kuzn_ofb_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    return ryx_sym::iv_decrypt_fast(s_kuzn, key, in, n, out, capacity);
}
size_t ryx_enc_kuzn_ofb_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_encrypt(s_kuzn, key, in, n, out);
}
size_t ryx_enc_kuzn_ofb_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return ryx_sym::iv_decrypt(s_kuzn, key, in, n, out);
}

} // extern "C"
