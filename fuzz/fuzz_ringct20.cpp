// Feeds arbitrary bytes to the RingCT20 open functions (against a fixed key, against the
// stored ring, against a ring taken from the input) and to the standalone readers; the
// first byte picks the path. What a reader returns is opened against a fixed message.
#include "fuzz_util.h"
#include "sig/ryx_enc_sig_ringct20.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const uint8_t kMessage[] = {'f', 'u', 'z', 'z'};

const ringct20_public_key_t &fixedKey()
{
    static ringct20_public_key_t pk{};
    static ringct20_private_key_t sk{};
    static const bool s_ready = ringct20_crypto_sign_keypair(&pk, &sk, 0) == 0;
    (void)s_ready;
    return pk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    if (size < 1)
        return 0;
    const unsigned pick = data[0] % 6;
    ++data;
    --size;
    ringct20_signature_t rec{0, const_cast<uint8_t *>(data), size};
    switch (pick) {
    case 0:
        ringct20_crypto_sign_open(kMessage, sizeof kMessage, &rec, &fixedKey());
        break;
    case 1:
        ringct20_crypto_sign_open_with_pbkList(kMessage, sizeof kMessage, &rec, nullptr, 0);
        break;
    case 2: {
        // A count byte, that many list entries, then the signature.
        if (size < 1)
            break;
        const size_t count = data[0] % 5, list = count * RINGCT20_PBK_ENTRY;
        if (size - 1 < list)
            break;
        ringct20_signature_t sig{0, const_cast<uint8_t *>(data + 1 + list), size - 1 - list};
        ringct20_crypto_sign_open_with_pbkList(kMessage, sizeof kMessage, &sig, data + 1, count);
        break;
    }
    case 3:
        if (ringct20_signature_t *sig = ryx_enc_ringct20_read_signature(data, size)) {
            ringct20_crypto_sign_open_with_pbkList(kMessage, sizeof kMessage, sig, nullptr, 0);
            ringct20_signature_delete(sig);
            free(sig);
        }
        break;
    case 4:
        if (ringct20_public_key_t *pk = ryx_enc_ringct20_read_public_key(data, size))
            ringct20_public_key_delete(pk);
        break;
    default:
        if (ringct20_private_key_t *sk = ryx_enc_ringct20_read_private_key(data, size))
            ringct20_private_key_delete(sk);
        break;
    }
    return 0;
}
