/* 128- and 256-bit integers: arithmetic, decimal scanning, printing and rounding. */
#include "ryx_math.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Converts unsigned 128- and 256-bit integers to and from text and does basic arithmetic on them.
// The 256-bit work unpacks a value into four 64-bit limbs, runs on those and packs the result
// again. A decimal amount is held as an integer scaled by 10^18, so scanning a decimal drops the
// point, pads the fraction to 18 digits and hands the string to the integer scanner, while
// printing puts the point back. Scanners answer refused text with zero, which a caller cannot tell
// from a real zero; sum, product and division report through their return code. Some results live
// in per-thread buffers that a later call on the same thread overwrites.
#define LOG_TAG "ryx_math_convert"

// Brace order differs between the two types: a 128-bit value is written low half first, a 256-bit
// value high half first.
const uint128_t uint128_0 = {0, 0};
const uint256_t uint256_0 = {{0, 0}, {0, 0}};
const uint256_t uint256_max = {{UINT64_MAX, UINT64_MAX}, {UINT64_MAX, UINT64_MAX}};

// Entry i is 10^i as {low, high}. 10^38 is the last power of ten below 2^128, hence 39 entries.
// The high half first becomes nonzero at 10^20, which is 5 * 2^64 plus the low half.
const uint128_t c_pow10[39] = {
    {0x0000000000000001ULL, 0x0000000000000000ULL},
    {0x000000000000000AULL, 0x0000000000000000ULL},
    {0x0000000000000064ULL, 0x0000000000000000ULL},
    {0x00000000000003E8ULL, 0x0000000000000000ULL},
    {0x0000000000002710ULL, 0x0000000000000000ULL},
    {0x00000000000186A0ULL, 0x0000000000000000ULL},
    {0x00000000000F4240ULL, 0x0000000000000000ULL},
    {0x0000000000989680ULL, 0x0000000000000000ULL},
    {0x0000000005F5E100ULL, 0x0000000000000000ULL},
    {0x000000003B9ACA00ULL, 0x0000000000000000ULL},
    {0x00000002540BE400ULL, 0x0000000000000000ULL},
    {0x000000174876E800ULL, 0x0000000000000000ULL},
    {0x000000E8D4A51000ULL, 0x0000000000000000ULL},
    {0x000009184E72A000ULL, 0x0000000000000000ULL},
    {0x00005AF3107A4000ULL, 0x0000000000000000ULL},
    {0x00038D7EA4C68000ULL, 0x0000000000000000ULL},
    {0x002386F26FC10000ULL, 0x0000000000000000ULL},
    {0x016345785D8A0000ULL, 0x0000000000000000ULL},
    {0x0DE0B6B3A7640000ULL, 0x0000000000000000ULL},
    {0x8AC7230489E80000ULL, 0x0000000000000000ULL},
    {0x6BC75E2D63100000ULL, 0x0000000000000005ULL},
    {0x35C9ADC5DEA00000ULL, 0x0000000000000036ULL},
    {0x19E0C9BAB2400000ULL, 0x000000000000021EULL},
    {0x02C7E14AF6800000ULL, 0x000000000000152DULL},
    {0x1BCECCEDA1000000ULL, 0x000000000000D3C2ULL},
    {0x161401484A000000ULL, 0x0000000000084595ULL},
    {0xDCC80CD2E4000000ULL, 0x000000000052B7D2ULL},
    {0x9FD0803CE8000000ULL, 0x00000000033B2E3CULL},
    {0x3E25026110000000ULL, 0x00000000204FCE5EULL},
    {0x6D7217CAA0000000ULL, 0x00000001431E0FAEULL},
    {0x4674EDEA40000000ULL, 0x0000000C9F2C9CD0ULL},
    {0xC0914B2680000000ULL, 0x0000007E37BE2022ULL},
    {0x85ACEF8100000000ULL, 0x000004EE2D6D415BULL},
    {0x38C15B0A00000000ULL, 0x0000314DC6448D93ULL},
    {0x378D8E6400000000ULL, 0x0001ED09BEAD87C0ULL},
    {0x2B878FE800000000ULL, 0x0013426172C74D82ULL},
    {0xB34B9F1000000000ULL, 0x00C097CE7BC90715ULL},
    {0x00F436A000000000ULL, 0x0785EE10D5DA46D9ULL},
    {0x098A224000000000ULL, 0x4B3B4CA85A86C47AULL},
};

