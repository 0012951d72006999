/* Picnic key layer: parameter sets, keys from a seed or at random, validation, sizes and
 * the reference byte forms, over the ZKB++ proof system. */
#include "ryx_picnic.h"

#include "ryx_keccak.h"
#include "ryx_picnic_zkb.h"
#include "ryx_rand.h"
#include "ryx_sig_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One row of the parameter table, indexed by the set number; n_bytes serves as the LowMC block,
// key and seed size alike.
struct set_row {
    const char *name;
    // Only get_param_set reports this value; the proof code takes its round count from the LowMC
    // constants, so the two must agree.
    uint32_t rounds;      /* LowMC rounds */
    uint32_t n_bytes;
    uint32_t zkb_rounds;
    // Challenge bytes plus one worst-case round proof per ZKB++ round. For Picnic_L1_FS a round
    // takes 32 + 75 + 2 * 16 + 16 = 155 bytes, so 55 + 219 * 155 = 34000.
    uint32_t max_signature;
};

// Rows must follow the order of the enum values, because the set number is the index; row 0 fills
// the place of PARAMETER_SET_INVALID.
const set_row s_sets[PARAMETER_SET_MAX_INDEX] = {
    {nullptr, 0, 0, 0, 0},
    {"Picnic_L1_FS", 20, 16, 219, 34000},
    {"Picnic_L1_UR", 20, 16, 219, 53929},
    {"Picnic_L3_FS", 30, 24, 329, 76740},
    {"Picnic_L3_UR", 30, 24, 329, 121813},
    {"Picnic_L5_FS", 38, 32, 438, 132824},
    {"Picnic_L5_UR", 38, 32, 438, 209474},
};

// Takes a plain uint32_t so that a record's params field or the first byte of a serialised key can
// be tested before it indexes s_sets.
bool valid_set(uint32_t set) { return set >= Picnic_L1_FS && set <= Picnic_L5_UR; }

// The order of the && matters: an invalid set stops before s_sets is indexed and leaves *p as it
// was.
bool zkb_for(uint32_t set, ryx_picnic::zkb_params *p)
{
    return valid_set(set) &&
           ryx_picnic::zkb_params_for(p, s_sets[set].n_bytes, s_sets[set].zkb_rounds, get_transform((picnic_params_t)set) == TRANSFORM_UR);
}

// The set must already be valid, since it indexes the table and the constants pointer is used
// directly; the valid rows ask for 128, 192 or 256 bits, the sizes get_constants supports.
void lowmc_encrypt(uint8_t *ct, const uint8_t *pt, const uint8_t *key, uint32_t set)
{
    const ryx_lowmc::constants *c = ryx_lowmc::get_constants(s_sets[set].n_bytes * 8);
    ryx_lowmc::encrypt(ct, pt, key, *c);
}

} // namespace

