// Feeds arbitrary text to the Base58 and Base64 decoders and the hex/Base58 text-form
// converters; what decodes is encoded again and must give the same bytes.
#include "fuzz_util.h"
#include "ryx_base58.h"
#include "ryx_base64.h"
#include "ryx_common_utils.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    const std::string text = ryx_fuzz::text(data, size);
    const char *s = text.c_str(); // ends at the first NUL, as a C caller's text would

    std::vector<uint8_t> bytes(RYX_ENC_BASE58_DECODE_SIZE(strlen(s)) + 1);
    const size_t n = ryx_enc_base58_decode(s, bytes.data());
    if (n) {
        std::vector<char> again(RYX_ENC_BASE58_ENCODE_SIZE(n));
        ryx_enc_base58_encode(bytes.data(), n, again.data());
        std::vector<uint8_t> back(RYX_ENC_BASE58_DECODE_SIZE(strlen(again.data())) + 1);
        if (ryx_enc_base58_decode(again.data(), back.data()) != n || memcmp(back.data(), bytes.data(), n) != 0)
            abort();
    }
    free(ryx_enc_base58_to_hex_str_from_str(s));
    free(ryx_enc_base58_from_hex_str_to_str(s));

    for (ryx_enc_data_type type : {RYX_ENC_DATA_TYPE_B64, RYX_ENC_DATA_TYPE_B64_URLSAFE}) {
        std::vector<uint8_t> out(RYX_ENC_BASE64_DECODE_SIZE(size));
        const size_t got = ryx_enc_base64_decode(text.data(), size, out.data(), type);
        if (got > out.size())
            abort();
    }
    std::vector<uint8_t> raw(B64_GetSize(size, 0) + 1);
    if (B64_Decode(text.data(), size, raw.data()) > raw.size())
        abort();
    free(ryx_enc_strdup_from_base64(s));

    std::vector<uint8_t> hex(size / 2 + 1);
    ryx_hex2bin(hex.data(), text.data(), ssize_t(size & ~size_t(1)));
    return 0;
}
