/* SIG_RINGCT20 key type: registry row, ring handling and the standalone byte forms. */
#include "sig/ryx_enc_sig_ringct20.h"

#include "ryx_common.h"
#include "sig/ryx_enc_sig_kind_bytes.h"

#include <cstdlib>
#include <cstring>

// Connects the ring signature scheme to the generic key and converts its records to and from
// standalone blobs. A key holds a private and a public record, each pointing at separate key
// bytes, plus an optional list of ring public keys. The list is stored first and then handed to
// the signer, whereas verification against a list takes it as an argument. Signing and verifying
// work on signature records in memory; the read and write functions work on packed bytes and take
// key lengths from the kind, since key records carry none.
#define LOG_TAG "ryx_enc_sig_ringct20"

namespace {

// Process-wide kind that key generation passes to the scheme. Generation first resets it to 0, so
// a value set beforehand does not choose the kind of a generated key.
uint32_t s_ringct20_type = 0; /* _ringct20_type */

// These differ from the constants of the same name in ryx_sig_kb, because the total here is 32
// bits wide: 4 + 4 = 8 for keys and 4 + 4 + 8 = 16 for signatures. Only the byte writers are
// imported from that namespace, so the two layouts do not mix.
constexpr size_t KEY_HEADER = 8;
constexpr size_t SIG_HEADER = 16;

using ryx_enc_sig::le32;
using ryx_enc_sig::le64;
using ryx_sig_kb::put_u32;
using ryx_sig_kb::put_u64;

/* Byte counts of a kind: 0 for an unknown kind. */
struct kind_sizes {
    uint32_t priv = 0, pub = 0, sig = 0;
};
kind_sizes s_sizes(uint32_t kind)
{
    kind_sizes k;
    ringct20_param_record p;
    // The result 1 means success; for any other result p is not read and the zero defaults stand.
    if (ringct20_params_sizes(&p, kind) == 1) {
        k.priv = p.private_key_bytes;
        k.pub = p.public_key_bytes;
        k.sig = p.signature_bytes;
    }
    return k;
}

/* u32 total, u32 kind, bytes; the buffer is new. */
uint8_t *s_write_key(uint32_t kind, const uint8_t *data, uint32_t len, size_t *size)
{
    if (size)
        *size = 0;
    // An unknown kind arrives here as length 0, so this test refuses it along with a missing data
    // pointer.
    if (!data || !len)
        return nullptr;
    // With 100 key bytes the total is 108: bytes 0 to 3 hold 108, bytes 4 to 7 the kind, and the
    // key starts at byte 8.
    const size_t total = (size_t)len + KEY_HEADER;
    return ryx_enc_sig::new_blob(total, size, RYX_LOG_HERE, [&](uint8_t *blob) {
        put_u32(blob, (uint32_t)total);
        put_u32(blob + 4, kind);
        memcpy(blob + KEY_HEADER, data, len);
    });
}

/* New key record (kind, copy of the key bytes) from a key blob whose total is the size and
 * the kind's key length, or NULL. */
template <typename Record>
Record *s_read_key_record(const uint8_t *buf, size_t size, bool secret)
{
    // The size is tested before le32 reads the header, so a short buffer is not overread. Trailing
    // bytes are refused because the total must equal the size.
    if (!buf || size < KEY_HEADER || le32(buf) != (uint64_t)size)
        return nullptr;
    const uint32_t kind = le32(buf + 4);
    const kind_sizes k = s_sizes(kind);
    const uint32_t len = secret ? k.priv : k.pub;
    // The length comes from the kind named in the blob, so it has to agree with the real size
    // before that many bytes are copied.
    if (!len || (uint64_t)size != (uint64_t)len + KEY_HEADER)
        return nullptr;
    uint8_t *data = nullptr;
    auto *rec = ryx_enc_sig::new_record_with_bytes<Record>(buf + KEY_HEADER, len, &data, RYX_LOG_HERE);
    if (!rec)
        return nullptr;
    rec->kind = kind;
    rec->data = data;
    return rec;
}

// Shared by deletion and failed generation. The scheme's own delete functions are used because a
// record refers to separate key bytes. The ring list is left alone.
void s_clear_records(ryx_enc_key_t *key)
{
    ringct20_private_key_delete(static_cast<ringct20_private_key_t *>(key->private_key));
    ringct20_public_key_delete(static_cast<ringct20_public_key_t *>(key->public_key));
    key->private_key = nullptr;
    key->public_key = nullptr;
    key->private_key_size = 0;
    key->public_key_size = 0;
}

bool s_has_private(const ryx_enc_key_t *key)
{
    return key->private_key && key->private_key_size == sizeof(ringct20_private_key_t);
}

} // namespace