// Entry i is 10^i as {high 128 bits, low 128 bits}, each half again low word first. 10^77 is the
// last power below 2^256, hence 78 entries. From 10^39 on the high half is in use: that entry is 2
// * 2^128 plus its low half.
const uint256_t c_pow10_double[78] = {
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x0000000000000001ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x000000000000000AULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x0000000000000064ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x00000000000003E8ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x0000000000002710ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x00000000000186A0ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x00000000000F4240ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x0000000000989680ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x0000000005F5E100ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x000000003B9ACA00ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x00000002540BE400ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x000000174876E800ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x000000E8D4A51000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x000009184E72A000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x00005AF3107A4000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x00038D7EA4C68000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x002386F26FC10000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x016345785D8A0000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x0DE0B6B3A7640000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x8AC7230489E80000ULL, 0x0000000000000000ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x6BC75E2D63100000ULL, 0x0000000000000005ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x35C9ADC5DEA00000ULL, 0x0000000000000036ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x19E0C9BAB2400000ULL, 0x000000000000021EULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x02C7E14AF6800000ULL, 0x000000000000152DULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x1BCECCEDA1000000ULL, 0x000000000000D3C2ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x161401484A000000ULL, 0x0000000000084595ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0xDCC80CD2E4000000ULL, 0x000000000052B7D2ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x9FD0803CE8000000ULL, 0x00000000033B2E3CULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x3E25026110000000ULL, 0x00000000204FCE5EULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x6D7217CAA0000000ULL, 0x00000001431E0FAEULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x4674EDEA40000000ULL, 0x0000000C9F2C9CD0ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0xC0914B2680000000ULL, 0x0000007E37BE2022ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x85ACEF8100000000ULL, 0x000004EE2D6D415BULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x38C15B0A00000000ULL, 0x0000314DC6448D93ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x378D8E6400000000ULL, 0x0001ED09BEAD87C0ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x2B878FE800000000ULL, 0x0013426172C74D82ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0xB34B9F1000000000ULL, 0x00C097CE7BC90715ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x00F436A000000000ULL, 0x0785EE10D5DA46D9ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL}, {0x098A224000000000ULL, 0x4B3B4CA85A86C47AULL}},
    {{0x0000000000000002ULL, 0x0000000000000000ULL}, {0x5F65568000000000ULL, 0xF050FE938943ACC4ULL}},
    {{0x000000000000001DULL, 0x0000000000000000ULL}, {0xB9F5610000000000ULL, 0x6329F1C35CA4BFABULL}},
    {{0x0000000000000125ULL, 0x0000000000000000ULL}, {0x4395CA0000000000ULL, 0xDFA371A19E6F7CB5ULL}},
    {{0x0000000000000B7AULL, 0x0000000000000000ULL}, {0xA3D9E40000000000ULL, 0xBC627050305ADF14ULL}},
    {{0x00000000000072CBULL, 0x0000000000000000ULL}, {0x6682E80000000000ULL, 0x5BD86321E38CB6CEULL}},
    {{0x0000000000047BF1ULL, 0x0000000000000000ULL}, {0x011D100000000000ULL, 0x9673DF52E37F2410ULL}},
    {{0x00000000002CD76FULL, 0x0000000000000000ULL}, {0x0B22A00000000000ULL, 0xE086B93CE2F768A0ULL}},
    {{0x0000000001C06A5EULL, 0x0000000000000000ULL}, {0x6F5A400000000000ULL, 0xC5433C60DDAA1640ULL}},
    {{0x00000000118427B3ULL, 0x0000000000000000ULL}, {0x5986800000000000ULL, 0xB4A05BC8A8A4DE84ULL}},
    {{0x00000000AF298D05ULL, 0x0000000000000000ULL}, {0x7F41000000000000ULL, 0x0E4395D69670B12BULL}},
    {{0x00000006D79F8232ULL, 0x0000000000000000ULL}, {0xF88A000000000000ULL, 0x8EA3DA61E066EBB2ULL}},
    {{0x000000446C3B15F9ULL, 0x0000000000000000ULL}, {0xB564000000000000ULL, 0x926687D2C40534FDULL}},
    {{0x000002AC3A4EDBBFULL, 0x0000000000000000ULL}, {0x15E8000000000000ULL, 0xB8014E3BA83411E9ULL}},
    {{0x00001ABA4714957DULL, 0x0000000000000000ULL}, {0xDB10000000000000ULL, 0x300D0E549208B31AULL}},
    {{0x00010B46C6CDD6E3ULL, 0x0000000000000000ULL}, {0x8EA0000000000000ULL, 0xE0828F4DB456FF0CULL}},
    {{0x000A70C3C40A64E6ULL, 0x0000000000000000ULL}, {0x9240000000000000ULL, 0xC51999090B65F67DULL}},
    {{0x006867A5A867F103ULL, 0x0000000000000000ULL}, {0xB680000000000000ULL, 0xB2FFFA5A71FBA0E7ULL}},
    {{0x04140C78940F6A24ULL, 0x0000000000000000ULL}, {0x2100000000000000ULL, 0xFDFFC78873D4490DULL}},
    {{0x28C87CB5C89A2571ULL, 0x0000000000000000ULL}, {0x4A00000000000000ULL, 0xEBFDCB54864ADA83ULL}},
    {{0x97D4DF19D6057673ULL, 0x0000000000000001ULL}, {0xE400000000000000ULL, 0x37E9F14D3EEC8920ULL}},
    {{0xEE50B7025C36A080ULL, 0x000000000000000FULL}, {0xE800000000000000ULL, 0x2F236D04753D5B48ULL}},
    {{0x4F2726179A224501ULL, 0x000000000000009FULL}, {0x1000000000000000ULL, 0xD762422C946590D9ULL}},
    {{0x17877CEC0556B212ULL, 0x0000000000000639ULL}, {0xA000000000000000ULL, 0x69D695BDCBF7A87AULL}},
    {{0xEB4AE1383562F4B8ULL, 0x0000000000003E3AULL}, {0x4000000000000000ULL, 0x2261D969F7AC94CAULL}},
    {{0x30ECCC3215DD8F31ULL, 0x0000000000026E4DULL}, {0x8000000000000000ULL, 0x57D27E23ACBDCFE6ULL}},
    {{0xE93FF9F4DAA797EDULL, 0x0000000000184F03ULL}, {0x0000000000000000ULL, 0x6E38ED64BF6A1F01ULL}},
    {{0x1C7FC3908A8BEF46ULL, 0x0000000000F31627ULL}, {0x0000000000000000ULL, 0x4E3945EF7A25360AULL}},
    {{0x1CFDA3A5697758BFULL, 0x00000000097EDD87ULL}, {0x0000000000000000ULL, 0x0E3CBB5AC5741C64ULL}},
    {{0x21E864761EA97776ULL, 0x000000005EF4A747ULL}, {0x0000000000000000ULL, 0x8E5F518BB6891BE8ULL}},
    {{0x5313EC9D329EAAA1ULL, 0x00000003B58E88C7ULL}, {0x0000000000000000ULL, 0x8FB92F75215B1710ULL}},
    {{0x3EC73E23FA32AA4FULL, 0x00000025179157C9ULL}, {0x0000000000000000ULL, 0x9D3BDA934D8EE6A0ULL}},
    {{0x73C86D67C5FAA71CULL, 0x00000172EBAD6DDCULL}, {0x0000000000000000ULL, 0x245689C107950240ULL}},
    {{0x85D4460DBBCA8719ULL, 0x00000E7D34C64A9CULL}, {0x0000000000000000ULL, 0x6B61618A4BD21680ULL}},
    {{0x3A4ABC8955E946FEULL, 0x000090E40FBEEA1DULL}, {0x0000000000000000ULL, 0x31CDCF66F634E100ULL}},
    {{0x46EB5D5D5B1CC5EDULL, 0x0005A8E89D752524ULL}, {0x0000000000000000ULL, 0xF20A1A059E10CA00ULL}},
    {{0xC531A5A58F1FBB4BULL, 0x003899162693736AULL}, {0x0000000000000000ULL, 0x746504382CA7E400ULL}},
    {{0xB3F07877973D50F2ULL, 0x0235FADD81C2822BULL}, {0x0000000000000000ULL, 0x8BF22A31BE8EE800ULL}},
    {{0x0764B4ABE8652979ULL, 0x161BCCA7119915B5ULL}, {0x0000000000000000ULL, 0x7775A5F171951000ULL}},
    {{0x49EF0EB713F39EBEULL, 0xDD15FE86AFFAD912ULL}, {0x0000000000000000ULL, 0xAA987B6E6FD2A000ULL}},
};

