// SPHINCS+ configuration table: row contents, the check's codes and messages, select/copy.
#include "ryx_sphincsplus_params.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ryx_test::LogCapture;

// Checks the SPHINCS+ parameter table through its get, set and check calls: the values in each
// row, the packed byte layout, and the return code and log line of each refusal. Tests fetch a
// record with this helper, which first fills it with 0xEE so that a field the lookup leaves
// unwritten shows up as a wrong value. The failure tests then alter a fetched or zeroed record and
// hand it back to the check. LogCapture objects are made just before the calls whose messages are
// wanted.
sphincsplus_param_record row(uint32_t id)
{
    sphincsplus_param_record r;
    memset(&r, 0xEE, sizeof r);
    EXPECT_EQ(sphincsplus_get_params(id, &r), 0);
    return r;
}

TEST(SphincsplusParams, SigningRowIsSha2_128fSimple)
{
    const sphincsplus_param_record r = row(7);
    const sphincsplus_base_params_t &b = r.base_params;
    EXPECT_EQ(b.config, 7u);
    EXPECT_EQ(b.spx_n, 16u);
    EXPECT_EQ(b.spx_full_height, 66u);
    EXPECT_EQ(b.spx_d, 22u);
    EXPECT_EQ(b.spx_fors_height, 6u);
    EXPECT_EQ(b.spx_fors_trees, 33u);
    EXPECT_EQ(b.spx_wots_w, 16u);
    EXPECT_EQ(b.spx_addr_bytes, 32u);
    EXPECT_EQ(b.spx_sha512, 0u);
    // Compared as one block, so the nine words must be in the order of the struct's members, with
    // no padding between them.
    const uint32_t offsets[9] = {0, 1, 9, 12, 13, 17, 21, 17, 18};
    EXPECT_EQ(memcmp(&b.offsets, offsets, sizeof offsets), 0);
    EXPECT_EQ(r.difficulty, 0u);
    EXPECT_EQ(sphincsplus_set_config(7), 0);
}

// The stored form: little-endian words, the flag byte at 32, difficulty at 69.
TEST(SphincsplusParams, RecordBytesAreThePackedLayout)
{
    const sphincsplus_param_record r = row(18);
    uint8_t bytes[73];
    // Eight 4-byte words, one flag byte, nine 4-byte offsets and the 4-byte difficulty make 32 + 1
    // + 36 + 4 = 73, which holds only without padding.
    static_assert(sizeof r == sizeof bytes, "73 bytes");
    memcpy(bytes, &r, sizeof bytes);
    // Six words of row 18: id, n 32, full height 64, 8 layers, FORS height 14 and 22 FORS trees.
    const uint8_t head[] = {18, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 8, 0, 0, 0, 14, 0, 0, 0, 22, 0, 0, 0};
    EXPECT_EQ(memcmp(bytes, head, sizeof head), 0);
    EXPECT_EQ(bytes[32], 0);
    EXPECT_EQ(bytes[33], 3); // layer offset of the byte-aligned layout
    EXPECT_EQ(bytes[69], 0);
}

TEST(SphincsplusParams, RowsRepeatTheSixSizes)
{
    struct Size {
        uint32_t n, h, d, fh, ft;
    } sizes[6] = {{16, 66, 22, 6, 33}, {16, 63, 7, 12, 14}, {24, 66, 22, 8, 33},
                  {24, 63, 7, 14, 17}, {32, 68, 17, 9, 35}, {32, 64, 8, 14, 22}};
    for (uint32_t id = 1; id <= 18; ++id) {
        SCOPED_TRACE(id);
        const sphincsplus_base_params_t b = row(id).base_params;
        // Ids start at 1 and the sizes repeat every six: id 9 gives (9 - 1) % 6 = 2, the first
        // size with n = 24.
        const Size &s = sizes[(id - 1) % 6];
        EXPECT_EQ(b.config, id);
        EXPECT_EQ(b.spx_n, s.n);
        EXPECT_EQ(b.spx_full_height, s.h);
        EXPECT_EQ(b.spx_d, s.d);
        EXPECT_EQ(b.spx_fors_height, s.fh);
        EXPECT_EQ(b.spx_fors_trees, s.ft);
        // Only the SHA2 rows with n above 16 set the flag; 7 and 8 share their offsets but have n
        // = 16.
        EXPECT_EQ(b.spx_sha512, id >= 9 && id <= 12 ? 1u : 0u);
        EXPECT_EQ(b.offsets.spx_offset_layer, id >= 7 && id <= 12 ? 0u : 3u);
        EXPECT_EQ(b.offsets.spx_offset_tree_index, id >= 7 && id <= 12 ? 18u : 28u);
        EXPECT_EQ(sphincsplus_set_config(id), 0);
    }
}

TEST(SphincsplusParams, OutOfTableIdsAreRefused)
{
    sphincsplus_param_record r{};
    for (uint32_t id : {0u, 19u, 0xFFFFFFFFu}) {
        // Made anew for each id, so the comparison below sees just the two lines of this round,
        // one from each call.
        LogCapture log;
        EXPECT_EQ(sphincsplus_set_config(id), -1);
        EXPECT_EQ(sphincsplus_get_params(id, &r), -2);
        EXPECT_EQ(log.lines(), QStringList({QStringLiteral("[ERR] [ryx_enc_sig_sphincsplus_params] Wrong sphincplus sig config"),
                                            QStringLiteral("[ERR] [ryx_enc_sig_sphincsplus_params] Wrong sphincplus sig config")}));
    }
    EXPECT_EQ(sphincsplus_get_params(7, nullptr), -1);
    // A record naming an id past the table is refused without reading past it.
    r = row(7);
    // Only the id is changed, so the refusal comes from the id and not from another field.
    r.base_params.config = 1000;
    EXPECT_EQ(sphincsplus_check_params(&r), -2);
    EXPECT_EQ(sphincsplus_check_params(nullptr), -1);
    EXPECT_EQ(sphincsplus_set_params(nullptr), -1);
}

TEST(SphincsplusParams, CheckComparesAllButTheDifficulty)
{
    for (size_t i = 0; i < 73; ++i) {
        sphincsplus_param_record r = row(7);
        uint8_t *bytes = reinterpret_cast<uint8_t *>(&r);
        // Flipping the lowest bit of byte 0 turns id 7 into 6, a valid id whose row differs; in
        // byte 1 it gives 263, past the table.
        bytes[i] ^= 0x01;
        LogCapture log;
        // Bytes 69 to 72 are the difficulty, the one field a caller may change freely.
        if (i >= 69) {
            EXPECT_EQ(sphincsplus_check_params(&r), 0) << i;
            EXPECT_EQ(sphincsplus_set_params(&r), 0) << i;
        } else {
            EXPECT_EQ(sphincsplus_check_params(&r), -2) << i;
            // The setter reports the mismatch as -1, where the check itself gives -2.
            EXPECT_EQ(sphincsplus_set_params(&r), -1) << i;
            EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_enc_sig_sphincsplus_params] Differents between current config and checked")));
        }
    }
}

// The empty row matches an all-zero record, which then fails the layer check.
TEST(SphincsplusParams, EmptyRowFailsTheLayerCheck)
{
    sphincsplus_param_record r{};
    LogCapture log;
    // Id 0 gets as far as the layer check here, though sphincsplus_get_params refuses it, hence -3
    // and not the -2 of an unknown id.
    EXPECT_EQ(sphincsplus_check_params(&r), -3);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_enc_sig_sphincsplus_params] SPX_D should always divide SPX_FULL_HEIGHT")));
}

} // namespace
