/* Shared parts of the Dilithium and qTESLA key types, whose records are a u32 kind and a
 * pointer to packed bytes (keys), or a u32 kind, a pointer and a u64 length (signatures).
 *
 * Blobs: key = u64 total, u32 kind, key bytes (total = bytes + 12); signature = u64 total,
 * u32 kind, u64 length, bytes (total = length + 20). */
#pragma once

#include "ryx_common.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ryx_sig_kb {

constexpr uint64_t KEY_HEADER = 12;
constexpr uint64_t SIG_HEADER = 20;

inline void put_u64(uint8_t *p, uint64_t v)
{
    for (unsigned i = 0; i < 8; ++i)
        p[i] = (uint8_t)(v >> 8 * i);
}
inline void put_u32(uint8_t *p, uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> 8 * i);
}
inline uint64_t get_u64(const uint8_t *p)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
        v |= (uint64_t)p[i] << 8 * i;
    return v;
}
inline uint32_t get_u32(const uint8_t *p) { return (uint32_t)get_u64(p) & 0xFFFFFFFFu; }
inline uint32_t get_u32_only(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* New key blob of kind and `len` bytes, or NULL; *size_out gets the total. */
inline uint8_t *write_key(uint32_t kind, const uint8_t *bytes, uint64_t len, size_t *size_out)
{
    const uint64_t total = len + KEY_HEADER;
    if (total > SIZE_MAX)
        return nullptr;
    uint8_t *blob = static_cast<uint8_t *>(malloc((size_t)total));
    if (!blob)
        return nullptr;
    put_u64(blob, total);
    put_u32(blob + 8, kind);
    memcpy(blob + KEY_HEADER, bytes, (size_t)len);
    if (size_out)
        *size_out = (size_t)total;
    return blob;
}

inline uint8_t *write_sig(uint32_t kind, const uint8_t *bytes, uint64_t len, size_t *size_out)
{
    if (len > SIZE_MAX - SIG_HEADER)
        return nullptr;
    const uint64_t total = len + SIG_HEADER;
    uint8_t *blob = static_cast<uint8_t *>(malloc((size_t)total));
    if (!blob)
        return nullptr;
    put_u64(blob, total);
    put_u32(blob + 8, kind);
    put_u64(blob + 12, len);
    if (len)
        memcpy(blob + SIG_HEADER, bytes, (size_t)len);
    if (size_out)
        *size_out = (size_t)total;
    return blob;
}

/* Copy of len bytes, or NULL (also for len 0). */
inline uint8_t *dup_bytes(const uint8_t *p, uint64_t len)
{
    if (!len || len > SIZE_MAX)
        return nullptr;
    uint8_t *r = static_cast<uint8_t *>(malloc((size_t)len));
    if (r)
        memcpy(r, p, (size_t)len);
    return r;
}

} // namespace ryx_sig_kb
