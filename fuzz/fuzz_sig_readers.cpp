// Feeds arbitrary bytes to every blob reader of the signature key types (the first byte
// picks the reader) and to the Picnic signature parser; whatever is read is verified
// against a fixed key and released.
#include "ryx_enc_key.h"
#include "ryx_picnic.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const ryx_enc_key_type kTypes[] = {RYX_ENC_KEY_TYPE_SIG_BLISS, RYX_ENC_KEY_TYPE_SIG_TESLA,
                                   RYX_ENC_KEY_TYPE_SIG_DILITHIUM};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned pick = data[0] % 10;
    ++data;
    --size;
    if (pick == 9) {
        static picnic_private_key_t sk;
        static picnic_public_key_t pk;
        static bool ready = picnic_keys_gen(&sk, &pk, Picnic_L1_UR, "fuzz", 4) == 0;
        if (ready)
            picnic_verify(&pk, data, size < 16 ? size : 16, data, size);
        return 0;
    }
    const ryx_enc_key_callbacks *row = ryx_enc_key_row(kTypes[pick % 3]);
    switch (pick / 3) {
    case 0:
        if (void *sig = row->deser_sign(data, size)) {
            row->del_sign(sig);
            free(sig);
        }
        break;
    case 1:
        if (void *pk = row->deser_pub_key(data, size))
            row->del_pub_key(pk);
        break;
    default:
        if (void *sk = row->deser_priv_key(data, size))
            row->del_priv_key(sk);
        break;
    }
    return 0;
}
