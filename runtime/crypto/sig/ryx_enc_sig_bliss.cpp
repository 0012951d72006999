/* SIG_BLISS key type: BLISS-B records, blobs (u64 total, u32 kind, then the arrays) and
 * the registry slots. */
#include "sig/ryx_enc_sig_bliss.h"

#include "ryx_keccak.h"
#include "ryx_rand.h"
#include "sig/ryx_enc_sig_kind_bytes.h"

#include <string.h>

// Provides BLISS-B key generation, signing, verification and serialisation to the key registry.
// ryx_enc_key_row_sig_bliss fills the registry row, and ryx_enc_sig_bliss_key_new points a key at
// the sign and verify functions. Keys and signatures live as records of separately allocated
// arrays; s_write flattens such a record, and the read functions rebuild it after s_check has
// matched the blob's size to its kind. Generation and signing both start an entropy state from a
// seed and wipe both afterwards.
#define LOG_TAG "ryx_enc_sig_bliss"

using namespace ryx_sig_kb;

namespace {

// New keys are made with this kind. Stored records and blobs carry their own kind, and the sizes
// used with them come from that one.
const bliss_kind_t s_bliss_kind = BLISS_B_IV;

/* The kind is checked before it becomes a bliss_kind_t: an enum holding a value outside its
 * range is undefined. */
bool params_of(uint32_t kind, bliss_b_params_t *p)
{
    return kind < BLISS_KIND_COUNT && bliss_params_init(p, (bliss_kind_t)kind) == 0;
}

void s_delete_public(void *pk)
{
    ryx_enc_sig::free_record<bliss_public_key_t>(pk, bliss_b_public_key_delete, RYX_LOG_HERE);
}
void s_delete_private(void *sk)
{
    ryx_enc_sig::free_record<bliss_private_key_t>(sk, bliss_b_private_key_delete, RYX_LOG_HERE);
}

/* Blob of u64 total, u32 kind and the given int32 arrays (n each, then one of m). */
uint8_t *s_write(uint32_t kind, const int32_t *const *arrays, unsigned count, uint32_t n, const uint32_t *tail,
                 uint32_t m, size_t *size)
{
    // The 4ull factors make the sum 64-bit. For n = 512, three arrays and no tail it is KEY_HEADER
    // + 6144. s_check computes the same sum, so the two must change together.
    const uint64_t total = KEY_HEADER + 4ull * n * count + 4ull * m;
    uint8_t *blob = static_cast<uint8_t *>(malloc((size_t)total));
    if (!blob) {
        ryx_log_alloc_error();
        return nullptr;
    }
    put_u64(blob, total);
    put_u32(blob + 8, kind);
    uint8_t *o = blob + KEY_HEADER;
    // The position o runs on through both loops, so the arrays lie back to back and the tail
    // follows directly. Negative values are stored as their 32-bit pattern, -1 as 0xFFFFFFFF, and
    // s_read_array casts them back.
    for (unsigned a = 0; a < count; ++a)
        for (uint32_t i = 0; i < n; ++i, o += 4)
            put_u32(o, (uint32_t)arrays[a][i]);
    // With m = 0 the loop does not run, which is why the key writers may pass a null tail.
    for (uint32_t i = 0; i < m; ++i, o += 4)
        put_u32(o, tail[i]);
    if (size)
        *size = (size_t)total;
    return blob;
}

/* Checks the header and the exact total for `count` arrays of n and m tail words. */
bool s_check(const uint8_t *blob, size_t size, unsigned count, bool with_kappa, bliss_b_params_t *p)
{
    // The length is tested before any byte is read, and the stored total must equal the size
    // passed in, so a truncated or padded blob fails.
    if (!blob || size < KEY_HEADER || get_u64(blob) != (uint64_t)size)
        return false;
    // The kind has to be resolved first because n and kappa, and so the expected size, follow from
    // it.
    if (!params_of(get_u32_only(blob + 8), p))
        return false;
    // This exact match lets the read functions index the arrays without bounds checks of their
    // own; count and with_kappa must describe just the arrays that the caller then reads.
    return (uint64_t)size == KEY_HEADER + 4ull * p->n * count + (with_kappa ? 4ull * p->kappa : 0);
}

int32_t *s_read_array(const uint8_t *in, uint32_t n)
{
    // Allocates a new array that becomes part of the record. Null means out of memory, and the
    // callers test for it after reading all their arrays.
    int32_t *a = static_cast<int32_t *>(malloc(4 * (size_t)n));
    if (!a)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i)
        a[i] = (int32_t)get_u32_only(in + 4 * i);
    return a;
}

} // namespace

