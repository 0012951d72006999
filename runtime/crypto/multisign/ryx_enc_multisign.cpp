/* Chained multi-signature key type (MULTI_CHAINED, 100). */
#include "multisign/ryx_enc_multisign.h"

#include "ryx_common.h"
#include "ryx_keccak.h"
#include "ryx_sign.h"
#include "sig/ryx_enc_sig_blob.h"

#include <cstdlib>
#include <cstring>

// Builds one signing key out of several member keys and makes signatures in which each step signs
// a digest that depends on the step before. The member keys are joined into the key's own public
// and private buffers, while the params keep the member objects that do the signing. Signing
// hashes the message with the member layout and key hashes, then lets each listed member sign in
// turn; verification rebuilds the same chain from the public buffer alone. Writing and reading
// turn the signature record into a flat blob and back. Params must be formed before signing, and a
// record's layout must match the key before its steps are verified.
#define LOG_TAG "ryx_enc_multi_sign"

namespace {

// Each step keeps this header in meta. Its last two fields are little-endian u32 sizes, the
// signature's at byte 6 and the public key's at byte 10.
const size_t c_step_header = RYX_SIGN_HEADER_SIZE; /* 14 */

// Shifting writes the low byte first on any host, so 0x0102 starts as 02 01 and the blobs stay
// portable.
void s_put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void s_put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Headers lie back to back, so step 2's size is at 2 * 14 + 6 = 34. k is not checked; callers keep
// it below sign_count.
uint32_t s_step_sign_size(const ryx_multi_sign_t *sign, size_t k)
{
    return ryx_enc_sig::le32(sign->meta + k * c_step_header + 6);
}

uint32_t s_step_pkey_size(const ryx_multi_sign_t *sign, size_t k)
{
    return ryx_enc_sig::le32(sign->meta + k * c_step_header + 10);
}

// Frees the arrays but not the record itself, which may be the caller's own storage. The zeroing
// makes a second call harmless and is what lets half-built records be cleared.
void s_clear_sign(ryx_multi_sign_t *sign)
{
    free(sign->sign_order);
    free(sign->meta);
    free(sign->key_hashes);
    free(sign->signatures);
    memset(sign, 0, sizeof(*sign));
}

/* Concatenates the members' serialised keys after a u64 total. None when a member has no
 * such key. */
uint8_t *s_join_members(ryx_multi_sign_params_t *params, bool priv, size_t *out_size)
{
    *out_size = 0;
    // Starts at 8 to reserve room for the prefix, which is written last and counts itself: members
    // of 100 and 50 bytes give a buffer and a prefix of 158.
    uint64_t total = 8;
    uint8_t *buffer = (uint8_t *)malloc(8);
    if (!buffer)
        return nullptr;
    for (size_t i = 0; i < params->key_count; i++) {
        ryx_enc_key_t *member = params->keys[i];
        size_t n = 0;
        uint8_t *blob = nullptr;
        if (member && (priv ? member->private_key : member->public_key))
            blob = priv ? ryx_enc_key_serialize_priv_key(member, &n) : ryx_enc_key_serialize_pub_key(member, &n);
        // Null here covers a missing key, an empty blob and a failed realloc alike. In each case
        // buffer is still the old valid block, so the branch below can release it.
        uint8_t *grown = blob && n ? (uint8_t *)realloc(buffer, total + n) : nullptr;
        if (!grown) {
            if (priv) {
                ryx_enc_free_secret(blob, n);
                ryx_enc_free_secret(buffer, total);
            } else {
                free(blob);
                free(buffer);
            }
            return nullptr;
        }
        buffer = grown;
        memcpy(buffer + total, blob, n);
        total += n;
        if (priv)
            ryx_enc_free_secret(blob, n);
        else
            free(blob);
    }
    s_put64(buffer, total);
    *out_size = total;
    return buffer;
}

/* Checks that the steps of a signature can be checked against a key: as many steps as
 * members, members in key order, the steps' key fields covering the key's public buffer
 * exactly, each key field hashing to the member's stored hash, and the steps' blobs
 * covering the signature bytes exactly. */
bool s_layout_matches_key(const ryx_enc_key_t *key, const ryx_multi_sign_t *sign)
{
    const ryx_multi_sign_params_t *params = (const ryx_multi_sign_params_t *)key->multisign_params;
    // A key without params is still accepted: its joined public buffer is then the only
    // description of the members.
    if (sign->key_count != sign->sign_count || (params && params->key_count != sign->sign_count))
        return false;
    const uint8_t *pub = (const uint8_t *)key->public_key;
    // The prefix must equal the real buffer size, so the offsets below can be bounded by
    // public_key_size.
    if (!pub || key->public_key_size < 8 || ryx_enc_sig::le64(pub) != key->public_key_size)
        return false;
    uint64_t pkey_off = 8, sign_off = 0;
    for (size_t k = 0; k < sign->sign_count; k++) {
        // Only the order 0, 1, 2 and so on passes, because the key fields are consumed from the
        // public buffer in sequence and cannot be looked up by member number.
        if (sign->sign_order[k] != k)
            return false;
        const uint64_t kf = s_step_pkey_size(sign, k), s = s_step_sign_size(sign, k);
        // Comparing with what remains, rather than adding to the offset, cannot wrap because
        // neither offset passes its total. With 158 key bytes and an offset of 108, a field of 50
        // fits and 51 is refused. Zero sizes are refused too.
        if (!kf || !s || kf > key->public_key_size - pkey_off || s > sign->signatures_size - sign_off)
            return false;
        uint8_t hash[32];
        // Signing stored the hash of the member's serialised key, and the public buffer holds
        // those same bytes, so the two agree only when the signature was made for this member at
        // this position.
        ryx_sha3_256(hash, pub + pkey_off, (size_t)kf);
        if (memcmp(hash, sign->key_hashes + k * RYX_MULTI_SIGN_KEY_HASH_SIZE, sizeof(hash)) != 0)
            return false;
        pkey_off += kf;
        sign_off += s;
    }
    // Leftover bytes on either side fail the check, so an unused member key or trailing signature
    // data is not passed over.
    return pkey_off == key->public_key_size && sign_off == sign->signatures_size;
}

/* Verifies step k: its container is rebuilt from the step header, the key field slice and
 * the step blob. */
int s_verify_step(const ryx_multi_sign_t *sign, size_t k, const uint8_t *pkey, const uint8_t *blob,
                  const uint8_t digest[32])
{
    // The sizes are trusted as they stand, so s_layout_matches_key must have accepted the record
    // first. For a 100-byte key and a 50-byte signature the container is 14 + 100 + 50 = 164
    // bytes.
    const size_t kf = s_step_pkey_size(sign, k), s = s_step_sign_size(sign, k);
    const size_t size = c_step_header + kf + s;
    uint8_t *container = (uint8_t *)malloc(size);
    if (!container) {
        ryx_log_alloc_error();
        return -1;
    }
    memcpy(container, sign->meta + k * c_step_header, c_step_header);
    // Signing dropped the public key from each step to save space in the record; it is put back
    // here from the multi-signature key.
    memcpy(container + c_step_header, pkey, kf);
    memcpy(container + c_step_header + kf, blob, s);
    const int rc = ryx_sign_verify_by_pkey((ryx_sign_t *)container, size, digest, 32, nullptr);
    free(container);
    return rc;
}

uint64_t s_sign_record_size(const ryx_enc_key_t *) { return sizeof(ryx_multi_sign_t); }

} // namespace

