/* Signature container: creation from a signing key, checks, verification and information. */
#include "ryx_sign.h"

#include "ryx_base58.h"
#include "ryx_common.h"
#include "ryx_common_utils.h"
#include "ryx_config.h"
#include "ryx_json_rpc.h"
#include "ryx_keccak.h"
#include "ryx_pkey.h"

#include <cstdlib>
#include <cstring>

// Packs a signature and its signer's public key into one byte container, and takes such containers
// apart again. Creation settles the hash type, reduces the message through s_signed_data, lets the
// key's get_sign fill a scheme record, then serialises that record behind the key bytes.
// Verification runs the other way: ryx_sign_check first, then the key and the record are rebuilt,
// and verify_sign sees the message reduced by the same s_signed_data. The default hash type and
// the debug flag are process-wide and set by ryx_sign_init, so it belongs before the first
// signing.
#define LOG_TAG "ryx_sign"

namespace {

// Stands in when a caller asks for the default hash type, or asks for RYX_SIGN_HASH_TYPE_SIGN with
// a key that is not ECDSA.
uint8_t s_default_hash = RYX_SIGN_HASH_TYPE_SHA3;
bool s_debug_more = false;
ryx_sign_callback_t s_get_pkey_by_hash_callback = nullptr;

struct s_type_row {
    ryx_sign_type sign;
    ryx_enc_key_type key;
    const char *text;
};

// One row per type drives the conversions between signature type, key type and text.
// RYX_SIGN_TYPE_MULTI_COMBINED has no row, so it maps to no key type and ryx_sign_check refuses a
// container that carries it.
const s_type_row c_types[] = {
    {RYX_SIGN_TYPE_BLISS, RYX_ENC_KEY_TYPE_SIG_BLISS, "sig_bliss"},
    {RYX_SIGN_TYPE_TESLA, RYX_ENC_KEY_TYPE_SIG_TESLA, "sig_tesla"},
    {RYX_SIGN_TYPE_PICNIC, RYX_ENC_KEY_TYPE_PICNIC, "sig_picnic"},
    {RYX_SIGN_TYPE_DILITHIUM, RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "sig_dil"},
    {RYX_SIGN_TYPE_FALCON, RYX_ENC_KEY_TYPE_SIG_FALCON, "sig_falcon"},
    {RYX_SIGN_TYPE_SPHINCSPLUS, RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, "sig_sphincs"},
    {RYX_SIGN_TYPE_MULTI_CHAINED, RYX_ENC_KEY_TYPE_MULTI_CHAINED, "sig_multi_chained"},
};

/* Key types whose keys sign and verify through get_sign / verify_sign. */
bool s_signs(ryx_enc_key_type type)
{
    // The first test is a numeric range, so it depends on the order of the key type enum: a type
    // inserted between PICNIC and SIG_DILITHIUM would count as signing without any change here.
    return (type >= RYX_ENC_KEY_TYPE_PICNIC && type <= RYX_ENC_KEY_TYPE_SIG_DILITHIUM) ||
           type == RYX_ENC_KEY_TYPE_SIG_FALCON || type == RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS ||
           type == RYX_ENC_KEY_TYPE_MULTI_CHAINED;
}

/* The data a container signs: SHA3-256 of the message for hash type 1 (32 zero bytes for
 * no message), the message itself otherwise. */
const void *s_signed_data(uint8_t hash, const void *data, size_t size, uint8_t digest[32], size_t *out_size)
{
    // The result points either into the caller's digest buffer or at the message itself, so both
    // must stay alive until the signing or verifying call has returned.
    if (hash == RYX_SIGN_HASH_TYPE_SHA3) {
        // An absent message gives 32 zero bytes, which is not the SHA3-256 of an empty string.
        // Signing and verifying agree on this case only because both come through here.
        if (data && size)
            ryx_sha3_256(digest, (const uint8_t *)data, size);
        else
            memset(digest, 0, 32);
        *out_size = 32;
        return digest;
    }
    *out_size = size;
    return data;
}

} // namespace

