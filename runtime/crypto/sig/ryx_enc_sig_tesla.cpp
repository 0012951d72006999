/* SIG_TESLA key type: records of qTESLA keys and signatures, their blobs, and the
 * registry slots. */
#include "sig/ryx_enc_sig_tesla.h"

#include "sig/ryx_enc_sig_kind_bytes.h"

// Connects qTESLA to the shared kind_key template, which carries out key generation, signing,
// verification and blob writing. tesla_scheme hands the template its record types, constants and
// functions, and most exported functions are thin calls into K. Reading is done here: the kind
// stored in a blob selects the parameters, and the sizes must agree before a record is made. The
// current kind is a process-wide value behind the set and get functions.
#define LOG_TAG "ryx_enc_sig_tesla"

using namespace ryx_sig_kb;

namespace {

// There is no lock around this value, so callers that change it from several threads must arrange
// their own ordering.
uint32_t s_tesla_type = 2;

// True only when the kind has a parameter set; read *p only after a true result.
bool params_of(uint32_t kind, tesla_param_record *p) { return tesla_params_init(p, kind) == 1; }

// Compile-time description of the scheme for kind_key. The template finds these members by name,
// so a renamed member has to be renamed there too.
struct tesla_scheme {
    using sig_t = tesla_signature_t;
    using pub_t = tesla_public_key_t;
    using priv_t = tesla_private_key_t;
    static constexpr const char *tag = LOG_TAG;
    static constexpr ryx_enc_key_type key_type = RYX_ENC_KEY_TYPE_SIG_TESLA;
    static constexpr uint32_t generate_kind = 2;
    static constexpr int verify_refused = -6;
    static constexpr const char *generate_failed = "Error";
    static constexpr auto keypair = tesla_crypto_sign_keypair;
    static constexpr auto sign = tesla_crypto_sign;
    static constexpr auto open = tesla_crypto_sign_open;
    static constexpr auto pair_delete = tesla_private_and_public_keys_delete;
    static constexpr auto signature_delete = tesla_signature_delete;
    static constexpr auto public_key_delete = tesla_public_key_delete;
    static constexpr auto private_key_delete = tesla_private_key_delete;
    static constexpr auto set_type = ryx_enc_sig_tesla_set_type;
    static constexpr auto get_type = ryx_enc_sig_tesla_get_type;
    static constexpr auto get_sign = ryx_enc_sig_tesla_get_sign;
    static constexpr auto verify_sign = ryx_enc_sig_tesla_verify_sign;
    static constexpr auto key_delete = ryx_enc_sig_tesla_key_delete;
    // Gives the secret or public key length for a kind. *bytes is not written for an unknown kind,
    // so test the result before using it.
    static bool key_bytes(uint32_t kind, bool secret, uint64_t *bytes)
    {
        tesla_param_record p;
        if (!params_of(kind, &p))
            return false;
        *bytes = secret ? p.CRYPTO_SECRETKEYBYTES : p.CRYPTO_PUBLICKEYBYTES;
        return true;
    }
};

using K = kind_key<tesla_scheme>;

/* u64 total, u32 kind, exactly the kind's key bytes. */
template <typename Record>
Record *s_read_key(const uint8_t *blob, size_t size, bool secret)
{
    // A bare header with no key bytes is refused separately below, so at least one key byte
    // follows the header after both checks.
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
    // The order matters: params_of fills p, and the comparison after it reads p. The size must
    // match the kind's secret or public length exactly, so a truncated or extended blob, or an
    // unknown kind, gives null without a log line.
    if (get_u64(blob) != (uint64_t)size || !params_of(kind, &p) ||
        (uint64_t)size != KEY_HEADER + (secret ? p.CRYPTO_SECRETKEYBYTES : p.CRYPTO_PUBLICKEYBYTES))
        return nullptr;
    uint8_t *data;
    Record *k = ryx_enc_sig::new_record_with_bytes<Record>(blob + KEY_HEADER, size - KEY_HEADER, &data, RYX_LOG_HERE);
    if (!k)
        return nullptr;
    // The record keeps the kind from the blob, whatever the process-wide kind is, and the key
    // writers below pass this field on.
    k->kind = kind;
    k->data = data;
    return k;
}

} // namespace

