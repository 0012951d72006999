/* Shared parts of the Dilithium and qTESLA key types, whose records are a u32 kind and a
 * pointer to packed bytes (keys), or a u32 kind, a pointer and a u64 length (signatures).
 *
 * Blobs: key = u64 total, u32 kind, key bytes (total = bytes + 12); signature = u64 total,
 * u32 kind, u64 length, bytes (total = length + 20). */
#pragma once

#include "ryx_common.h"
#include "sig/ryx_enc_sig_blob.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ryx_sig_kb {

constexpr uint64_t KEY_HEADER = 12;
constexpr uint64_t SIG_HEADER = 20;

inline void put_u64(uint8_t *p, uint64_t v)
{
    for (unsigned i = 0; i < 8; ++i)
        p[i] = (uint8_t)(v >> 8 * i);
}
inline void put_u32(uint8_t *p, uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> 8 * i);
}
inline uint64_t get_u64(const uint8_t *p)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
        v |= (uint64_t)p[i] << 8 * i;
    return v;
}
inline uint32_t get_u32(const uint8_t *p) { return (uint32_t)get_u64(p) & 0xFFFFFFFFu; }
inline uint32_t get_u32_only(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* New key blob of kind and `len` bytes, or NULL; *size_out gets the total. */
inline uint8_t *write_key(uint32_t kind, const uint8_t *bytes, uint64_t len, size_t *size_out)
{
    const uint64_t total = len + KEY_HEADER;
    if (total > SIZE_MAX)
        return nullptr;
    uint8_t *blob = static_cast<uint8_t *>(malloc((size_t)total));
    if (!blob)
        return nullptr;
    put_u64(blob, total);
    put_u32(blob + 8, kind);
    memcpy(blob + KEY_HEADER, bytes, (size_t)len);
    if (size_out)
        *size_out = (size_t)total;
    return blob;
}

inline uint8_t *write_sig(uint32_t kind, const uint8_t *bytes, uint64_t len, size_t *size_out)
{
    if (len > SIZE_MAX - SIG_HEADER)
        return nullptr;
    const uint64_t total = len + SIG_HEADER;
    uint8_t *blob = static_cast<uint8_t *>(malloc((size_t)total));
    if (!blob)
        return nullptr;
    put_u64(blob, total);
    put_u32(blob + 8, kind);
    put_u64(blob + 12, len);
    if (len)
        memcpy(blob + SIG_HEADER, bytes, (size_t)len);
    if (size_out)
        *size_out = (size_t)total;
    return blob;
}

/* Copy of len bytes, or NULL (also for len 0). */
inline uint8_t *dup_bytes(const uint8_t *p, uint64_t len)
{
    if (!len || len > SIZE_MAX)
        return nullptr;
    uint8_t *r = static_cast<uint8_t *>(malloc((size_t)len));
    if (r)
        memcpy(r, p, (size_t)len);
    return r;
}

/* The key-type slots both schemes fill alike. S names the scheme: its records (sig_t, pub_t,
 * priv_t), key type, calls (keypair, sign, open with the signature first, pair_delete,
 * set_type, get_type), its public slot functions (get_sign, verify_sign, key_delete), the kind
 * generation sets, what verify answers for a refused call and the line a failed generation
 * logs. Logging goes to the caller's site, so each line reads as the scheme's own. */
template <typename S>
struct kind_key {
    using sig_t = typename S::sig_t;
    using pub_t = typename S::pub_t;
    using priv_t = typename S::priv_t;

    static void key_new(ryx_enc_key_t *key)
    {
        key->type = S::key_type;
        key->encrypt = nullptr;
        key->get_sign = S::get_sign;
        key->verify_sign = S::verify_sign;
    }

    static int generate(ryx_enc_key_t *key, const void *seed, size_t seed_size, const ryx_log_site &at)
    {
        if (!key) {
            ryx_log_sanity_error_at(at);
            return -1;
        }
        S::set_type(S::generate_kind);
        key->private_key_size = sizeof(priv_t);
        key->public_key_size = sizeof(pub_t);
        auto *priv = static_cast<priv_t *>(calloc(1, sizeof(priv_t)));
        auto *pub = static_cast<pub_t *>(calloc(1, sizeof(pub_t)));
        key->private_key = priv;
        key->public_key = pub;
        const bool seeded = seed && seed_size;
        if (!priv || !pub ||
            S::keypair(pub, priv, S::get_type(), seeded ? seed : nullptr, seeded ? seed_size : 0) != 0) {
            _log_it(nullptr, 0, at.tag, RYX_LOG_CRITICAL, "%s", S::generate_failed);
            S::key_delete(key);
            return -1;
        }
        return 0;
    }

    static void delete_keys(ryx_enc_key_t *key, const ryx_log_site &at)
    {
        if (!key) {
            ryx_log_sanity_error_at(at);
            return;
        }
        S::pair_delete(static_cast<priv_t *>(key->private_key), static_cast<pub_t *>(key->public_key));
        key->private_key = nullptr;
        key->public_key = nullptr;
        key->private_key_size = 0;
        key->public_key_size = 0;
    }

    static int sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature, size_t signature_size,
                    const ryx_log_site &at)
    {
        if (!key || !signature || signature_size < sizeof(sig_t)) {
            _log_it(nullptr, 0, at.tag, RYX_LOG_ERROR, "bad signature size");
            return -1;
        }
        if (!key->private_key || key->private_key_size != sizeof(priv_t)) {
            ryx_log_sanity_error_at(at);
            return -1;
        }
        return S::sign(static_cast<sig_t *>(signature), static_cast<const uint8_t *>(msg), msg_size,
                       static_cast<priv_t *>(key->private_key));
    }

    static int verify(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature, size_t signature_size,
                      const ryx_log_site &at)
    {
        if (!key || !signature || signature_size < sizeof(sig_t)) {
            _log_it(nullptr, 0, at.tag, RYX_LOG_ERROR, "bad signature size");
            return S::verify_refused;
        }
        if (!key->public_key || key->public_key_size != sizeof(pub_t)) {
            ryx_log_sanity_error_at(at);
            return S::verify_refused;
        }
        return S::open(static_cast<sig_t *>(signature), static_cast<const uint8_t *>(msg), msg_size,
                       static_cast<pub_t *>(key->public_key));
    }

    static uint8_t *write_signature(const void *signature, size_t *size, const ryx_log_site &at)
    {
        if (size)
            *size = 0;
        const auto *sig = static_cast<const sig_t *>(signature);
        if (!sig || (sig->sig_len && !sig->sig_data)) {
            ryx_log_sanity_error_at(at);
            return nullptr;
        }
        return write_sig(sig->kind, sig->sig_data, sig->sig_len, size);
    }

    /* Key writer: a NULL record or an unknown kind is refused. */
    static uint8_t *s_write_key(uint32_t kind, const uint8_t *data, bool secret, size_t *size)
    {
        if (size)
            *size = 0;
        uint64_t bytes;
        if (!data || !S::key_bytes(kind, secret, &bytes)) {
            ryx_log_sanity_error_at({S::tag, __func__, __LINE__});
            return nullptr;
        }
        return write_key(kind, data, bytes, size);
    }

    /* The blob size of a key record: header and the kind's key bytes, 0 for none. */
    template <typename Record>
    static uint64_t ser_key_size(const void *record, bool secret)
    {
        const auto *k = static_cast<const Record *>(record);
        uint64_t bytes;
        return k && S::key_bytes(k->kind, secret, &bytes) ? bytes + KEY_HEADER : 0;
    }

    /* The row's slots but the readers' and writers' own, which the schemes fill by name. */
    static void fill_row(ryx_enc_key_callbacks *row)
    {
        ryx_enc_sig::set_record_sizes<sig_t, pub_t, priv_t>(row);
        row->signature_delete = ryx_enc_sig::delete_as<sig_t, S::signature_delete>;
        row->public_key_delete = ryx_enc_sig::delete_as<pub_t, S::public_key_delete>;
        row->private_key_delete = ryx_enc_sig::delete_as<priv_t, S::private_key_delete>;
    }
};

} // namespace ryx_sig_kb