namespace {

// 2^256 - 1 in decimal, 78 digits long; used for the message about a number that is too big.
const char c_max_uint256_text[] =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";

constexpr size_t kIntTextRoom = 80;   /* 78 digits and the terminator, with slack */
constexpr size_t kRoundRoom = 81;     /* 79 characters, a carried "1" and the terminator */
// Fits the longest decimal text printed here: 78 digits and a point.
constexpr size_t kMaxRoundInput = 79;
constexpr size_t kMax256PlainText = 78;   /* characters of a plain integer text */
constexpr size_t kMax256SciText = 83;     /* characters of a scientific text */
constexpr size_t kMax256DecimalText = 79; /* characters of a decimal text */

// One buffer per kind of text, so the integer and decimal texts of a single call stay valid
// together, and a decimal text can be rounded into the third buffer without overlapping its
// source. Being thread-local they need no lock, but a pointer to them is good just until the next
// call that fills the same buffer.
thread_local char t_int_text[kIntTextRoom];
thread_local char t_decimal_text[kIntTextRoom];
thread_local char t_round_text[kRoundRoom];

/* 64-bit halves only: 32-bit targets (armhf) have no 128-bit integer type. */

/* a * b: returns the low 64 bits of the product, *hi the high 64 bits. */
uint64_t s_mul_64(uint64_t a, uint64_t b, uint64_t *hi)
{
    // Schoolbook product of 32-bit halves. Each partial product of two 32-bit values fits in 64
    // bits, so nothing is lost before the parts are added.
    const uint64_t a_lo = (uint32_t)a, a_hi = a >> 32, b_lo = (uint32_t)b, b_hi = b >> 32;
    const uint64_t p0 = a_lo * b_lo, p1 = a_lo * b_hi, p2 = a_hi * b_lo, p3 = a_hi * b_hi;
    // Sum of the three parts that land on bits 32 to 63. It is at most 3 * (2^32 - 1), so it
    // cannot wrap, and its upper half is the carry into the high word. For a = b = 2^32 just p3 is
    // nonzero, giving high 1 and low 0.
    const uint64_t mid = (p0 >> 32) + (uint32_t)p1 + (uint32_t)p2;
    *hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);
    return (mid << 32) | (uint32_t)p0;
}

/* *lo += v; returns the carry (0 or 1). */
uint64_t s_add_64(uint64_t *lo, uint64_t v)
{
    *lo += v;
    // An unsigned sum that wrapped is smaller than either operand, so comparing with v detects the
    // carry.
    return *lo < v ? 1 : 0;
}

/* Four 64-bit limbs, least significant first. */
struct Limbs {
    // w[0] holds bits 0 to 63 and w[3] bits 192 to 255, so bit i of the value is bit i % 64 of w[i
    // / 64].
    uint64_t w[4];
};

// Together with s_value() the one place that ties limb order to the field layout of uint256_t; the
// two must stay exact inverses.
Limbs s_limbs(uint256_t v)
{
    return Limbs{{v.lo.lo, v.lo.hi, v.hi.lo, v.hi.hi}};
}

uint256_t s_value(const Limbs &l)
{
    uint256_t v;
    v.lo.lo = l.w[0], v.lo.hi = l.w[1], v.hi.lo = l.w[2], v.hi.hi = l.w[3];
    return v;
}

bool s_is_zero(const Limbs &l)
{
    return !(l.w[0] | l.w[1] | l.w[2] | l.w[3]);
}

/* l = l * m + add; returns what carried out of the top limb. */
uint64_t s_mul_add_small(Limbs &l, uint64_t m, uint64_t add)
{
    // The addend enters as the carry into the lowest limb, so multiplying and adding take a single
    // pass from low to high.
    uint64_t carry = add;
    for (uint64_t &w : l.w) {
        uint64_t hi;
        w = s_mul_64(w, m, &hi);
        // Cannot overflow: a 64-bit product plus a 64-bit carry stays below 2^128, so the high
        // word has room for the extra 1.
        carry = hi + s_add_64(&w, carry);
    }
    // Nonzero means the result passed 256 bits and l holds just its low part; callers use this as
    // their overflow test.
    return carry;
}

/* l = l / d; returns the remainder (d > 0). Long division one bit at a time: the
   remainder stays below d, so a bit shifted out of it means it passed d. */