extern "C" {

// Copies the pointer array but not the keys, so the params share the caller's key objects, and
// deleting the params deletes those keys. A null order means member i signs at step i.
ryx_multi_sign_params_t *ryx_multi_sign_params_make(uint32_t type, ryx_enc_key_t **keys, uint8_t key_count,
                                                    const int *order, uint8_t sign_count)
{
    if (type != RYX_SIGN_TYPE_MULTI_CHAINED && type != RYX_SIGN_TYPE_MULTI_COMBINED) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (!keys || !key_count || !sign_count) {
        ryx_log_alloc_error();
        return nullptr;
    }
    ryx_multi_sign_params_t *params = (ryx_multi_sign_params_t *)calloc(1, sizeof(*params));
    ryx_enc_key_t **copy = (ryx_enc_key_t **)calloc(key_count, sizeof(*copy));
    uint8_t *steps = (uint8_t *)calloc(sign_count, 1);
    if (!params || !copy || !steps) {
        free(params), free(copy), free(steps);
        ryx_log_alloc_error();
        return nullptr;
    }
    memcpy(copy, keys, key_count * sizeof(*copy));
    // The order is not compared with key_count here; get_sign refuses a step that points past the
    // members.
    for (size_t i = 0; i < sign_count; i++)
        steps[i] = order ? (uint8_t)order[i] : (uint8_t)i;
    params->type = type;
    params->key_count = key_count;
    params->sign_count = sign_count;
    params->sign_order = steps;
    params->keys = copy;
    return params;
}

void ryx_multi_sign_params_delete(ryx_multi_sign_params_t *params)
{
    if (!params)
        return;
    // Deletes the member keys as well, so a caller must not delete them again. Empty slots are
    // skipped.
    for (size_t i = 0; i < params->key_count; i++)
        if (params->keys[i])
            ryx_enc_key_delete(params->keys[i]);
    free(params->sign_order);
    free(params->keys);
    free(params);
}

int ryx_enc_sig_multisign_forming_keys(ryx_enc_key_t *key, ryx_multi_sign_params_t *params)
{
    if (!key || !params) {
        ryx_log_sanity_error();
        return -2;
    }
    size_t pub_size = 0, priv_size = 0;
    // Both joins finish before the key is touched, so a member without a public key leaves the old
    // buffers in place.
    uint8_t *pub = s_join_members(params, false, &pub_size);
    if (!pub) {
        ryx_log_alloc_error();
        return -1;
    }
    /* Members holding only public keys make a key that verifies but cannot sign. */
    uint8_t *priv = s_join_members(params, true, &priv_size);
    free(key->public_key);
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    key->public_key = pub, key->public_key_size = pub_size;
    // When the private join failed, priv is null and its size 0, because the join clears the size
    // before doing anything else.
    key->private_key = priv, key->private_key_size = priv_size;
    return 0;
}

ryx_enc_key_t *ryx_enc_merge_keys_to_multisign_key(ryx_enc_key_t **keys, size_t count)
{
    // The count is bounded because params and signatures store it in a single byte.
    if (!keys || !count || count > UINT8_MAX) {
        _log_it(__func__, __LINE__, "ryx_enc_key", RYX_LOG_WARNING, "%s", c_error_sanity_check);
        return nullptr;
    }
    ryx_enc_key_t *key = ryx_enc_key_new(RYX_ENC_KEY_TYPE_MULTI_CHAINED);
    if (!key) {
        log_it(RYX_LOG_ERROR, "Can't create multisign key");
        return nullptr;
    }
    ryx_multi_sign_params_t *params =
        ryx_multi_sign_params_make(RYX_SIGN_TYPE_MULTI_CHAINED, keys, (uint8_t)count, nullptr, (uint8_t)count);
    if (!params || ryx_enc_sig_multisign_forming_keys(key, params) != 0) {
        ryx_multi_sign_params_delete(params);
        ryx_enc_key_delete(key);
        return nullptr;
    }
    // From here the key owns the params and, through them, the member keys passed in: deleting
    // this key deletes them too.
    key->multisign_params = params;
    return key;
}

void ryx_enc_sig_multisign_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_MULTI_CHAINED;
    key->get_sign = ryx_enc_sig_multisign_get_sign;
    key->verify_sign = ryx_enc_sig_multisign_verify_sign;
}

