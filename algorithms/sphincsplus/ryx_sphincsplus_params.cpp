/*
 * Builds a table of 18 SPHINCS+ parameter rows at start-up and checks records against it. A record
 * passes only when its first 69 bytes equal the row that its own id selects and the row meets a
 * few size rules. Both set functions reduce to that check, and the get function hands out a copy
 * of a row. The table is filled during static initialisation and is constant afterwards, so static
 * constructors in other sources must not count on it.
 */
#include "ryx_sphincsplus_params.h"

#include "ryx_common.h"

#include <cstddef>
#include <cstring>

#define LOG_TAG "ryx_enc_sig_sphincsplus_params"

// Eight 4-byte fields, one flag byte and nine 4-byte offsets make 69 bytes, and difficulty adds 4.
// Packing leaves no padding, which the memcmp below relies on.
static_assert(sizeof(sphincsplus_param_record) == 73, "the record is stored as 73 bytes");
static_assert(offsetof(sphincsplus_param_record, difficulty) == 69, "difficulty follows the base parameters");

namespace {

/* Byte-aligned address layout (SHAKE, Haraka) and the compressed SHA-2 layout. */
constexpr sphincsplus_offsets_t k_offsets_byte = {3, 8, 19, 22, 23, 27, 31, 27, 28};
constexpr sphincsplus_offsets_t k_offsets_sha2 = {0, 1, 9, 12, 13, 17, 21, 17, 18};

/* Sizes in the order 128f, 128s, 192f, 192s, 256f, 256s: n, full height, d, FORS height, FORS trees. */
constexpr uint32_t k_sizes[6][5] = {{16, 66, 22, 6, 33}, {16, 63, 7, 12, 14}, {24, 66, 22, 8, 33},
                                    {24, 63, 7, 14, 17}, {32, 68, 17, 9, 35}, {32, 64, 8, 14, 22}};

// Row 0 stays all zero, so an id is its own index.
struct param_table {
    sphincsplus_param_record rows[SPHINCSPLUS_CONFIG_COUNT + 1] = {};
    param_table()
    {
        for (uint32_t id = 1; id <= SPHINCSPLUS_CONFIG_COUNT; ++id) {
            // The six sizes repeat for each block of ids: id 9 gives (9 - 1) % 6 = 2, the 192f row
            // with n = 24.
            const uint32_t *s = k_sizes[(id - 1) % 6];
            const bool sha2 = id >= 7 && id <= 12;
            sphincsplus_base_params_t &b = rows[id].base_params;
            b = {id, s[0], s[1], s[2], s[3], s[4], 16, 32, 0, sha2 ? k_offsets_sha2 : k_offsets_byte};
            b.spx_sha512 = id >= 9 && id <= 12; /* SHA-512 at the 192- and 256-bit SHA-2 sizes */
        }
    }
};

const param_table s_table;
const sphincsplus_param_record *const s_params = s_table.rows;

} // namespace

extern "C" {

int sphincsplus_check_params(const sphincsplus_param_record *params)
{
    if (!params)
        return -1;
    const sphincsplus_base_params_t &b = params->base_params;
    // The bound is tested first because it guards the index. Difficulty lies outside the
    // comparison.
    if (b.config > SPHINCSPLUS_CONFIG_COUNT ||
        memcmp(&s_params[b.config].base_params, &b, sizeof b) != 0) {
        log_it(RYX_LOG_ERROR, "Differents between current config and checked");
        return -2;
    }
    // An all-zero record matches row 0 and is turned away here; testing d first avoids a division
    // by zero.
    if (b.spx_d == 0 || b.spx_full_height % b.spx_d != 0) {
        log_it(RYX_LOG_ERROR, "SPX_D should always divide SPX_FULL_HEIGHT");
        return -3;
    }
    if (b.spx_wots_w != 16 && b.spx_wots_w != 256) {
        log_it(RYX_LOG_ERROR, "SPX_WOTS_W assumed 16 or 256");
        return -5;
    }
    if (b.spx_n > 256) {
        log_it(RYX_LOG_ERROR, "Did not precompute SPX_WOTS_LEN2 for n outside {2, .., 256}");
        return -6;
    }
    return 0;
}

int sphincsplus_set_params(const sphincsplus_param_record *params)
{
    return sphincsplus_check_params(params) == 0 ? 0 : -1;
}

int sphincsplus_set_config(uint32_t config)
{
    if (config < 1 || config > SPHINCSPLUS_CONFIG_COUNT) {
        log_it(RYX_LOG_ERROR, "Wrong sphincplus sig config");
        return -1;
    }
    return sphincsplus_check_params(&s_params[config]);
}

int sphincsplus_get_params(uint32_t config, sphincsplus_param_record *out)
{
    if (!out)
        return -1;
    if (config < 1 || config > SPHINCSPLUS_CONFIG_COUNT) {
        log_it(RYX_LOG_ERROR, "Wrong sphincplus sig config");
        return -2;
    }
    *out = s_params[config];
    return 0;
}

} // extern "C"