uint64_t s_div_small(Limbs &l, uint64_t d)
{
    // The remainder is carried from one limb into the next lower one, which is why the limbs are
    // walked from the top down.
    uint64_t rem = 0;
    for (int i = 3; i >= 0; i--) {
        uint64_t q = 0;
        for (int bit = 63; bit >= 0; bit--) {
            // The doubled remainder may need 65 bits when d is above 2^63, as 10^19 is. This keeps
            // the bit that the shift drops.
            const uint64_t out = rem >> 63;
            rem = (rem << 1) | ((l.w[i] >> bit) & 1);
            if (out || rem >= d) {
                // With the dropped bit set, the subtraction wraps modulo 2^64 and still gives the
                // true remainder. For d = 10^19 and a remainder of 9.3 * 10^18, doubling gives
                // 1.86 * 10^19, past 2^64, and the wrapped result is 8.6 * 10^18.
                rem -= d;
                q |= 1ULL << bit;
            }
        }
        l.w[i] = q;
    }
    return rem;
}

// The highest limb that differs decides, so the scan starts at w[3]. Returns -1, 0 or 1.
int s_compare(const Limbs &a, const Limbs &b)
{
    for (int i = 3; i >= 0; i--)
        if (a.w[i] != b.w[i])
            return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

// a -= b modulo 2^256. The borrow out of the top limb is dropped, and ryx_uint256_div() relies on
// that when its remainder has overflowed by one bit.
void s_sub(Limbs &a, const Limbs &b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < 4; i++) {
        uint64_t bi = b.w[i] + borrow;
        // The first test covers b.w[i] = 2^64 - 1 with a borrow pending: bi wraps to 0, so nothing
        // is subtracted here, yet a borrow must still go to the next limb.
        uint64_t nb = (bi < borrow) || (a.w[i] < bi);
        a.w[i] -= bi;
        borrow = nb;
    }
}

// True for n = 0. Accepts plain ASCII digits, so signs, spaces and points make it fail.
bool s_all_digits(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

/* Value of n decimal digits; false on overflow of 256 bits. */
bool s_digits_to_256(const char *s, size_t n, uint256_t *out)
{
    // Takes the digits left to right as value * 10 + digit. The characters must already be known
    // to be digits, since the subtraction of '0' is unchecked. On overflow *out is left untouched.
    Limbs l{{0, 0, 0, 0}};
    for (size_t i = 0; i < n; i++)
        if (s_mul_add_small(l, 10, (uint64_t)(s[i] - '0')))
            return false;
    *out = s_value(l);
    return true;
}

/* Digits of a plain integer text (steps shared by the plain and scientific forms). */
uint256_t s_read_digits(const char *digits, size_t n, const char *shown)
{
    // Digits are given by count and need no terminator. `shown` is the text named in the too-big
    // message, so a scientific number is logged as the caller wrote it and not as its expansion.
    if (!s_all_digits(digits, n)) {
        log_it(RYX_LOG_WARNING, "Incorrect input number");
        return uint256_0;
    }
    uint256_t v;
    if (!s_digits_to_256(digits, n, &v)) {
        log_it(RYX_LOG_ERROR, "Too big number '%s', max number is '%s'", shown, c_max_uint256_text);
        return uint256_0;
    }
    return v;
}

/* The scientific form: mantissa with a point, "e" or "E", an exponent of at least
 * the fraction's digit count. */
uint256_t s_scan_scientific(const char *text, size_t len, const char *e)
{
    // Checks run from the cheapest to those that depend on earlier ones, and each failure logs and
    // returns zero. They also bound the sizes used for the copy into `digits` below.
    if (len > kMax256SciText) {
        log_it(RYX_LOG_ERROR, "Too many digits in `%s` (%d > %d)", text, (int)kMax256SciText + 1,
               (int)kMax256SciText);
        return uint256_0;
    }
    // e points at the exponent letter; an explicit plus is stepped over.
    const char *exp_text = e[1] == '+' ? e + 2 : e + 1;
    long exponent = strtol(exp_text, nullptr, 10);
    // strtol() gives 0 both for an exponent of zero and for text without a number, so both are
    // refused here.
    if (exponent == 0) {
        log_it(RYX_LOG_ERROR, "Invalid exponent %s", e);
        return uint256_0;
    }
    const char *point = strchr(text, '.');
    // A point is required and must stand before the exponent letter, otherwise the fraction length
    // below would come out negative.
    if (!point || point > e) {
        log_it(RYX_LOG_ERROR, "Invalid number format with exponent %d", (int)exponent);
        return uint256_0;
    }
    size_t int_digits = (size_t)(point - text);
    size_t frac_digits = (size_t)(e - point - 1);
    // At most 77 digits before the point and 81 in the mantissa altogether, which the buffer below
    // counts on.
    if (int_digits >= kMax256PlainText || int_digits + frac_digits >= 82) {
        log_it(RYX_LOG_ERROR, "Too many digits in '%s'", text);
        return uint256_0;
    }
    // A smaller exponent would leave a fractional part, which an integer cannot hold: "1.25e1" is
    // refused. Negative exponents end here too.
    if (exponent < (long)frac_digits) {
        log_it(RYX_LOG_ERROR, "Invalid number format with exponent %d and number count after dot %d",
               (int)exponent, (int)frac_digits);
        return uint256_0;
    }
    // Zeros still to add once the point has moved past the fraction: "1.5e3" has one fraction
    // digit, so two zeros follow "15" and give 1500. The limit of 78 zeros also stops huge
    // exponents before memset().
    long zeros = exponent - (long)frac_digits;
    if (zeros > (long)kMax256PlainText) {
        log_it(RYX_LOG_ERROR, "Too long number for 256 bit: `%s` (%d > %d)", text, (int)len,
               (int)kMax256PlainText);
        return uint256_0;
    }
    /* The whole expansion is read, so an expansion too large for 256 bits is refused
     * as too big rather than cut. */
    char digits[kMax256PlainText + 82 + 1];
    // At most 81 mantissa digits and 78 zeros are written, 159 characters in a buffer of 161. No
    // terminator is added because the count is passed on.
    memcpy(digits, text, int_digits);
    memcpy(digits + int_digits, point + 1, frac_digits);
    memset(digits + int_digits + frac_digits, '0', (size_t)zeros);
    return s_read_digits(digits, int_digits + frac_digits + (size_t)zeros, text);
}

/* Digits of the value, most significant first, into out (room >= 79); returns the count. */
size_t s_to_digits(uint256_t value, char *out)
{
    // Digits are produced from the least significant end into rev and turned around at the end.
    // 2^256 - 1 has 78 digits, so rev has room.
    Limbs l = s_limbs(value);
    char rev[kIntTextRoom];
    size_t n = 0;
    do {
        /* Nineteen digits per division. */
        uint64_t chunk = s_div_small(l, 10000000000000000000ULL);
        // Tested after the division, on the quotient: true when this chunk holds the topmost
        // digits.
        bool last = s_is_zero(l);
        // Lower chunks are written with all 19 digits, the topmost one stops at its first digit.
        // For 10^19 the first chunk is 0 and gives nineteen zeros, the second is 1 and gives "1".
        // Without the padding those zeros would vanish.
        for (int i = 0; i < 19 && (chunk || !last); i++) {
            rev[n++] = (char)('0' + chunk % 10);
            chunk /= 10;
        }
    } while (!s_is_zero(l));
    // A value of zero produces no digits in the loop and is written as "0".
    if (n == 0)
        rev[n++] = '0';
    for (size_t i = 0; i < n; i++)
        out[i] = rev[n - 1 - i];
    out[n] = '\0';
    return n;
}

/* Places the point 18 digits from the right: "0.000…d" for short digit strings. */
size_t s_place_point(const char *digits, size_t n, char *out)
{
    size_t len = 0;
    // Up to 18 digits means the value is below one: the digits are padded on the left, so "150"
    // becomes "0." followed by 15 zeros and "150". Exactly 18 digits need no padding.
    if (n <= RYX_DECIMAL_FRACTION_DIGITS) {
        out[len++] = '0';
        out[len++] = '.';
        memset(out + len, '0', RYX_DECIMAL_FRACTION_DIGITS - n);
        len += RYX_DECIMAL_FRACTION_DIGITS - n;
        memcpy(out + len, digits, n);
        len += n;
    } else {
        // The last 18 digits become the fraction. The longest input, 78 digits, gives 79
        // characters and a terminator, which exactly fills a kIntTextRoom buffer.
        memcpy(out, digits, n - RYX_DECIMAL_FRACTION_DIGITS);
        len = n - RYX_DECIMAL_FRACTION_DIGITS;
        out[len++] = '.';
        memcpy(out + len, digits + n - RYX_DECIMAL_FRACTION_DIGITS, RYX_DECIMAL_FRACTION_DIGITS);
        len += RYX_DECIMAL_FRACTION_DIGITS;
    }
    out[len] = '\0';
    return len;
}

// Heap copy that the caller releases with free(). NULL in gives NULL out without a log entry; a
// failed allocation is logged and also gives NULL.
char *s_strdup_logged(const char *text)
{
    char *copy = text ? strdup(text) : nullptr;
    if (text && !copy)
        ryx_log_alloc_error();
    return copy;
}

} // namespace

