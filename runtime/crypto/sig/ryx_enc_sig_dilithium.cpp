/* SIG_DILITHIUM key type: records of Dilithium keys and signatures, their blobs, and the
 * registry slots. */
#include "sig/ryx_enc_sig_dilithium.h"

#include "sig/ryx_enc_sig_kind_bytes.h"

#include <cinttypes>

// Turns Dilithium keys and signatures into blobs that start with their total size, reads them
// back, and offers key creation, signing and verification to the key registry. The scheme struct
// hands the Dilithium types, functions and constants to the kind_key template, and the exported
// functions are mostly thin calls into it; the readers do their parsing here. A reader checks the
// sizes, looks up the parameters of the stored kind, and only then allocates and copies. The
// process-wide kind is the shared state, while each key or signature record that is read carries
// its own kind.
#define LOG_TAG "ryx_enc_sig_dilithium"

using namespace ryx_sig_kb;

namespace {

// Plain global without a lock: threads that change or read it at the same time must be serialised
// by the caller.
uint32_t s_dilithium_type = 2;

// Serves two purposes: a false result rejects an unknown kind, and a true one leaves in *p the
// byte counts that blob sizes are checked against.
bool params_of(uint32_t kind, dilithium_param_record *p) { return dilithium_params_init(p, kind) == 1; }

// kind_key finds these members by name, so the names are part of its contract. The functions are
// compile-time constants, not pointers kept in each key.
struct dilithium_scheme {
    using sig_t = dilithium_signature_t;
    using pub_t = dilithium_public_key_t;
    using priv_t = dilithium_private_key_t;
    static constexpr const char *tag = LOG_TAG;
    static constexpr ryx_enc_key_type key_type = RYX_ENC_KEY_TYPE_SIG_DILITHIUM;
    static constexpr uint32_t generate_kind = 1;
    static constexpr int verify_refused = -1;
    static constexpr const char *generate_failed = "Error generating Dilithium key pair";
    static constexpr auto keypair = dilithium_crypto_sign_keypair;
    static constexpr auto sign = dilithium_crypto_sign;
    // Adapts the argument order: the signature comes first here, but dilithium_crypto_sign_open
    // takes it after the message and its length.
    static int open(const sig_t *sig, const uint8_t *m, uint64_t mlen, const pub_t *pk)
    {
        return dilithium_crypto_sign_open(m, mlen, sig, pk);
    }
    static constexpr auto pair_delete = dilithium_private_and_public_keys_delete;
    static constexpr auto signature_delete = dilithium_signature_delete;
    static constexpr auto public_key_delete = dilithium_public_key_delete;
    static constexpr auto private_key_delete = dilithium_private_key_delete;
    static constexpr auto set_type = ryx_enc_sig_dilithium_set_type;
    static constexpr auto get_type = ryx_enc_sig_dilithium_get_type;
    static constexpr auto get_sign = ryx_enc_sig_dilithium_get_sign;
    static constexpr auto verify_sign = ryx_enc_sig_dilithium_verify_sign;
    static constexpr auto key_delete = ryx_enc_sig_dilithium_key_delete;
    // For an unknown kind it returns false and leaves *bytes untouched, so the result must be
    // tested before the count is used.
    static bool key_bytes(uint32_t kind, bool secret, uint64_t *bytes)
    {
        dilithium_param_record p;
        if (!params_of(kind, &p))
            return false;
        *bytes = secret ? p.secret_key_bytes : p.public_key_bytes;
        return true;
    }
};

using K = kind_key<dilithium_scheme>;

} // namespace

extern "C" {

// Stores the kind unchecked; an unknown value shows up only when its parameters are looked up.
uint32_t ryx_enc_sig_dilithium_set_type(uint32_t kind) { return s_dilithium_type = kind; }
uint32_t ryx_enc_sig_dilithium_get_type(void) { return s_dilithium_type; }

// The named slots and the size slots are set first and fill_row runs last, so whatever slot it
// assigns takes precedence.
void ryx_enc_key_row_sig_dilithium(ryx_enc_key_callbacks *row)
{
    RYX_ENC_SIG_ROW_NAMED_SLOTS(row, dilithium);
    row->ser_public_key_size = ryx_enc_sig_dilithium_ser_public_key_size;
    row->ser_private_key_size = ryx_enc_sig_dilithium_ser_private_key_size;
    K::fill_row(row);
}

void ryx_enc_sig_dilithium_key_new(ryx_enc_key_t *key) { K::key_new(key); }

// The key exchange buffer, its size and the requested key size are unnamed because they play no
// part; only the seed is forwarded.
int ryx_enc_sig_dilithium_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *seed,
                                           size_t seed_size, size_t)
{
    return K::generate(key, seed, seed_size, RYX_LOG_HERE);
}