extern "C" {

uint32_t ryx_enc_sig_ringct20_set_type(uint32_t kind) { return s_ringct20_type = kind; }
uint32_t ryx_enc_sig_ringct20_get_type(void) { return s_ringct20_type; }

// Signing and verifying sit in the fast encrypt and decrypt slots, whose results are size_t; the
// row's get_sign and verify_sign slots are not set here. key_new puts the same functions into the
// key itself, so a change to one belongs in the other.
void ryx_enc_key_row_sig_ringct20(ryx_enc_key_callbacks *row)
{
    row->encrypt_fast = ryx_enc_sig_ringct20_get_sign_with_pb_list;
    row->decrypt_fast = ryx_enc_sig_ringct20_verify_sign;
    row->decrypt_fast_ext = ryx_enc_sig_ringct20_verify_sign_with_pbk_list;
    row->key_new = ryx_enc_sig_ringct20_key_new;
    row->key_new_generate = ryx_enc_sig_ringct20_key_new_generate;
    row->key_delete = ryx_enc_sig_ringct20_key_delete;
    /* The records point at their key bytes: a byte copy of one is no key, and writing one
     * out would carry a heap address. */
    row->blob.refused = 1;
    row->blob.records_hold_pointers = 1;
}

// The list pointer is overwritten without a free, so this is meant for a key that does not own a
// list yet.
void ryx_enc_sig_ringct20_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_SIG_RINGCT20;
    key->encrypt = nullptr;
    key->encrypt_fast = ryx_enc_sig_ringct20_get_sign_with_pb_list;
    key->decrypt_fast = ryx_enc_sig_ringct20_verify_sign;
    key->decrypt_fast_ext = ryx_enc_sig_ringct20_verify_sign_with_pbk_list;
    key->get_all_pbk_list = ryx_enc_sig_ringct20_getallpbk;
    key->pbk_list = nullptr;
    key->pbk_list_size = 0;
}

// The exchange data, seed and size arguments are ignored, so the same seed does not reproduce a
// key. The key should hold no records on entry, since both pointers are overwritten.
int ryx_enc_sig_ringct20_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *, size_t, size_t)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    ryx_enc_sig_ringct20_set_type(0);
    key->private_key_size = sizeof(ringct20_private_key_t);
    key->public_key_size = sizeof(ringct20_public_key_t);
    // Zeroed memory matters for the failure path: the delete functions then find null data
    // pointers, not leftover values, in a record that was never filled.
    key->private_key = calloc(1, sizeof(ringct20_private_key_t));
    key->public_key = calloc(1, sizeof(ringct20_public_key_t));
    // The order of the tests ensures that the key pair call runs only when both records exist.
    if (!key->private_key || !key->public_key ||
        ringct20_crypto_sign_keypair(static_cast<ringct20_public_key_t *>(key->public_key),
                                     static_cast<ringct20_private_key_t *>(key->private_key), s_ringct20_type) != 0) {
        s_clear_records(key);
        log_it(RYX_LOG_CRITICAL, "Error");
        return -1;
    }
    return 0;
}