int ryx_enc_sig_multisign_key_new_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                           size_t seed_size, size_t)
{
    // kex_size counts members, not bytes: kex must hold that many little-endian u32 key types, so
    // 3 members need 12 bytes.
    if (!key || key->type != RYX_ENC_KEY_TYPE_MULTI_CHAINED || !kex || !kex_size || kex_size > UINT8_MAX) {
        ryx_log_sanity_error();
        return -1;
    }
    if (seed && seed_size && kex_size > 1)
        log_it(RYX_LOG_WARNING, "One seed is used for all %zu members of the multi-signature key", kex_size);
    ryx_enc_key_t **members = (ryx_enc_key_t **)calloc(kex_size, sizeof(*members));
    if (!members) {
        ryx_log_alloc_error();
        return -1;
    }
    const uint8_t *types = (const uint8_t *)kex;
    bool ok = true;
    // Stops at the first failure. The slots after it stay null from calloc, which the clean-up
    // below depends on.
    for (size_t i = 0; i < kex_size && ok; i++) {
        members[i] = ryx_enc_key_new_generate((ryx_enc_key_type)ryx_enc_sig::le32(types + 4 * i), nullptr, 0, seed,
                                              seed_size, 0);
        ok = members[i] != nullptr;
    }
    ryx_multi_sign_params_t *params =
        ok ? ryx_multi_sign_params_make(RYX_SIGN_TYPE_MULTI_CHAINED, members, (uint8_t)kex_size, nullptr,
                                        (uint8_t)kex_size)
           : nullptr;
    if (!params || ryx_enc_sig_multisign_forming_keys(key, params) != 0) {
        // Once params exist they own the members, and deleting them covers both. Otherwise the
        // members are deleted one by one; doing both would free them twice.
        if (params)
            ryx_multi_sign_params_delete(params);
        else
            for (size_t i = 0; i < kex_size; i++)
                if (members[i])
                    ryx_enc_key_delete(members[i]);
        free(members);
        return -1;
    }
    // Only the temporary array goes; params hold their own copy of the pointers.
    free(members);
    key->multisign_params = params;
    return 0;
}

