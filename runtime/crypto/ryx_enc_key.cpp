/* Key object and key-type registry: the row table, generic dispatch, serialised keys. */
#include "ryx_enc_key.h"

#include "ryx_common.h"
#include "ryx_keccak.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string.h>

// Keeps a table indexed by key type id whose rows carry function slots, and routes each operation
// on a key to the row of its type. The table is built on the first lookup and only read after
// that. Key halves and signatures go either through a type's own read and write slots or as plain
// byte copies, depending on fixed id sets. A whole key is serialised as a header followed by
// private key, public key and inheritor, and duplicating a key is that round trip. Loading checks
// the sizes against the buffer and the row's rules before any part is attached.
#define LOG_TAG "ryx_enc_key"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "serialised keys are written in host order");

namespace {

using fill_fn = void (*)(ryx_enc_key_callbacks *);

// One entry of the source list. s_callbacks places it by id, so the order of s_rows does not
// matter.
struct row_entry {
    ryx_enc_key_type id;
    const char *name;
    fill_fn fill; /* none: the row has a name and no slots */
};

/* Every id with a type; all other ids (9, 10, 12-17, 28-99) are empty rows. */
const row_entry s_rows[] = {
    {RYX_ENC_KEY_TYPE_IAES, "IAES", ryx_enc_key_row_iaes},
    {RYX_ENC_KEY_TYPE_OAES, "OAES", ryx_enc_key_row_oaes},
    {RYX_ENC_KEY_TYPE_BF_CBC, "BF_CBC", ryx_enc_key_row_bf_cbc},
    {RYX_ENC_KEY_TYPE_BF_OFB, "BF_OFB", ryx_enc_key_row_bf_ofb},
    {RYX_ENC_KEY_TYPE_GOST_OFB, "GOST_OFB", ryx_enc_key_row_gost_ofb},
    {RYX_ENC_KEY_TYPE_KUZN_OFB, "KUZN_OFB", ryx_enc_key_row_kuzn_ofb},
    {RYX_ENC_KEY_TYPE_SALSA2012, "SALSA2012", ryx_enc_key_row_salsa2012},
    {RYX_ENC_KEY_TYPE_SEED_OFB, "SEED_OFB", ryx_enc_key_row_seed_ofb},
    {RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM, "NEWHOPE_CPA_KEM", ryx_enc_key_row_newhope_cpa_kem},
    {RYX_ENC_KEY_TYPE_MSRLN, "MSRLN", ryx_enc_key_row_msrln},
    {RYX_ENC_KEY_TYPE_PICNIC, "PICNIC", ryx_enc_key_row_picnic},
    {RYX_ENC_KEY_TYPE_SIG_BLISS, "SIG_BLISS", ryx_enc_key_row_sig_bliss},
    {RYX_ENC_KEY_TYPE_SIG_TESLA, "SIG_TESLA", ryx_enc_key_row_sig_tesla},
    {RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "SIG_DILITHIUM", ryx_enc_key_row_sig_dilithium},
    {RYX_ENC_KEY_TYPE_SIG_RINGCT20, "SIG_RINGCT20", ryx_enc_key_row_sig_ringct20},
    {RYX_ENC_KEY_TYPE_KYBER, "KYBER", ryx_enc_key_row_kyber},
    {RYX_ENC_KEY_TYPE_SIG_FALCON, "SIG_FALCON", ryx_enc_key_row_sig_falcon},
    {RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, "SIG_SPHINCSPLUS", ryx_enc_key_row_sig_sphincsplus},
    {RYX_ENC_KEY_TYPE_SIG_ECDSA, "SIG_ECDSA", nullptr},
    {RYX_ENC_KEY_TYPE_SIG_SHIPOVNIK, "SIG_SHIPOVNIK", nullptr},
    {RYX_ENC_KEY_TYPE_MULTI_CHAINED, "MULTI_CHAINED", ryx_enc_key_row_multi_chained},
};

using table = std::array<ryx_enc_key_callbacks, RYX_ENC_KEY_ROWS>;

/* Built once on first use (thread-safe), read-only afterwards. */
const table &s_callbacks()
{
    static const table s_table = [] {
        // Value initialisation leaves the slots null and the size rules 0, which the functions
        // below read as absent and unrestricted.
        table t{};
        for (const row_entry &r : s_rows) {
            ryx_enc_key_callbacks &row = t[(size_t)r.id];
            if (r.fill)
                r.fill(&row);
            // Set after fill, so the name from s_rows stands whatever the fill function wrote.
            row.name = r.name;
        }
        return t;
    }();
    return s_table;
}

bool s_valid(ryx_enc_key_type type)
{
    // Negative ids must be rejected before the casts to size_t used for indexing, where -1 would
    // become a huge index.
    return type >= 0 && type <= RYX_ENC_KEY_TYPE_LAST;
}

bool s_in(ryx_enc_key_type type, std::initializer_list<ryx_enc_key_type> set)
{
    for (ryx_enc_key_type t : set)
        if (t == type)
            return true;
    return false;
}

/* Blob dispatch sets: these ids go through their type's slots, the others are byte copies. */
bool s_priv_blob_set(ryx_enc_key_type t) { return s_in(t, {19, 20, 21, 24, 25}); }
// The sets are not interchangeable: id 26 uses slots for its public key but byte copies for its
// private key.
bool s_pub_blob_set(ryx_enc_key_type t) { return s_in(t, {19, 20, 21, 24, 25, 26}); }
// Id 100 has slots for its signatures although both of its key halves are copied as bytes.
bool s_sig_blob_set(ryx_enc_key_type t) { return s_in(t, {19, 20, 21, 24, 25, 26, 100}); }
// Wider than the blob set by id 27, whose signatures are copied as bytes but still pass through
// signature_delete on release.
bool s_sig_release_set(ryx_enc_key_type t) { return s_in(t, {19, 20, 21, 24, 25, 26, 27, 100}); }
// Id 18 is in this set alone: its signature size comes from deser_sig_size, while its blobs are
// byte copies and its signatures are released by a plain free.
bool s_sig_size_set(ryx_enc_key_type t) { return s_in(t, {18, 19, 20, 21, 24, 25, 26, 27, 100}); }

/* An empty row for ids without one, so lookups need no null checks. */
const ryx_enc_key_callbacks &s_row(ryx_enc_key_type type)
{
    static const ryx_enc_key_callbacks s_empty{};
    return s_valid(type) ? s_callbacks()[(size_t)type] : s_empty;
}

/* The private or the public half of a key, as the blob functions see it. */
struct key_part {
    const char *what; /* "private key" / "public key" */
    bool (*in_set)(ryx_enc_key_type);
    // Pointers to members let one function body serve both halves: key->*part.ptr is private_key
    // or public_key, depending on the descriptor passed.
    void *ryx_enc_key::*ptr;
    size_t ryx_enc_key::*size;
    ryx_enc_callback_write_t ryx_enc_key_callbacks::*write;
    ryx_enc_callback_read_t ryx_enc_key_callbacks::*read;
    ryx_enc_callback_delete_t ryx_enc_key_callbacks::*del;
    ryx_enc_callback_deser_key_size_t ryx_enc_key_callbacks::*deser_size;
    uint64_t ryx_enc_blob_rule::*rule;
    // Read only by the byte-copy path, where it decides between wiping and plainly freeing a
    // replaced buffer.
    bool secret;
};

// Initialised by position. A public member placed here by mistake has the same type and would
// still compile, so each entry must name the private half.
const key_part s_private = {"private key",
                            s_priv_blob_set,
                            &ryx_enc_key::private_key,
                            &ryx_enc_key::private_key_size,
                            &ryx_enc_key_callbacks::write_private_key,
                            &ryx_enc_key_callbacks::read_private_key,
                            &ryx_enc_key_callbacks::private_key_delete,
                            &ryx_enc_key_callbacks::deser_private_key_size,
                            &ryx_enc_blob_rule::private_size,
                            true};
const key_part s_public = {"public key",
                           s_pub_blob_set,
                           &ryx_enc_key::public_key,
                           &ryx_enc_key::public_key_size,
                           &ryx_enc_key_callbacks::write_public_key,
                           &ryx_enc_key_callbacks::read_public_key,
                           &ryx_enc_key_callbacks::public_key_delete,
                           &ryx_enc_key_callbacks::deser_public_key_size,
                           &ryx_enc_blob_rule::public_size,
                           false};

/* Whether a part of `size` bytes may be loaded into a key of this row. */
bool s_rule_allows(const ryx_enc_key_callbacks &row, uint64_t rule, uint64_t size, const char *what)
{
    // Refusal comes before the size rule, so even a part of length 0 is rejected for such a row.
    if (row.blob.refused) {
        log_it(RYX_LOG_ERROR, "Keys of type %s can't be loaded from bytes", row.name ? row.name : "undefined");
        return false;
    }
    // Rule 0 accepts every size, RYX_ENC_BLOB_NONE accepts an absent part, and another value
    // demands that exact size: rule 32 accepts 32 and rejects 0 and 31.
    if (rule == 0 || (rule == RYX_ENC_BLOB_NONE && size == 0) || rule == size)
        return true;
    log_it(RYX_LOG_ERROR, "Wrong %s size %llu for %s enc key", what, (unsigned long long)size,
           row.name ? row.name : "undefined");
    return false;
}

/* Whether the row's records may be written as bytes: a copy of a record holding a pointer
 * would carry a heap address and no key. */
bool s_writable(const ryx_enc_key_callbacks &row, const char *what)
{
    if (!row.blob.records_hold_pointers)
        return true;
    log_it(RYX_LOG_ERROR, "Can't serialize %s of %s enc key: its record holds pointers", what,
           row.name ? row.name : "undefined");
    return false;
}

uint8_t *s_serialize_part(ryx_enc_key_t *key, size_t *out_size, const key_part &part)
{
    if (out_size)
        *out_size = 0;
    // A missing or empty half is an error here. ryx_enc_key_serialize relies on the null result to
    // record that half with length 0.
    if (!key || !(key->*part.ptr) || !(key->*part.size)) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    if (!s_writable(row, part.what))
        return nullptr;
    if (part.in_set(key->type)) {
        if (!(row.*part.write)) {
            log_it(RYX_LOG_ERROR, "No callback for %s serialize to %s enc key", part.what,
                   ryx_enc_get_type_name(key->type));
            return nullptr;
        }
        // The slot gets the record, not the key, and reports the length itself. Its buffer must
        // come from malloc, because ryx_enc_key_serialize releases it with free.
        return (row.*part.write)(key->*part.ptr, out_size);
    }
    const size_t n = key->*part.size;
    uint8_t *blob = (uint8_t *)malloc(n);
    if (!blob) {
        ryx_log_alloc_error();
        return nullptr;
    }
    memcpy(blob, key->*part.ptr, n);
    if (out_size)
        *out_size = n;
    return blob;
}

void s_release_part(ryx_enc_key_t *key, const key_part &part)
{
    const ryx_enc_key_callbacks &row = s_row(key->type);
    void *old = key->*part.ptr;
    if (!old)
        return;
    // Only the record is handed to the slot, which must release it completely: the key's pointer
    // to it is cleared right after.
    if (row.*part.del) {
        (row.*part.del)(old);
    } else {
        log_it(RYX_LOG_WARNING, "No callback for %s delete to %s enc key. LEAKS CAUTION!", part.what,
               ryx_enc_get_type_name(key->type));
        free(old);
    }
    key->*part.ptr = nullptr;
    key->*part.size = 0;
}

// Replaces one half of a key. Returns 0 on success, -1 for bad arguments, a disallowed size or no
// memory, -2 for a missing read slot and -3 when the slot returns no object.
int s_deserialize_part(ryx_enc_key_t *key, const uint8_t *blob, size_t size, const key_part &part)
{
    if (!key || !blob || !s_valid(key->type)) {
        ryx_log_sanity_error();
        return -1;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    if (!s_rule_allows(row, row.blob.*part.rule, size, part.what))
        return -1;
    if (part.in_set(key->type)) {
        if (!(row.*part.read)) {
            log_it(RYX_LOG_ERROR, "No callback for %s deserialize to %s enc key", part.what,
                   ryx_enc_get_type_name(key->type));
            return -2;
        }
        void *object = (row.*part.read)(blob, size);
        // The old half is released whether or not the read succeeded, so -3 leaves this half
        // empty, while -1 and -2 leave the old one in place. It must happen before the new pointer
        // is stored, or the new object would be deleted.
        s_release_part(key, part);
        if (!object)
            return -3;
        key->*part.ptr = object;
        // An unpacked record can differ in size from its blob, so the row's own figure is
        // preferred and the blob length is the fallback.
        if (row.*part.deser_size) {
            key->*part.size = (size_t)(row.*part.deser_size)();
        } else {
            log_it(RYX_LOG_DEBUG, "No callback for %s deserialize size calc to %s enc key", part.what,
                   ryx_enc_get_type_name(key->type));
            key->*part.size = size;
        }
    } else if (key->*part.ptr && key->*part.size == size) {
        // With an equal size the bytes are overwritten in place and the buffer's address does not
        // change.
        memcpy(key->*part.ptr, blob, size);
    } else {
        // A size of 0 gives no buffer and ends in -1, so this branch never replaces a half by
        // nothing.
        void *fresh = size ? malloc(size) : nullptr;
        if (!fresh) {
            ryx_log_alloc_error();
            return -1;
        }
        memcpy(fresh, blob, size);
        /* A new buffer rather than realloc: the old bytes may be secret and are wiped. */
        if (part.secret)
            ryx_enc_free_secret(key->*part.ptr, key->*part.size);
        else
            free(key->*part.ptr);
        key->*part.ptr = fresh;
        key->*part.size = size;
    }
    // Gives the row a chance to refresh what it derives from the loaded bytes. Both paths reach
    // this on success; the failures above return earlier.
    ryx_enc_key_update(key);
    return 0;
}

/* Ciphertext or plaintext size through the row's size slot. */
size_t s_out_size(ryx_enc_key_type type, size_t size, ryx_enc_callback_calc_size_t ryx_enc_key_callbacks::*slot,
                  const char *what)
{
    const ryx_enc_key_callbacks &row = s_row(type);
    // An input of 0 and a missing slot give the same answer, 0, which ryx_enc_code and
    // ryx_enc_decode treat as failure.
    if (!size || !(row.*slot)) {
        log_it(RYX_LOG_ERROR, "No %s() function for key %s", what, ryx_enc_get_type_name(type));
        return 0;
    }
    return (row.*slot)(size);
}

const char *s_name_or_undefined(ryx_enc_key_type type)
{
    // Reads the row directly, because ryx_enc_get_type_name would log a warning of its own for an
    // unnamed type.
    const char *name = s_row(type).name;
    return name ? name : "undefined";
}

} // namespace

extern "C" {

void ryx_enc_free_secret(void *buffer, size_t size)
{
    if (!buffer)
        return;
    // A plain memset before free may be dropped by the optimiser; explicit_bzero is not. size must
    // not exceed the allocation, or the wipe writes past its end.
    explicit_bzero(buffer, size);
    free(buffer);
}

const ryx_enc_key_callbacks *ryx_enc_key_row(ryx_enc_key_type type)
{
    // Unlike s_row, an id outside the table gives null, so a caller can tell it from an empty row
    // within the range.
    return s_valid(type) ? &s_callbacks()[(size_t)type] : nullptr;
}

int ryx_enc_key_init(void)
{
    // No work is needed: the first lookup builds the table through s_callbacks.
    return 0;
}

void ryx_enc_key_deinit(void) {}

ryx_enc_key_t *ryx_enc_key_new(ryx_enc_key_type type)
{
    if (!s_valid(type)) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // calloc starts the key with null pointers and sizes of 0, so a row that sets only some fields
    // leaves the rest recognisably absent.
    ryx_enc_key_t *key = (ryx_enc_key_t *)calloc(1, sizeof(ryx_enc_key_t));
    if (!key) {
        ryx_log_alloc_error();
        return nullptr;
    }
    key->type = type;
    const ryx_enc_key_callbacks &row = s_row(type);
    if (row.key_new)
        row.key_new(key);
    return key;
}

ryx_enc_key_t *ryx_enc_key_new_generate(ryx_enc_key_type type, const void *kex, size_t kex_size, const void *seed,
                                        size_t seed_size, size_t key_size)
{
    ryx_enc_key_t *key = ryx_enc_key_new(type);
    if (!key)
        return nullptr;
    const ryx_enc_key_callbacks &row = s_row(type);
    // A failed generation goes through ryx_enc_key_delete, so the generator must leave the fields
    // in a state the row's delete slot can handle.
    if (row.key_new_generate && row.key_new_generate(key, kex, kex_size, seed, seed_size, key_size) != 0) {
        log_it(RYX_LOG_ERROR, "Can't generate %s enc key", s_name_or_undefined(type));
        ryx_enc_key_delete(key);
        return nullptr;
    }
    return key;
}

void ryx_enc_key_update(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    if (row.key_update)
        row.key_update(key);
}

void ryx_enc_key_delete(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    // The slot releases what the key holds but must not free the key object, which is freed below
    // for both branches.
    if (row.key_delete) {
        row.key_delete(key);
    } else {
        log_it(RYX_LOG_WARNING, "No callback for key delete to %s enc key. LEAKS CAUTION!",
               ryx_enc_get_type_name(key->type));
        free(key->public_key);
        ryx_enc_free_secret(key->private_key, key->private_key_size);
        ryx_enc_free_secret(key->inheritor, key->inheritor_size);
        free(key->pbk_list);
    }
    free(key);
}

const char *ryx_enc_get_type_name(ryx_enc_key_type type)
{
    const char *name = s_row(type).name;
    if (!name) {
        log_it(RYX_LOG_WARNING, "Name was not set for key type %d", type);
        return "undefined";
    }
    return name;
}

ryx_enc_key_type ryx_enc_key_type_find_by_name(const char *name)
{
    if (!name) {
        ryx_log_sanity_error();
        return RYX_ENC_KEY_TYPE_NULL;
    }
    for (ryx_enc_key_type t = 0; t <= RYX_ENC_KEY_TYPE_LAST; t++) {
        // Using s_row instead of ryx_enc_get_type_name keeps the empty ids from logging a warning
        // each during the scan. The match is exact and case-sensitive.
        const char *row_name = s_row(t).name;
        if (row_name && strcmp(row_name, name) == 0)
            return t;
    }
    log_it(RYX_LOG_WARNING, "No key type with name %s", name);
    return RYX_ENC_KEY_TYPE_NULL;
}

uint8_t *ryx_enc_key_serialize_priv_key(ryx_enc_key_t *key, size_t *out_size)
{
    return s_serialize_part(key, out_size, s_private);
}

uint8_t *ryx_enc_key_serialize_pub_key(ryx_enc_key_t *key, size_t *out_size)
{
    return s_serialize_part(key, out_size, s_public);
}

int ryx_enc_key_deserialize_priv_key(ryx_enc_key_t *key, const uint8_t *blob, size_t size)
{
    return s_deserialize_part(key, blob, size, s_private);
}

int ryx_enc_key_deserialize_pub_key(ryx_enc_key_t *key, const uint8_t *blob, size_t size)
{
    return s_deserialize_part(key, blob, size, s_public);
}

uint8_t *ryx_enc_key_serialize(ryx_enc_key_t *key, size_t *out_size)
{
    if (out_size)
        *out_size = 0;
    if (!key) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // Tested for the whole key first: otherwise both halves would return null below and the result
    // would be a blob that records them as absent.
    if (!s_writable(s_row(key->type), "key"))
        return nullptr;
    size_t p = 0, q = 0;
    uint8_t *priv = ryx_enc_key_serialize_priv_key(key, &p);
    uint8_t *pub = ryx_enc_key_serialize_pub_key(key, &q);
    // A half without a blob gets length 0, so a key holding only its public half can still be
    // written.
    if (!priv)
        p = 0;
    if (!pub)
        q = 0;
    uint64_t p64 = p, q64 = q, i64 = key->inheritor ? key->inheritor_size : 0;
    int64_t time64 = key->last_used_time;
    uint32_t type32 = (uint32_t)key->type;
    // With a private key of 32 bytes, no public key and an inheritor of 16, the total is the
    // header plus 48. The header fields written below take 5 * 8 + 4 = 44 bytes, and the constant
    // has to match them.
    uint64_t total = RYX_ENC_KEY_HEADER_SIZE + p64 + q64 + i64;
    uint8_t *out = nullptr;
    // The argument order is the stored layout, and ryx_enc_key_deserialize locates the parts by
    // it. Changing one side means changing the other.
    if (total <= SIZE_MAX)
        out = ryx_serialize_multy(nullptr, total, &total, (uint64_t)8, &p64, (uint64_t)8, &q64, (uint64_t)8, &i64,
                                  (uint64_t)8, &time64, (uint64_t)8, &type32, (uint64_t)4, priv, p64, pub, q64,
                                  key->inheritor, i64, &doof);
    // The returned buffer still holds the same private bytes, so its owner should wipe it after
    // use, as ryx_enc_key_dup does.
    ryx_enc_free_secret(priv, p);
    free(pub);
    if (out && out_size)
        *out_size = (size_t)total;
    return out;
}

ryx_enc_key_t *ryx_enc_key_deserialize(const void *buffer, size_t size)
{
    if (!buffer || size < RYX_ENC_KEY_HEADER_SIZE) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const uint8_t *bytes = (const uint8_t *)buffer;
    uint64_t total = 0, p = 0, q = 0, i = 0;
    int64_t time64 = 0;
    uint32_t type32 = 0;
    if (ryx_deserialize_multy(bytes, RYX_ENC_KEY_HEADER_SIZE, &total, (uint64_t)8, &p, (uint64_t)8, &q,
                              (uint64_t)8, &i, (uint64_t)8, &time64, (uint64_t)8, &type32, (uint64_t)4,
                              &doof) != 0) {
        log_it(RYX_LOG_ERROR, "Enc_key size deserialisation error");
        return nullptr;
    }
    // An id above the table becomes -1, which ryx_enc_key_new rejects. Comparing before the cast
    // keeps a large unsigned value from turning into a negative type.
    ryx_enc_key_t *key = ryx_enc_key_new(type32 <= RYX_ENC_KEY_TYPE_LAST ? (ryx_enc_key_type)type32 : -1);
    if (!key) {
        log_it(RYX_LOG_ERROR, "Enc_key type deserialisation error");
        return nullptr;
    }
    /* Every size is compared in 64 bits before anything is allocated or narrowed. */
    const uint64_t rest = (uint64_t)size - RYX_ENC_KEY_HEADER_SIZE;
    const ryx_enc_key_callbacks &row = s_row(key->type);
    const uint8_t *parts = bytes + RYX_ENC_KEY_HEADER_SIZE;
    // Declared before the first goto, because C++ does not allow a jump past an initialisation
    // into its scope.
    void *inheritor = nullptr;
    // The order of the tests keeps the subtractions from wrapping: rest - p is formed only once p
    // <= rest. With rest 100, p 40 and q 50, i must be exactly 10, so trailing bytes are rejected.
    if (p > rest || q > rest - p || i != rest - p - q || total != size) {
        log_it(RYX_LOG_ERROR, "Enc_key pub and priv keys deserialisation error");
        goto fail;
    }
    // s_deserialize_part repeats this test for the halves, but it is not called for a length of 0,
    // so a required half that is absent is caught only here.
    if (!s_rule_allows(row, row.blob.private_size, p, "private key") ||
        !s_rule_allows(row, row.blob.public_size, q, "public key") ||
        !s_rule_allows(row, row.blob.inheritor_size, i, "inheritor"))
        goto fail;
    if (i) {
        if (!(inheritor = malloc((size_t)i))) {
            ryx_log_alloc_error();
            goto fail;
        }
        // The inheritor lies behind both halves: with p 32 and q 64 it starts at offset 96 of the
        // parts.
        memcpy(inheritor, parts + p + q, (size_t)i);
    }
    // Drops an inheritor that key_new may have set. This also happens when i is 0, which leaves
    // the field null.
    ryx_enc_free_secret(key->inheritor, key->inheritor_size);
    key->inheritor = inheritor;
    key->inheritor_size = (size_t)i;
    // The inheritor is attached first because each of these calls ends in ryx_enc_key_update,
    // whose slot may need it. The private half comes last, so the final update sees both halves
    // when both are present.
    if ((q && ryx_enc_key_deserialize_pub_key(key, parts + p, (size_t)q) != 0) ||
        (p && ryx_enc_key_deserialize_priv_key(key, parts, (size_t)p) != 0)) {
        log_it(RYX_LOG_ERROR, "Enc_key pub and priv keys deserialisation error");
        goto fail;
    }
    key->last_used_time = (int32_t)(uint32_t)(uint64_t)time64;
    return key;
fail:
    // The key already owns whatever was attached, so this one call cleans up after every failure
    // past ryx_enc_key_new.
    ryx_enc_key_delete(key);
    return nullptr;
}

ryx_enc_key_t *ryx_enc_key_dup(ryx_enc_key_t *key)
{
    if (!key || key->type == RYX_ENC_KEY_TYPE_NULL) {
        ryx_log_sanity_error();
        return nullptr;
    }
    size_t size = 0;
    // The copy is made from bytes alone, so a row that forbids writing or loading them gives null
    // here too. The inheritor and last_used_time travel with it.
    uint8_t *buffer = ryx_enc_key_serialize(key, &size);
    if (!buffer)
        return nullptr;
    ryx_enc_key_t *copy = ryx_enc_key_deserialize(buffer, size);
    ryx_enc_free_secret(buffer, size);
    return copy;
}

uint64_t ryx_enc_ser_priv_key_size(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return 0;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    // The slot works from the record. Without one the stored size is the answer, which equals the
    // blob length for halves copied as bytes.
    if (row.ser_private_key_size)
        return row.ser_private_key_size(key->private_key);
    log_it(RYX_LOG_WARNING, "No callback for private key size calculate to %s enc key",
           ryx_enc_get_type_name(key->type));
    return key->private_key_size;
}

uint64_t ryx_enc_ser_pub_key_size(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return 0;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    if (row.ser_public_key_size)
        return row.ser_public_key_size(key->public_key);
    log_it(RYX_LOG_WARNING, "No callback for public key size calculate to %s enc key",
           ryx_enc_get_type_name(key->type));
    return key->public_key_size;
}

int ryx_enc_gen_key_public(ryx_enc_key_t *key, void *output)
{
    if (!key) {
        ryx_log_sanity_error();
        return -1;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    if (!row.key_pub_output) {
        log_it(RYX_LOG_ERROR, "No callback for key public generate action to %s enc key",
               ryx_enc_get_type_name(key->type));
        return -2;
    }
    return row.key_pub_output(key, output);
}

int ryx_enc_key_signature_delete(ryx_enc_key_type type, void *signature)
{
    if (!signature || !s_valid(type)) {
        ryx_log_sanity_error();
        return -1;
    }
    if (s_sig_release_set(type)) {
        const ryx_enc_key_callbacks &row = s_row(type);
        if (row.signature_delete)
            row.signature_delete(signature);
        else
            log_it(RYX_LOG_WARNING, "No callback for signature delete to %s enc key. LEAKS CAUTION!",
                   ryx_enc_get_type_name(type));
    }
    // Runs for every valid type, so a signature_delete slot may release only what the block points
    // to; freeing the block there would free it twice.
    free(signature);
    return 0;
}

uint8_t *ryx_enc_key_serialize_sign(ryx_enc_key_type type, void *signature, size_t *size)
{
    if (!s_writable(s_row(type), "signature")) {
        if (size)
            *size = 0;
        return nullptr;
    }
    if (s_sig_blob_set(type)) {
        const ryx_enc_key_callbacks &row = s_row(type);
        if (!row.write_signature) {
            log_it(RYX_LOG_ERROR, "No callback for signature serialize to %s enc key", ryx_enc_get_type_name(type));
            return nullptr;
        }
        return row.write_signature(signature, size);
    }
    // For a byte copy *size is an input, the signature's length; on the slot path above it is left
    // to the slot.
    if (!signature || !size || !*size) {
        ryx_log_sanity_error();
        return nullptr;
    }
    uint8_t *blob = (uint8_t *)malloc(*size);
    if (!blob) {
        ryx_log_alloc_error();
        return nullptr;
    }
    memcpy(blob, signature, *size);
    return blob;
}

void *ryx_enc_key_deserialize_sign(ryx_enc_key_type type, const uint8_t *blob, size_t *size)
{
    if (!size) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (s_sig_blob_set(type)) {
        const ryx_enc_key_callbacks &row = s_row(type);
        // Both slots are required up front, since a signature read without deser_sig_size could
        // not have its size reported.
        if (!row.read_signature || !row.deser_sig_size) {
            log_it(RYX_LOG_ERROR, "No callback for signature deserialize to %s enc key",
                   ryx_enc_get_type_name(type));
            return nullptr;
        }
        if (!blob) {
            ryx_log_sanity_error();
            return nullptr;
        }
        // *size goes in as the blob length and comes out as the size of the unpacked signature, or
        // 0 when reading failed. No key exists here, so deser_sig_size must accept null.
        void *signature = row.read_signature(blob, *size);
        *size = signature ? (size_t)row.deser_sig_size(nullptr) : 0;
        return signature;
    }
    if (!blob || !*size) {
        ryx_log_sanity_error();
        return nullptr;
    }
    void *signature = malloc(*size);
    if (!signature) {
        ryx_log_alloc_error();
        return nullptr;
    }
    memcpy(signature, blob, *size);
    return signature;
}

uint64_t ryx_enc_calc_signature_unserialized_size(ryx_enc_key_t *key)
{
    if (!key) {
        ryx_log_sanity_error();
        return 0;
    }
    // The set is tested ahead of the slot: a type outside it answers 0 even if its row has
    // deser_sig_size.
    if (!s_sig_size_set(key->type)) {
        log_it(RYX_LOG_ERROR, "Can't signature deserialize size calc to %s enc key", ryx_enc_get_type_name(key->type));
        return 0;
    }
    const ryx_enc_key_callbacks &row = s_row(key->type);
    if (!row.deser_sig_size) {
        log_it(RYX_LOG_ERROR, "No callback for signature deserialize size calc to %s enc key",
               ryx_enc_get_type_name(key->type));
        return 0;
    }
    return row.deser_sig_size(key);
}

size_t ryx_enc_key_get_enc_size(ryx_enc_key_type type, size_t size)
{
    return s_out_size(type, size, &ryx_enc_key_callbacks::calc_encode_size, "enc_out_size");
}

size_t ryx_enc_key_get_dec_size(ryx_enc_key_type type, size_t size)
{
    return s_out_size(type, size, &ryx_enc_key_callbacks::calc_decode_size, "dec_out_size");
}

int ryx_enc_key_get_pkey_hash(ryx_enc_key_t *key, uint8_t out[32])
{
    if (!key || !key->public_key || !out || !key->public_key_size) {
        ryx_log_sanity_error();
        return -1;
    }
    if (key->type == RYX_ENC_KEY_TYPE_SIG_ECDSA) {
        log_it(RYX_LOG_ERROR, "Using RYX_ENC_KEY_TYPE_SIG_ECDSA hash without RYX_ECDSA defining");
        return -2;
    }
    size_t size = 0;
    // The hash covers the serialised public key, not the record in memory, so a change to a type's
    // write_public_key output changes its key hashes.
    uint8_t *blob = ryx_enc_key_serialize_pub_key(key, &size);
    if (!blob)
        return -2;
    int ret = 1;
    // An empty blob returns 1 and leaves out unwritten.
    if (size) {
        ryx_sha3_256(out, blob, size);
        ret = 0;
    }
    free(blob);
    return ret;
}

} // extern "C"
