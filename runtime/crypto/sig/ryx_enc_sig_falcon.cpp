/* Falcon key type over our Falcon implementation (algorithms/falcon). */
#include "ryx_enc_sig_falcon.h"

#include "ryx_common.h"
#include "sig/ryx_enc_sig_blob.h"
#include "ryx_falcon.h"

#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>

// Creates Falcon keys, signs and verifies with them, and converts keys and signatures to and from
// blobs. Process-wide settings for degree, kind and type are copied into a key when it is
// generated; signing takes them from the private key, and verification requires the signature's
// values to equal the public key's. Blobs share one header, which the readers check in full before
// they allocate anything. Key records own a separate data buffer, and the deleters at the end wipe
// private bytes before freeing them. The last function puts all this into a registry row.
#define LOG_TAG "ryx_enc_sig_falcon"

namespace {

// These three affect only keys generated later, since existing keys carry their own copies. The
// setters keep them within the ranges that the blob readers accept.
uint32_t s_falcon_sign_degree = 9;
uint32_t s_falcon_kind = 1;
uint32_t s_falcon_type = 0;

// Both sizes must agree with the offsets in s_read_header and with the field lists of the writers;
// changing one alone makes written blobs unreadable.
const size_t c_key_header = 20;  /* u64 total, u32 degree, u32 kind, u32 type */
const size_t c_sign_header = 28; /* the same and u64 length */

// An upper bound, not the exact length. The signer allocates this much, and the signature reader
// refuses a longer stored length. An unknown kind yields 0, which the signer treats as failure.
size_t s_sig_capacity(uint32_t degree, uint32_t kind)
{
    switch (kind) {
    case RYX_FALCON_SIG_COMPRESSED:
        return ryx_falcon_sig_compressed_maxsize(degree);
    case RYX_FALCON_SIG_PADDED:
        return ryx_falcon_sig_padded_size(degree);
    case RYX_FALCON_SIG_CT:
        return ryx_falcon_sig_ct_size(degree);
    default:
        return 0;
    }
}

/* Header check of a blob: 0, -1 total differs, -2 degree, -3 kind, -4 type. */
int s_deserialised_sign_check(uint64_t size, uint64_t total, uint32_t degree, uint32_t kind, uint32_t type)
{
    // The first failed test decides the code: a blob with a wrong total and degree 8 gives -1, not
    // -2.
    if (total != size) {
        log_it(RYX_LOG_ERROR, "Buflen  %llu is not equal to sign size ( %llu)", (unsigned long long)total,
               (unsigned long long)size);
        return -1;
    }
    if (degree != 9 && degree != 10) {
        log_it(RYX_LOG_ERROR, "Degree %u is not supported", degree);
        return -2;
    }
    if (kind < 1 || kind > 3) {
        log_it(RYX_LOG_ERROR, "Kind %ul is not supported", kind);
        return -3;
    }
    if (type > 1) {
        log_it(RYX_LOG_ERROR, "Type %ul is not supported", type);
        return -4;
    }
    return 0;
}

// The field order matters, because s_read_header fills the struct by position.
struct s_header {
    uint64_t total;
    uint32_t degree, kind, type;
};

// Reads 20 bytes without a check, so callers must compare the blob size with the header size
// first.
s_header s_read_header(const uint8_t *blob)
{
    return {ryx_enc_sig::le64(blob), ryx_enc_sig::le32(blob + 8), ryx_enc_sig::le32(blob + 12), ryx_enc_sig::le32(blob + 16)};
}

/* A key blob: u64 total, u32 degree, kind, type, then the key bytes. */
template <typename Record>
uint8_t *s_write_key(const Record *k, size_t *size, size_t (*len_of)(unsigned))
{
    // Cleared up front so that each failure path leaves 0; new_blob stores the real size only on
    // success.
    if (size)
        *size = 0;
    if (!k) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // len_of gives 0 for a degree other than 9 or 10, so a record whose contents were already
    // cleared is refused here.
    const size_t len = len_of(k->degree);
    if (!len || !k->data) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const uint64_t total = c_key_header + len;
    return ryx_enc_sig::new_blob(total, size, RYX_LOG_HERE, [&](uint8_t *blob) {
        // The arguments go in as pointer and length pairs, and their order is the blob layout that
        // s_read_header relies on.
        ryx_serialize_multy(blob, total, &total, (uint64_t)8, &k->degree, (uint64_t)4, &k->kind, (uint64_t)4,
                            &k->type, (uint64_t)4, k->data, (uint64_t)len, &doof);
    });
}

/* The reverse: NULL unless every field checks out. */
/* The texts a key reader logs: a byte count that is not the degree's, a failed check. */
struct s_reader_texts {
    // The compiler's check of non-literal formats is switched off around the reader, so both texts
    // must be kept in step by hand with the argument types passed there.
    const char *bad_length; /* %llu count, %u expected */
    const char *bad_header; /* %d code */
};

const s_reader_texts c_private_texts = {"::read_private_key() l_skey_len %llu is not equal to expected size %u",
                                        "::read_private_key() deserialise private, err code %d"};
const s_reader_texts c_public_texts = {"::read_public_key() l_pkey_len %llu is not equal to expected size %u",
                                       "::read_public_key() deserialise public key, err code %d"};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// len_of supplies the length that belongs to a degree, so one body serves both private and public
// keys. The caller owns the returned record and its data buffer.
template <typename Record>
Record *s_read_key(const uint8_t *blob, size_t size, size_t (*len_of)(unsigned), const s_reader_texts &texts)
{
    if (!blob || size < c_key_header) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // A header with no key bytes behind it stops here, before a zero-length copy would be
    // requested.
    if (size == c_key_header) {
        ryx_log_alloc_error();
        return nullptr;
    }
    const s_header h = s_read_header(blob);
    const int check = s_deserialised_sign_check(size, h.total, h.degree, h.kind, h.type);
    if (check != 0) {
        log_it(RYX_LOG_ERROR, texts.bad_header, check);
        return nullptr;
    }
    // The subtraction cannot wrap, as smaller sizes have already returned. The degree has passed
    // its check too, so len_of is asked only about 9 or 10.
    const uint64_t len = size - c_key_header, expected = len_of(h.degree);
    if (len != expected) {
        log_it(RYX_LOG_ERROR, texts.bad_length, (unsigned long long)len, (unsigned)expected);
        return nullptr;
    }
    uint8_t *data;
    Record *k = ryx_enc_sig::new_record_with_bytes<Record>(blob + c_key_header, len, &data, RYX_LOG_HERE);
    if (!k)
        return nullptr;
    k->degree = h.degree, k->kind = h.kind, k->type = h.type, k->data = data;
    return k;
}
#pragma GCC diagnostic pop

// The degree test stands in front of the library call so that other values give 0, which the
// writers and the size functions take as a refusal.
size_t s_priv_len(unsigned degree) { return degree == 9 || degree == 10 ? ryx_falcon_privkey_size(degree) : 0; }
size_t s_pub_len(unsigned degree) { return degree == 9 || degree == 10 ? ryx_falcon_pubkey_size(degree) : 0; }

} // namespace