void ryx_enc_sig_multisign_key_delete(ryx_enc_key_t *key)
{
    if (!key)
        return;
    ryx_enc_free_secret(key->private_key, key->private_key_size);
    free(key->public_key);
    ryx_enc_free_secret(key->inheritor, key->inheritor_size);
    free(key->pbk_list);
    // This also deletes the member keys. The joined buffers released above are separate copies, so
    // neither depends on the other.
    ryx_multi_sign_params_delete((ryx_multi_sign_params_t *)key->multisign_params);
    key->private_key = key->public_key = key->inheritor = key->pbk_list = key->multisign_params = nullptr;
    key->private_key_size = key->public_key_size = key->inheritor_size = key->pbk_list_size = 0;
}

// Answers 1 on success and 0 on failure, unlike the 0 and negative codes of the signing functions.
// Empty data is a failure. Signer and verifier both start their chain from this digest, so a
// change here makes existing signatures fail.
int ryx_multi_sign_hash_data(const ryx_multi_sign_t *sign, const void *data, size_t size, uint8_t out[32])
{
    if (!sign || !data || !size || !sign->key_count || !sign->key_hashes || !sign->sign_order || !out)
        return 0;
    // Holds three 32-byte digests side by side: the data, the layout, and the stored key hashes.
    // Hashing them together binds the first step to the message, the signing order and the full
    // member list.
    uint8_t hashes[96];
    ryx_sha3_256(hashes, (const uint8_t *)data, size);
    // sign_count is one byte, so 6 + 255 holds the longest order. Two steps use 8 bytes: four for
    // the type, one for each count and two for the order.
    uint8_t layout[6 + UINT8_MAX];
    s_put32(layout, sign->type);
    layout[4] = sign->key_count;
    layout[5] = sign->sign_count;
    memcpy(layout + 6, sign->sign_order, sign->sign_count);
    ryx_sha3_256(hashes + 32, layout, 6u + sign->sign_count);
    ryx_sha3_256(hashes + 64, sign->key_hashes, (size_t)sign->key_count * RYX_MULTI_SIGN_KEY_HASH_SIZE);
    ryx_sha3_256(out, hashes, sizeof(hashes));
    return 1;
}