void ryx_enc_sig_dilithium_key_delete(ryx_enc_key_t *key) { K::delete_keys(key, RYX_LOG_HERE); }

int ryx_enc_sig_dilithium_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size)
{
    return K::sign(key, msg, msg_size, signature, signature_size, RYX_LOG_HERE);
}

int ryx_enc_sig_dilithium_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                      size_t signature_size)
{
    return K::verify(key, msg, msg_size, signature, signature_size, RYX_LOG_HERE);
}

uint8_t *ryx_enc_sig_dilithium_write_signature(const void *signature, size_t *size)
{
    return K::write_signature(signature, size, RYX_LOG_HERE);
}

// A NULL key also zeroes *size, so the caller does not go on with a stale length.
uint8_t *ryx_enc_sig_dilithium_write_private_key(const void *private_key, size_t *size)
{
    const auto *k = static_cast<const dilithium_private_key_t *>(private_key);
    if (!k) {
        if (size)
            *size = 0;
        ryx_log_sanity_error();
        return nullptr;
    }
    // Apart from the record type, this flag is what sets the private writer apart from the public
    // one: true here, false there.
    return K::s_write_key(k->kind, k->data, true, size);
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
    return K::s_write_key(k->kind, k->data, false, size);
}

uint64_t ryx_enc_sig_dilithium_ser_private_key_size(const void *private_key)
{
    return K::ser_key_size<dilithium_private_key_t>(private_key, true);
}

uint64_t ryx_enc_sig_dilithium_ser_public_key_size(const void *public_key)
{
    return K::ser_key_size<dilithium_public_key_t>(public_key, false);
}

// Accepts only the layout with a 64-bit total, unlike the public key and signature readers. The
// caller owns the result, which consists of two allocations: the record and its data.
void *ryx_enc_sig_dilithium_read_private_key(const uint8_t *blob, size_t size)
{
    if (!blob) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // Must come before any field is read, since the total and the kind lie in these first bytes.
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
    // The test is for equality, so a blob with trailing bytes is refused as well as a short one.
    // This also guarantees that the copy below stays inside the blob.
    if ((uint64_t)size != p.secret_key_bytes + KEY_HEADER) {
        log_it(RYX_LOG_ERROR, "::read_private_key() Buflen %zd is smaller than all fields together(%zd)", size,
               (size_t)(p.secret_key_bytes + KEY_HEADER));
        return nullptr;
    }
    uint8_t *data;
    // The key bytes are copied, so the blob may be released once this returns.
    auto *k = ryx_enc_sig::new_record_with_bytes<dilithium_private_key_t>(blob + KEY_HEADER, p.secret_key_bytes, &data,
                                                                          RYX_LOG_HERE);
    if (!k)
        return nullptr;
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
    // Tells the two layouts apart by the first eight bytes. An older little-endian blob of 1000
    // bytes with kind 1 holds 1000 and then 1, which reads as the 64-bit number 4294968296; that
    // differs from 1000, so the next branch takes it.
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
    // Holds for both layouts, because their key bytes start at the same offset. The kind has to be
    // settled first, as it decides the expected length.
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
        // The record is not yet visible to anyone, so it must be released here when its data
        // cannot be allocated.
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
    // The header length differs between the layouts. With 100 signature bytes the current one has
    // total 120, kind at 8, length at 12 and bytes from 20; the older one has total 116, kind at
    // 4, length at 8 and bytes from 16.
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
    // The lookup only refuses unknown kinds; the length is tied to the blob size further down.
    dilithium_param_record p;
    if (!params_of(kind, &p))
        return nullptr;
    // Keeps the sum below from wrapping: with a 20-byte header, a length of UINT64_MAX - 10 would
    // add up to 9.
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
    // A signature of length zero is accepted: the record is returned with sig_data still NULL from
    // calloc.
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
