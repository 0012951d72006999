// First byte even: the rest is a multi-signature blob, read and (when accepted) written
// back, which must give the same bytes. Odd: the rest is a signature container, checked
// and verified over a fixed message with the key it carries.
#include "multisign/ryx_enc_multisign.h"
#include "ryx_sign.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *body = data + 1;
    const size_t n = size - 1;
    if ((data[0] & 1) == 0) {
        void *sign = ryx_enc_sig_multisign_read_signature(n ? body : nullptr, n);
        if (!sign)
            return 0;
        size_t out_size = 0;
        uint8_t *out = ryx_enc_sig_multisign_write_signature(sign, &out_size);
        if (out && (out_size != n || memcmp(out, body, n) != 0))
            abort();
        free(out);
        ryx_enc_key_signature_delete(RYX_ENC_KEY_TYPE_MULTI_CHAINED, sign);
        return 0;
    }
    static const uint8_t msg[] = {'f', 'u', 'z', 'z'};
    if (n && ryx_sign_check((const ryx_sign_t *)body, n) == 0)
        ryx_sign_verify((ryx_sign_t *)body, n, msg, sizeof(msg));
    return 0;
}