int ryx_enc_sig_multisign_get_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                   size_t signature_size)
{
    ryx_multi_sign_params_t *params = key ? (ryx_multi_sign_params_t *)key->multisign_params : nullptr;
    ryx_multi_sign_t *sign = (ryx_multi_sign_t *)signature;
    if (!params || params->type != RYX_SIGN_TYPE_MULTI_CHAINED || !params->key_count || !params->sign_count ||
        !sign || signature_size < sizeof(*sign)) {
        ryx_log_sanity_error();
        return -1;
    }
    // Checked before the record is written, so the signing loop can index keys through sign_order
    // without further tests.
    for (size_t k = 0; k < params->sign_count; k++)
        if (params->sign_order[k] >= params->key_count || !params->keys[params->sign_order[k]]) {
            ryx_log_sanity_error();
            return -1;
        }
    // Old contents are overwritten, not freed, so a record in use must be cleared by the caller
    // first. Zeroing also lets s_clear_sign run at any later failure, since arrays not yet
    // allocated are null.
    memset(sign, 0, sizeof(*sign));
    sign->type = params->type;
    sign->key_count = params->key_count;
    sign->sign_count = params->sign_count;
    sign->key_hashes = (uint8_t *)malloc((size_t)params->key_count * RYX_MULTI_SIGN_KEY_HASH_SIZE);
    if (!sign->key_hashes) {
        ryx_log_alloc_error();
        return -6;
    }
    // Hashes each member, including those that sign no step, so the signature commits to the whole
    // key set.
    for (size_t i = 0; i < params->key_count; i++) {
        size_t n = 0;
        uint8_t *pub = params->keys[i] ? ryx_enc_key_serialize_pub_key(params->keys[i], &n) : nullptr;
        if (!pub) {
            log_it(RYX_LOG_ERROR, "Can't create multi-signature hash");
            s_clear_sign(sign);
            return -3;
        }
        ryx_sha3_256(sign->key_hashes + i * RYX_MULTI_SIGN_KEY_HASH_SIZE, pub, n);
        free(pub);
    }
    sign->sign_order = (uint8_t *)malloc(params->sign_count);
    sign->meta = (uint8_t *)calloc(params->sign_count, c_step_header);
    if (!sign->sign_order || !sign->meta) {
        // -4 means the order array is missing, -5 that only the step headers are.
        const int rc = sign->sign_order ? -5 : -4;
        ryx_log_alloc_error();
        s_clear_sign(sign);
        return rc;
    }
    memcpy(sign->sign_order, params->sign_order, params->sign_count);
    uint8_t digest[32];
    // The record's counts, order and key hashes must be filled in by now, as the digest covers
    // them.
    if (!ryx_multi_sign_hash_data(sign, msg, msg_size, digest)) {
        log_it(RYX_LOG_ERROR, "Can't create multi-signature hash");
        s_clear_sign(sign);
        return -4;
    }
    for (size_t k = 0; k < params->sign_count; k++) {
        ryx_enc_key_t *member = params->keys[params->sign_order[k]];
        ryx_sign_t *step = ryx_sign_create_with_hash_type(member, digest, sizeof(digest), RYX_SIGN_HASH_TYPE_DEFAULT);
        if (!step) {
            log_it(RYX_LOG_ERROR, "Can't create multi-signature step signature");
            s_clear_sign(sign);
            return -5;
        }
        size_t s = 0;
        const uint8_t *blob = ryx_sign_get_sign(step, &s);
        // signatures is null on the first step, where realloc acts as malloc. On failure the old
        // block stays in the record and s_clear_sign frees it.
        uint8_t *grown = (uint8_t *)realloc(sign->signatures, (size_t)sign->signatures_size + s);
        if (!grown) {
            free(step);
            ryx_log_alloc_error();
            s_clear_sign(sign);
            return -5;
        }
        sign->signatures = grown;
        // Keeps only the 14-byte header, whose key size field later tells the verifier how much of
        // the public buffer belongs to this step.
        memcpy(sign->meta + k * c_step_header, step, c_step_header);
        memcpy(sign->signatures + sign->signatures_size, blob, s);
        sign->signatures_size += s;
        // The next member signs the hash of this signature, so changing or swapping a step breaks
        // the one after it. This runs before step is freed because blob comes from it.
        ryx_sha3_256(digest, blob, s);
        free(step);
    }
    return 0;
}

