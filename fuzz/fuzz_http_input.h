// The input of the HTTP reply targets: one byte (bits 0-1: follow redirects, stream; bits
// 2-4: how many size bytes follow), the size bytes (below 128: 1-128 bytes; from 128: steps
// of 64 up to 8 KiB), then the reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ryx_fuzz {

struct HttpReplyInput {
    unsigned flags = 0;
    size_t pieces[7] = {};
    size_t count = 0;
    const uint8_t *reply = nullptr;
    size_t size = 0;
};

// False for the empty input.
inline bool http_reply_input(const uint8_t *data, size_t size, HttpReplyInput *in)
{
    if (!size)
        return false;
    in->flags = data[0] & 3u;
    in->count = (data[0] >> 2) & 7u;
    if (in->count > size - 1)
        in->count = size - 1;
    for (size_t i = 0; i < in->count; i++) {
        const uint8_t b = data[1 + i];
        in->pieces[i] = b < 128 ? (size_t)b + 1 : (size_t)(b - 127) * 64;
    }
    in->reply = data + 1 + in->count;
    in->size = size - 1 - in->count;
    return true;
}

} // namespace ryx_fuzz
