/* Helpers shared by the signature schemes: wiping secrets, little-endian bit packing and the
 * deleters of records that hold a kind and packed bytes. */
#pragma once

#include "ryx_common.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ryx_sig {

/* Overwrites n bytes with zeros in a way the compiler does not drop (at memset speed: the
 * lattice schemes wipe working sets of about 100 KiB per call). */
inline void wipe(void *p, size_t n) { explicit_bzero(p, n); }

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

/* The stream of pack_bits for a width fixed at compile time and a count that is a multiple
 * of eight: eight values fill BITS whole bytes, so each group of eight is straight-line
 * code. get(i) gives value i. */
template <unsigned BITS, typename Get>
void pack_bits_fixed(uint8_t *out, size_t count, Get get)
{
    static_assert(BITS >= 1 && BITS <= 32, "1 to 32 bits a value");
    const uint64_t mask = (1ull << BITS) - 1;
    for (size_t i = 0; i < count; i += 8, out += BITS) {
        uint64_t acc = 0;
        unsigned have = 0, o = 0;
#pragma GCC unroll 8
        for (unsigned k = 0; k < 8; ++k) {
            acc |= ((uint64_t)get(i + k) & mask) << have;
            for (have += BITS; have >= 8; have -= 8, acc >>= 8)
                out[o++] = (uint8_t)acc;
        }
    }
}

/* Its reverse: value k of a group starts at bit k BITS and is read from the bytes it spans;
 * put(i, v) takes value i. */
template <unsigned BITS, typename Put>
void unpack_bits_fixed(const uint8_t *in, size_t count, Put put)
{
    static_assert(BITS >= 1 && BITS <= 32, "1 to 32 bits a value");
    const uint64_t mask = (1ull << BITS) - 1;
    for (size_t i = 0; i < count; i += 8, in += BITS)
#pragma GCC unroll 8
        for (unsigned k = 0, bit = 0; k < 8; ++k, bit += BITS) {
            uint64_t w = 0;
            for (unsigned b = 0; b < (BITS + 14) / 8; ++b)
                if (8 * b < bit % 8 + BITS)
                    w |= (uint64_t)in[bit / 8 + b] << 8 * b;
            put(i + k, (uint32_t)((w >> bit % 8) & mask));
        }
}

/* Deleters of the records that are a u32 kind and a pointer to packed bytes (Dilithium,
 * qTESLA). A private key's bytes are wiped first, over the kind's secret key length read from
 * the scheme's parameter record (nothing is wiped for an unknown kind). NULL is a caller's
 * fault, logged at `at`. */
template <typename Params, int (*Init)(Params *, uint32_t), uint32_t Params::*SecretBytes, typename Priv>
void free_private_key(Priv *k, const ryx_log_site &at)
{
    if (!k) {
        ryx_log_sanity_error_at(at);
        return;
    }
    Params p;
    if (k->data && Init(&p, k->kind))
        wipe(k->data, p.*SecretBytes);
    free(k->data);
    free(k);
}

template <typename Pub>
void free_public_key(Pub *k, const ryx_log_site &at)
{
    if (!k) {
        ryx_log_sanity_error_at(at);
        return;
    }
    free(k->data);
    free(k);
}

/* Frees a signature's bytes; the record stays the caller's. */
template <typename Sig>
void free_signature_data(Sig *sig, const ryx_log_site &at)
{
    if (!sig) {
        ryx_log_sanity_error_at(at);
        return;
    }
    free(sig->sig_data);
    sig->sig_data = nullptr;
}

} // namespace ryx_sig