// Reads a whole number, plain ("1500") or scientific ("1.5e3"). The presence of "e" or "E"
// anywhere chooses the scientific form. NULL, malformed and too large input is logged and yields
// zero.
uint256_t ryx_uint256_scan_uninteger(const char *text)
{
    if (!text) {
        log_it(RYX_LOG_ERROR, "NULL as an argument");
        return uint256_0;
    }
    size_t len = strlen(text);
    const char *e = strpbrk(text, "eE");
    if (e)
        return s_scan_scientific(text, len, e);
    if (len > kMax256PlainText) {
        log_it(RYX_LOG_ERROR, "Too many digits in `%s` (%d > %d)", text, (int)kMax256PlainText + 1,
               (int)kMax256PlainText);
        return uint256_0;
    }
    // Empty text counts as zero and, unlike the refusals, is not logged.
    if (len == 0)
        return uint256_0;
    return s_read_digits(text, len, text);
}

// Reads a decimal with a mandatory point and at most 18 fraction digits into the value times
// 10^18: "1.5" becomes 1500000000000000000. The characters are checked later, by the integer
// scanner.
uint256_t ryx_uint256_scan_decimal(const char *text)
{
    if (!text) {
        log_it(RYX_LOG_ERROR, "NULL as an argument");
        return uint256_0;
    }
    size_t len = strlen(text);
    if (len > kMax256DecimalText) {
        log_it(RYX_LOG_WARNING, "Incorrect balance format of '%s' - too long (%d > %d)", text,
               (int)kMax256DecimalText + 1, (int)kMax256DecimalText);
        return uint256_0;
    }
    const char *point = strchr(text, '.');
    if (!point) {
        log_it(RYX_LOG_WARNING, "Incorrect balance format of '%s' - no precision mark", text);
        return uint256_0;
    }
    // Characters after the point; more than 18 would need precision that the scaled value cannot
    // hold.
    size_t frac = len - (size_t)(point - text) - 1;
    if (frac > RYX_DECIMAL_FRACTION_DIGITS) {
        log_it(RYX_LOG_WARNING, "Incorrect balance format of '%s' - too much precision", text);
        return uint256_0;
    }
    // The integer part has at most 78 characters and the fraction is always filled up to 18, so
    // digits and terminator fit.
    char digits[kMax256DecimalText + RYX_DECIMAL_FRACTION_DIGITS + 1];
    size_t int_len = (size_t)(point - text);
    memcpy(digits, text, int_len);
    memcpy(digits + int_len, point + 1, frac);
    memset(digits + int_len + frac, '0', RYX_DECIMAL_FRACTION_DIGITS - frac);
    // len - 1 is the length without the point; adding the padding gives int_len + 18, the end of
    // the string.
    digits[len - 1 + RYX_DECIMAL_FRACTION_DIGITS - frac] = '\0';
    // The integer scanner accepts 78 characters, so with 18 taken by the fraction at most 60
    // remain for the integer part.
    return ryx_uint256_scan_uninteger(digits);
}

