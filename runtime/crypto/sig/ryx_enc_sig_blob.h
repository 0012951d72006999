/* Helpers of the signature key types' blob readers and key deleters. */
#pragma once

#include "ryx_enc_key.h"

#include <cstddef>
#include <cstdint>

namespace ryx_enc_sig {

inline uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t le64(const uint8_t *p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

/* Releases both records of a key through the scheme's deleters and clears the key's
 * pointers and sizes. */
inline void delete_key_records(ryx_enc_key_t *key, void (*del_private)(void *), void (*del_public)(void *))
{
    if (key->private_key)
        del_private(key->private_key);
    if (key->public_key)
        del_public(key->public_key);
    key->private_key = key->public_key = nullptr;
    key->private_key_size = key->public_key_size = 0;
}

} // namespace ryx_enc_sig