extern "C" {

// The argument is ignored; the answer is the fixed kind used for new keys.
uint32_t ryx_enc_sig_bliss_set_type(uint32_t) { return s_bliss_kind; }

void ryx_enc_key_row_sig_bliss(ryx_enc_key_callbacks *row)
{
    RYX_ENC_SIG_ROW_NAMED_SLOTS(row, bliss);
    row->key_pub_output = ryx_enc_sig_bliss_key_pub_output;
    row->ser_public_key_size = ryx_enc_sig_bliss_ser_public_key_size;
    row->ser_private_key_size = ryx_enc_sig_bliss_ser_private_key_size;
    ryx_enc_sig::set_record_sizes<bliss_signature_t, bliss_public_key_t, bliss_private_key_t>(row);
    row->signature_delete = ryx_enc_sig::delete_as<bliss_signature_t, bliss_signature_delete>;
    row->public_key_delete = s_delete_public;
    row->private_key_delete = s_delete_private;
}

void ryx_enc_sig_bliss_key_new(ryx_enc_key_t *key)
{
    // Only the type and the function pointers are set here. Key records appear later, through
    // generation or reading.
    key->type = RYX_ENC_KEY_TYPE_SIG_BLISS;
    key->encrypt = nullptr;
    key->get_sign = ryx_enc_sig_bliss_get_sign;
    key->verify_sign = ryx_enc_sig_bliss_verify_sign;
}

int ryx_enc_sig_bliss_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *seed, size_t seed_size,
                                       size_t)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    // The buffer must hold the 64 bytes that SHA3-512 writes.
    uint8_t entropy_seed[BLISS_SEED_BYTES];
    // A caller's seed of any length is hashed to a fixed size, so equal seeds start from equal
    // entropy. A null or empty seed means random bytes instead.
    if (seed && seed_size)
        ryx_sha3_512(entropy_seed, static_cast<const uint8_t *>(seed), seed_size);
    else if (randombytes(entropy_seed, sizeof entropy_seed) != 0) {
        explicit_bzero(entropy_seed, sizeof entropy_seed);
        log_it(RYX_LOG_CRITICAL, "Error");
        return -1;
    }
    entropy_t *e = static_cast<entropy_t *>(malloc(sizeof(entropy_t)));
    auto *priv = static_cast<bliss_private_key_t *>(calloc(1, sizeof(bliss_private_key_t)));
    // Stays -1 when either allocation fails, so that case shares the failure path below.
    int rc = -1;
    if (e && priv) {
        entropy_init(e, entropy_seed);
        rc = bliss_b_private_key_gen(priv, s_bliss_kind, e);
    }
    if (e)
        ryx_enc_free_secret(e, sizeof *e);
    // Seed and entropy state are wiped before the result is looked at, which covers success and
    // failure with one piece of code.
    explicit_bzero(entropy_seed, sizeof entropy_seed);
    if (rc != 0) {
        free(priv);
        key->private_key_size = 0;
        log_it(RYX_LOG_CRITICAL, "Error");
        return -1;
    }
    auto *pub = static_cast<bliss_public_key_t *>(calloc(1, sizeof(bliss_public_key_t)));
    if (!pub || bliss_b_private_key_extract(pub, priv) != 0) {
        free(pub);
        // From here on the private record is filled, so it goes through its own delete function
        // and not a plain free.
        s_delete_private(priv);
        log_it(RYX_LOG_CRITICAL, "Error");
        return -1;
    }
    // The key takes over both records only once both exist, so a failed generation never leaves it
    // pointing at a half of the pair.
    key->private_key = priv;
    key->public_key = pub;
    // The size of the record, not of its serialised form. Signing compares it for equality and
    // refuses the key if it differs.
    key->private_key_size = sizeof(bliss_private_key_t);
    key->public_key_size = sizeof(bliss_public_key_t);
    return 0;
}

void ryx_enc_sig_bliss_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    if (key->private_key)
        s_delete_private(key->private_key);
    if (key->public_key)
        s_delete_public(key->public_key);
    // Clearing the pointers lets a second call find nothing to free, and the zero sizes make
    // signing and verifying refuse the key.
    key->private_key = key->public_key = nullptr;
    key->private_key_size = key->public_key_size = 0;
}

