/* CRC-64/GO-ISO. Its polynomial P = x^64 + x^4 + x^3 + x + 1 is so sparse that
 * advancing the register over 64 message bits needs no table: with Q = x^4 + x^3 +
 * x + 1, x^64 = Q (mod P), so A * x^64 = A * Q, and the few bits that overflow x^63
 * are folded back by one more multiplication by Q. Four words are folded per step,
 * the first through x^256 = Q^4 and the others through smaller powers, so the
 * register's own chain of dependent operations stays short. The byte table serves
 * the tail and is what the start-up self-test checks. On x86-64 with PCLMULQDQ, whole
 * 64-byte blocks are folded by carry-less multiplication instead, chosen at run time. */
#include "ryx_crc64.h"

#include "ryx_common.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RYX_CRC64_CLMUL 1
#include <immintrin.h>
#else
#define RYX_CRC64_CLMUL 0
#endif

#define LOG_TAG "ryx_crc64"

namespace {

constexpr uint64_t k_poly_reflected = 0xD800000000000000ULL; // 0x1B bit-reversed

// Entry i is the CRC of the single byte i (no initial or final xor).
constexpr std::array<uint64_t, 256> s_make_table()
{
    std::array<uint64_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        uint64_t crc = i;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ k_poly_reflected : crc >> 1;
        t[i] = crc;
    }
    return t;
}

constexpr std::array<uint64_t, 256> s_table = s_make_table();

// In the reflected register a right shift by e multiplies by x^e, and a left shift
// by 64 - e gives the bits that the multiplication pushes past x^63.

// a * Q for a product that stays below x^64.
inline uint64_t s_times_q(uint64_t a)
{
    return a ^ (a >> 1) ^ (a >> 3) ^ (a >> 4);
}

// a * x^64 mod P = a * Q, whose overflow (a * Q's bits past x^63) is again times Q.
inline uint64_t s_times_x64(uint64_t a)
{
    return s_times_q(a ^ (a << 63) ^ (a << 61) ^ (a << 60));
}

// a * x^128 mod P = a * Q^2, Q^2 = x^8 + x^6 + x^2 + 1.
inline uint64_t s_times_x128(uint64_t a)
{
    return a ^ (a >> 2) ^ (a >> 6) ^ (a >> 8) ^ s_times_q((a << 62) ^ (a << 58) ^ (a << 56));
}

// a * x^256 mod P = a * Q^4, Q^4 = x^16 + x^12 + x^4 + 1.
inline uint64_t s_times_x256(uint64_t a)
{
    return a ^ (a >> 4) ^ (a >> 12) ^ (a >> 16) ^ s_times_q((a << 60) ^ (a << 52) ^ (a << 48));
}

// a * x^512 mod P = a * Q^8, Q^8 = x^32 + x^24 + x^8 + 1; the overflow (at most 32 bits)
// times Q stays below x^64.
inline uint64_t s_times_x512(uint64_t a)
{
    return a ^ (a >> 8) ^ (a >> 24) ^ (a >> 32) ^ s_times_q((a << 56) ^ (a << 40) ^ (a << 32));
}

// a * x^1024 mod P = a * Q^16, Q^16 = x^64 + x^48 + x^16 + 1 = x^48 + x^16 + x^4 + x^3 + x
// (mod P); the overflow (at most 48 bits) times Q stays below x^64.
inline uint64_t s_times_x1024(uint64_t a)
{
    return (a >> 1) ^ (a >> 3) ^ (a >> 4) ^ (a >> 16) ^ (a >> 48)
        ^ s_times_q((a << 63) ^ (a << 61) ^ (a << 60) ^ (a << 48) ^ (a << 16));
}

inline uint64_t s_load_le64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The portable path: shift-and-xor folding over 128, 64, 32 and 8 bytes, then the byte
// table. (Slicing-by-8, eight table lookups per word, measured 1.3 GB/s beside this
// folding's 3.2 GB/s on x86-64.)
uint64_t s_update_portable(uint64_t crc, const unsigned char *p, size_t n)
{
    // Over words w0..w7: crc = (crc ^ w0) x^512 + (w1 x^192 + w2 x^128 + w3 x^64 + w4) x^256
    // + w5 x^192 + w6 x^128 + w7 x^64: only the first term waits for the register, the
    // others are worked out beside it.
    // The same over 16 words, two such halves: (crc ^ w0) x^1024 + (w1 .. w8) x^512 + w9 .. w15.
    for (; n >= 128; n -= 128, p += 128) {
        uint64_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = s_load_le64(p + 8 * i);
        const uint64_t a = s_times_x256(s_times_x128(s_times_x64(w[1]) ^ w[2]) ^ s_times_x64(w[3]) ^ w[4])
            ^ s_times_x128(s_times_x64(w[5]) ^ w[6]) ^ s_times_x64(w[7]) ^ w[8];
        const uint64_t b = s_times_x256(s_times_x128(s_times_x64(w[9]) ^ w[10]) ^ s_times_x64(w[11]) ^ w[12])
            ^ s_times_x128(s_times_x64(w[13]) ^ w[14]) ^ s_times_x64(w[15]);
        crc = s_times_x1024(crc ^ w[0]) ^ s_times_x512(a) ^ b;
    }
    for (; n >= 64; n -= 64, p += 64) {
        const uint64_t w0 = s_load_le64(p), w1 = s_load_le64(p + 8), w2 = s_load_le64(p + 16),
                       w3 = s_load_le64(p + 24), w4 = s_load_le64(p + 32), w5 = s_load_le64(p + 40),
                       w6 = s_load_le64(p + 48), w7 = s_load_le64(p + 56);
        const uint64_t high = s_times_x128(s_times_x64(w1) ^ w2) ^ s_times_x64(w3) ^ w4;
        const uint64_t low = s_times_x128(s_times_x64(w5) ^ w6) ^ s_times_x64(w7);
        crc = s_times_x512(crc ^ w0) ^ s_times_x256(high) ^ low;
    }
    // Over words w0..w3: crc = (crc ^ w0) x^256 + w1 x^192 + w2 x^128 + w3 x^64,
    // with w1 x^192 + w2 x^128 = (w1 x^64 + w2) x^128.
    for (; n >= 32; n -= 32, p += 32) {
        uint64_t w0 = s_load_le64(p), w1 = s_load_le64(p + 8), w2 = s_load_le64(p + 16), w3 = s_load_le64(p + 24);
        crc = s_times_x256(crc ^ w0) ^ s_times_x128(s_times_x64(w1) ^ w2) ^ s_times_x64(w3);
    }
    for (; n >= 8; n -= 8, p += 8)
        crc = s_times_x64(crc ^ s_load_le64(p));
    for (; n; n--, p++)
        crc = (crc >> 8) ^ s_table[(crc ^ *p) & 0xFF];
    return crc;
}