int ryx_enc_sig_multisign_verify_sign(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                      size_t)
{
    const ryx_multi_sign_t *sign = (const ryx_multi_sign_t *)signature;
    if (!key || !msg || !sign) {
        ryx_log_sanity_error();
        return -1;
    }
    if (sign->type != RYX_SIGN_TYPE_MULTI_CHAINED) {
        log_it(RYX_LOG_ERROR, "Unsupported multi-signature type");
        return -1;
    }
    // Must come before any step is sliced out: the loop below moves its two pointers by sizes
    // taken from the signature and does no bounds checks of its own.
    if (!sign->signatures || !sign->key_hashes || !sign->meta || !sign->sign_order || !sign->sign_count ||
        !s_layout_matches_key(key, sign)) {
        log_it(RYX_LOG_ERROR, "Invalid multi-signature format");
        return -2;
    }
    uint8_t digest[32];
    if (!ryx_multi_sign_hash_data(sign, msg, msg_size, digest)) {
        log_it(RYX_LOG_ERROR, "Can't create multi-signature hash");
        return -3;
    }
    // Skips the u64 total in front of the first member's key.
    const uint8_t *pkey = (const uint8_t *)key->public_key + 8, *blob = sign->signatures;
    for (size_t k = 0; k < sign->sign_count; k++) {
        const int rc = s_verify_step(sign, k, pkey, blob, digest);
        // The first failing step ends the check and its code is returned unchanged.
        if (rc != 0)
            return rc;
        const size_t s = s_step_sign_size(sign, k);
        // Mirrors signing: the digest for the next step comes from this step's signature, not from
        // the message.
        ryx_sha3_256(digest, blob, s);
        pkey += s_step_pkey_size(sign, k);
        blob += s;
    }
    return 0;
}

uint8_t *ryx_enc_sig_multisign_write_signature(const void *signature, size_t *size)
{
    const ryx_multi_sign_t *sign = (const ryx_multi_sign_t *)signature;
    if (size)
        *size = 0;
    if (!sign || sign->type != RYX_SIGN_TYPE_MULTI_CHAINED || !sign->sign_count || !sign->key_count) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const uint64_t c = sign->sign_count, h = (uint64_t)sign->key_count * RYX_MULTI_SIGN_KEY_HASH_SIZE;
    // Each step costs 15 bytes, one for its order and 14 for its header. Two steps, 64 bytes of
    // hashes and 200 of signatures take 30 + 64 + 200 = 294 bytes after the fixed header.
    const uint64_t total = RYX_MULTI_SIGN_HEADER_SIZE + 15 * c + h + sign->signatures_size;
    // Can only trigger where size_t is narrower than 64 bits.
    if (total > SIZE_MAX) {
        ryx_log_sanity_error();
        return nullptr;
    }
    uint8_t *blob = (uint8_t *)malloc((size_t)total);
    if (!blob) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // The fixed header holds the full size at 0, the hash size at 8, the signatures size at 16,
    // the type at 24 and the two counts at 28 and 29. The reader uses the same offsets, so both
    // must change together.
    s_put64(blob, total);
    s_put64(blob + 8, h);
    s_put64(blob + 16, sign->signatures_size);
    s_put32(blob + 24, sign->type);
    blob[28] = sign->key_count;
    blob[29] = sign->sign_count;
    uint8_t *p = blob + RYX_MULTI_SIGN_HEADER_SIZE;
    memcpy(p, sign->sign_order, c), p += c;
    memcpy(p, sign->meta, c * c_step_header), p += c * c_step_header;
    memcpy(p, sign->key_hashes, h), p += h;
    memcpy(p, sign->signatures, sign->signatures_size);
    if (size)
        *size = (size_t)total;
    return blob;
}

