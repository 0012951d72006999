// Feeds arbitrary bytes to the key reader (then duplicates and writes back what it accepts),
// to every symmetric key type's decryptors and to the GOST MAC and padding removal.
// The first byte picks the target.
#include "gost/ryx_gost_modes.h"
#include "ryx_common.h"
#include "ryx_enc_key.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const int c_types[] = {RYX_ENC_KEY_TYPE_IAES,     RYX_ENC_KEY_TYPE_OAES,     RYX_ENC_KEY_TYPE_BF_CBC,
                       RYX_ENC_KEY_TYPE_BF_OFB,   RYX_ENC_KEY_TYPE_GOST_OFB, RYX_ENC_KEY_TYPE_KUZN_OFB,
                       RYX_ENC_KEY_TYPE_SEED_OFB};

std::vector<ryx_enc_key_t *> make_keys()
{
    static const uint8_t kex[32] = {1, 2, 3, 4, 5, 6, 7, 8}, seed[16] = {9, 10, 11, 12};
    std::vector<ryx_enc_key_t *> keys;
    for (int type : c_types)
        keys.push_back(ryx_enc_key_new_generate(type, kex, sizeof(kex), seed, sizeof(seed), 32));
    return keys;
}

void s_read_key(const uint8_t *data, size_t size)
{
    ryx_enc_key_t *key = ryx_enc_key_deserialize(data, size);
    if (!key)
        return;
    ryx_enc_key_t *copy = ryx_enc_key_dup(key);
    size_t n = 0;
    free(ryx_enc_key_serialize(key, &n));
    if (copy)
        ryx_enc_key_delete(copy);
    ryx_enc_key_delete(key);
}

void s_decrypt(const std::vector<ryx_enc_key_t *> &keys, const uint8_t *data, size_t size)
{
    std::vector<uint8_t> out(size + 1);
    for (ryx_enc_key_t *key : keys) {
        if (!key)
            continue;
        key->decrypt_fast(key, data, size, out.data(), out.size());
        void *buffer = nullptr;
        key->decrypt(key, data, size, &buffer);
        free(buffer);
    }
}

void s_gost(const uint8_t *data, size_t size)
{
    static const uint8_t key[32] = {0x42};
    ryx_gost_imit_ctx mac;
    if (init_imit_89(key, 8, &mac, nullptr, nullptr) == 0) {
        for (size_t off = 0; off < size; off += 5)
            imit(&mac, data + off, size - off < 5 ? size - off : 5);
        uint8_t tag[8];
        done_imit(&mac, tag);
        free_imit(&mac);
    }
    unpadd(data, size);
}

/* Released at exit, so the exit leak check sees nothing left. */
struct key_set {
    std::vector<ryx_enc_key_t *> keys;
    ~key_set()
    {
        for (ryx_enc_key_t *k : keys)
            if (k)
                ryx_enc_key_delete(k);
    }
} s_set;

} // namespace

/* The keys are made once, before the runs, so that the leak check of a run does not
 * count them. */
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ryx_log_level_set(16); // every line dropped: the log is not under test
    s_set.keys = make_keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    switch (data[0] % 3) {
    case 0:
        s_read_key(data + 1, size - 1);
        break;
    case 1:
        s_decrypt(s_set.keys, data + 1, size - 1);
        break;
    default:
        s_gost(data + 1, size - 1);
        break;
    }
    return 0;
}
