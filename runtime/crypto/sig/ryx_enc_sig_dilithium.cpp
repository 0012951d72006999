/* SIG_DILITHIUM key type: records of Dilithium keys and signatures, their blobs, and the
 * registry slots. */
#include "sig/ryx_enc_sig_dilithium.h"

#include "sig/ryx_enc_sig_kind_bytes.h"

#include <cinttypes>

#define LOG_TAG "ryx_enc_sig_dilithium"

using namespace ryx_sig_kb;

namespace {

uint32_t s_dilithium_type = 2;

bool params_of(uint32_t kind, dilithium_param_record *p) { return dilithium_params_init(p, kind) == 1; }

void s_delete_signature(void *sig) { dilithium_signature_delete(static_cast<dilithium_signature_t *>(sig)); }
void s_delete_public(void *pk) { dilithium_public_key_delete(static_cast<dilithium_public_key_t *>(pk)); }
void s_delete_private(void *sk) { dilithium_private_key_delete(static_cast<dilithium_private_key_t *>(sk)); }
uint64_t s_sig_record_size(const ryx_enc_key_t *) { return sizeof(dilithium_signature_t); }
uint64_t s_pub_record_size() { return sizeof(dilithium_public_key_t); }
uint64_t s_priv_record_size() { return sizeof(dilithium_private_key_t); }

} // namespace

extern "C" {

uint32_t ryx_enc_sig_dilithium_set_type(uint32_t kind) { return s_dilithium_type = kind; }
uint32_t ryx_enc_sig_dilithium_get_type(void) { return s_dilithium_type; }

void ryx_enc_key_row_sig_dilithium(ryx_enc_key_callbacks *row)
{
    row->sign_get = ryx_enc_sig_dilithium_get_sign;
    row->sign_verify = ryx_enc_sig_dilithium_verify_sign;
    row->ser_sign = ryx_enc_sig_dilithium_write_signature;
    row->ser_priv_key = ryx_enc_sig_dilithium_write_private_key;
    row->ser_pub_key = ryx_enc_sig_dilithium_write_public_key;
    row->ser_pub_key_size = ryx_enc_sig_dilithium_ser_public_key_size;
    row->ser_priv_key_size = ryx_enc_sig_dilithium_ser_private_key_size;
    row->deser_sign = ryx_enc_sig_dilithium_read_signature;
    row->deser_priv_key = ryx_enc_sig_dilithium_read_private_key;
    row->deser_pub_key = ryx_enc_sig_dilithium_read_public_key;
    row->deser_sign_size = s_sig_record_size;
    row->deser_pub_key_size = s_pub_record_size;
    row->deser_priv_key_size = s_priv_record_size;
    row->new_callback = ryx_enc_sig_dilithium_key_new;
    row->new_generate_callback = ryx_enc_sig_dilithium_key_new_generate;
    row->delete_callback = ryx_enc_sig_dilithium_key_delete;
    row->del_sign = s_delete_signature;
    row->del_pub_key = s_delete_public;
    row->del_priv_key = s_delete_private;
}

void ryx_enc_sig_dilithium_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_SIG_DILITHIUM;
    key->enc = nullptr;
    key->sign_get = ryx_enc_sig_dilithium_get_sign;
    key->sign_verify = ryx_enc_sig_dilithium_verify_sign;
}

int ryx_enc_sig_dilithium_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *seed,
                                           size_t seed_size, size_t)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    ryx_enc_sig_dilithium_set_type(1);
    key->private_key_size = sizeof(dilithium_private_key_t);
    key->public_key_size = sizeof(dilithium_public_key_t);
    auto *priv = static_cast<dilithium_private_key_t *>(calloc(1, sizeof(dilithium_private_key_t)));
    auto *pub = static_cast<dilithium_public_key_t *>(calloc(1, sizeof(dilithium_public_key_t)));
    key->private_key = priv;
    key->public_key = pub;
    const bool seeded = seed && seed_size;
    if (!priv || !pub ||
        dilithium_crypto_sign_keypair(pub, priv, s_dilithium_type, seeded ? seed : nullptr, seeded ? seed_size : 0) != 0) {
        log_it(RYX_LOG_CRITICAL, "Error generating Dilithium key pair");
        ryx_enc_sig_dilithium_key_delete(key);
        return -1;
    }
    return 0;
}

