/* Framework start and stop, generic encode and decode. */
#include "ryx_enc.h"

#include "cert/ryx_cert.h"
#include "ryx_common.h"
#include "ryx_config.h"
#include "ryx_crc64.h"
#include "ryx_sign.h"

#include <cstdlib>
#include <ctime>
#include <vector>

// Brings up the key, certificate, CRC-64 and signature modules in one call, then encrypts and
// decrypts buffers through the fast slots a key carries. Encoding runs the cipher first and turns
// its output into Base64 when text is asked for; decoding undoes the Base64 first and then runs
// the cipher. Both check the key and the output capacity before any data is processed, and both
// report failure as 0 bytes.
#define LOG_TAG "ryx_enc"

namespace {

bool s_debug_more = false;

bool s_usable(ryx_enc_key_t *key, bool encrypt, const void *in, const void *out)
{
    // A key qualifies per direction: one with only encrypt_fast set passes for encoding and is
    // refused for decoding.
    if (!key || !in || !out || !(encrypt ? key->encrypt_fast : key->decrypt_fast))
        return false;
    /* Signature keys sign; they never stand in for a cipher. */
    return ryx_sign_type_from_key_type(key->type) == RYX_SIGN_TYPE_NULL;
}

bool s_text_form(ryx_enc_data_type type)
{
    return type == RYX_ENC_DATA_TYPE_B64 || type == RYX_ENC_DATA_TYPE_B64_URLSAFE;
}

} // namespace

extern "C" {

int ryx_enc_init(void)
{
    srand((unsigned)time(nullptr));
    ryx_enc_key_init();
    ryx_cert_init();
    ryx_crc64_init();
    // Without a loaded configuration g_config is null and the flag is false.
    s_debug_more = g_config ? ryx_config_get_item_bool_default(g_config, "crypto", "debug_more", false) : false;
    ryx_sign_init(RYX_SIGN_HASH_TYPE_SHA3);
    return 0;
}

void ryx_enc_deinit(void)
{
    ryx_cert_deinit();
}

bool ryx_enc_debug_more(void) { return s_debug_more; }

size_t ryx_enc_code_out_size(ryx_enc_key_t *key, size_t size, ryx_enc_data_type type)
{
    if (!key)
        return 0;
    // If the cipher turns the input into 32 bytes, raw output needs 32 and text needs 4 * ((32 +
    // 2) / 3) = 44 characters.
    const uint64_t e = ryx_enc_key_get_enc_size(key->type, size);
    if (type == RYX_ENC_DATA_TYPE_RAW)
        return (size_t)e;
    /* 4 * ceil(e / 3) in 64 bits; a size that does not fit size_t answers 0. */
    const uint64_t text = 4 * ((e + 2) / 3);
    return text > SIZE_MAX ? 0 : (size_t)text;
}

size_t ryx_enc_decode_out_size(ryx_enc_key_t *key, size_t size, ryx_enc_data_type type)
{
    if (!key)
        return 0;
    // Four characters carry at most three bytes, so 44 characters count as 33; padding makes this
    // an upper bound. One character gives 0, which is answered without asking the row.
    if (type != RYX_ENC_DATA_TYPE_RAW)
        size = (size_t)((uint64_t)size * 3 / 4);
    return size ? ryx_enc_key_get_dec_size(key->type, size) : 0;
}

size_t ryx_enc_code(ryx_enc_key_t *key, const void *in, size_t in_size, void *out, size_t out_max,
                    ryx_enc_data_type type)
{
    if (!s_usable(key, true, in, out)) {
        log_it_fl(RYX_LOG_WARNING, "Invalid params");
        return 0;
    }
    const size_t need = ryx_enc_code_out_size(key, in_size, type);
    if (!need || out_max < need) {
        log_it(RYX_LOG_ERROR, "Insufficient out buffer size: %zu < %zu", out_max, need);
        return 0;
    }
    if (type == RYX_ENC_DATA_TYPE_RAW)
        return key->encrypt_fast(key, in, in_size, out, out_max);
    // An unknown type was sized as text above and is stopped here, before the cipher runs.
    if (!s_text_form(type)) {
        log_it(RYX_LOG_ERROR, "Unknown enc type %d", (int)type);
        return 0;
    }
    // need counts characters, which is never less than the ciphertext size: 44 for 32 bytes.
    std::vector<uint8_t> raw(need);
    const size_t n = key->encrypt_fast(key, in, in_size, raw.data(), raw.size());
    /* The text of n <= need bytes is at most need characters: it fits out. */
    return n && n <= raw.size() && RYX_ENC_BASE64_ENCODE_SIZE(n) <= out_max
               ? ryx_enc_base64_encode(raw.data(), n, (char *)out, type)
               : 0;
}

size_t ryx_enc_decode(ryx_enc_key_t *key, const void *in, size_t in_size, void *out, size_t out_max,
                      ryx_enc_data_type type)
{
    if (!s_usable(key, false, in, out)) {
        log_it_fl(RYX_LOG_WARNING, "Invalid params");
        return 0;
    }
    const size_t need = ryx_enc_decode_out_size(key, in_size, type);
    if (!need || out_max < need) {
        log_it(RYX_LOG_ERROR, "Insufficient out buffer size: %zu < %zu", out_max, need);
        return 0;
    }
    if (type == RYX_ENC_DATA_TYPE_RAW)
        return key->decrypt_fast(key, in, in_size, out, out_max);
    if (!s_text_form(type)) {
        log_it(RYX_LOG_ERROR, "Unknown enc type %d", (int)type);
        return 0;
    }
    std::vector<uint8_t> raw(RYX_ENC_BASE64_DECODE_SIZE(in_size));
    const size_t n = ryx_enc_base64_decode((const char *)in, in_size, raw.data(), type);
    return n ? key->decrypt_fast(key, raw.data(), n, out, out_max) : 0;
}

} // extern "C"