int ryx_enc_sig_bliss_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                               size_t signature_size)
{
    // The signature is a bliss_signature_t record supplied by the caller; ryx_sign_create_output
    // passes its room through signature_size.
    if (!key || !signature || signature_size < sizeof(bliss_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return -1;
    }
    if (!key->private_key || key->private_key_size != sizeof(bliss_private_key_t)) {
        ryx_log_sanity_error();
        return -1;
    }
    /* The seed and the entropy state drawn from it give away the signature's y: wiped on
     * every path. */
    uint8_t seed[BLISS_SEED_BYTES];
    int rc = -1;
    // Each signature draws a fresh seed, never one derived from the key or message. If that fails,
    // or the allocation does, rc is still -1 and nothing is signed.
    if (randombytes(seed, sizeof seed) == 0) {
        entropy_t *e = static_cast<entropy_t *>(malloc(sizeof(entropy_t)));
        if (e) {
            entropy_init(e, seed);
            rc = bliss_b_sign(static_cast<bliss_signature_t *>(signature),
                              static_cast<bliss_private_key_t *>(key->private_key),
                              static_cast<const uint8_t *>(msg), msg_size, e);
            ryx_enc_free_secret(e, sizeof *e);
        } else {
            ryx_log_alloc_error();
        }
    }
    // explicit_bzero is used because a plain memset of a local that is not read again may be
    // optimised away.
    explicit_bzero(seed, sizeof seed);
    return rc;
}

int ryx_enc_sig_bliss_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                  size_t signature_size)
{
    if (!key || !signature || signature_size < sizeof(bliss_signature_t)) {
        log_it(RYX_LOG_ERROR, "bad signature size");
        return -1;
    }
    // Only the public half is needed, so a key rebuilt from a container can verify without a
    // private key.
    if (!key->public_key || key->public_key_size != sizeof(bliss_public_key_t)) {
        ryx_log_sanity_error();
        return -1;
    }
    // The scheme's own result is passed through, and ryx_sign_verify_by_pkey in turn returns it
    // unchanged.
    return bliss_b_verify(static_cast<bliss_signature_t *>(signature),
                          static_cast<bliss_public_key_t *>(key->public_key), static_cast<const uint8_t *>(msg),
                          msg_size);
}

int ryx_enc_sig_bliss_key_pub_output(ryx_enc_key_t *key, void *public_out)
{
    // public_out must have room for a bliss_public_key_t record; no size is passed, so this cannot
    // be checked. The tests run left to right, so extraction starts only with a private record of
    // the right size.
    if (!key || !public_out || !key->private_key || key->private_key_size != sizeof(bliss_private_key_t) ||
        bliss_b_private_key_extract(static_cast<bliss_public_key_t *>(public_out),
                                    static_cast<bliss_private_key_t *>(key->private_key)) != 0) {
        log_it(RYX_LOG_CRITICAL, "Can't extract public key from the private one");
        return -1;
    }
    return 0;
}

uint8_t *ryx_enc_sig_bliss_write_signature(const void *signature, size_t *size)
{
    // Cleared first so that a caller who looks only at the size sees 0 after a refusal.
    if (size)
        *size = 0;
    const auto *s = static_cast<const bliss_signature_t *>(signature);
    bliss_b_params_t p;
    // The kind decides how many elements s_write will read from each array, so it must be valid,
    // and the arrays present, before writing.
    if (!s || !params_of(s->kind, &p) || !s->z1 || !s->z2 || !s->c) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const int32_t *arrays[2] = {s->z1, s->z2};
    // c goes in as the tail because it has kappa entries while z1 and z2 have n each.
    return s_write(s->kind, arrays, 2, p.n, s->c, p.kappa, size);
}

uint8_t *ryx_enc_sig_bliss_write_private_key(const void *private_key, size_t *size)
{
    if (size)
        *size = 0;
    const auto *k = static_cast<const bliss_private_key_t *>(private_key);
    bliss_b_params_t p;
    if (!k || !params_of(k->kind, &p) || !k->s1 || !k->s2 || !k->a) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // This order is the stored format: ryx_enc_sig_bliss_read_private_key expects s1 at 0, s2 at
    // 4n and a at 8n bytes after the header.
    const int32_t *arrays[3] = {k->s1, k->s2, k->a};
    return s_write(k->kind, arrays, 3, p.n, nullptr, 0, size);
}

