// Feeds arbitrary bytes to every blob reader of the signature key types (the first byte
// picks the reader) and to the Picnic signature parser. A signature that is read is
// verified over a fixed message with a fixed key of its type; a public key that is read
// verifies the fixed key's signature. Keys and signatures are made once, before the runs.
#include "fuzz_util.h"
#include "ryx_enc_key.h"
#include "ryx_picnic.h"
#include "sig/ryx_enc_sig_falcon.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const ryx_enc_key_type c_types[] = {RYX_ENC_KEY_TYPE_SIG_BLISS, RYX_ENC_KEY_TYPE_SIG_TESLA,
                                    RYX_ENC_KEY_TYPE_SIG_DILITHIUM, RYX_ENC_KEY_TYPE_SIG_FALCON,
                                    RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS};
const size_t c_falcon = 3;

enum s_reader { c_sign, c_pub, c_priv, c_picnic };

struct s_pick {
    size_t type; /* index into c_types */
    s_reader reader;
};

/* Bytes 0..9 pick what they picked before Falcon and SPHINCS+ came: the seeds rely on it. */
const s_pick c_picks[16] = {{0, c_sign}, {1, c_sign}, {2, c_sign}, {0, c_pub},  {1, c_pub},  {2, c_pub},
                            {0, c_priv}, {1, c_priv}, {2, c_priv}, {0, c_picnic}, {3, c_sign}, {4, c_sign},
                            {3, c_pub},  {4, c_pub},  {3, c_priv}, {4, c_priv}};

const uint8_t c_msg[] = {'f', 'u', 'z', 'z'};
const char c_seed[] = "fuzz_sig_readers fixed key";

/* A key made from c_seed and its signature record over c_msg. */
struct s_fixed {
    ryx_enc_key_t *key = nullptr;
    void *sign = nullptr;

    void make(ryx_enc_key_type type)
    {
        key = ryx_enc_key_new_generate(type, nullptr, 0, c_seed, sizeof(c_seed) - 1, 0);
        if (!key || !key->get_sign)
            return;
        const uint64_t size = ryx_enc_key_row(type)->deser_sig_size(key);
        sign = calloc(1, (size_t)size);
        if (sign && key->get_sign(key, c_msg, sizeof(c_msg), sign, (size_t)size) != 0) {
            ryx_enc_key_signature_delete(type, sign);
            sign = nullptr;
        }
    }
    ~s_fixed()
    {
        if (sign)
            ryx_enc_key_signature_delete(key->type, sign);
        if (key)
            ryx_enc_key_delete(key);
    }
};

/* Released at exit, so the exit leak check sees nothing left. */
struct s_fixed_set {
    s_fixed keys[5];
    s_fixed falcon_1024; /* keys[c_falcon] is of degree 9 */
    picnic_private_key_t picnic_sk{};
    picnic_public_key_t picnic_pk{};
    bool picnic_ready = false;
} s_set;

/* The fixed key of a Falcon degree (9 or 10). */
const s_fixed *s_falcon_fixed(uint32_t degree)
{
    return degree == 10 ? &s_set.falcon_1024 : &s_set.keys[c_falcon];
}

int s_verify(ryx_enc_key_t *key, void *sign)
{
    const uint64_t size = ryx_enc_key_row(key->type)->deser_sig_size(key);
    return key->verify_sign ? key->verify_sign(key, c_msg, sizeof(c_msg), sign, (size_t)size) : -1;
}

/* Falcon's verifier refuses a record whose degree, kind or type differ from the key's before
 * it decodes anything. The fixed key of the signature's degree is therefore viewed with the
 * signature's kind and type, so that every accepted signature reaches the decoder. */
void s_verify_read_sign(size_t t, void *sign)
{
    if (t != c_falcon) {
        if (s_set.keys[t].key)
            s_verify(s_set.keys[t].key, sign);
        return;
    }
    const falcon_signature_t *sig = (const falcon_signature_t *)sign;
    const s_fixed *f = s_falcon_fixed(sig->degree);
    if (!f->key)
        return;
    falcon_public_key_t pub = *(const falcon_public_key_t *)f->key->public_key;
    pub.kind = sig->kind, pub.type = sig->type;
    ryx_enc_key_t view = *f->key;
    view.public_key = &pub;
    s_verify(&view, sign);
}

/* The same the other way: the fixed signature against the read public key. */
void s_verify_read_pub(size_t t, void *pub)
{
    const s_fixed *f = t == c_falcon ? s_falcon_fixed(((const falcon_public_key_t *)pub)->degree) : &s_set.keys[t];
    if (!f->key || !f->sign)
        return;
    ryx_enc_key_t view = *f->key;
    view.public_key = pub;
    falcon_public_key_t falcon_pub;
    if (t == c_falcon) {
        const falcon_signature_t *sig = (const falcon_signature_t *)f->sign;
        falcon_pub = *(const falcon_public_key_t *)pub;
        falcon_pub.kind = sig->kind, falcon_pub.type = sig->type;
        view.public_key = &falcon_pub;
    }
    s_verify(&view, f->sign);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ryx_fuzz::quiet_runtime_log();
    for (size_t t = 0; t < 5; t++)
        s_set.keys[t].make(c_types[t]);
    ryx_enc_sig_falcon_set_degree(10);
    s_set.falcon_1024.make(RYX_ENC_KEY_TYPE_SIG_FALCON);
    ryx_enc_sig_falcon_set_degree(9);
    s_set.picnic_ready = picnic_keys_gen(&s_set.picnic_sk, &s_set.picnic_pk, Picnic_L1_UR, "fuzz", 4) == 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const s_pick pick = c_picks[data[0] % 16];
    ++data;
    --size;
    const ryx_enc_key_callbacks *row = ryx_enc_key_row(c_types[pick.type]);
    switch (pick.reader) {
    case c_picnic:
        if (s_set.picnic_ready)
            picnic_verify(&s_set.picnic_pk, data, size < 16 ? size : 16, data, size);
        break;
    case c_sign:
        if (void *sig = row->read_signature(data, size)) {
            s_verify_read_sign(pick.type, sig);
            row->signature_delete(sig);
            free(sig);
        }
        break;
    case c_pub:
        if (void *pk = row->read_public_key(data, size)) {
            s_verify_read_pub(pick.type, pk);
            row->public_key_delete(pk);
        }
        break;
    case c_priv:
        if (void *sk = row->read_private_key(data, size))
            row->private_key_delete(sk);
        break;
    }
    return 0;
}