void ryx_enc_sig_dilithium_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    dilithium_private_and_public_keys_delete(static_cast<dilithium_private_key_t *>(key->private_key),
                                             static_cast<dilithium_public_key_t *>(key->public_key));
    key->private_key = nullptr;
    key->public_key = nullptr;
    key->private_key_size = 0;
    key->public_key_size = 0;
}

int ryx_enc_sig_dilithium_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size)
{
    if (!key || !signature || signature_size < sizeof(dilithium_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return -1;
    }
    if (!key->private_key || key->private_key_size != sizeof(dilithium_private_key_t)) {
        ryx_log_sanity_error();
        return -1;
    }
    return dilithium_crypto_sign(static_cast<dilithium_signature_t *>(signature), static_cast<const uint8_t *>(msg),
                                 msg_size, static_cast<dilithium_private_key_t *>(key->private_key));
}

int ryx_enc_sig_dilithium_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                      size_t signature_size)
{
    if (!key || !signature || signature_size < sizeof(dilithium_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return -1;
    }
    if (!key->public_key || key->public_key_size != sizeof(dilithium_public_key_t)) {
        ryx_log_sanity_error();
        return -1;
    }
    return dilithium_crypto_sign_open(static_cast<const uint8_t *>(msg), msg_size,
                                      static_cast<dilithium_signature_t *>(signature),
                                      static_cast<dilithium_public_key_t *>(key->public_key));
}

uint8_t *ryx_enc_sig_dilithium_write_signature(const void *signature, size_t *size)
{
    if (size)
        *size = 0;
    const auto *sig = static_cast<const dilithium_signature_t *>(signature);
    if (!sig || (sig->sig_len && !sig->sig_data)) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return write_sig(sig->kind, sig->sig_data, sig->sig_len, size);
}

/* Key writers: a NULL record or an unknown kind is refused. */
static uint8_t *s_write_key(uint32_t kind, const uint8_t *data, bool secret, size_t *size)
{
    if (size)
        *size = 0;
    dilithium_param_record p;
    if (!data || !params_of(kind, &p)) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return write_key(kind, data, secret ? p.secret_key_bytes : p.public_key_bytes, size);
}

uint8_t *ryx_enc_sig_dilithium_write_private_key(const void *private_key, size_t *size)
{
    const auto *k = static_cast<const dilithium_private_key_t *>(private_key);
    if (!k) {
        if (size)
            *size = 0;
        ryx_log_sanity_error();
        return nullptr;
    }
    return s_write_key(k->kind, k->data, true, size);
}

uint8_t *ryx_enc_sig_dilithium_write_public_key(const void *public_key, size_t *size)
{
    const auto *k = static_cast<const dilithium_public_key_t *>(public_key);
    if (!k) {
        if (size)
            *size = 0;
        ryx_log_sanity_error();
        return nullptr;
    }
    return s_write_key(k->kind, k->data, false, size);
}

uint64_t ryx_enc_sig_dilithium_ser_private_key_size(const void *private_key)
{
    const auto *k = static_cast<const dilithium_private_key_t *>(private_key);
    dilithium_param_record p;
    return k && params_of(k->kind, &p) ? p.secret_key_bytes + KEY_HEADER : 0;
}

uint64_t ryx_enc_sig_dilithium_ser_public_key_size(const void *public_key)
{
    const auto *k = static_cast<const dilithium_public_key_t *>(public_key);
    dilithium_param_record p;
    return k && params_of(k->kind, &p) ? p.public_key_bytes + KEY_HEADER : 0;
}

void *ryx_enc_sig_dilithium_read_private_key(const uint8_t *blob, size_t size)
{
    if (!blob) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (size < KEY_HEADER) {
        log_it(RYX_LOG_ERROR, "::read_private_key() Buflen %zd is smaller than first two fields(%zd)", size,
               (size_t)KEY_HEADER);
        return nullptr;
    }
    if (get_u64(blob) != (uint64_t)size)
        return nullptr;
    const uint32_t kind = get_u32_only(blob + 8);
    dilithium_param_record p;
    if (!params_of(kind, &p))
        return nullptr;
    if ((uint64_t)size != p.secret_key_bytes + KEY_HEADER) {
        log_it(RYX_LOG_ERROR, "::read_private_key() Buflen %zd is smaller than all fields together(%zd)", size,
               (size_t)(p.secret_key_bytes + KEY_HEADER));
        return nullptr;
    }
    auto *k = static_cast<dilithium_private_key_t *>(calloc(1, sizeof(dilithium_private_key_t)));
    uint8_t *data = dup_bytes(blob + KEY_HEADER, p.secret_key_bytes);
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

void *ryx_enc_sig_dilithium_read_public_key(const uint8_t *blob, size_t size)
{
    if (!blob) {
        log_it(RYX_LOG_ERROR, "::read_public_key() NULL buffer on input");
        return nullptr;
    }
    if (size < KEY_HEADER) {
        log_it(RYX_LOG_ERROR, "::read_public_key() Buflen %zd is smaller than first two fields(%zd)", size,
               (size_t)KEY_HEADER);
        return nullptr;
    }
    uint32_t kind;
    if (get_u64(blob) == (uint64_t)size) {
        kind = get_u32_only(blob + 8);
    } else if (get_u32_only(blob) == size && get_u32_only(blob + 4) != 0) {
        /* Older blobs: a 32-bit total followed by the kind; the key bytes still start at 12. */
        kind = get_u32_only(blob + 4);
    } else {
        log_it(RYX_LOG_ERROR, "::read_public_key() Buflen field inside buffer is %" PRIu64 " when expected to be %" PRIu64,
               get_u64(blob), (uint64_t)size);
        return nullptr;
    }
    dilithium_param_record p;
    if (!params_of(kind, &p)) {
        log_it(RYX_LOG_ERROR, "::read_public_key() Can't find params for signature kind %d", (int)kind);
        return nullptr;
    }
    if ((uint64_t)size != p.public_key_bytes + KEY_HEADER) {
        log_it(RYX_LOG_ERROR, "::read_public_key() Buflen %zd is smaller than all fields together(%zd)", size,
               (size_t)(p.public_key_bytes + KEY_HEADER));
        return nullptr;
    }
    auto *k = static_cast<dilithium_public_key_t *>(calloc(1, sizeof(dilithium_public_key_t)));
    if (!k) {
        log_it(RYX_LOG_CRITICAL, "::read_public_key() Can't allocate memory for public key");
        return nullptr;
    }
    k->data = dup_bytes(blob + KEY_HEADER, p.public_key_bytes);
    if (!k->data) {
        log_it(RYX_LOG_CRITICAL, "::read_public_key() Can't allocate memory for public key's data");
        free(k);
        return nullptr;
    }
    k->kind = kind;
    return k;
}

void *ryx_enc_sig_dilithium_read_signature(const uint8_t *blob, size_t size)
{
    if (!blob) {
        log_it(RYX_LOG_ERROR, "::read_signature() NULL buffer on input");
        return nullptr;
    }
    if (size < SIG_HEADER) {
        log_it(RYX_LOG_ERROR, "::read_signature() Buflen %zd is smaller than first three fields(%zd)", size,
               (size_t)SIG_HEADER);
        return nullptr;
    }
    uint64_t header, len;
    uint32_t kind;
    if (get_u64(blob) == (uint64_t)size) {
        header = 20;
        kind = get_u32_only(blob + 8);
        len = get_u64(blob + 12);
    } else if (get_u32_only(blob) == size) {
        /* Older blobs: 32-bit total, kind, u64 length, bytes from 16. */
        header = 16;
        kind = get_u32_only(blob + 4);
        len = get_u64(blob + 8);
    } else {
        return nullptr;
    }
    dilithium_param_record p;
    if (!params_of(kind, &p))
        return nullptr;
    if (len > UINT64_MAX - header) {
        log_it(RYX_LOG_ERROR, "::read_signature() Buflen inside signature %" PRIu64 " is too big ", len);
        return nullptr;
    }
    if (header + len != (uint64_t)size) {
        log_it(RYX_LOG_ERROR, "::read_signature() Buflen %zd is smaller than all fields together(%" PRIu64 ")", size,
               header + len);
        return nullptr;
    }
    auto *sig = static_cast<dilithium_signature_t *>(calloc(1, sizeof(dilithium_signature_t)));
    if (!sig)
        return nullptr;
    sig->kind = kind;
    sig->sig_len = len;
    if (len) {
        sig->sig_data = dup_bytes(blob + header, len);
        if (!sig->sig_data) {
            log_it(RYX_LOG_ERROR, "::read_signature() Can't allocate sig_data %" PRIu64 " size", len);
            free(sig);
            return nullptr;
        }
    }
    return sig;
}

} // extern "C"