extern "C" {

// Stores the kind as given, without checking that it has parameters, and returns the stored value.
uint32_t ryx_enc_sig_tesla_set_type(uint32_t kind) { return s_tesla_type = kind; }
uint32_t ryx_enc_sig_tesla_get_type(void) { return s_tesla_type; }

void ryx_enc_key_row_sig_tesla(ryx_enc_key_callbacks *row)
{
    RYX_ENC_SIG_ROW_NAMED_SLOTS(row, tesla);
    row->ser_public_key_size = ryx_enc_sig_tesla_ser_public_key_size;
    row->ser_private_key_size = ryx_enc_sig_tesla_ser_private_key_size;
    K::fill_row(row);
}

void ryx_enc_sig_tesla_key_new(ryx_enc_key_t *key) { K::key_new(key); }

// The key-exchange input and the key size are ignored; only the seed reaches the generator.
int ryx_enc_sig_tesla_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *seed, size_t seed_size,
                                       size_t)
{
    return K::generate(key, seed, seed_size, RYX_LOG_HERE);
}

void ryx_enc_sig_tesla_key_delete(ryx_enc_key_t *key) { K::delete_keys(key, RYX_LOG_HERE); }

int ryx_enc_sig_tesla_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                               size_t signature_size)
{
    return K::sign(key, msg, msg_size, signature, signature_size, RYX_LOG_HERE);
}

int ryx_enc_sig_tesla_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                  size_t signature_size)
{
    return K::verify(key, msg, msg_size, signature, signature_size, RYX_LOG_HERE);
}

uint8_t *ryx_enc_sig_tesla_write_signature(const void *signature, size_t *size)
{
    return K::write_signature(signature, size, RYX_LOG_HERE);
}

// A null record is passed on as kind UINT32_MAX with null data, so nothing is dereferenced here
// and the template handles the case. The true argument selects the secret key.
uint8_t *ryx_enc_sig_tesla_write_private_key(const void *private_key, size_t *size)
{
    const auto *k = static_cast<const tesla_private_key_t *>(private_key);
    return K::s_write_key(k ? k->kind : UINT32_MAX, k ? k->data : nullptr, true, size);
}

uint8_t *ryx_enc_sig_tesla_write_public_key(const void *public_key, size_t *size)
{
    const auto *k = static_cast<const tesla_public_key_t *>(public_key);
    return K::s_write_key(k ? k->kind : UINT32_MAX, k ? k->data : nullptr, false, size);
}

uint64_t ryx_enc_sig_tesla_ser_private_key_size(const void *private_key)
{
    return K::ser_key_size<tesla_private_key_t>(private_key, true);
}

uint64_t ryx_enc_sig_tesla_ser_public_key_size(const void *public_key)
{
    return K::ser_key_size<tesla_public_key_t>(public_key, false);
}

void *ryx_enc_sig_tesla_read_private_key(const uint8_t *blob, size_t size)
{
    return s_read_key<tesla_private_key_t>(blob, size, true);
}

void *ryx_enc_sig_tesla_read_public_key(const uint8_t *blob, size_t size)
{
    return s_read_key<tesla_public_key_t>(blob, size, false);
}

// The total is at offset 0, the kind at 8 and the length at 12, so these fields take 20 bytes. The
// total must equal size and the length must equal what follows the header, which refuses both
// truncated and extended blobs.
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
    // p only serves to learn whether the kind is known; the signature length is not compared with
    // the kind's parameters here. The logged code separates the cases: -1 for lengths, 0 for the
    // kind.
    if (!params_of(kind, &p)) {
        log_it(RYX_LOG_ERROR, "Error deserialise signature, err code %d", 0);
        return nullptr;
    }
    auto *sig = ryx_enc_sig::new_signature_with_bytes<tesla_signature_t>(blob + SIG_HEADER, len, RYX_LOG_HERE);
    if (sig)
        sig->kind = kind;
    return sig;
}

} // extern "C"
