/* CRC-64/GO-ISO, table driven, eight bytes per step (slicing-by-8). */
#include "ryx_crc64.h"

#include "ryx_common.h"

#include <array>
#include <cstring>

#define LOG_TAG "ryx_crc64"

namespace {

constexpr uint64_t k_poly_reflected = 0xD800000000000000ULL; // 0x1B bit-reversed

using crc_tables = std::array<std::array<uint64_t, 256>, 8>;

// tables[0][i] is the CRC of the single byte i; tables[k][i] is that CRC pushed
// through k more zero bytes, so eight table look-ups advance the register by eight bytes.
constexpr crc_tables s_make_tables()
{
    crc_tables t{};
    for (unsigned i = 0; i < 256; i++) {
        uint64_t crc = i;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ k_poly_reflected : crc >> 1;
        t[0][i] = crc;
    }
    for (unsigned i = 0; i < 256; i++)
        for (int k = 1; k < 8; k++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr crc_tables s_tables = s_make_tables();

inline uint64_t s_load_le64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

} // namespace

extern "C" uint64_t crc64_update(uint64_t crc, const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    if (!p)
        return crc;
    for (; n >= 8; n -= 8, p += 8) {
        crc ^= s_load_le64(p);
        crc = s_tables[7][crc & 0xFF] ^ s_tables[6][(crc >> 8) & 0xFF] ^ s_tables[5][(crc >> 16) & 0xFF]
            ^ s_tables[4][(crc >> 24) & 0xFF] ^ s_tables[3][(crc >> 32) & 0xFF]
            ^ s_tables[2][(crc >> 40) & 0xFF] ^ s_tables[1][(crc >> 48) & 0xFF] ^ s_tables[0][crc >> 56];
    }
    for (; n; n--, p++)
        crc = (crc >> 8) ^ s_tables[0][(crc ^ *p) & 0xFF];
    return crc;
}

extern "C" uint64_t crc64(const void *bytes, size_t n)
{
    return ~crc64_update(~0ULL, bytes, n);
}

extern "C" int ryx_crc64_init(void)
{
    static const char check[] = "123456789";
    if (crc64(check, sizeof(check) - 1) != 0xB90956C775A41001ULL) {
        log_it(RYX_LOG_CRITICAL, "CRC64 tables corrupted, can't init CRC64 module");
        return -1;
    }
    return 0;
}
