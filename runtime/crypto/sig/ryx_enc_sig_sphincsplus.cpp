/* SPHINCS+ key type over our SHA2-128f-simple implementation (algorithms/sphincsplus). */
#include "ryx_enc_sig_sphincsplus.h"

#include "ryx_common.h"
#include "sig/ryx_enc_sig_blob.h"
#include "ryx_keccak.h"
#include "ryx_rand.h"
#include "ryx_sphincsplus.h"

#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>

// Generates SPHINCS+ key pairs, signs and verifies with them, and turns keys and signatures into
// packed blobs and back. Keys and signatures are records that pair a parameter record with a heap
// buffer, and a signature is accepted only when its parameters equal the key's. Two signing paths
// share the signature record: the detached path stores a bare signature, while the encrypt_fast
// path stores a signed message that decrypt_fast opens. The last function publishes these
// operations in the key registry row.
#define LOG_TAG "ryx_enc_sig_sphincsplus"

namespace {

// The size is odd, so the record has alignment 1 and no padding bytes. That is what lets it be
// copied into blobs and compared with memcmp as raw bytes.
const size_t c_params = sizeof(sphincsplus_param_record); /* 73 */
// 81 bytes, so a private blob is 81 + 64 = 145 bytes and a public one 81 + 32 = 113.
const size_t c_key_fixed = 8 + c_params;                   /* u64 total, parameters */
// 89 bytes, so a 17088-byte signature makes a blob of 17177.
const size_t c_sign_fixed = 8 + c_params + 8;              /* and u64 length */

bool s_same_params(const sphincsplus_param_record &a, const sphincsplus_param_record &b)
{
    return memcmp(&a, &b, c_params) == 0;
}

// Serves both key records, since they use the same field names. The records hold no key length, so
// len must be the fixed size for the kind and k->data must have that many bytes. *size is zeroed
// first so that a failure leaves no stale length with the caller.
template <typename Record>
uint8_t *s_write_key(const Record *k, size_t *size, size_t len)
{
    if (size)
        *size = 0;
    if (!k || !k->data) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const uint64_t total = c_key_fixed + len;
    return ryx_enc_sig::new_blob(total, size, RYX_LOG_HERE, [&](uint8_t *blob) {
        // Pointer and size pairs ended by &doof, in the order s_read_key expects: total at offset
        // 0, parameters at 8, key bytes at 81.
        ryx_serialize_multy(blob, total, &total, (uint64_t)8, &k->params, (uint64_t)c_params, k->data, (uint64_t)len,
                            &doof);
    });
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
/* Reads total, parameter record and key bytes; the record is checked but kept when the check
 * fails. bad_length takes the count and the expected count. */
template <typename Record>
Record *s_read_key(const uint8_t *blob, size_t size, size_t len, const char *bad_length, const char *bad_header)
{
    // The header takes 81 bytes, so 80 or fewer cannot be read at all, and exactly 81 would mean
    // no key bytes. Past both checks the header reads are in bounds and count is at least 1.
    if (!blob || size <= 80) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (size == c_key_fixed) {
        ryx_log_alloc_error();
        return nullptr;
    }
    const uint64_t total = ryx_enc_sig::le64(blob), count = size - c_key_fixed;
    // The total covers the whole blob including itself, so a truncated blob or one with trailing
    // bytes stops here. With a null bad_header the mismatch is not logged.
    if (total != size) {
        if (bad_header)
            log_it(RYX_LOG_ERROR, bad_header, -1);
        return nullptr;
    }
    // A blob of 113 bytes gives a count of 32, which passes for a public key and fails for a
    // private one, so one kind cannot be read as the other.
    if (count != len) {
        log_it(RYX_LOG_ERROR, bad_length, (unsigned long long)count, (unsigned long long)len);
        return nullptr;
    }
    uint8_t *data;
    Record *k = ryx_enc_sig::new_record_with_bytes<Record>(blob + c_key_fixed, len, &data, RYX_LOG_HERE);
    if (!k)
        return nullptr;
    memcpy(&k->params, blob + 8, c_params);
    k->data = data;
    // Refusing bad parameters is left to the point of use: the signing functions repeat this check
    // on the private key, and verification applies it to the signature's parameters, which must
    // equal the public key's.
    sphincsplus_check_params(&k->params);
    return k;
}
#pragma GCC diagnostic pop

// Selects the signing configuration, then copies out its parameter record for a new pair. Key
// generation calls this before it changes the key, so a failure here leaves the key as it was.
bool s_key_params(sphincsplus_param_record *out)
{
    if (sphincsplus_set_config(SPHINCSPLUS_SIGNING_CONFIG) != 0 ||
        sphincsplus_get_params(SPHINCSPLUS_SIGNING_CONFIG, out) != 0) {
        log_it(RYX_LOG_CRITICAL, "Error load sphincsplus config");
        return false;
    }
    return true;
}

} // namespace

// Sets the type and the per-key operations and leaves the key records alone. The fast pair works
// on signed messages, the other pair on detached signatures. The registry row names the same fast
// functions, so change both places together.
void ryx_enc_sig_sphincsplus_key_new(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    key->type = RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS;
    key->encrypt = nullptr;
    key->encrypt_fast = ryx_enc_sig_sphincsplus_get_sign_msg;
    key->decrypt_fast = ryx_enc_sig_sphincsplus_open_sign_msg;
    key->get_sign = ryx_enc_sig_sphincsplus_get_sign;
    key->verify_sign = ryx_enc_sig_sphincsplus_verify_sign;
}

// Attaches the pair to the key only after every step has succeeded. On a later failure the buffers
// made here are released and the key's record pointers stay as they were, although its type and
// operations have already been set.
int ryx_enc_sig_sphincsplus_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                             size_t seed_size, size_t key_size)
{
    (void)kex, (void)kex_size, (void)key_size;
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    sphincsplus_param_record params;
    if (!s_key_params(&params))
        return -1;
    uint8_t seed48[RYX_SPHINCSPLUS_SEEDBYTES];
    if (seed && seed_size) {
        // Hashing brings a seed of any length to the fixed size the generator takes, so equal
        // seeds lead to the same generator input. A null seed or a seed size of 0 selects random
        // bytes instead.
        ryx_shake256(seed48, sizeof(seed48), (const uint8_t *)seed, seed_size);
    } else if (randombytes(seed48, sizeof(seed48)) != 0) {
        log_it(RYX_LOG_CRITICAL, "Error generating Sphincs key pair");
        return -1;
    }
    ryx_enc_sig_sphincsplus_key_new(key);
    sphincsplus_private_key_t *priv = (sphincsplus_private_key_t *)calloc(1, sizeof(*priv));
    sphincsplus_public_key_t *pub = (sphincsplus_public_key_t *)calloc(1, sizeof(*pub));
    if (priv)
        priv->data = (uint8_t *)malloc(RYX_SPHINCSPLUS_SECRETKEYBYTES);
    if (pub)
        pub->data = (uint8_t *)malloc(RYX_SPHINCSPLUS_PUBLICKEYBYTES);
    int ret = -1;
    if (!priv || !pub || !priv->data || !pub->data) {
        ryx_log_alloc_error();
    } else if (ryx_sphincsplus_seed_keypair(pub->data, priv->data, seed48) != 0) {
        log_it(RYX_LOG_CRITICAL, "Error generating Sphincs key pair");
    } else {
        priv->params = pub->params = params;
        key->private_key = priv;
        key->public_key = pub;
        // These are the sizes of the records, not the 64 and 32 key bytes that their data pointers
        // lead to.
        key->private_key_size = sizeof(*priv);
        key->public_key_size = sizeof(*pub);
        ret = 0;
    }
    OPENSSL_cleanse(seed48, sizeof(seed48));
    if (ret != 0) {
        // This releases only the data buffers, wiping the secret one, and accepts null for either
        // record. It must run before the records are freed because it reads their data pointers.
        sphincsplus_private_and_public_keys_delete(priv, pub);
        free(priv);
        free(pub);
    }
    return ret;
}