extern "C" {

int ryx_sign_init(uint8_t default_hash_type)
{
    // Stored as given; the value is tested when a container is created, where a non-ECDSA key
    // accepts only NONE and SHA3 once the default has been filled in.
    s_default_hash = default_hash_type;
    s_debug_more = ryx_config_get_item_bool_default(g_config, "sign", "debug_more", false);
    return 0;
}

ryx_sign_type ryx_sign_type_from_key_type(ryx_enc_key_type type)
{
    for (const s_type_row &r : c_types)
        if (r.key == type)
            return r.sign;
    return RYX_SIGN_TYPE_NULL;
}

ryx_enc_key_type ryx_sign_type_to_key_type(ryx_sign_type type)
{
    for (const s_type_row &r : c_types)
        if (r.sign == type)
            return r.key;
    return RYX_ENC_KEY_TYPE_NULL;
}

const char *ryx_sign_type_to_str(ryx_sign_type type)
{
    // Handled apart because this type has a name but no table row; ryx_sign_type_from_str
    // therefore does not turn the name back into the type.
    if (type == RYX_SIGN_TYPE_MULTI_COMBINED)
        return "sig_multi_combined";
    for (const s_type_row &r : c_types)
        if (r.sign == type)
            return r.text;
    return "UNDEFINED";
}

ryx_sign_type ryx_sign_type_from_str(const char *text)
{
    // The match is exact and case-sensitive, and a null text matches no row and ends in the
    // warning below.
    for (const s_type_row &r : c_types)
        if (text && strcmp(text, r.text) == 0)
            return r.sign;
    log_it(RYX_LOG_WARNING, "Wrong sign type string \"%s\"", text ? text : "(null)");
    return RYX_SIGN_TYPE_NULL;
}

bool ryx_sign_type_is_depricated(ryx_sign_type type)
{
    // ryx_sign_check still accepts these types, so a caller that wants to refuse them has to ask
    // here.
    return type == RYX_SIGN_TYPE_BLISS || type == RYX_SIGN_TYPE_TESLA || type == RYX_SIGN_TYPE_PICNIC;
}

const char *ryx_sign_get_str_recommended_types(void)
{
    // Each name ends in a newline, the last one too, and each is a text that
    // ryx_sign_type_from_str accepts once the newline is removed.
    return "sig_dil\nsig_falcon\nsig_sphincs\nsig_multi_chained\n";
}

int ryx_sign_check(const ryx_sign_t *sign, size_t size)
{
    // The header fields may be read only after this test has shown that 14 bytes are there.
    if (!sign || size < RYX_SIGN_HEADER_SIZE)
        return -1;
    const ryx_sign_hdr_t &h = sign->header;
    // With both sizes at 0xFFFFFFFF a 32-bit sum would wrap to 12 and could pass for a small
    // container; in 64 bits it is 8589934604 and fails the comparison with size.
    const uint64_t total = (uint64_t)RYX_SIGN_HEADER_SIZE + h.sign_pkey_size + h.sign_size;
    // The size must match exactly, so trailing bytes are refused as well as missing ones. To check
    // one container inside a longer buffer, pass its own length, as ryx_sign_get_unique_signs
    // does.
    if (total != size || h.padding != 0 || !h.sign_size || !h.sign_pkey_size)
        return -1;
    if (ryx_sign_type_to_key_type(h.type) == RYX_ENC_KEY_TYPE_NULL)
        return -1;
    // With the flag set the key field is a SHA3-256 digest, so any length other than 32 bytes
    // contradicts the header.
    if ((h.hash_type & RYX_PKEY_HASHING_FLAG) && h.sign_pkey_size != RYX_SIGN_PKEY_HASH_SIZE)
        return -1;
    return 0;
}

size_t ryx_sign_create_output_unserialized_calc_size(ryx_enc_key_t *key)
{
    // This is the size of the scheme's in-memory record that get_sign fills, not the length of the
    // serialised signature.
    return (size_t)ryx_enc_calc_signature_unserialized_size(key);
}

int ryx_sign_create_output(ryx_enc_key_t *key, const void *data, size_t data_size, void *output,
                           size_t *output_size)
{
    if (!key) {
        log_it(RYX_LOG_ERROR, "Can't find the private key to create signature");
        return -1;
    }
    if (!output || !output_size || !s_signs(key->type) || !key->get_sign)
        return -1;
    // *output_size is only read, as the room available in output; it is not updated with the size
    // produced.
    return key->get_sign(key, data, data_size, output, *output_size);
}

ryx_sign_t *ryx_sign_create_with_hash_type(ryx_enc_key_t *key, const void *data, size_t data_size,
                                           uint32_t hash_type)
{
    if (!key || !key->private_key || !key->private_key_size) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // The low seven bits choose the hash and bit 7 chooses the key field. For example 0x8F splits
    // into hash 0x0F (default) and flag set; with SHA3 as the default, the header ends up with
    // 0x81.
    uint8_t hash = (uint8_t)(hash_type & 0x7F);
    const bool flag = (hash_type & RYX_PKEY_HASHING_FLAG) != 0;
    const char *name = ryx_enc_get_type_name(key->type);
    // For ECDSA the hash type is forced to SIGN whatever was asked, so s_signed_data hands over
    // the message unhashed.
    if (key->type == RYX_ENC_KEY_TYPE_SIG_ECDSA) {
        if (hash != RYX_SIGN_HASH_TYPE_SIGN && hash != RYX_SIGN_HASH_TYPE_DEFAULT)
            log_it(RYX_LOG_WARNING, "%s enc key use insign hashing, hash type change to RYX_SIGN_HASH_TYPE_SIGN (0x%02x)",
                   name, RYX_SIGN_HASH_TYPE_SIGN);
        hash = RYX_SIGN_HASH_TYPE_SIGN;
    } else {
        // SIGN is reserved for ECDSA here, so other key types fall back to the configured default
        // instead of failing.
        if (hash == RYX_SIGN_HASH_TYPE_SIGN) {
            log_it(RYX_LOG_WARNING, "%s enc key not use insign hashing, hash type change to default (0x%02x)", name,
                   s_default_hash);
            hash = s_default_hash;
        } else if (hash == RYX_SIGN_HASH_TYPE_DEFAULT) {
            hash = s_default_hash;
        }
        // Tested after the default has been filled in, so a configured default of NONE is refused
        // together with the flag too.
        if (flag && hash == RYX_SIGN_HASH_TYPE_NONE) {
            log_it(RYX_LOG_WARNING, "Sign with RYX_PKEY_HASHING_FLAG can't have RYX_SIGN_HASH_TYPE_NONE (0x00)");
            return nullptr;
        }
        // Past this point a non-ECDSA key has hash type 0x00 or 0x01, the two that s_signed_data
        // and the verifier treat alike.
        if (hash != RYX_SIGN_HASH_TYPE_NONE && hash != RYX_SIGN_HASH_TYPE_SHA3) {
            log_it(RYX_LOG_CRITICAL, "We can't hash with hash type 0x%02x", hash);
            return nullptr;
        }
    }
    uint8_t digest[32];
    size_t signed_size = 0;
    const void *signed_data = s_signed_data(hash, data, data_size, digest, &signed_size);
    const size_t m = ryx_sign_create_output_unserialized_calc_size(key);
    if (!m)
        return nullptr;
    // Zeroed so that the record holds null pointers, not garbage, if it is deleted after signing
    // stopped early.
    void *object = calloc(1, m);
    if (!object) {
        ryx_log_alloc_error();
        return nullptr;
    }
    uint8_t *pkey = nullptr, *blob = nullptr;
    size_t k = 0, s = m;
    ryx_sign_t *sign = nullptr;
    if (flag) {
        // The key field becomes the 32-byte key hash. If hashing fails, k stays 0 and the common
        // test below ends the call. A container made this way needs the full key from elsewhere to
        // be verified.
        pkey = (uint8_t *)malloc(RYX_SIGN_PKEY_HASH_SIZE);
        if (pkey && ryx_enc_key_get_pkey_hash(key, pkey) == 0)
            k = RYX_SIGN_PKEY_HASH_SIZE;
    } else {
        pkey = ryx_enc_key_serialize_pub_key(key, &k);
    }
    size_t out_size = m;
    // The key field is tested first, so no signature is computed when there is no key to store
    // beside it.
    if (!pkey || !k || ryx_sign_create_output(key, signed_data, signed_size, object, &out_size) != 0) {
        free(pkey);
        ryx_enc_key_signature_delete(key->type, object);
        return nullptr;
    }
    blob = ryx_enc_key_serialize_sign(key->type, object, &s);
    // The blob now holds what the container needs, so the record goes before the result is
    // examined and the error path has only the two buffers to free.
    ryx_enc_key_signature_delete(key->type, object);
    if (!blob || !s) {
        log_it(RYX_LOG_WARNING, "Can't serialize signature: NULL returned");
        free(pkey);
        free(blob);
        return nullptr;
    }
    // Keeps the whole container within 32 bits: k + s may reach 4294967281 at most. The narrowing
    // casts into the header below therefore lose nothing.
    if ((uint64_t)k + s > UINT32_MAX - RYX_SIGN_HEADER_SIZE) {
        ryx_log_sanity_error();
    } else if (!(sign = (ryx_sign_t *)malloc(RYX_SIGN_HEADER_SIZE + k + s))) {
        ryx_log_alloc_error();
    } else {
        sign->header.type = ryx_sign_type_from_key_type(key->type);
        // The resolved hash is stored, never DEFAULT, so a verifier does not depend on how its own
        // default is configured.
        sign->header.hash_type = (uint8_t)(hash | (flag ? RYX_PKEY_HASHING_FLAG : 0));
        sign->header.padding = 0;
        sign->header.sign_size = (uint32_t)s;
        sign->header.sign_pkey_size = (uint32_t)k;
        // Key bytes come first and signature bytes follow; ryx_sign_get_sign finds the signature
        // by skipping sign_pkey_size bytes.
        memcpy(sign->pkey_n_sign, pkey, k);
        memcpy(sign->pkey_n_sign + k, blob, s);
    }
    free(pkey);
    free(blob);
    return sign;
}

ryx_sign_t *ryx_sign_create(ryx_enc_key_t *key, const void *data, size_t data_size)
{
    // The default value has bit 7 clear, so the container carries the full public key and can be
    // verified by itself.
    return ryx_sign_create_with_hash_type(key, data, data_size, RYX_SIGN_HASH_TYPE_DEFAULT);
}

uint8_t *ryx_sign_get_sign(ryx_sign_t *sign, size_t *sign_size)
{
    if (!sign) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (sign_size)
        *sign_size = sign->header.sign_size;
    // Points into the container, so it must not be freed and lasts only as long as the container.
    // The offset comes straight from the header, hence the need for an earlier ryx_sign_check.
    return sign->pkey_n_sign + sign->header.sign_pkey_size;
}

uint8_t *ryx_sign_get_pkey(ryx_sign_t *sign, size_t *pkey_size)
{
    if (!sign) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (pkey_size)
        *pkey_size = sign->header.sign_pkey_size;
    return sign->pkey_n_sign;
}

int ryx_sign_get_pkey_hash(ryx_sign_t *sign, uint8_t out[RYX_SIGN_PKEY_HASH_SIZE])
{
    if (!sign || !sign->header.sign_pkey_size) {
        ryx_log_sanity_error();
        return 0;
    }
    if (!out)
        return 0;
    // The field already is the hash, so it is copied; hashing it again would give a value that
    // matches no key hash.
    if (sign->header.hash_type & RYX_PKEY_HASHING_FLAG) {
        // Keeps the copy inside the 32-byte output even for a container that did not go through
        // ryx_sign_check.
        if (sign->header.sign_pkey_size > RYX_SIGN_PKEY_HASH_SIZE) {
            log_it(RYX_LOG_ERROR, "Error in pkey size check, expected <= %zu, in sign %u", (size_t)RYX_SIGN_PKEY_HASH_SIZE,
                   sign->header.sign_pkey_size);
            return 0;
        }
        memcpy(out, sign->pkey_n_sign, sign->header.sign_pkey_size);
        return 1;
    }
    // Hashes the key in its serialised form, exactly as stored in the container.
    ryx_sha3_256(out, sign->pkey_n_sign, sign->header.sign_pkey_size);
    return 1;
}

int ryx_sign_compare_pkeys(ryx_sign_t *a, ryx_sign_t *b)
{
    if (!a || !b)
        return 0;
    // Sizes are compared first so that memcmp stays inside both fields. The raw fields are
    // compared, so a full key does not match a container that stores that key's hash.
    return a->header.sign_pkey_size == b->header.sign_pkey_size &&
           memcmp(a->pkey_n_sign, b->pkey_n_sign, a->header.sign_pkey_size) == 0;
}

ryx_enc_key_t *ryx_sign_to_enc_key_by_pkey(ryx_sign_t *sign, ryx_pkey_t *pkey)
{
    // The key type comes from the container even when pkey supplies the bytes, so sign may not be
    // null in either case.
    const ryx_enc_key_type type = sign ? ryx_sign_type_to_key_type(sign->header.type) : RYX_ENC_KEY_TYPE_NULL;
    if (type == RYX_ENC_KEY_TYPE_NULL) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // pkey takes precedence. It is needed when the container stores only a key hash, since 32 hash
    // bytes are no serialised key.
    const uint8_t *bytes = pkey ? pkey->pkey : sign->pkey_n_sign;
    const size_t size = pkey ? pkey->header.size : sign->header.sign_pkey_size;
    ryx_enc_key_t *key = ryx_enc_key_new(type);
    if (!key || ryx_enc_key_deserialize_pub_key(key, bytes, size) != 0) {
        log_it(RYX_LOG_ERROR, "Error in enc pub key deserialize");
        ryx_enc_key_delete(key);
        return nullptr;
    }
    return key;
}

int ryx_sign_verify_by_pkey(ryx_sign_t *sign, size_t sign_size, const void *data, size_t data_size, ryx_pkey_t *pkey)
{
    // A null message is refused even with data_size 0. To verify a container made over no message
    // with SHA3, pass any non-null pointer and size 0: s_signed_data then yields the same zero
    // digest.
    if (!sign || !data) {
        ryx_log_sanity_error();
        return -2;
    }
    // Must come before anything else reads the header, because the later steps take their lengths
    // from it.
    if (ryx_sign_check(sign, sign_size) != 0) {
        log_it(RYX_LOG_WARNING, "Incorrect signature, malformed container");
        return -1;
    }
    /* A supplied key must be of the signature's own type. */
    if (pkey && ryx_pkey_type_to_enc_key_type(pkey->header.type) != ryx_sign_type_to_key_type(sign->header.type)) {
        log_it(RYX_LOG_WARNING, "Incorrect signature, public key of another type");
        return -1;
    }
    ryx_enc_key_t *key = ryx_sign_to_enc_key_by_pkey(sign, pkey);
    if (!key) {
        log_it(RYX_LOG_WARNING, "Incorrect signature, can't extract key");
        return -3;
    }
    size_t s = 0;
    const uint8_t *blob = ryx_sign_get_sign(sign, &s);
    if (!blob || !s) {
        log_it(RYX_LOG_WARNING, "Incorrect signature, can't extract serialized signature's data ");
        ryx_enc_key_delete(key);
        return -4;
    }
    // Goes in as the blob length and is passed by address; what it holds afterwards reaches
    // verify_sign as the record size. The BLISS verifier, for one, refuses a size below its
    // record's.
    size_t object_size = s;
    void *object = ryx_enc_key_deserialize_sign(key->type, blob, &object_size);
    if (!object) {
        log_it(RYX_LOG_WARNING, "Incorrect signature, can't deserialize signature's data");
        ryx_enc_key_delete(key);
        return -5;
    }
    int ret;
    uint8_t hash = sign->header.hash_type & 0x7F;
    // DEFAULT is only reported here; the next test turns it into -5, since a container has to name
    // its hash.
    if (hash == RYX_SIGN_HASH_TYPE_DEFAULT) {
        log_it(RYX_LOG_WARNING, "Detected RYX_SIGN_HASH_TYPE_DEFAULT (0x%02x) hash type in sign ", hash);
    }
    if (hash != RYX_SIGN_HASH_TYPE_NONE && hash != RYX_SIGN_HASH_TYPE_SHA3 && hash != RYX_SIGN_HASH_TYPE_SIGN) {
        log_it(RYX_LOG_CRITICAL, "Incorrect signature: we can't check hash with hash type 0x%02x", hash);
        ret = -5;
    } else if (!s_signs(key->type) || !key->verify_sign) {
        // The hash and key type failures set ret instead of returning, so that they reach the two
        // deletes below.
        ret = -6;
    } else {
        uint8_t digest[32];
        size_t checked_size = 0;
        const void *checked = s_signed_data(hash, data, data_size, digest, &checked_size);
        ret = key->verify_sign(key, checked, checked_size, object, object_size);
    }
    ryx_enc_key_signature_delete(key->type, object);
    ryx_enc_key_delete(key);
    return ret;
}

int ryx_sign_verify(ryx_sign_t *sign, size_t sign_size, const void *data, size_t data_size)
{
    // Without a pkey the container's own key is used, so success says that the message fits that
    // key, not whose key it is.
    return ryx_sign_verify_by_pkey(sign, sign_size, data, data_size, nullptr);
}

uint64_t ryx_sign_get_size(const ryx_sign_t *sign)
{
    // Reads the header without checking it, so at least 14 bytes must be readable. A type of 0
    // gives 0, which ends the walk in ryx_sign_get_unique_signs.
    if (!sign || sign->header.type == RYX_SIGN_TYPE_NULL) {
        if (s_debug_more)
            log_it(RYX_LOG_WARNING, "Sanity check error in ryx_sign_get_size");
        return 0;
    }
    return (uint64_t)RYX_SIGN_HEADER_SIZE + sign->header.sign_pkey_size + sign->header.sign_size;
}

ryx_sign_t **ryx_sign_get_unique_signs(void *buffer, size_t size, size_t *count)
{
    if (!count) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (!buffer || !size) {
        ryx_log_sanity_error();
        *count = 0;
        return nullptr;
    }
    // Read before *count is cleared: the same variable brings the limit in and takes the number
    // out, and early returns must leave it 0.
    const size_t limit = *count;
    *count = 0;
    if (size < RYX_SIGN_HEADER_SIZE + 1)
        return nullptr;
    size_t capacity = limit ? limit : 10, found = 0, offset = 0;
    ryx_sign_t **out = nullptr;
    uint8_t *base = (uint8_t *)buffer;
    for (;;) {
        // offset stays below size, so the subtraction cannot wrap, and the header is read only
        // when it fits.
        if (size - offset < RYX_SIGN_HEADER_SIZE)
            break;
        ryx_sign_t *sign = (ryx_sign_t *)(base + offset);
        const uint64_t len = ryx_sign_get_size(sign);
        // A container that overruns the buffer or fails the check ends the walk, because the next
        // start cannot be known; the signers found so far are still returned.
        if (!len || len > size - offset || ryx_sign_check(sign, (size_t)len) != 0)
            break;
        const size_t end = offset + (size_t)len;
        bool seen = false;
        // Each container is compared with every signer already kept, so the cost grows with the
        // square of the number of signers.
        for (size_t i = 0; i < found && !seen; i++)
            seen = ryx_sign_compare_pkeys(out[i], sign);
        if (!seen) {
            if (!out || found == capacity) {
                // The first allocation takes the initial capacity, later ones add 10: without a
                // limit, the 11th distinct signer grows the array from 10 to 20. With a limit, the
                // loop stops before growth is needed.
                const size_t grown = out ? capacity + 10 : capacity;
                ryx_sign_t **bigger = (ryx_sign_t **)realloc(out, grown * sizeof(*out));
                if (!bigger) {
                    ryx_log_alloc_error();
                    // Running out of memory drops the partial result; *count is still 0.
                    free(out);
                    return nullptr;
                }
                memset(bigger + found, 0, (grown - found) * sizeof(*out));
                out = bigger;
                capacity = grown;
            }
            out[found++] = sign;
            if (limit && found == limit)
                break;
        }
        // Going on needs more than 14 bytes after this container, as a header alone can never be a
        // valid one.
        if (end + RYX_SIGN_HEADER_SIZE >= size)
            break;
        offset = end;
    }
    *count = found;
    // Null when nothing was found. The entries point into the caller's buffer, which must outlive
    // the array.
    return out;
}

namespace {

/* The key hash as text: "0x" and 64 upper-case hex digits for "hex", else Base58. */
bool s_hash_text(ryx_sign_t *sign, const char *format, char out[72])
{
    // Hex needs 2 + 64 characters and a terminator, 67 of the 72 bytes in out. A null format
    // selects Base58.
    uint8_t hash[RYX_SIGN_PKEY_HASH_SIZE];
    if (!ryx_sign_get_pkey_hash(sign, hash))
        return false;
    if (format && strcmp(format, "hex") == 0) {
        out[0] = '0', out[1] = 'x';
        ryx_bin2hex(out + 2, hash, sizeof(hash));
    } else {
        const ryx_enc_base58_hash_str_t t = ryx_enc_base58_encode_hash_to_str_static_(hash);
        memcpy(out, t.s, sizeof(t.s));
    }
    return true;
}

} // namespace

void ryx_sign_get_information(ryx_sign_t *sign, size_t sign_size, ryx_string *text, const char *hash_out_type)
{
    if (!text)
        return;
    ryx_string_append(text, "Signature: \n");
    // The sizes and the key hash are read only after this check, so a damaged container yields
    // just the one message.
    if (!sign || ryx_sign_check(sign, sign_size) != 0) {
        ryx_string_append(text, "! Corrupted signature data\n");
        return;
    }
    ryx_string_append_printf(text, "\tType: %s\n", ryx_sign_type_to_str(sign->header.type));
    char hash[72];
    if (s_hash_text(sign, hash_out_type, hash))
        ryx_string_append_printf(text, "\tPublic key hash: %s\n", hash);
    ryx_string_append_printf(text, "\tPublic key size: %u\n\tSignature size: %u\n", sign->header.sign_pkey_size,
                             sign->header.sign_size);
}

void ryx_sign_get_information_json(json_object *reply, ryx_sign_t *sign, size_t sign_size, json_object *out,
                                   const char *hash_out_type, int version)
{
    if (!out)
        return;
    // The failure goes to reply, while out is left without any fields.
    if (!sign || ryx_sign_check(sign, sign_size) != 0) {
        ryx_json_rpc_error_add(reply, -1, "Corrupted signature data");
        return;
    }
    const bool v1 = version == 1;
    // The out object takes ownership of each value added, so none is released here. Version 1 uses
    // the spaced field names, any other version the short ones.
    json_object_object_add(out, v1 ? "Type" : "sig_type",
                           json_object_new_string(ryx_sign_type_to_str(sign->header.type)));
    char hash[72];
    if (s_hash_text(sign, hash_out_type, hash))
        json_object_object_add(out, v1 ? "Public key hash" : "pkey_hash", json_object_new_string(hash));
    json_object_object_add(out, v1 ? "Public key size" : "pkey_size",
                           json_object_new_uint64(sign->header.sign_pkey_size));
    json_object_object_add(out, v1 ? "Signature size" : "sig_size", json_object_new_uint64(sign->header.sign_size));
}

int ryx_sign_set_pkey_by_hash_callback(ryx_sign_callback_t callback)
{
    // The callback can be set once; later calls fail and keep the first. Passing null while none
    // is set succeeds and leaves the slot open.
    if (s_get_pkey_by_hash_callback) {
        log_it(RYX_LOG_WARNING, "s_get_pkey_by_hash_callback already inited");
        return -1;
    }
    s_get_pkey_by_hash_callback = callback;
    return 0;
}

} // extern "C"
