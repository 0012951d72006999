/* SIG_TESLA key type: records of qTESLA keys and signatures, their blobs, and the
 * registry slots. */
#include "sig/ryx_enc_sig_tesla.h"

#include "sig/ryx_enc_sig_kind_bytes.h"

#define LOG_TAG "ryx_enc_sig_tesla"

using namespace ryx_sig_kb;

namespace {

uint32_t s_tesla_type = 2;

bool params_of(uint32_t kind, tesla_param_record *p) { return tesla_params_init(p, kind) == 1; }

void s_delete_signature(void *sig) { tesla_signature_delete(static_cast<tesla_signature_t *>(sig)); }
void s_delete_public(void *pk) { tesla_public_key_delete(static_cast<tesla_public_key_t *>(pk)); }
void s_delete_private(void *sk) { tesla_private_key_delete(static_cast<tesla_private_key_t *>(sk)); }
uint64_t s_sig_record_size(const ryx_enc_key_t *) { return sizeof(tesla_signature_t); }
uint64_t s_pub_record_size() { return sizeof(tesla_public_key_t); }
uint64_t s_priv_record_size() { return sizeof(tesla_private_key_t); }

/* u64 total, u32 kind, exactly the kind's key bytes. */
template <typename Record>
Record *s_read_key(const uint8_t *blob, size_t size, bool secret)
{
    if (!blob || size < KEY_HEADER) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (size == KEY_HEADER) {
        ryx_log_alloc_error();
        return nullptr;
    }
    const uint32_t kind = get_u32_only(blob + 8);
    tesla_param_record p;
    if (get_u64(blob) != (uint64_t)size || !params_of(kind, &p) ||
        (uint64_t)size != KEY_HEADER + (secret ? p.CRYPTO_SECRETKEYBYTES : p.CRYPTO_PUBLICKEYBYTES))
        return nullptr;
    auto *k = static_cast<Record *>(calloc(1, sizeof(Record)));
    uint8_t *data = dup_bytes(blob + KEY_HEADER, size - KEY_HEADER);
    if (!k || !data) {
        ryx_log_alloc_error();
        free(k);
        free(data);
        return nullptr;
    }
    k->kind = kind;
    k->data = data;
    return k;
}

uint8_t *s_write_key(uint32_t kind, const uint8_t *data, bool secret, size_t *size)
{
    if (size)
        *size = 0;
    tesla_param_record p;
    if (!data || !params_of(kind, &p)) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return write_key(kind, data, secret ? p.CRYPTO_SECRETKEYBYTES : p.CRYPTO_PUBLICKEYBYTES, size);
}

} // namespace

extern "C" {

uint32_t ryx_enc_sig_tesla_set_type(uint32_t kind) { return s_tesla_type = kind; }
uint32_t ryx_enc_sig_tesla_get_type(void) { return s_tesla_type; }

void ryx_enc_key_row_sig_tesla(ryx_enc_key_callbacks *row)
{
    row->sign_get = ryx_enc_sig_tesla_get_sign;
    row->sign_verify = ryx_enc_sig_tesla_verify_sign;
    row->ser_sign = ryx_enc_sig_tesla_write_signature;
    row->ser_priv_key = ryx_enc_sig_tesla_write_private_key;
    row->ser_pub_key = ryx_enc_sig_tesla_write_public_key;
    row->ser_pub_key_size = ryx_enc_sig_tesla_ser_public_key_size;
    row->ser_priv_key_size = ryx_enc_sig_tesla_ser_private_key_size;
    row->deser_sign = ryx_enc_sig_tesla_read_signature;
    row->deser_priv_key = ryx_enc_sig_tesla_read_private_key;
    row->deser_pub_key = ryx_enc_sig_tesla_read_public_key;
    row->deser_sign_size = s_sig_record_size;
    row->deser_pub_key_size = s_pub_record_size;
    row->deser_priv_key_size = s_priv_record_size;
    row->new_callback = ryx_enc_sig_tesla_key_new;
    row->new_generate_callback = ryx_enc_sig_tesla_key_new_generate;
    row->delete_callback = ryx_enc_sig_tesla_key_delete;
    row->del_sign = s_delete_signature;
    row->del_pub_key = s_delete_public;
    row->del_priv_key = s_delete_private;
}

void ryx_enc_sig_tesla_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_SIG_TESLA;
    key->enc = nullptr;
    key->sign_get = ryx_enc_sig_tesla_get_sign;
    key->sign_verify = ryx_enc_sig_tesla_verify_sign;
}

int ryx_enc_sig_tesla_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *seed, size_t seed_size,
                                       size_t)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    ryx_enc_sig_tesla_set_type(2);
    key->private_key_size = sizeof(tesla_private_key_t);
    key->public_key_size = sizeof(tesla_public_key_t);
    auto *priv = static_cast<tesla_private_key_t *>(calloc(1, sizeof(tesla_private_key_t)));
    auto *pub = static_cast<tesla_public_key_t *>(calloc(1, sizeof(tesla_public_key_t)));
    key->private_key = priv;
    key->public_key = pub;
    const bool seeded = seed && seed_size;
    if (!priv || !pub ||
        tesla_crypto_sign_keypair(pub, priv, s_tesla_type, seeded ? seed : nullptr, seeded ? seed_size : 0) != 0) {
        log_it(RYX_LOG_CRITICAL, "Error");
        ryx_enc_sig_tesla_key_delete(key);
        return -1;
    }
    return 0;
}