void *ryx_enc_sig_multisign_read_signature(const uint8_t *blob, size_t size)
{
    if (!blob || size < RYX_MULTI_SIGN_HEADER_SIZE) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const uint64_t total = ryx_enc_sig::le64(blob), h = ryx_enc_sig::le64(blob + 8), s = ryx_enc_sig::le64(blob + 16);
    const uint8_t key_count = blob[28], c = blob[29];
    // A zero hash size also stands for zero members, so such blobs stop here.
    if (!c || !h || !s) {
        ryx_log_alloc_error();
        return nullptr;
    }
    /* Every part bounded by the buffer before the sum, so the sum cannot wrap. */
    if (total != size || h > size || s > size || h != (uint64_t)key_count * RYX_MULTI_SIGN_KEY_HASH_SIZE ||
        RYX_MULTI_SIGN_HEADER_SIZE + 15ull * c + h + s != total) {
        log_it(RYX_LOG_ERROR, "Multisign deserialisation error");
        return nullptr;
    }
    const uint8_t *order = blob + RYX_MULTI_SIGN_HEADER_SIZE, *meta = order + c, *hashes = meta + 14u * c;
    // At most 255 values of 32 bits are added, which cannot overflow 64 bits.
    uint64_t steps_total = 0;
    for (size_t k = 0; k < c; k++)
        steps_total += ryx_enc_sig::le32(meta + k * c_step_header + 6);
    // The step sizes must cover the signature bytes exactly, or the slices taken by verification
    // would not line up with them.
    if (steps_total != s) {
        log_it(RYX_LOG_ERROR, "Multisign deserialisation error");
        return nullptr;
    }
    ryx_multi_sign_t *sign = (ryx_multi_sign_t *)calloc(1, sizeof(*sign));
    if (!sign) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // The parts are copied, so the record does not depend on blob after the return.
    sign->sign_order = (uint8_t *)malloc(c);
    sign->meta = (uint8_t *)malloc(14u * c);
    sign->key_hashes = (uint8_t *)malloc((size_t)h);
    sign->signatures = (uint8_t *)malloc((size_t)s);
    if (!sign->sign_order || !sign->meta || !sign->key_hashes || !sign->signatures) {
        s_clear_sign(sign);
        free(sign);
        ryx_log_alloc_error();
        return nullptr;
    }
    // The type is stored without a check; verification refuses anything but the chained type.
    sign->type = ryx_enc_sig::le32(blob + 24);
    sign->key_count = key_count;
    sign->sign_count = c;
    sign->signatures_size = s;
    memcpy(sign->sign_order, order, c);
    memcpy(sign->meta, meta, 14u * c);
    memcpy(sign->key_hashes, hashes, (size_t)h);
    memcpy(sign->signatures, hashes + h, (size_t)s);
    return sign;
}

void ryx_multi_sign_delete(void *signature)
{
    // Releases the arrays and leaves a zeroed record. A record from read_signature is itself a
    // heap block, which this does not free.
    if (signature)
        s_clear_sign((ryx_multi_sign_t *)signature);
}

void ryx_enc_key_row_multi_chained(ryx_enc_key_callbacks *row)
{
    row->key_new = ryx_enc_sig_multisign_key_new;
    row->key_new_generate = ryx_enc_sig_multisign_key_new_generate;
    row->key_delete = ryx_enc_sig_multisign_key_delete;
    row->get_sign = ryx_enc_sig_multisign_get_sign;
    row->verify_sign = ryx_enc_sig_multisign_verify_sign;
    row->write_signature = ryx_enc_sig_multisign_write_signature;
    row->read_signature = ryx_enc_sig_multisign_read_signature;
    // Gives callers the size of the in-memory record, the minimum that get_sign demands, and not
    // the size of the written blob.
    row->deser_sig_size = s_sign_record_size;
    row->signature_delete = ryx_multi_sign_delete;
}

} // extern "C"
