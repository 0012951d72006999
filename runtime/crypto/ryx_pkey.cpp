/* Public-key container: made from a key or cut from a signature container; text forms. */
#include "ryx_pkey.h"

#include "ryx_base58.h"
#include "ryx_common.h"
#include "ryx_common_utils.h"
#include "ryx_keccak.h"

#include <cstdlib>
#include <cstring>

// Packs a serialised public key behind an 8-byte header and converts that container to and from
// hex and Base58 text. One table links the container code, key type and signature type, and the
// three lookups scan it. Containers built here come from s_new, which copies the bytes; text input
// first passes the length check in s_from_bytes. Returned containers and texts belong to the
// caller, and there is no shared mutable state.
#define LOG_TAG "chain_key"

namespace {

struct s_type_row {
    uint16_t code;
    ryx_enc_key_type key;
    ryx_sign_type sign;
};

// Values are distinct within each column, so the first match of a scan is the only one. A new
// scheme needs a row here before keys of its type can be packed.
const s_type_row c_types[] = {
    {RYX_PKEY_TYPE_SIGN_BLISS, RYX_ENC_KEY_TYPE_SIG_BLISS, 0x0001},
    {RYX_PKEY_TYPE_SIGN_TESLA, RYX_ENC_KEY_TYPE_SIG_TESLA, 0x0003},
    {RYX_PKEY_TYPE_SIGN_DILITHIUM, RYX_ENC_KEY_TYPE_SIG_DILITHIUM, 0x0102},
    {RYX_PKEY_TYPE_SIGN_PICNIC, RYX_ENC_KEY_TYPE_PICNIC, 0x0101},
    {RYX_PKEY_TYPE_SIGN_FALCON, RYX_ENC_KEY_TYPE_SIG_FALCON, 0x0103},
    {RYX_PKEY_TYPE_SIGN_SPHINCSPLUS, RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, 0x0104},
    {RYX_PKEY_TYPE_SIGN_ECDSA, RYX_ENC_KEY_TYPE_SIG_ECDSA, 0x0105},
    {RYX_PKEY_TYPE_SIGN_SHIPOVNIK, RYX_ENC_KEY_TYPE_SIG_SHIPOVNIK, 0x0106},
    {RYX_PKEY_TYPE_MULTI_CHAINED, RYX_ENC_KEY_TYPE_MULTI_CHAINED, 0x0F00},
};

ryx_pkey_t *s_new(uint16_t code, const uint8_t *bytes, size_t n)
{
    // Keeps 8 + n within 32 bits, so neither the header's size field nor the allocation size can
    // wrap.
    if (n > UINT32_MAX - RYX_PKEY_HEADER_SIZE)
        return nullptr;
    // The zero fill also sets the two padding bytes, which are part of the text forms.
    ryx_pkey_t *p = (ryx_pkey_t *)calloc(1, RYX_PKEY_HEADER_SIZE + n);
    if (!p) {
        ryx_log_alloc_error();
        return nullptr;
    }
    p->header.type = code;
    p->header.size = (uint32_t)n;
    if (n)
        memcpy(p->pkey, bytes, n);
    return p;
}

/* A read container: at least the header, a code and exactly 8 + n bytes. */
ryx_pkey_t *s_from_bytes(const uint8_t *bytes, size_t len, const char *error)
{
    ryx_pkey_t *p = nullptr;
    if (len >= RYX_PKEY_HEADER_SIZE) {
        ryx_pkey_header_t h;
        // Copied out because the input is a plain byte buffer, and the fields are needed before
        // the container exists.
        memcpy(&h, bytes, sizeof(h));
        // The sum is taken in 64 bits so that a huge declared size cannot wrap round to match len.
        // With 12 bytes of input, a size field of 4 passes (8 + 4) and 5 is refused. A non-zero
        // code is not looked up in the table, so unlisted codes load too.
        if (h.type != RYX_PKEY_TYPE_NULL && (uint64_t)RYX_PKEY_HEADER_SIZE + h.size == len)
            p = s_new(h.type, bytes + RYX_PKEY_HEADER_SIZE, h.size);
        // Padding is kept as read, so converting the container back to text reproduces the same
        // bytes.
        if (p)
            memcpy(p->header.padding, h.padding, sizeof(h.padding));
    }
    if (!p)
        log_it(RYX_LOG_ERROR, "%s", error);
    return p;
}

} // namespace