extern "C" {

const char *picnic_get_param_name(picnic_params_t set)
{
    return valid_set(set) ? s_sets[set].name : "Unknown parameter set";
}

transform_t get_transform(picnic_params_t set)
{
    switch (set) {
    case Picnic_L1_FS:
    case Picnic_L3_FS:
    case Picnic_L5_FS:
        return TRANSFORM_FS;
    case Picnic_L1_UR:
    case Picnic_L3_UR:
    case Picnic_L5_UR:
        return TRANSFORM_UR;
    default:
        return TRANSFORM_INVALID;
    }
}

int get_param_set(picnic_params_t set, paramset_t *record)
{
    if (!record)
        return -1;
    // Cleared before the set is checked, so an unsupported set leaves zeros, and an FS set keeps
    // both UnruhG sizes at 0.
    memset(record, 0, sizeof *record);
    if (!valid_set(set)) {
        fprintf(stderr, "%s: Unsupported Picnic parameter set (%d). \n", "get_param_set", (int)set);
        return -1;
    }
    const set_row &r = s_sets[set];
    record->numRounds = r.rounds;
    record->numSboxes = ryx_lowmc::SBOXES;
    record->stateSizeBits = 8 * r.n_bytes;
    record->stateSizeBytes = r.n_bytes;
    record->stateSizeWords = 8 * r.n_bytes / 32;
    // Three AND gates per S-box, one bit each, rounded up to bytes: 30 rounds give 3 * 30 * 10 =
    // 900 bits, hence 113 bytes.
    record->andSizeBytes = (3 * r.rounds * ryx_lowmc::SBOXES + 7) / 8;
    record->transform = get_transform(set);
    if (record->transform == TRANSFORM_UR) {
        // For Picnic_L1_UR the two sizes become 16 + 75 = 91 and 91 + 16 = 107 bytes.
        record->UnruhGWithoutInputBytes = r.n_bytes + record->andSizeBytes;
        record->UnruhGWithInputBytes = record->UnruhGWithoutInputBytes + r.n_bytes;
    }
    record->numMPCRounds = r.zkb_rounds;
    record->seedSizeBytes = r.n_bytes;
    record->digestSizeBytes = r.n_bytes == 16 ? 32 : 2 * r.n_bytes;
    return 0;
}

// Sets secret and plaintext first, then derives the ciphertext from them. With a seed the pair is
// reproducible for a given set; a null seed or a zero seed_size draws both from randombytes.
// Rejected arguments leave both records untouched.
int picnic_keys_gen(picnic_private_key_t *private_key, picnic_public_key_t *public_key, picnic_params_t set,
                    const void *seed, size_t seed_size)
{
    paramset_t ps;
    if (!private_key || !public_key || get_param_set(set, &ps) != 0)
        return -1;
    const size_t n = ps.stateSizeBytes;
    memset(private_key, 0, sizeof *private_key);
    memset(public_key, 0, sizeof *public_key);
    private_key->params = set;
    public_key->params = set;
    if (seed && seed_size) {
        const uint8_t *s = static_cast<const uint8_t *>(seed);
        // The secret needs exactly n bytes: SHA3-256 yields 32, while for 16 or 24 the SHAKE128
        // output is taken at that length.
        if (n == 32)
            ryx_sha3_256(private_key->data, s, seed_size);
        else
            ryx_shake128(private_key->data, n, s, seed_size);
        /* The plaintext: SHAKE256 of a domain byte and the seed, unrelated to the secret. */
        ryx_keccak_sponge sp;
        const uint8_t domain = 0x50;
        ryx_shake256_init(&sp);
        ryx_keccak_sponge_absorb(&sp, &domain, 1);
        ryx_keccak_sponge_absorb(&sp, s, seed_size);
        ryx_keccak_sponge_squeeze(&sp, public_key->plaintext, n);
    } else if (randombytes(private_key->data, n) != 0 || randombytes(public_key->plaintext, n) != 0) {
        // The secret may already be drawn when the plaintext draw fails, so it is wiped before
        // returning.
        ryx_sig::wipe(private_key, sizeof *private_key);
        return -1;
    }
    lowmc_encrypt(public_key->ciphertext, public_key->plaintext, private_key->data, set);
    // Copied last, once the ciphertext is in place, because picnic_sign reads both public blocks
    // from this embedded copy.
    private_key->pk = *public_key;
    return 0;
}

// Encrypts the plaintext again and compares. Both records must name the same set, which fixes the
// cipher size; the blocks come from public_key, not from the copy in private_key->pk.
int picnic_validate_keypair(const picnic_private_key_t *private_key, const picnic_public_key_t *public_key)
{
    if (!public_key || !private_key || !valid_set(public_key->params) ||
        private_key->params != public_key->params)
        return -1;
    const size_t n = s_sets[public_key->params].n_bytes;
    uint8_t ct[PICNIC_MAX_LOWMC_BLOCK_SIZE];
    lowmc_encrypt(ct, public_key->plaintext, private_key->data, public_key->params);
    return memcmp(ct, public_key->ciphertext, n) == 0 ? 0 : -1;
}

int picnic_sign(const picnic_private_key_t *private_key, const uint8_t *message, size_t size, uint8_t *out,
                size_t *out_size)
{
    ryx_picnic::zkb_params p;
    // A null message is accepted only together with size 0.
    if (!private_key || !out || !out_size || (size && !message) || !zkb_for(private_key->params, &p))
        return -1;
    size_t len = 0;
    // The length goes to a local first, so *out_size still holds the capacity after a failure.
    if (ryx_picnic::zkb_sign(out, &len, *out_size, private_key->data, private_key->pk.ciphertext,
                             private_key->pk.plaintext, message, size, p) != 0)
        return -1;
    *out_size = len;
    return 0;
}

namespace {

int s_verify(const picnic_public_key_t *public_key, const uint8_t *message, size_t size, const uint8_t *signature,
             size_t signature_size, bool exact)
{
    ryx_picnic::zkb_params p;
    if (!public_key || !signature || (size && !message) || !zkb_for(public_key->params, &p))
        return -1;
    return ryx_picnic::zkb_verify(signature, signature_size, public_key->ciphertext, public_key->plaintext,
                                  message, size, p, exact);
}

} // namespace

int picnic_verify(const picnic_public_key_t *public_key, const uint8_t *message, size_t size,
                  const uint8_t *signature, size_t signature_size)
{
    return s_verify(public_key, message, size, signature, signature_size, true);
}

int picnic_verify_in_buffer(const picnic_public_key_t *public_key, const uint8_t *message, size_t size,
                            const uint8_t *buffer, size_t buffer_size)
{
    return s_verify(public_key, message, size, buffer, buffer_size, false);
}

size_t picnic_signature_size(picnic_params_t set)
{
    // The fallback is the largest entry of the table, so a buffer of that size fits a signature of
    // any set.
    return valid_set(set) ? s_sets[set].max_signature : s_sets[Picnic_L5_UR].max_signature;
}

size_t picnic_get_public_key_size(const picnic_public_key_t *public_key)
{
    if (!public_key || !valid_set(public_key->params))
        return 0;
    return 1 + 2 * (size_t)s_sets[public_key->params].n_bytes;
}

int picnic_write_public_key(const picnic_public_key_t *key, uint8_t *out, size_t capacity)
{
    if (!key || !out || !valid_set(key->params))
        return -1;
    const size_t n = s_sets[key->params].n_bytes;
    if (capacity < 1 + 2 * n)
        return -1;
    out[0] = (uint8_t)key->params;
    // The record keeps the plaintext first but the byte form puts the ciphertext first, so the
    // fields are copied one by one.
    memcpy(out + 1, key->ciphertext, n);
    memcpy(out + 1 + n, key->plaintext, n);
    return (int)(1 + 2 * n);
}

int picnic_write_private_key(const picnic_private_key_t *key, uint8_t *out, size_t capacity)
{
    if (!key || !out || !valid_set(key->params))
        return -1;
    const size_t n = s_sets[key->params].n_bytes;
    if (capacity < 1 + 3 * n)
        return -1;
    out[0] = (uint8_t)key->params;
    memcpy(out + 1, key->data, n);
    memcpy(out + 1 + n, key->pk.ciphertext, n);
    memcpy(out + 1 + 2 * n, key->pk.plaintext, n);
    return (int)(1 + 3 * n);
}

// The checks precede the first write, so -1 leaves the key unchanged. Input beyond 1 + 2 n bytes
// is ignored.
int picnic_read_public_key(picnic_public_key_t *key, const uint8_t *in, size_t size)
{
    if (!key || !in || size < 1 || !valid_set(in[0]))
        return -1;
    const size_t n = s_sets[in[0]].n_bytes;
    if (size < 1 + 2 * n)
        return -1;
    key->params = in[0];
    // Zeroes the tail that a 16 or 24 byte set does not fill, so nothing of an earlier key stays
    // there.
    memset(key->ciphertext, 0, sizeof key->ciphertext);
    memset(key->plaintext, 0, sizeof key->plaintext);
    memcpy(key->ciphertext, in + 1, n);
    memcpy(key->plaintext, in + 1 + n, n);
    return 0;
}

// Checks only the set byte and the length; whether the secret matches the public blocks is for
// picnic_validate_keypair to tell.
int picnic_read_private_key(picnic_private_key_t *key, const uint8_t *in, size_t size)
{
    if (!key || !in || size < 1 || !valid_set(in[0]))
        return -1;
    const size_t n = s_sets[in[0]].n_bytes;
    if (size < 1 + 3 * n)
        return -1;
    memset(key, 0, sizeof *key);
    key->params = in[0];
    key->pk.params = in[0];
    memcpy(key->data, in + 1, n);
    memcpy(key->pk.ciphertext, in + 1 + n, n);
    memcpy(key->pk.plaintext, in + 1 + 2 * n, n);
    return 0;
}

// The records must come from malloc or a compatible allocator, since free releases them.
void picnic_keypair_delete(picnic_private_key_t *private_key, picnic_public_key_t *public_key)
{
    if (private_key) {
        ryx_sig::wipe(private_key, sizeof *private_key);
        free(private_key);
    }
    free(public_key);
}

} // extern "C"