uint256_t ryx_uint256_decimal_from_uint64(uint64_t n)
{
    Limbs l{{n, 0, 0, 0}};
    // The carry can be ignored: n is below 2^64 and 10^18 below 2^60, so the product stays below
    // 2^124.
    s_mul_add_small(l, 1000000000000000000ULL, 0);
    return s_value(l);
}

// Returns the integer text and, if `decimal` is not NULL, sets it to the decimal text. Both point
// into per-thread buffers: don't free them, and copy them if they must outlive the next call on
// this thread.
char *ryx_uint256_to_char(uint256_t value, char **decimal)
{
    size_t n = s_to_digits(value, t_int_text);
    if (decimal) {
        // Built from the integer text just written, so the order of the two steps matters.
        // "1.500000000000000000" is then trimmed to "1.5" and a whole number to "1.0".
        size_t len = s_place_point(t_int_text, n, t_decimal_text);
        /* Trailing zeros go, but one digit stays after the point. */
        while (len > 0 && t_decimal_text[len - 1] == '0' && t_decimal_text[len - 2] != '.')
            t_decimal_text[--len] = '\0';
        *decimal = t_decimal_text;
    }
    return t_int_text;
}

// Heap copy of the integer text, which the caller frees; NULL when the allocation fails.
char *ryx_uint256_uninteger_to_char(uint256_t value)
{
    return s_strdup_logged(ryx_uint256_to_char(value, nullptr));
}

// Heap copy of the trimmed decimal text, which the caller frees; NULL when the allocation fails.
char *ryx_uint256_decimal_to_char(uint256_t value)
{
    char *decimal = nullptr;
    ryx_uint256_to_char(value, &decimal);
    return s_strdup_logged(decimal);
}

// Goes through the decimal text, so the 10^18 scale is already taken out: a stored
// 1500000000000000000 gives 1.5. Digits beyond the precision of a double are rounded away.
double ryx_uint256_decimal_to_double(uint256_t value)
{
    char *decimal = nullptr;
    ryx_uint256_to_char(value, &decimal);
    /* Read with the C number format whatever the process locale. */
    double d = 0;
    std::from_chars(decimal, decimal + strlen(decimal), d);
    return d;
}

char *ryx_uint256_char_to_round_char(const char *text, unsigned int digits, bool flag)
{
    (void)flag;
    // Rounds half up on the text itself, without converting it to a number. The result is in a
    // per-thread buffer and must not be freed; NULL and over-long input give NULL.
    if (!text)
        return nullptr;
    size_t len = strlen(text);
    if (len > kMaxRoundInput) {
        log_it(RYX_LOG_ERROR, "Can't round '%s': longer than %d characters", text, (int)kMaxRoundInput);
        return nullptr;
    }
    memcpy(t_round_text, text, len + 1);
    const char *point = strchr(text, '.');
    // Returned as copied when there is no point, when 18 or more digits are asked for, or when the
    // fraction is already short enough. It is not padded to `digits` places.
    if (!point || digits >= RYX_DECIMAL_FRACTION_DIGITS || len - (size_t)(point - text) - 1 <= digits)
        return t_round_text;

    size_t point_pos = (size_t)(point - text);
    // Index of the first digit to drop. It is saved before the copy is cut there, since it alone
    // decides the rounding: "1.25" with one digit sees '5' and becomes "1.3".
    size_t keep = point_pos + 1 + digits;
    char next = text[keep];
    t_round_text[keep] = '\0';
    if (next >= '5') {
        size_t i = keep;
        bool carry = true;
        // Adds one at the last kept digit and moves left over the point while nines turn to zeros:
        // "0.996" with two digits becomes "1.00".
        while (carry && i-- > 0) {
            if (t_round_text[i] == '.')
                continue;
            if (t_round_text[i] == '9') {
                t_round_text[i] = '0';
            } else {
                t_round_text[i]++;
                carry = false;
            }
        }
        // The carry left the first digit, so all were nines: "9.99" with one digit is "0.0" at
        // this point and becomes "10.0". The move takes keep + 1 characters to include the
        // terminator, and point_pos must follow the shift.
        if (carry) {
            memmove(t_round_text + 1, t_round_text, keep + 1);
            t_round_text[0] = '1';
            keep++, point_pos++;
        }
    }
    // With no fraction digits the point goes too: "2.5" is "3." here and ends as "3".
    if (digits == 0)
        t_round_text[point_pos] = '\0';
    return t_round_text;
}

// Unlike ryx_uint256_decimal_to_char(), the result is per-thread text that the caller must not
// free; the next rounding on this thread overwrites it.
char *ryx_uint256_decimal_to_round_char(uint256_t value, unsigned int digits, bool flag)
{
    char *decimal = ryx_uint256_decimal_to_char(value);
    if (!decimal)
        return nullptr;
    char *res = ryx_uint256_char_to_round_char(decimal, digits, flag);
    // The heap text can go now because the rounded text was written to its own buffer.
    free(decimal);
    return res;
}

// A value above 2^64 - 1 is logged and its low 64 bits are still returned, so the result alone
// does not show the loss.
uint64_t ryx_uint256_to_uint64(uint256_t value)
{
    if (value.hi.lo || value.hi.hi || value.lo.hi)
        log_it(RYX_LOG_ERROR, "Can't convert balance to uint64_t. It's too big.");
    return value.lo.lo;
}

// As above for 128 bits: a set high half is logged and the low half returned.
uint128_t ryx_uint256_to_uint128(uint256_t value)
{
    if (value.hi.lo || value.hi.hi)
        log_it(RYX_LOG_ERROR, "Can't convert to uint128_t. It's too big.");
    return value.lo;
}

