/* Helpers of the signature key types' blob readers, key deleters and registry rows. */
#pragma once

#include "ryx_common.h"
#include "ryx_enc_key.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* The slots every signature key type fills with its functions of the same names:
 * ryx_enc_sig_<p>_get_sign, _verify_sign, _write_*, _read_*, _key_new, _key_new_generate,
 * _key_delete; and slot 25, a placeholder that does nothing, the same for all. */
#define RYX_ENC_SIG_ROW_NAMED_SLOTS(row, p)                                      \
    do {                                                                         \
        (row)->get_sign = ryx_enc_sig_##p##_get_sign;                            \
        (row)->verify_sign = ryx_enc_sig_##p##_verify_sign;                      \
        (row)->write_signature = ryx_enc_sig_##p##_write_signature;              \
        (row)->write_private_key = ryx_enc_sig_##p##_write_private_key;          \
        (row)->write_public_key = ryx_enc_sig_##p##_write_public_key;            \
        (row)->read_signature = ryx_enc_sig_##p##_read_signature;                \
        (row)->read_private_key = ryx_enc_sig_##p##_read_private_key;            \
        (row)->read_public_key = ryx_enc_sig_##p##_read_public_key;              \
        (row)->key_new = ryx_enc_sig_##p##_key_new;                              \
        (row)->key_new_generate = ryx_enc_sig_##p##_key_new_generate;            \
        (row)->key_delete = ryx_enc_sig_##p##_key_delete;                        \
        (row)->key_new_from_data_public = ryx_enc_sig::key_new_from_data_public; \
    } while (0)

namespace ryx_enc_sig {

inline void key_new_from_data_public(ryx_enc_key_t *, const void *, size_t) {}

inline uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t le64(const uint8_t *p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

/* Releases both records of a key through the scheme's deleters and clears the key's
 * pointers and sizes. */
inline void delete_key_records(ryx_enc_key_t *key, void (*del_private)(void *), void (*del_public)(void *))
{
    if (key->private_key)
        del_private(key->private_key);
    if (key->public_key)
        del_public(key->public_key);
    key->private_key = key->public_key = nullptr;
    key->private_key_size = key->public_key_size = 0;
}

/* A new blob of `total` bytes that fill writes, its size in *size (when given); NULL, the
 * allocation failure logged at `at`, when memory runs out. */
template <typename Fill>
uint8_t *new_blob(uint64_t total, size_t *size, const ryx_log_site &at, Fill fill)
{
    uint8_t *blob = (uint8_t *)malloc(total);
    if (!blob) {
        ryx_log_alloc_error_at(at);
        return nullptr;
    }
    fill(blob);
    if (size)
        *size = total;
    return blob;
}

/* A zeroed record and, in *data, a copy of the len bytes at src: both, or neither with the
 * allocation failure logged at `at`. */
template <typename Record>
Record *new_record_with_bytes(const uint8_t *src, uint64_t len, uint8_t **data, const ryx_log_site &at)
{
    Record *record = (Record *)calloc(1, sizeof(Record));
    uint8_t *bytes = (uint8_t *)malloc(len);
    if (!record || !bytes) {
        free(record);
        free(bytes);
        ryx_log_alloc_error_at(at);
        return nullptr;
    }
    memcpy(bytes, src, len);
    *data = bytes;
    return record;
}

/* A new zeroed signature record holding a copy of the signature bytes (sig_data, sig_len),
 * or NULL after logging at the caller's site. */
template <typename Record>
Record *new_signature_with_bytes(const uint8_t *src, uint64_t len, const ryx_log_site &at)
{
    uint8_t *data = nullptr;
    Record *sig = new_record_with_bytes<Record>(src, len, &data, at);
    if (sig) {
        sig->sig_data = data;
        sig->sig_len = len;
    }
    return sig;
}

/* A row's record deleter over the scheme's typed one. */
template <typename Record, void (*Delete)(Record *)>
void delete_as(void *record)
{
    Delete(static_cast<Record *>(record));
}

/* The row's record sizes: what the deserialisers hand back. */
template <typename Sig, typename Pub, typename Priv>
void set_record_sizes(ryx_enc_key_callbacks *row)
{
    row->deser_sig_size = [](const ryx_enc_key_t *) -> uint64_t { return sizeof(Sig); };
    row->deser_public_key_size = []() -> uint64_t { return sizeof(Pub); };
    row->deser_private_key_size = []() -> uint64_t { return sizeof(Priv); };
}

/* Clears a record through clear (the scheme's deleter of its contents), then frees it; NULL
 * is refused. */
template <typename Record, typename Clear>
void free_record(void *record, Clear clear, const ryx_log_site &at)
{
    if (!record) {
        ryx_log_sanity_error_at(at);
        return;
    }
    clear(static_cast<Record *>(record));
    free(record);
}

/* The same for key records that the scheme clears through its pair deleter. */
template <typename Priv, typename Pub>
void free_private_record(void *record, void (*pair_delete)(Priv *, Pub *), const ryx_log_site &at)
{
    free_record<Priv>(record, [pair_delete](Priv *k) { pair_delete(k, nullptr); }, at);
}

template <typename Priv, typename Pub>
void free_public_record(void *record, void (*pair_delete)(Priv *, Pub *), const ryx_log_site &at)
{
    free_record<Pub>(record, [pair_delete](Pub *k) { pair_delete(nullptr, k); }, at);
}

/* Frees a signature record's bytes and clears it (the record itself stays the caller's). */
template <typename Sig>
void clear_signature(void *signature)
{
    Sig *sig = static_cast<Sig *>(signature);
    if (!sig)
        return;
    free(sig->sig_data);
    sig->sig_data = nullptr;
    sig->sig_len = 0;
}

} // namespace ryx_enc_sig
