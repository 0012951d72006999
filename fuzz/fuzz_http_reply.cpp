// A server's reply fed to the HTTP response reader through the reactor's read path, in
// reads whose sizes the input chooses: exactly one outcome must follow, with no byte more
// than came in.
// Input: see fuzz_http_input.h.
#include "fuzz_http_input.h"
#include "fuzz_util.h"
#include "ryx_client_http.h"
#include "ryx_client_http_offline.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    ryx_fuzz::HttpReplyInput in;
    if (!ryx_fuzz::http_reply_input(data, size, &in))
        return 0;
    ryx_http_offline_result result;
    if (ryx_client_http_read_offline(in.reply, in.size, in.pieces, in.count, in.flags, &result) != 0)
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