uint8_t *ryx_enc_sig_bliss_write_public_key(const void *public_key, size_t *size)
{
    if (size)
        *size = 0;
    const auto *k = static_cast<const bliss_public_key_t *>(public_key);
    bliss_b_params_t p;
    if (!k || !params_of(k->kind, &p) || !k->a) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const int32_t *arrays[1] = {k->a};
    return s_write(k->kind, arrays, 1, p.n, nullptr, 0, size);
}

uint64_t ryx_enc_sig_bliss_ser_private_key_size(const void *private_key)
{
    const auto *k = static_cast<const bliss_private_key_t *>(private_key);
    bliss_b_params_t p;
    // 12 bytes per coefficient position, for three arrays of 4-byte values; it must agree with
    // what the private key writer produces. A null record or an unknown kind gives 0.
    return k && params_of(k->kind, &p) ? KEY_HEADER + 12ull * p.n : 0;
}

uint64_t ryx_enc_sig_bliss_ser_public_key_size(const void *public_key)
{
    const auto *k = static_cast<const bliss_public_key_t *>(public_key);
    bliss_b_params_t p;
    // One array of 4-byte values, so n = 512 gives KEY_HEADER + 2048.
    return k && params_of(k->kind, &p) ? KEY_HEADER + 4ull * p.n : 0;
}

void *ryx_enc_sig_bliss_read_private_key(const uint8_t *blob, size_t size)
{
    bliss_b_params_t p;
    // Three arrays and no kappa words, matching the private key writer; a public key or signature
    // blob has another total and is refused.
    if (!s_check(blob, size, 3, false, &p))
        return nullptr;
    auto *k = static_cast<bliss_private_key_t *>(calloc(1, sizeof(bliss_private_key_t)));
    if (!k) {
        ryx_log_alloc_error();
        return nullptr;
    }
    k->kind = p.kind;
    k->s1 = s_read_array(blob + KEY_HEADER, p.n);
    k->s2 = s_read_array(blob + KEY_HEADER + 4 * p.n, p.n);
    k->a = s_read_array(blob + KEY_HEADER + 8 * p.n, p.n);
    // Tested once after all three reads. The record began zeroed, so a failed array is a null
    // pointer, and the delete function can be given the partly filled record.
    if (!k->s1 || !k->s2 || !k->a) {
        ryx_log_alloc_error();
        s_delete_private(k);
        return nullptr;
    }
    return k;
}

void *ryx_enc_sig_bliss_read_public_key(const uint8_t *blob, size_t size)
{
    bliss_b_params_t p;
    if (!s_check(blob, size, 1, false, &p))
        return nullptr;
    auto *k = static_cast<bliss_public_key_t *>(calloc(1, sizeof(bliss_public_key_t)));
    if (!k) {
        ryx_log_alloc_error();
        return nullptr;
    }
    k->kind = p.kind;
    k->a = s_read_array(blob + KEY_HEADER, p.n);
    if (!k->a) {
        ryx_log_alloc_error();
        // The single array is what failed, so only the record itself is left to free.
        free(k);
        return nullptr;
    }
    return k;
}

void *ryx_enc_sig_bliss_read_signature(const uint8_t *blob, size_t size)
{
    bliss_b_params_t p;
    // Two arrays of n and then kappa words for c, the layout the signature writer produces.
    if (!s_check(blob, size, 2, true, &p))
        return nullptr;
    auto *s = static_cast<bliss_signature_t *>(calloc(1, sizeof(bliss_signature_t)));
    if (!s) {
        ryx_log_alloc_error();
        return nullptr;
    }
    s->kind = p.kind;
    s->z1 = s_read_array(blob + KEY_HEADER, p.n);
    s->z2 = s_read_array(blob + KEY_HEADER + 4 * p.n, p.n);
    // The words are read as int32_t and viewed as uint32_t; the bits are unchanged, and the
    // language allows access through the unsigned counterpart of a type.
    s->c = reinterpret_cast<uint32_t *>(s_read_array(blob + KEY_HEADER + 8 * p.n, p.kappa));
    if (!s->z1 || !s->z2 || !s->c) {
        ryx_log_alloc_error();
        // Deleting the contents and freeing the record are separate steps here, so both are
        // needed.
        bliss_signature_delete(s);
        free(s);
        return nullptr;
    }
    return s;
}

} // extern "C"