void ryx_enc_sig_tesla_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    tesla_private_and_public_keys_delete(static_cast<tesla_private_key_t *>(key->private_key),
                                         static_cast<tesla_public_key_t *>(key->public_key));
    key->private_key = nullptr;
    key->public_key = nullptr;
    key->private_key_size = 0;
    key->public_key_size = 0;
}

int ryx_enc_sig_tesla_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                               size_t signature_size)
{
    if (!key || !signature || signature_size < sizeof(tesla_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return -1;
    }
    if (!key->private_key || key->private_key_size != sizeof(tesla_private_key_t)) {
        ryx_log_sanity_error();
        return -1;
    }
    return tesla_crypto_sign(static_cast<tesla_signature_t *>(signature), static_cast<const uint8_t *>(msg), msg_size,
                             static_cast<tesla_private_key_t *>(key->private_key));
}

int ryx_enc_sig_tesla_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                  size_t signature_size)
{
    if (!key || !signature || signature_size < sizeof(tesla_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return -6;
    }
    if (!key->public_key || key->public_key_size != sizeof(tesla_public_key_t)) {
        ryx_log_sanity_error();
        return -6;
    }
    return tesla_crypto_sign_open(static_cast<tesla_signature_t *>(signature), static_cast<const uint8_t *>(msg),
                                  msg_size, static_cast<tesla_public_key_t *>(key->public_key));
}

uint8_t *ryx_enc_sig_tesla_write_signature(const void *signature, size_t *size)
{
    if (size)
        *size = 0;
    const auto *sig = static_cast<const tesla_signature_t *>(signature);
    if (!sig || (sig->sig_len && !sig->sig_data)) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return write_sig(sig->kind, sig->sig_data, sig->sig_len, size);
}

uint8_t *ryx_enc_sig_tesla_write_private_key(const void *private_key, size_t *size)
{
    const auto *k = static_cast<const tesla_private_key_t *>(private_key);
    return s_write_key(k ? k->kind : UINT32_MAX, k ? k->data : nullptr, true, size);
}

uint8_t *ryx_enc_sig_tesla_write_public_key(const void *public_key, size_t *size)
{
    const auto *k = static_cast<const tesla_public_key_t *>(public_key);
    return s_write_key(k ? k->kind : UINT32_MAX, k ? k->data : nullptr, false, size);
}

uint64_t ryx_enc_sig_tesla_ser_private_key_size(const void *private_key)
{
    const auto *k = static_cast<const tesla_private_key_t *>(private_key);
    tesla_param_record p;
    return k && params_of(k->kind, &p) ? p.CRYPTO_SECRETKEYBYTES + KEY_HEADER : 0;
}

uint64_t ryx_enc_sig_tesla_ser_public_key_size(const void *public_key)
{
    const auto *k = static_cast<const tesla_public_key_t *>(public_key);
    tesla_param_record p;
    return k && params_of(k->kind, &p) ? p.CRYPTO_PUBLICKEYBYTES + KEY_HEADER : 0;
}

void *ryx_enc_sig_tesla_read_private_key(const uint8_t *blob, size_t size)
{
    return s_read_key<tesla_private_key_t>(blob, size, true);
}

void *ryx_enc_sig_tesla_read_public_key(const uint8_t *blob, size_t size)
{
    return s_read_key<tesla_public_key_t>(blob, size, false);
}

void *ryx_enc_sig_tesla_read_signature(const uint8_t *blob, size_t size)
{
    if (!blob || size < SIG_HEADER) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (size == SIG_HEADER) {
        ryx_log_alloc_error();
        return nullptr;
    }
    const uint32_t kind = get_u32_only(blob + 8);
    const uint64_t len = get_u64(blob + 12);
    tesla_param_record p;
    if (get_u64(blob) != (uint64_t)size || len != (uint64_t)size - SIG_HEADER) {
        log_it(RYX_LOG_ERROR, "Error deserialise signature, err code %d", -1);
        return nullptr;
    }
    if (!params_of(kind, &p)) {
        log_it(RYX_LOG_ERROR, "Error deserialise signature, err code %d", 0);
        return nullptr;
    }
    auto *sig = static_cast<tesla_signature_t *>(calloc(1, sizeof(tesla_signature_t)));
    uint8_t *data = dup_bytes(blob + SIG_HEADER, len);
    if (!sig || !data) {
        ryx_log_alloc_error();
        free(sig);
        free(data);
        return nullptr;
    }
    sig->kind = kind;
    sig->sig_data = data;
    sig->sig_len = len;
    return sig;
}

} // extern "C"