void ryx_enc_sig_ringct20_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    s_clear_records(key);
    free(key->pbk_list);
    key->pbk_list = nullptr;
    key->pbk_list_size = 0;
}

// Stores a private copy of the given bytes as the ring for later signing; size counts bytes. A
// size of 0 drops the current list.
int ryx_enc_sig_ringct20_getallpbk(ryx_enc_key_t *key, const void *list, size_t size)
{
    if (!key || (size && !list)) {
        ryx_log_sanity_error();
        return -1;
    }
    void *copy = nullptr;
    if (size) {
        copy = malloc(size);
        if (!copy) {
            ryx_log_alloc_error();
            return -1;
        }
        memcpy(copy, list, size);
    }
    // The old list is freed after the copy is complete, so a failed allocation leaves it in place,
    // and passing the key's own list back in works too.
    free(key->pbk_list);
    key->pbk_list = copy;
    key->pbk_list_size = size;
    return 0;
}

// Returns the buffer size it was given on success, not the count of signature bytes, and 0 on
// failure.
size_t ryx_enc_sig_ringct20_get_sign_with_pb_list(ryx_enc_key_t *key, const void *msg, size_t msg_size,
                                                  void *signature, size_t signature_size)
{
    if (!signature || signature_size < sizeof(ringct20_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return 0;
    }
    if (!key || !s_has_private(key)) {
        ryx_log_sanity_error();
        return 0;
    }
    // If no list was stored, a null pointer and size 0 are passed on as they are.
    const int rc = ringct20_crypto_sign_with_pbk_list(
        static_cast<ringct20_signature_t *>(signature), static_cast<const uint8_t *>(msg), msg_size,
        static_cast<const ringct20_private_key_t *>(key->private_key), static_cast<const uint8_t *>(key->pbk_list),
        key->pbk_list_size);
    return rc == 0 ? signature_size : 0;
}

// The result is a status code and not a byte count, and it reads the opposite way to the signer's:
// here a refused call gives a nonzero value, 1 for a bad signature buffer or (size_t)-1 for a
// missing public key.
size_t ryx_enc_sig_ringct20_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                        size_t signature_size)
{
    if (!signature || signature_size < sizeof(ringct20_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return 1;
    }
    if (!key || !key->public_key || key->public_key_size != sizeof(ringct20_public_key_t)) {
        ryx_log_sanity_error();
        return (size_t)-1;
    }
    // Going through intptr_t keeps the sign, so a code of -1 becomes the largest size_t and turns
    // back into -1 when cast to int.
    return (size_t)(intptr_t)ringct20_crypto_sign_open(static_cast<const uint8_t *>(msg), msg_size,
                                                       static_cast<const ringct20_signature_t *>(signature),
                                                       static_cast<const ringct20_public_key_t *>(key->public_key));
}

// The key argument is ignored, so it may be null; the ring comes entirely from the list argument.
size_t ryx_enc_sig_ringct20_verify_sign_with_pbk_list(ryx_enc_key_t *, const void *msg, size_t msg_size,
                                                      void *signature, size_t signature_size, const void *list,
                                                      size_t count)
{
    if (!signature || signature_size < sizeof(ringct20_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return 1;
    }
    return (size_t)(intptr_t)ringct20_crypto_sign_open_with_pbkList(
        static_cast<const uint8_t *>(msg), msg_size, static_cast<const ringct20_signature_t *>(signature),
        static_cast<const uint8_t *>(list), count);
}

// Signs without the stored ring list and returns the scheme's int code directly, unlike the slot
// function, which turns it into a size.
int ryx_enc_sig_ringct20_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                  size_t signature_size)
{
    if (!signature || signature_size < sizeof(ringct20_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return -1;
    }
    if (!key || !s_has_private(key)) {
        ryx_log_sanity_error();
        return -1;
    }
    return ringct20_crypto_sign(static_cast<ringct20_signature_t *>(signature), static_cast<const uint8_t *>(msg),
                                msg_size, static_cast<const ringct20_private_key_t *>(key->private_key));
}

uint8_t *ryx_enc_ringct20_write_private_key(const ringct20_private_key_t *private_key, size_t *size)
{
    // Cleared here as well as in s_write_key, because a null record returns before that function
    // is reached.
    if (size)
        *size = 0;
    if (!private_key)
        return nullptr;
    // The record has no length field, so its data must hold as many bytes as its kind prescribes.
    return s_write_key(private_key->kind, private_key->data, s_sizes(private_key->kind).priv, size);
}

uint8_t *ryx_enc_ringct20_write_public_key(const ringct20_public_key_t *public_key, size_t *size)
{
    if (size)
        *size = 0;
    if (!public_key)
        return nullptr;
    return s_write_key(public_key->kind, public_key->data, s_sizes(public_key->kind).pub, size);
}

// This is the size of the record in memory, the value the signature writer expects in *size, and
// not the length of a blob.
size_t ryx_enc_ringct20_calc_signature_size(void) { return sizeof(ringct20_signature_t); }

// Here size works both ways: it must hold the record size on entry, and it is set to 0 before the
// record is checked. Unlike in the key writers, a null size is refused.
uint8_t *ryx_enc_ringct20_write_signature(const ringct20_signature_t *signature, size_t *size)
{
    if (!size || *size != sizeof(ringct20_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return nullptr;
    }
    *size = 0;
    // The header is subtracted from the limit, not added to the length, so the test cannot wrap.
    // The largest length accepted by the 32-bit test is 4294967295 - 16 = 4294967279, which still
    // lets the total fit its u32 field.
    if (!signature || !s_sizes(signature->kind).sig || !signature->sig_data ||
        signature->sig_len > UINT32_MAX - SIG_HEADER || signature->sig_len > SIZE_MAX - SIG_HEADER)
        return nullptr;
    const size_t total = (size_t)signature->sig_len + SIG_HEADER;
    return ryx_enc_sig::new_blob(total, size, RYX_LOG_HERE, [&](uint8_t *blob) {
        put_u32(blob, (uint32_t)total);
        put_u32(blob + 4, signature->kind);
        put_u64(blob + 8, signature->sig_len);
        memcpy(blob + SIG_HEADER, signature->sig_data, (size_t)signature->sig_len);
    });
}

ringct20_private_key_t *ryx_enc_ringct20_read_private_key(const uint8_t *buf, size_t size)
{
    return s_read_key_record<ringct20_private_key_t>(buf, size, true);
}

ringct20_public_key_t *ryx_enc_ringct20_read_public_key(const uint8_t *buf, size_t size)
{
    return s_read_key_record<ringct20_public_key_t>(buf, size, false);
}

ringct20_signature_t *ryx_enc_ringct20_read_signature(const uint8_t *buf, size_t size)
{
    /* Total equal to the size, length equal to what follows the header and to the
     * signature bytes of the kind the bytes name; the header's kind must be known too. */
    if (!buf || size < SIG_HEADER + 4 || le32(buf) != (uint64_t)size)
        return nullptr;
    const uint32_t kind = le32(buf + 4);
    const uint64_t len = le64(buf + 8);
    // For a blob of 1016 bytes the length field must be 1000, and the kind in the first four
    // signature bytes must also have 1000-byte signatures. The minimum size of 20 tested above
    // keeps that four-byte read inside the buffer.
    if (!s_sizes(kind).sig || len != (uint64_t)size - SIG_HEADER || len != s_sizes(le32(buf + SIG_HEADER)).sig)
        return nullptr;
    auto *sig = ryx_enc_sig::new_signature_with_bytes<ringct20_signature_t>(buf + SIG_HEADER, len, RYX_LOG_HERE);
    // The record takes the header's kind, which is not compared with the one inside the signature
    // bytes.
    if (sig)
        sig->kind = kind;
    return sig;
}

} // extern "C"
