// The first byte picks what the rest is:
//  0  a multi-signature blob, read and (when accepted) written back, which must give the
//     same bytes;
//  1  a signature container, checked and verified over a fixed message with the key it
//     carries;
//  2  a public-key container text, read as hex and as Base58; what is read is written in
//     both forms and read back, which must give the same container;
//  3  u16 little-endian length L, a signature container of L bytes, then a public-key
//     container text: the container is verified with that key instead of its own.
#include "fuzz_util.h"
#include "multisign/ryx_enc_multisign.h"
#include "ryx_base58.h"
#include "ryx_pkey.h"
#include "ryx_sign.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t c_msg[] = {'f', 'u', 'z', 'z'};

void s_multisign(const uint8_t *body, size_t n)
{
    void *sign = ryx_enc_sig_multisign_read_signature(n ? body : nullptr, n);
    if (!sign)
        return;
    size_t out_size = 0;
    uint8_t *out = ryx_enc_sig_multisign_write_signature(sign, &out_size);
    if (out && (out_size != n || memcmp(out, body, n) != 0))
        abort();
    free(out);
    ryx_enc_key_signature_delete(RYX_ENC_KEY_TYPE_MULTI_CHAINED, sign);
}

void s_container(const uint8_t *body, size_t n, ryx_pkey_t *pkey)
{
    if (n && ryx_sign_check((const ryx_sign_t *)body, n) == 0)
        ryx_sign_verify_by_pkey((ryx_sign_t *)body, n, c_msg, sizeof(c_msg), pkey);
}

/* Reads back a text written from pkey: it must be the same container. */
void s_same_after(ryx_pkey_t *pkey, char *text, ryx_pkey_t *(*read)(const char *))
{
    if (!text)
        return;
    ryx_pkey_t *back = read(text);
    free(text);
    const size_t size = ryx_pkey_get_size(pkey);
    if (!back || ryx_pkey_get_size(back) != size || memcmp(back, pkey, size) != 0)
        abort();
    free(back);
}

void s_pkey_round_trip(ryx_pkey_t *pkey)
{
    uint8_t hash[32];
    ryx_pkey_get_hash(pkey, hash);
    s_same_after(pkey, ryx_pkey_to_hex_str(pkey), ryx_pkey_get_from_hex_str);
    /* Base58 texts are read up to a bound; a longer one is refused, not a fault. */
    char *text = ryx_pkey_to_base58_str(pkey);
    if (text && strlen(text) > RYX_ENC_BASE58_MAX_DECODE) {
        free(text);
        return;
    }
    s_same_after(pkey, text, ryx_pkey_get_from_base58_str);
}

void s_pkey_texts(const uint8_t *body, size_t n)
{
    const std::string text = ryx_fuzz::text(body, n);
    for (ryx_pkey_t *(*read)(const char *) : {ryx_pkey_get_from_hex_str, ryx_pkey_get_from_base58_str}) {
        if (ryx_pkey_t *pkey = read(text.c_str())) { // the text ends at the first NUL
            s_pkey_round_trip(pkey);
            free(pkey);
        }
    }
}

void s_container_with_pkey(const uint8_t *body, size_t n)
{
    if (n < 2)
        return;
    const size_t len = body[0] | (size_t)body[1] << 8;
    if (len > n - 2)
        return;
    const std::string text = ryx_fuzz::text(body + 2 + len, n - 2 - len);
    ryx_pkey_t *pkey = ryx_pkey_get_from_str(text.c_str());
    if (!pkey)
        return;
    s_container(body + 2, len, pkey);
    free(pkey);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    if (size < 1)
        return 0;
    const uint8_t *body = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 4) {
    case 0:
        s_multisign(body, n);
        break;
    case 1:
        s_container(body, n, nullptr);
        break;
    case 2:
        s_pkey_texts(body, n);
        break;
    default:
        s_container_with_pkey(body, n);
        break;
    }
    return 0;
}