// Signs into a buffer allocated here and stored in the caller's record. A previous sig_data
// pointer is overwritten, so pass a record that owns nothing. An empty message is refused with -1,
// unlike on the signed-message path.
int ryx_enc_sig_sphincsplus_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                     size_t signature_size)
{
    const sphincsplus_private_key_t *priv = key ? (const sphincsplus_private_key_t *)key->private_key : nullptr;
    if (!priv || !priv->data || !msg || !msg_size || !signature) {
        ryx_log_sanity_error();
        return -1;
    }
    if (signature_size < sizeof(sphincsplus_signature_t)) {
        log_it(RYX_LOG_ERROR, "Bad signature size");
        return -2;
    }
    if (sphincsplus_check_params(&priv->params) != 0)
        return -3;
    sphincsplus_signature_t *sig = (sphincsplus_signature_t *)signature;
    sig->sig_data = (uint8_t *)malloc(RYX_SPHINCSPLUS_BYTES);
    sig->sig_len = 0;
    if (!sig->sig_data) {
        ryx_log_alloc_error();
        return -3;
    }
    sig->params = priv->params;
    size_t len = 0;
    const int rc = ryx_sphincsplus_signature(sig->sig_data, &len, (const uint8_t *)msg, msg_size, priv->data);
    // When signing fails the length is 0 but the buffer stays attached, so the caller still has to
    // release the record's contents.
    sig->sig_len = rc == 0 ? len : 0;
    return rc;
}