#if RYX_CRC64_CLMUL
// x^e mod P with bit i standing for x^i.
constexpr uint64_t s_x_pow_mod(unsigned e)
{
    uint64_t r = 1; // x^0
    for (unsigned i = 0; i < e; i++)
        r = (r << 1) ^ ((r >> 63) ? 0x1BULL : 0);
    return r;
}

// The same polynomial in the register's reflected order (bit 63 - i for x^i).
constexpr uint64_t s_reflect(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 64; i++)
        if (v >> i & 1)
            r |= 1ULL << (63 - i);
    return r;
}

// A 16-byte lane (first 8 bytes L, the higher terms, then H) is moved d bits further on
// as L * x^(d+64) + H * x^d. A carry-less product of two reflected words comes out
// multiplied by x once more, so the constants are x^(d+63) and x^(d-1).
constexpr uint64_t s_fold_low(unsigned d) { return s_reflect(s_x_pow_mod(d + 63)); }
constexpr uint64_t s_fold_high(unsigned d) { return s_reflect(s_x_pow_mod(d - 1)); }

__attribute__((target("pclmul,sse4.1"))) inline __m128i s_fold(__m128i lane, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// n a multiple of 64, at least 128: four lanes advanced 512 bits a step, then folded into
// one whose 16 bytes, run through the byte-wise CRC from zero, give the register.
__attribute__((target("pclmul,sse4.1"))) uint64_t s_update_clmul(uint64_t crc, const unsigned char *p, size_t n)
{
    const __m128i k512 = _mm_set_epi64x(int64_t(s_fold_high(512)), int64_t(s_fold_low(512)));
    const __m128i k128 = _mm_set_epi64x(int64_t(s_fold_high(128)), int64_t(s_fold_low(128)));
    const __m128i *q = reinterpret_cast<const __m128i *>(p);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(q), _mm_cvtsi64_si128(int64_t(crc)));
    __m128i x1 = _mm_loadu_si128(q + 1), x2 = _mm_loadu_si128(q + 2), x3 = _mm_loadu_si128(q + 3);
    for (q += 4, n -= 64; n; n -= 64, q += 4) {
        x0 = _mm_xor_si128(s_fold(x0, k512), _mm_loadu_si128(q));
        x1 = _mm_xor_si128(s_fold(x1, k512), _mm_loadu_si128(q + 1));
        x2 = _mm_xor_si128(s_fold(x2, k512), _mm_loadu_si128(q + 2));
        x3 = _mm_xor_si128(s_fold(x3, k512), _mm_loadu_si128(q + 3));
    }
    x1 = _mm_xor_si128(s_fold(x0, k128), x1);
    x2 = _mm_xor_si128(s_fold(x1, k128), x2);
    x3 = _mm_xor_si128(s_fold(x2, k128), x3);
    unsigned char last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last), x3);
    return s_update_portable(0, last, sizeof(last));
}
#endif


} // namespace

extern "C" uint64_t ryx_crc64_update_portable(uint64_t crc, const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    return p ? s_update_portable(crc, p, n) : crc;
}

extern "C" int ryx_crc64_uses_clmul(void)
{
#if RYX_CRC64_CLMUL
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
#else
    return 0;
#endif
}

extern "C" uint64_t crc64_update(uint64_t crc, const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    if (!p)
        return crc;
#if RYX_CRC64_CLMUL
    if (n >= 128 && ryx_crc64_uses_clmul()) {
        const size_t whole = n & ~size_t(63);
        crc = s_update_clmul(crc, p, whole);
        p += whole;
        n -= whole;
    }
#endif
    return s_update_portable(crc, p, n);
}

extern "C" uint64_t crc64(const void *bytes, size_t n)
{
    return ~crc64_update(~0ULL, bytes, n);
}

extern "C" int ryx_crc64_init(void)
{
    // The table drives the tail bytes, the folding the words: check both paths.
    static const char check[] = "123456789";
    uint64_t by_bytes = ~0ULL;
    for (size_t i = 0; i + 1 < sizeof(check); i++)
        by_bytes = (by_bytes >> 8) ^ s_table[(by_bytes ^ static_cast<unsigned char>(check[i])) & 0xFF];
    if (~by_bytes != 0xB90956C775A41001ULL || crc64(check, sizeof(check) - 1) != 0xB90956C775A41001ULL) {
        log_it(RYX_LOG_CRITICAL, "CRC64 tables corrupted, can't init CRC64 module");
        return -1;
    }
    return 0;
}