uint64_t ryx_uint128_to_uint64(uint128_t value)
{
    if (value.hi)
        log_it(RYX_LOG_ERROR, "Can't convert balance to uint64_t. It's too big.");
    return value.lo;
}

// Plain digits only, with no scientific form. NULL or more than 39 characters gives zero without a
// log entry; leading zeros count towards the 39, the length of 2^128 - 1.
uint128_t ryx_uint128_scan_uninteger(const char *text)
{
    if (!text)
        return uint128_0;
    size_t len = strlen(text);
    if (len > 39)
        return uint128_0;
    if (!s_all_digits(text, len)) {
        log_it(RYX_LOG_WARNING, "Incorrect input number");
        return uint128_0;
    }
    uint64_t lo = 0, hi = 0;
    for (size_t i = 0; i < len; i++) {
        /* v * 10 + digit, refused when it passes 2^128 - 1 */
        uint64_t carry;
        // The low word is multiplied first because its carry, the high part of the product plus
        // the digit's carry, must go into the high word. A carry out of the high word is the
        // overflow.
        lo = s_mul_64(lo, 10, &carry);
        carry += s_add_64(&lo, (uint64_t)(text[i] - '0'));
        uint64_t hi_carry;
        hi = s_mul_64(hi, 10, &hi_carry);
        hi_carry += s_add_64(&hi, carry);
        if (hi_carry) {
            log_it(RYX_LOG_WARNING, "Input number is too big");
            return uint128_0;
        }
    }
    uint128_t r = {lo, hi};
    return r;
}

// Result is the value times 10^18. Unlike the 256-bit scanner it also takes text without a point,
// as a whole number: "1" becomes 1000000000000000000.
uint128_t ryx_uint128_scan_decimal(const char *text)
{
    if (!text)
        return uint128_0;
    size_t len = strlen(text);
    if (len > 40) {
        log_it(RYX_LOG_WARNING, "Incorrect balance format - too long");
        return uint128_0;
    }
    char digits[40 + RYX_DECIMAL_FRACTION_DIGITS + 1];
    const char *point = strchr(text, '.');
    size_t n;
    if (!point) {
        // 21 digits plus the 18 added zeros make 39, the most that the integer scanner reads.
        if (len > 21) {
            log_it(RYX_LOG_WARNING, "Incorrect balance format - too long with point");
            return uint128_0;
        }
        memcpy(digits, text, len);
        memset(digits + len, '0', RYX_DECIMAL_FRACTION_DIGITS);
        n = len + RYX_DECIMAL_FRACTION_DIGITS;
    } else {
        size_t int_len = (size_t)(point - text);
        size_t frac = len - int_len - 1;
        if (frac > RYX_DECIMAL_FRACTION_DIGITS) {
            log_it(RYX_LOG_WARNING, "Incorrect balance format - too much precision");
            return uint128_0;
        }
        memcpy(digits, text, int_len);
        memcpy(digits + int_len, point + 1, frac);
        memset(digits + int_len + frac, '0', RYX_DECIMAL_FRACTION_DIGITS - frac);
        n = int_len + RYX_DECIMAL_FRACTION_DIGITS;
        // May come after the copying: len is at most 40 including the point, so no more than 39 +
        // 18 characters were written to a buffer of 59. The limit again leaves 21 integer digits.
        if (n > 39) {
            log_it(RYX_LOG_WARNING, "Incorrect balance format - too long with point");
            return uint128_0;
        }
    }
    digits[n] = '\0';
    return ryx_uint128_scan_uninteger(digits);
}

// Returns heap text that the caller frees, or NULL. 41 bytes cover the 39 digits of 2^128 - 1 and
// the terminator.
char *ryx_uint128_uninteger_to_char(uint128_t value)
{
    char *out = (char *)calloc(41, 1);
    if (!out) {
        ryx_log_alloc_error();
        return nullptr;
    }
    /* Digits into a buffer of its own: the per-thread text of ryx_uint256_to_char()
     * that a caller may still hold stays as it is. */
    char digits[kIntTextRoom];
    // High half zero, the 128-bit value as the low half, so the 256-bit digit routine serves both
    // widths.
    uint256_t v = {{0, 0}, value};
    s_to_digits(v, digits);
    strcpy(out, digits);
    return out;
}

// Keeps all 18 fraction digits, where the 256-bit version trims trailing zeros: zero prints as
// "0.000000000000000000". The caller frees the result.
char *ryx_uint128_decimal_to_char(uint128_t value)
{
    char digits[kIntTextRoom];
    uint256_t v = {{0, 0}, value};
    size_t n = s_to_digits(v, digits);
    // A short digit string needs 21 bytes ("0.", 18 digits, terminator) and a long one n + 2, so n
    // + 21 covers both.
    char *out = (char *)calloc(n + RYX_DECIMAL_FRACTION_DIGITS + 3, 1);
    if (!out) {
        ryx_log_alloc_error();
        return nullptr;
    }
    s_place_point(digits, n, out);
    return out;
}

namespace {

/* The whole text as "0x" and 1 to 16 hexadecimal digits (either case), or as 1 to 20
 * decimal digits without overflow. Unlike the sscanf forms this refuses "0xZZ" (which
 * "%llu" would read as 0), a sign ("-1" would wrap to 2^64 - 1) and any trailing text. */
bool s_parse_id(const char *text, uint64_t *out)
{
    uint64_t v = 0;
    size_t digits = 0;
    // Just a lower-case "0x" selects hexadecimal; "0X1" goes to the decimal branch and fails at
    // the 'X'.
    if (text[0] == '0' && text[1] == 'x') {
        for (const char *p = text + 2; *p; p++, digits++) {
            const int d = ryx_hex_digit_value(*p);
            // Tested before the digit is taken, so a seventeenth one is refused and the shift
            // below cannot push bits out.
            if (d < 0 || digits == 16)
                return false;
            v = v << 4 | uint64_t(d);
        }
    } else {
        for (const char *p = text; *p; p++, digits++) {
            if (*p < '0' || *p > '9')
                return false;
            const uint64_t d = uint64_t(*p - '0');
            // Checks v * 10 + d <= 2^64 - 1 without computing it. With v = 1844674407370955161, d
            // = 5 passes and gives the maximum, while d = 6 lowers the bound by one and is
            // refused. Leading zeros keep v at 0 and pass in any number.
            if (v > (UINT64_MAX - d) / 10)
                return false;
            v = v * 10 + d;
        }
    }
    // Refuses empty text and a bare "0x".
    if (!digits)
        return false;
    *out = v;
    return true;
}

} // namespace