int ryx_enc_sig_sphincsplus_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                        size_t signature_size)
{
    const sphincsplus_public_key_t *pub = key ? (const sphincsplus_public_key_t *)key->public_key : nullptr;
    if (!pub || !pub->data || !signature || (!msg && msg_size)) {
        ryx_log_sanity_error();
        return -1;
    }
    if (signature_size < sizeof(sphincsplus_signature_t)) {
        log_it(RYX_LOG_ERROR, "Bad signature size");
        return -1;
    }
    const sphincsplus_signature_t *sig = (const sphincsplus_signature_t *)signature;
    // Comparing first means the check that follows covers the key's parameters as well, because
    // the two records are equal by then.
    if (!s_same_params(sig->params, pub->params)) {
        log_it(RYX_LOG_ERROR, "Sphincs key params have not equal sign params");
        return -3;
    }
    if (sphincsplus_check_params(&sig->params) != 0)
        return -2;
    if (!sig->sig_data)
        return -1;
    return ryx_sphincsplus_verify(sig->sig_data, (size_t)sig->sig_len, (const uint8_t *)msg, msg_size, pub->data);
}

// Puts signature and message together in a new heap buffer; out receives just the record that
// points to it. The result is the length of the signed message, not the number of bytes written to
// out. An empty message is allowed, and a failure leaves out unchanged because the record is
// filled last.
size_t ryx_enc_sig_sphincsplus_get_sign_msg(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *out,
                                            size_t out_max)
{
    const sphincsplus_private_key_t *priv = key ? (const sphincsplus_private_key_t *)key->private_key : nullptr;
    if (!priv || !priv->data || !out || (!msg && msg_size)) {
        ryx_log_sanity_error();
        return 0;
    }
    if (sphincsplus_check_params(&priv->params) != 0)
        return 0;
    // 17088 is far more than the record needs, so this test also guarantees that the record fits
    // in out.
    if (out_max < RYX_SPHINCSPLUS_BYTES) {
        log_it(RYX_LOG_ERROR, "Bad signature size");
        return 0;
    }
    // Keeps the allocation size below from wrapping round to a small buffer.
    if (msg_size > SIZE_MAX - RYX_SPHINCSPLUS_BYTES) {
        ryx_log_sanity_error();
        return 0;
    }
    sphincsplus_signature_t *sig = (sphincsplus_signature_t *)out;
    uint8_t *sm = (uint8_t *)malloc(msg_size + RYX_SPHINCSPLUS_BYTES);
    if (!sm) {
        ryx_log_alloc_error();
        return 0;
    }
    size_t smlen = 0;
    if (ryx_sphincsplus_sign(sm, &smlen, (const uint8_t *)msg, msg_size, priv->data) != 0) {
        free(sm);
        return 0;
    }
    sig->params = priv->params;
    sig->sig_data = sm;
    sig->sig_len = smlen;
    return smlen;
}

