// Feeds arbitrary text to the big-number readers, the rounding of decimal texts and the
// id parsers; a value read is written and read again and must not change.
#include "fuzz_util.h"
#include "ryx_math.h"
#include "ryx_rand.h"

#include <cstdlib>
#include <cstring>

static bool s_equal(uint256_t a, uint256_t b)
{
    return !memcmp(&a, &b, sizeof(a));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    const std::string text = ryx_fuzz::text(data, size);
    const char *s = text.c_str();

    const uint256_t v = ryx_uint256_scan_uninteger(s);
    if (!s_equal(ryx_uint256_scan_uninteger(ryx_uint256_to_char(v, nullptr)), v))
        abort();
    const uint256_t d = ryx_uint256_scan_decimal(s);
    char *decimal = ryx_uint256_decimal_to_char(d);
    if (decimal && !s_equal(ryx_uint256_scan_decimal(decimal), d))
        abort();
    free(decimal);
    ryx_uint256_char_to_round_char(s, unsigned(size % 20), false);
    ryx_uint256_decimal_to_round_char(d, unsigned(size % 20), false);
    ryx_uint256_decimal_to_double(d);

    const uint128_t w = ryx_uint128_scan_uninteger(s);
    free(ryx_uint128_uninteger_to_char(w));
    free(ryx_uint128_decimal_to_char(ryx_uint128_scan_decimal(s)));

    uint64_t id = 0;
    ryx_id_uint64_parse(s, &id);
    bool ok = false;
    ryx_guuid_from_hex_str(s, &ok);
    return 0;
}