// A rejected value leaves the setting alone and returns the old one, so a caller detects refusal
// by comparing: with 9 in force, passing 8 returns 9.
uint32_t ryx_enc_sig_falcon_set_degree(uint32_t degree)
{
    if (degree != 9 && degree != 10)
        log_it(RYX_LOG_ERROR, "Wrong falcon degree");
    else
        s_falcon_sign_degree = degree;
    return s_falcon_sign_degree;
}

// Follows the degree setter: the result is the kind in force, whether or not the argument was
// accepted.
uint32_t ryx_enc_sig_falcon_set_kind(uint32_t kind)
{
    if (kind < 1 || kind > 3)
        log_it(RYX_LOG_ERROR, "Wrong falcon kind");
    else
        s_falcon_kind = kind;
    return s_falcon_kind;
}

// Accepts 0 and 1; anything else is logged and the current type is returned.
uint32_t ryx_enc_sig_falcon_set_type(uint32_t type)
{
    if (type > 1)
        log_it(RYX_LOG_ERROR, "Wrong falcon type");
    else
        s_falcon_type = type;
    return s_falcon_type;
}

// Sets only the type and the function pointers. The record pointers and sizes are left as they
// are.
void ryx_enc_sig_falcon_key_new(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    key->type = RYX_ENC_KEY_TYPE_SIG_FALCON;
    key->encrypt = nullptr;
    key->get_sign = ryx_enc_sig_falcon_get_sign;
    key->verify_sign = ryx_enc_sig_falcon_verify_sign;
}