// Returns 0 on success and -1 on failure, when *out keeps its old value. A NULL text or out is a
// failure as well.
int ryx_id_uint64_parse(const char *text, uint64_t *out)
{
    if (text && out && s_parse_id(text, out))
        return 0;
    log_it(RYX_LOG_ERROR, "Can't recognize '%s' string as 64-bit id, hex or dec", text ? text : "(null)");
    return -1;
}

// Returns 1 when the sum passes 256 bits, with *sum then holding the low 256 bits. `sum` may be
// NULL to test for overflow alone, and may point to an operand because both are passed by value.
int ryx_uint256_sum(uint256_t a, uint256_t b, uint256_t *sum)
{
    Limbs x = s_limbs(a), y = s_limbs(b);
    uint64_t carry = 0;
    for (int i = 0; i < 4; i++) {
        // Two separate additions per limb. At most one of them carries: if the first wraps, the
        // limb is at most 2^64 - 2 and can take another 1. So carry stays 0 or 1.
        const uint64_t c = s_add_64(&x.w[i], y.w[i]);
        carry = c + s_add_64(&x.w[i], carry);
    }
    if (sum)
        *sum = s_value(x);
    return carry ? 1 : 0;
}

int MULT_256_256(uint256_t a, uint256_t b, uint256_t *product)
{
    Limbs x = s_limbs(a), y = s_limbs(b);
    // Holds the full 512-bit product; the upper four limbs are kept just to detect overflow.
    uint64_t full[8] = {0};
    for (int i = 0; i < 4; i++) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; j++) {
            /* x * y + full + carry stays below 2^128 */
            uint64_t hi;
            uint64_t lo = s_mul_64(x.w[i], y.w[j], &hi);
            hi += s_add_64(&lo, full[i + j]);
            hi += s_add_64(&lo, carry);
            full[i + j] = lo;
            carry = hi;
        }
        // Plain assignment is enough: earlier rows reached no further than full[i + 3], so this
        // limb is still zero.
        full[i + 4] = carry;
    }
    if (product)
        *product = s_value(Limbs{{full[0], full[1], full[2], full[3]}});
    // Returns 1 when the product does not fit, with its low 256 bits in *product: 2^128 times
    // 2^128 sets full[4], so the product reads 0 and the result is 1.
    return (full[4] | full[5] | full[6] | full[7]) ? 1 : 0;
}

void LEFT_SHIFT_256(uint256_t a, uint256_t *result, int bits)
{
    if (!result)
        return;
    Limbs x = s_limbs(a), r{{0, 0, 0, 0}};
    // Shifts outside 0 to 255, negative ones included, give zero.
    if (bits >= 0 && bits < 256) {
        // Splits the shift into whole limbs and remaining bits. For 70 that is one limb and 6
        // bits: r.w[2] takes x.w[1] << 6 and the top 6 bits of x.w[0].
        int limb = bits / 64, bit = bits % 64;
        for (int i = 3; i >= limb; i--) {
            r.w[i] = x.w[i - limb] << bit;
            // With bit = 0 the right shift would be by 64, which is undefined for a 64-bit type,
            // and there are no bits to bring over anyway.
            if (bit && i - limb - 1 >= 0)
                r.w[i] |= x.w[i - limb - 1] >> (64 - bit);
        }
    }
    *result = s_value(r);
}

int ryx_uint256_div(uint256_t a, uint256_t b, uint256_t *quotient, uint256_t *remainder)
{
    Limbs n = s_limbs(a), d = s_limbs(b), q{{0, 0, 0, 0}}, r{{0, 0, 0, 0}};
    // Division by zero returns -1 and leaves both outputs untouched.
    if (s_is_zero(d))
        return -1;
    /* Bit-serial long division; the top set bit of the dividend bounds the loop. */
    int top = 255;
    while (top >= 0 && !((n.w[top / 64] >> (top % 64)) & 1))
        top--;
    // A zero dividend leaves top at -1, so the loop is skipped and both results are 0. For 7 / 2,
    // top is 2 and the remainder goes 1, 3 - 2 = 1, 3 - 2 = 1, setting quotient bits 1 and 0:
    // quotient 3, remainder 1.
    for (int i = top; i >= 0; i--) {
        uint64_t out_bit = r.w[3] >> 63;
        // The shift must run from the top limb down, because each limb takes the highest bit of
        // the next lower one before that is shifted.
        r.w[3] = (r.w[3] << 1) | (r.w[2] >> 63);
        r.w[2] = (r.w[2] << 1) | (r.w[1] >> 63);
        r.w[1] = (r.w[1] << 1) | (r.w[0] >> 63);
        r.w[0] = (r.w[0] << 1) | ((n.w[i / 64] >> (i % 64)) & 1);
        // A bit shifted out means the remainder passed 2^256 and so exceeds d even if the stored
        // limbs compare lower; the borrow that s_sub() drops cancels that bit.
        if (out_bit || s_compare(r, d) >= 0) {
            s_sub(r, d);
            q.w[i / 64] |= 1ULL << (i % 64);
        }
    }
    // Either output may be NULL when just the other is wanted.
    if (quotient)
        *quotient = s_value(q);
    if (remainder)
        *remainder = s_value(r);
    return 0;
}