// Here in points to a signature record and the signed message is reached through it; in_size plays
// no part. A signed message of 17188 bytes yields 17188 - 17088 = 100 message bytes. An empty
// message that verifies also returns 0.
size_t ryx_enc_sig_sphincsplus_open_sign_msg(ryx_enc_key_t *key, const void *in, size_t in_size, void *out,
                                             size_t out_max)
{
    const sphincsplus_public_key_t *pub = key ? (const sphincsplus_public_key_t *)key->public_key : nullptr;
    const sphincsplus_signature_t *sig = (const sphincsplus_signature_t *)in;
    (void)in_size;
    if (!pub || !pub->data || !sig || !out) {
        ryx_log_sanity_error();
        return 0;
    }
    if (sphincsplus_check_params(&sig->params) != 0)
        return 0;
    // out_max has two limits to meet: at least 17088 here, and at least the message length in the
    // test further down.
    if (out_max < RYX_SPHINCSPLUS_BYTES) {
        log_it(RYX_LOG_ERROR, "Bad signature size");
        return 0;
    }
    if (!s_same_params(sig->params, pub->params)) {
        log_it(RYX_LOG_ERROR, "Sphincs key params have not equal sign params");
        return 0;
    }
    /* The message is written only when it verifies, and only when it fits. */
    if (!sig->sig_data || sig->sig_len < RYX_SPHINCSPLUS_BYTES || sig->sig_len - RYX_SPHINCSPLUS_BYTES > out_max ||
        sig->sig_len > SIZE_MAX) {
        // The order of the conditions matters: sig_len must reach 17088 before the subtraction, or
        // the unsigned result would wrap. The SIZE_MAX test protects the cast below where size_t
        // is narrower than 64 bits.
        log_it(RYX_LOG_ERROR, "Failed to verify signature");
        return 0;
    }
    size_t mlen = 0;
    if (ryx_sphincsplus_open((uint8_t *)out, &mlen, sig->sig_data, (size_t)sig->sig_len, pub->data) != 0) {
        log_it(RYX_LOG_ERROR, "Failed to verify signature");
        return 0;
    }
    return mlen;
}

uint8_t *ryx_enc_sig_sphincsplus_write_private_key(const void *private_key, size_t *size)
{
    return s_write_key((const sphincsplus_private_key_t *)private_key, size, RYX_SPHINCSPLUS_SECRETKEYBYTES);
}

uint8_t *ryx_enc_sig_sphincsplus_write_public_key(const void *public_key, size_t *size)
{
    return s_write_key((const sphincsplus_public_key_t *)public_key, size, RYX_SPHINCSPLUS_PUBLICKEYBYTES);
}

// Takes any length up to UINT32_MAX, including 0 with a null buffer, so total cannot overflow. The
// reader takes back only a bare signature of 17088 bytes; the blob of a non-empty signed message
// is refused there.
uint8_t *ryx_enc_sig_sphincsplus_write_signature(const void *signature, size_t *size)
{
    if (size)
        *size = 0;
    const sphincsplus_signature_t *sig = (const sphincsplus_signature_t *)signature;
    if (!sig || (!sig->sig_data && sig->sig_len) || sig->sig_len > UINT32_MAX) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const uint64_t total = c_sign_fixed + sig->sig_len;
    return ryx_enc_sig::new_blob(total, size, RYX_LOG_HERE, [&](uint8_t *blob) {
        ryx_serialize_multy(blob, total, &total, (uint64_t)8, &sig->params, (uint64_t)c_params, &sig->sig_len,
                            (uint64_t)8, sig->sig_data, sig->sig_len, &doof);
    });
}

// The null last argument leaves a wrong total unlogged, while a wrong key length is still
// reported.
void *ryx_enc_sig_sphincsplus_read_private_key(const uint8_t *blob, size_t size)
{
    return s_read_key<sphincsplus_private_key_t>(
        blob, size, RYX_SPHINCSPLUS_SECRETKEYBYTES,
        "::read_private_key() l_pkey_len %llu is not equal to expected size %llu", nullptr);
}

void *ryx_enc_sig_sphincsplus_read_public_key(const uint8_t *blob, size_t size)
{
    return s_read_key<sphincsplus_public_key_t>(blob, size, RYX_SPHINCSPLUS_PUBLICKEYBYTES,
                                                "::read_public_key() l_pkey_len %llu is not equal to expected size %llu",
                                                "::read_public_key() deserialise public key, err code %d");
}