// The key's record pointers are assigned only after generation has succeeded, so on failure they
// keep their former values and the new records are released here.
int ryx_enc_sig_falcon_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                        size_t seed_size, size_t key_size)
{
    (void)kex, (void)kex_size, (void)key_size;
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    ryx_enc_sig_falcon_key_new(key);
    // Read once, so the buffer sizes and the degree stored in the records agree even if the
    // setting changes meanwhile.
    const uint32_t degree = s_falcon_sign_degree;
    falcon_private_key_t *priv = (falcon_private_key_t *)calloc(1, sizeof(*priv));
    falcon_public_key_t *pub = (falcon_public_key_t *)calloc(1, sizeof(*pub));
    const size_t sk_len = ryx_falcon_privkey_size(degree), pk_len = ryx_falcon_pubkey_size(degree);
    if (priv)
        priv->data = (uint8_t *)malloc(sk_len);
    if (pub)
        pub->data = (uint8_t *)malloc(pk_len);
    // One test covers all four allocations. The pair deleter accepts NULL for either record and
    // frees only the data buffers, which is why the records are freed separately.
    if (!priv || !pub || !priv->data || !pub->data) {
        ryx_log_alloc_error();
        falcon_private_and_public_keys_delete(priv, pub);
        free(priv), free(pub);
        return -1;
    }
    // Set before generation because the deleter derives the number of bytes to wipe from the
    // degree; with degree 0 a failed run would leave private bytes unwiped.
    priv->degree = pub->degree = degree;
    priv->kind = pub->kind = s_falcon_kind;
    priv->type = pub->type = s_falcon_type;
    // A seed counts only if both pointer and size are given; otherwise NULL and 0 are passed on
    // together.
    const bool seeded = seed && seed_size;
    const int rc = ryx_falcon_keygen(degree, seeded ? (const uint8_t *)seed : nullptr, seeded ? seed_size : 0,
                                     priv->data, sk_len, pub->data, pk_len);
    if (rc != 0) {
        log_it(RYX_LOG_ERROR, rc == RYX_FALCON_ERR_RANDOM ? "Failed to initialize PRNG" : "Failed to generate falcon key");
        falcon_private_and_public_keys_delete(priv, pub);
        free(priv), free(pub);
        return rc;
    }
    key->private_key = priv;
    key->public_key = pub;
    // These are the sizes of the record structs, not of the key bytes. Signing and verification
    // compare against exactly these values.
    key->private_key_size = sizeof(*priv);
    key->public_key_size = sizeof(*pub);
    return 0;
}

int ryx_enc_sig_falcon_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                size_t signature_size)
{
    if (!key || !signature || (!msg && msg_size)) {
        ryx_log_sanity_error();
        return -1;
    }
    // signature_size is the size of the signature record; the length of the signature itself is
    // reported in sig_len.
    if (signature_size != sizeof(falcon_signature_t)) {
        log_it(RYX_LOG_ERROR, "Invalid falcon signature size");
        return -10;
    }
    const falcon_private_key_t *priv = (const falcon_private_key_t *)key->private_key;
    if (key->private_key_size != sizeof(falcon_private_key_t) || !priv || !priv->data) {
        log_it(RYX_LOG_ERROR, "Invalid falcon key");
        return -11;
    }
    falcon_signature_t *sig = (falcon_signature_t *)signature;
    // Taken from the key and not from the process-wide settings, so a later setter call does not
    // change how an existing key signs.
    sig->kind = priv->kind, sig->degree = priv->degree, sig->type = priv->type;
    sig->sig_len = 0;
    // A pointer already in the record is overwritten, not freed, so a used record must go through
    // falcon_signature_delete before it is signed into again.
    sig->sig_data = nullptr;
    const size_t cap = s_sig_capacity(priv->degree, priv->kind);
    if (!cap) {
        log_it(RYX_LOG_ERROR, "Failed to sign message");
        return -1;
    }
    sig->sig_data = (uint8_t *)calloc(1, cap);
    if (!sig->sig_data) {
        ryx_log_alloc_error();
        return -1;
    }
    // Passed in as the buffer's capacity and read back as the length used, so sig_len may be
    // smaller than the allocation.
    size_t len = cap;
    const int rc = ryx_falcon_sign((int)priv->kind, sig->sig_data, &len, priv->data,
                                   ryx_falcon_privkey_size(priv->degree), (const uint8_t *)msg, msg_size);
    if (rc != 0) {
        log_it(RYX_LOG_ERROR, rc == RYX_FALCON_ERR_RANDOM ? "Failed to initialize PRNG" : "Failed to sign message");
        // Frees the buffer and resets its pointer and length, so the caller gets nothing to
        // release after a failed signing.
        falcon_signature_delete(sig);
        return rc;
    }
    sig->sig_len = len;
    return 0;
}