extern "C" {

uint16_t ryx_pkey_type_from_enc_key_type(ryx_enc_key_type type)
{
    for (const s_type_row &r : c_types)
        if (r.key == type)
            return r.code;
    return RYX_PKEY_TYPE_NULL;
}

uint16_t ryx_pkey_type_from_sign_type(ryx_sign_type type)
{
    for (const s_type_row &r : c_types)
        if (r.sign == type)
            return r.code;
    return RYX_PKEY_TYPE_NULL;
}

ryx_enc_key_type ryx_pkey_type_to_enc_key_type(uint16_t type)
{
    for (const s_type_row &r : c_types)
        if (r.code == type)
            return r.key;
    return RYX_ENC_KEY_TYPE_NULL;
}

ryx_pkey_t *ryx_pkey_from_enc_key(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (!key->public_key_size) {
        log_it(RYX_LOG_WARNING, "No public key in the input enc_key object");
        return nullptr;
    }
    const uint16_t code = ryx_pkey_type_from_enc_key_type(key->type);
    if (code == RYX_PKEY_TYPE_NULL) {
        log_it(RYX_LOG_WARNING, "Undefined pkey type");
        return nullptr;
    }
    size_t n = 0;
    uint8_t *blob = ryx_enc_key_serialize_pub_key(key, &n);
    // An empty blob counts as failure too; free accepts either case, as freeing NULL does nothing.
    if (!blob || !n) {
        log_it(RYX_LOG_ERROR, "Pub key serialization failed");
        free(blob);
        return nullptr;
    }
    ryx_pkey_t *p = s_new(code, blob, n);
    free(blob);
    return p;
}

ryx_pkey_t *ryx_pkey_get_from_sign(ryx_sign_t *sign)
{
    if (!sign) {
        ryx_log_sanity_error();
        return nullptr;
    }
    size_t k = 0;
    const uint8_t *bytes = ryx_sign_get_pkey(sign, &k);
    return s_new(ryx_pkey_type_from_sign_type(sign->header.type), bytes, k);
}

size_t ryx_pkey_get_size(const ryx_pkey_t *pkey)
{
    return pkey ? RYX_PKEY_HEADER_SIZE + (size_t)pkey->header.size : 0;
}

int ryx_pkey_get_hash(ryx_pkey_t *pkey, uint8_t out[32])
{
    if (!pkey || !out || !pkey->header.size)
        return 0;
    // Only the key bytes are hashed, so containers that differ just in type code or padding share
    // a hash.
    ryx_sha3_256(out, pkey->pkey, pkey->header.size);
    return 1;
}

char *ryx_pkey_to_hex_str(ryx_pkey_t *pkey)
{
    if (!pkey) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const size_t n = ryx_pkey_get_size(pkey);
    // Two characters per byte, plus the prefix and the terminator: a 12-byte container takes 27.
    char *text = (char *)malloc(2 * n + 3);
    if (!text) {
        ryx_log_alloc_error();
        return nullptr;
    }
    text[0] = '0', text[1] = 'x';
    ryx_bin2hex(text + 2, pkey, n);
    return text;
}

char *ryx_pkey_to_base58_str(ryx_pkey_t *pkey)
{
    if (!pkey) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return ryx_enc_base58_encode_to_str(pkey, ryx_pkey_get_size(pkey));
}

char *ryx_pkey_to_str(ryx_pkey_t *pkey, const char *format)
{
    // The match is exact and case-sensitive; NULL or another format name gives Base58.
    return format && strcmp(format, "hex") == 0 ? ryx_pkey_to_hex_str(pkey) : ryx_pkey_to_base58_str(pkey);
}

ryx_pkey_t *ryx_pkey_get_from_hex_str(const char *text)
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const size_t len = strlen(text);
    // A missing prefix or a non-hex character returns without logging, since ryx_pkey_get_from_str
    // uses this function to probe text that may be Base58.
    if (len < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return nullptr;
    for (size_t i = 2; i < len; i++)
        if (ryx_hex_digit_value(text[i]) < 0)
            return nullptr;
    const size_t digits = len - 2;
    uint8_t *bytes = (uint8_t *)malloc(digits / 2 + 1);
    if (!bytes) {
        ryx_log_alloc_error();
        return nullptr;
    }
    ryx_pkey_t *p = nullptr;
    // Two digits make one byte, so an odd count is refused: 24 digits give 12 bytes, 23 give an
    // error.
    if (digits % 2 == 0) {
        ryx_hex2bin(bytes, text + 2, (ssize_t)digits);
        p = s_from_bytes(bytes, digits / 2, "Error in read pkey from hex string");
    } else {
        log_it(RYX_LOG_ERROR, "Error in read pkey from hex string");
    }
    free(bytes);
    return p;
}

ryx_pkey_t *ryx_pkey_get_from_base58_str(const char *text)
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const size_t len = strlen(text);
    // Base58 yields no more bytes than it has characters, so this leaves ample room; the extra
    // byte keeps the request non-zero for an empty text.
    uint8_t *bytes = (uint8_t *)calloc(1, 2 * len + 1);
    if (!bytes) {
        ryx_log_alloc_error();
        return nullptr;
    }
    const size_t n = ryx_enc_base58_decode(text, bytes);
    ryx_pkey_t *p = s_from_bytes(bytes, n, "Error in read pkey from base58 string");
    free(bytes);
    return p;
}

ryx_pkey_t *ryx_pkey_get_from_str(const char *text)
{
    // Hex goes first, and Base58 is tried after any hex failure, so a prefixed text with a bad
    // container may log an error from both attempts.
    ryx_pkey_t *p = ryx_pkey_get_from_hex_str(text);
    return p ? p : ryx_pkey_get_from_base58_str(text);
}

} // extern "C"
