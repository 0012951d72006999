/* Helpers shared by the signature schemes: wiping secrets and little-endian bit packing. */
#pragma once

#include <cstddef>
#include <cstdint>

namespace ryx_sig {

/* Overwrites n bytes with zeros in a way the compiler does not drop. */
inline void wipe(void *p, size_t n)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--)
        *v++ = 0;
}

/* count values, the low `bits` bits of each (bits <= 32), as one little-endian bit stream. */
template <typename T>
void pack_bits(uint8_t *out, const T *v, size_t count, unsigned bits)
{
    uint64_t acc = 0;
    unsigned have = 0;
    size_t o = 0;
    const uint64_t mask = (1ull << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        acc |= ((uint64_t)v[i] & mask) << have;
        have += bits;
        while (have >= 8) {
            out[o++] = (uint8_t)acc;
            acc >>= 8;
            have -= 8;
        }
    }
    if (have)
        out[o] = (uint8_t)acc;
}

/* Reverse of pack_bits; with is_signed the values are sign-extended from `bits` bits. */
template <typename T>
void unpack_bits(T *v, const uint8_t *in, size_t count, unsigned bits, bool is_signed = false)
{
    uint64_t acc = 0;
    unsigned have = 0;
    size_t o = 0;
    const uint64_t mask = (1ull << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        while (have < bits) {
            acc |= (uint64_t)in[o++] << have;
            have += 8;
        }
        uint64_t x = acc & mask;
        acc >>= bits;
        have -= bits;
        if (is_signed && (x >> (bits - 1)))
            v[i] = (T)((int64_t)x - (int64_t)(1ull << bits));
        else
            v[i] = (T)x;
    }
}

} // namespace ryx_sig