int ryx_enc_sig_falcon_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size)
{
    if (!key || !signature || (!msg && msg_size)) {
        ryx_log_sanity_error();
        return -1;
    }
    const falcon_public_key_t *pub = (const falcon_public_key_t *)key->public_key;
    if (key->public_key_size != sizeof(falcon_public_key_t) || !pub || !pub->data) {
        log_it(RYX_LOG_ERROR, "Invalid falcon key");
        return -11;
    }
    const falcon_signature_t *sig = (const falcon_signature_t *)signature;
    // The record must have been made with the same parameters as the key, because the length of
    // the key bytes is derived from the degree and the decoding from the kind. A mismatch returns
    // -1 without a log entry.
    if (signature_size != sizeof(falcon_signature_t) || sig->degree != pub->degree || sig->kind != pub->kind ||
        sig->type != pub->type || !sig->sig_data)
        return -1;
    const int rc = ryx_falcon_verify(sig->sig_data, (size_t)sig->sig_len, (int)sig->kind, pub->data,
                                     ryx_falcon_pubkey_size(pub->degree), (const uint8_t *)msg, msg_size);
    if (rc != 0)
        log_it(RYX_LOG_ERROR, "Failed to verify signature");
    return rc;
}

uint8_t *ryx_enc_sig_falcon_write_private_key(const void *private_key, size_t *size)
{
    return s_write_key((const falcon_private_key_t *)private_key, size, s_priv_len);
}

uint8_t *ryx_enc_sig_falcon_write_public_key(const void *public_key, size_t *size)
{
    return s_write_key((const falcon_public_key_t *)public_key, size, s_pub_len);
}

uint8_t *ryx_enc_sig_falcon_write_signature(const void *signature, size_t *size)
{
    if (size)
        *size = 0;
    const falcon_signature_t *sig = (const falcon_signature_t *)signature;
    // Missing data is tolerated only with length 0. The 32-bit limit keeps the sum of header and
    // length far from wrapping.
    if (!sig || (!sig->sig_data && sig->sig_len) || sig->sig_len > UINT32_MAX) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // A signature of 700 bytes makes a blob of 728.
    const uint64_t total = c_sign_header + sig->sig_len;
    return ryx_enc_sig::new_blob(total, size, RYX_LOG_HERE, [&](uint8_t *blob) {
        ryx_serialize_multy(blob, total, &total, (uint64_t)8, &sig->degree, (uint64_t)4, &sig->kind, (uint64_t)4,
                            &sig->type, (uint64_t)4, &sig->sig_len, (uint64_t)8, sig->sig_data, sig->sig_len, &doof);
    });
}

void *ryx_enc_sig_falcon_read_private_key(const uint8_t *blob, size_t size)
{
    return s_read_key<falcon_private_key_t>(blob, size, s_priv_len, c_private_texts);
}

void *ryx_enc_sig_falcon_read_public_key(const uint8_t *blob, size_t size)
{
    return s_read_key<falcon_public_key_t>(blob, size, s_pub_len, c_public_texts);
}