// Stricter than the key readers: parameters that fail their check mean that no record is made.
void *ryx_enc_sig_sphincsplus_read_signature(const uint8_t *blob, size_t size)
{
    if (!blob || size <= 88) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (size == c_sign_fixed) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // The length field sits at offset 81, after the total and the parameters. Both reads are in
    // bounds because size is at least 90 here.
    const uint64_t total = ryx_enc_sig::le64(blob), len = ryx_enc_sig::le64(blob + 8 + c_params);
    sphincsplus_param_record params;
    memcpy(&params, blob + 8, c_params);
    /* A signature is whole: exactly the bytes that follow, and exactly one signature long. */
    int code = total != size || len != size - c_sign_fixed || len != RYX_SPHINCSPLUS_BYTES ? -1 : 0;
    // Parameters are checked only once the lengths agree, so the logged code is -1 for a length
    // mismatch and otherwise the result of the parameter check.
    if (code == 0)
        code = sphincsplus_check_params(&params);
    if (code != 0) {
        log_it(RYX_LOG_ERROR, "Error deserialise signature, err code %d", code);
        return nullptr;
    }
    auto *sig = ryx_enc_sig::new_signature_with_bytes<sphincsplus_signature_t>(blob + c_sign_fixed, len, RYX_LOG_HERE);
    if (sig)
        sig->params = params;
    return sig;
}

// Releases the data buffers and leaves the records to the caller. The secret is wiped over its
// full 64 bytes first, which relies on the buffer having that size, as generation and s_read_key
// ensure. Nulling the pointers makes a second call harmless.
void sphincsplus_private_and_public_keys_delete(sphincsplus_private_key_t *private_key,
                                                sphincsplus_public_key_t *public_key)
{
    if (private_key && private_key->data) {
        OPENSSL_cleanse(private_key->data, RYX_SPHINCSPLUS_SECRETKEYBYTES);
        free(private_key->data);
        private_key->data = nullptr;
    }
    if (public_key) {
        free(public_key->data);
        public_key->data = nullptr;
    }
}

void sphincsplus_private_key_delete(void *private_key)
{
    ryx_enc_sig::free_private_record(private_key, sphincsplus_private_and_public_keys_delete, RYX_LOG_HERE);
}

void sphincsplus_public_key_delete(void *public_key)
{
    ryx_enc_sig::free_public_record(public_key, sphincsplus_private_and_public_keys_delete, RYX_LOG_HERE);
}

void sphincsplus_signature_delete(void *signature) { ryx_enc_sig::clear_signature<sphincsplus_signature_t>(signature); }

void ryx_enc_sig_sphincsplus_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    ryx_enc_sig::delete_key_records(key, sphincsplus_private_key_delete, sphincsplus_public_key_delete);
}

uint64_t ryx_enc_sig_sphincsplus_crypto_sign_secretkeybytes(void) { return RYX_SPHINCSPLUS_SECRETKEYBYTES; }
uint64_t ryx_enc_sig_sphincsplus_crypto_sign_publickeybytes(void) { return RYX_SPHINCSPLUS_PUBLICKEYBYTES; }
uint64_t ryx_enc_sig_sphincsplus_crypto_sign_seedbytes(void) { return RYX_SPHINCSPLUS_SEEDBYTES; }
uint64_t ryx_enc_sig_sphincsplus_crypto_sign_bytes(void) { return RYX_SPHINCSPLUS_BYTES; }

namespace {

// These sizes must match the totals that s_write_key stores, 145 and 113. A null record gives 0.
uint64_t s_ser_priv_size(const void *record) { return record ? c_key_fixed + RYX_SPHINCSPLUS_SECRETKEYBYTES : 0; }
uint64_t s_ser_pub_size(const void *record) { return record ? c_key_fixed + RYX_SPHINCSPLUS_PUBLICKEYBYTES : 0; }

} // namespace

extern "C" void ryx_enc_key_row_sig_sphincsplus(ryx_enc_key_callbacks *row)
{
    row->encrypt_fast = ryx_enc_sig_sphincsplus_get_sign_msg;
    row->decrypt_fast = ryx_enc_sig_sphincsplus_open_sign_msg;
    RYX_ENC_SIG_ROW_NAMED_SLOTS(row, sphincsplus);
    row->ser_private_key_size = s_ser_priv_size;
    row->ser_public_key_size = s_ser_pub_size;
    // The template arguments go in the order signature, public key, private key.
    ryx_enc_sig::set_record_sizes<sphincsplus_signature_t, sphincsplus_public_key_t, sphincsplus_private_key_t>(row);
    row->signature_delete = sphincsplus_signature_delete;
    row->public_key_delete = sphincsplus_public_key_delete;
    row->private_key_delete = sphincsplus_private_key_delete;
}
