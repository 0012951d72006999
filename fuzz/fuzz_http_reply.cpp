// A server's reply fed to the HTTP response reader through the reactor's read path, in
// reads whose sizes the input chooses: exactly one outcome must follow, with no byte more
// than came in.
// Input: one byte (bits 0-1: follow redirects, stream; bits 2-4: how many size bytes
// follow), the size bytes (below 128: 1-128 bytes; from 128: steps of 64 up to 8 KiB), then
// the reply.
#include "fuzz_util.h"
#include "ryx_client_http.h"
#include "ryx_client_http_offline.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    if (!size)
        return 0;
    const unsigned flags = data[0] & 3u;
    size_t count = (data[0] >> 2) & 7u;
    if (count > size - 1)
        count = size - 1;
    size_t pieces[7];
    for (size_t i = 0; i < count; i++) {
        const uint8_t b = data[1 + i];
        pieces[i] = b < 128 ? (size_t)b + 1 : (size_t)(b - 127) * 64;
    }
    const uint8_t *reply = data + 1 + count;
    ryx_http_offline_result result;
    if (ryx_client_http_read_offline(reply, size - 1 - count, pieces, count, flags, &result) != 0)
        return 0;
    // With a progress callback and a body kept whole, both saw the same bytes.
    const bool differ = result.body && result.streamed &&
                        (result.body_size != result.streamed_size ||
                         memcmp(result.body, result.streamed, result.body_size) != 0);
    free(result.body);
    free(result.streamed);
    if (result.outcomes != 1 || differ || result.body_size > size || result.streamed_size > size)
        abort();
    if (!result.error && (result.status < 200 || result.status > 999))
        abort();
    return 0;
}