void *ryx_enc_sig_falcon_read_signature(const uint8_t *blob, size_t size)
{
    if (!blob || size < c_sign_header) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (size == c_sign_header) {
        ryx_log_alloc_error();
        return nullptr;
    }
    const s_header h = s_read_header(blob);
    // The length directly follows the 20 bytes shared with key blobs, so s_read_header can serve
    // both.
    const uint64_t len = ryx_enc_sig::le64(blob + 20);
    int check = s_deserialised_sign_check(size, h.total, h.degree, h.kind, h.type);
    /* The stored length must be what follows the header, within the kind's largest size. */
    if (check == 0 && (len != size - c_sign_header || len > s_sig_capacity(h.degree, h.kind)))
        check = -1;
    if (check != 0) {
        log_it(RYX_LOG_ERROR, "Error deserialise signature, err code %d", check);
        return nullptr;
    }
    auto *sig = ryx_enc_sig::new_signature_with_bytes<falcon_signature_t>(blob + c_sign_header, len, RYX_LOG_HERE);
    if (sig)
        sig->degree = h.degree, sig->kind = h.kind, sig->type = h.type;
    return sig;
}

// Clears the contents of either or both records but does not free the records themselves; callers
// do that afterwards.
void falcon_private_and_public_keys_delete(falcon_private_key_t *private_key, falcon_public_key_t *public_key)
{
    if (private_key) {
        if (private_key->data) {
            // Must run before the degree is reset below, since the degree gives the length to
            // wipe. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory
            // about to be freed.
            OPENSSL_cleanse(private_key->data, s_priv_len(private_key->degree));
            free(private_key->data);
        }
        private_key->data = nullptr;
        private_key->kind = private_key->degree = private_key->type = 0;
    }
    if (public_key) {
        free(public_key->data);
        public_key->data = nullptr;
        public_key->kind = public_key->degree = public_key->type = 0;
    }
}

// Goes further than the pair deleter: it wipes the contents and then frees the record, so the
// pointer is dead afterwards.
void falcon_private_key_delete(void *private_key)
{
    ryx_enc_sig::free_private_record(private_key, falcon_private_and_public_keys_delete, RYX_LOG_HERE);
}

void falcon_public_key_delete(void *public_key)
{
    ryx_enc_sig::free_public_record(public_key, falcon_private_and_public_keys_delete, RYX_LOG_HERE);
}

// Unlike the two key deleters, it leaves the record allocated, which lets the signer use it on a
// record owned by its caller.
void falcon_signature_delete(void *signature) { ryx_enc_sig::clear_signature<falcon_signature_t>(signature); }

// The key object itself stays with the caller. Its record pointers are reset, so a second call
// finds nothing left to release.
void ryx_enc_sig_falcon_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    ryx_enc_sig::delete_key_records(key, falcon_private_key_delete, falcon_public_key_delete);
}

namespace {

// Predicts the total that s_write_key would produce, header included; 0 stands for a NULL record
// or an unsupported degree.
uint64_t s_ser_priv_size(const void *record)
{
    const falcon_private_key_t *k = (const falcon_private_key_t *)record;
    return k && s_priv_len(k->degree) ? c_key_header + s_priv_len(k->degree) : 0;
}

uint64_t s_ser_pub_size(const void *record)
{
    const falcon_public_key_t *k = (const falcon_public_key_t *)record;
    return k && s_pub_len(k->degree) ? c_key_header + s_pub_len(k->degree) : 0;
}
} // namespace

// The ser sizes count blob bytes and depend on the degree, while the record sizes set after them
// are fixed struct sizes. The signature_delete slot only clears its record; the two key slots also
// free theirs.
extern "C" void ryx_enc_key_row_sig_falcon(ryx_enc_key_callbacks *row)
{
    RYX_ENC_SIG_ROW_NAMED_SLOTS(row, falcon);
    row->ser_private_key_size = s_ser_priv_size;
    row->ser_public_key_size = s_ser_pub_size;
    ryx_enc_sig::set_record_sizes<falcon_signature_t, falcon_public_key_t, falcon_private_key_t>(row);
    row->signature_delete = falcon_signature_delete;
    row->public_key_delete = falcon_public_key_delete;
    row->private_key_delete = falcon_private_key_delete;
}
