// Picnic version 1: the generated LowMC constants, the first KAT entry of every parameter
// set (keys, signature, verification), tampered signatures, and the key layer.
#include "ryx_lowmc.h"
#include "ryx_picnic.h"

#include "kat_drbg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ryx_test::katHex;

// Takes only the first n bytes, as a block is filled to 16, 24 or 32 bytes depending on the LowMC
// size.
Bytes blockBytes(const ryx_lowmc::block &b, unsigned n) { return Bytes(b.b, b.b + n); }

// Rows and constants quoted from the published LowMC tables of each size.
TEST(Lowmc, GeneratedConstantsMatchThePublishedTables)
{
    const ryx_lowmc::constants *l1 = ryx_lowmc::get_constants(128);
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(blockBytes(l1->lin[0], 16), katHex("5719802cf5c3053e782ad32fdd3aef3c"));
    EXPECT_EQ(blockBytes(l1->lin[1], 16), katHex("b036e34f9f1dc42e677c3e22b91d96e7"));
    EXPECT_EQ(blockBytes(l1->rc[0], 16), katHex("59040f95a862ef074070873bab23733b"));
    EXPECT_EQ(blockBytes(l1->key[0], 16), katHex("6ba789fdfdb5e524b0b76898156f090e"));
    // The key matrices lie one after another, 128 rows each, so this is row 127 of the 21st matrix
    // and the check reaches far beyond the first one.
    EXPECT_EQ(blockBytes(l1->key[20 * 128 + 127], 16), katHex("7132ba59a050e65782812a3327b92bbd"));
    const ryx_lowmc::constants *l3 = ryx_lowmc::get_constants(192);
    ASSERT_NE(l3, nullptr);
    EXPECT_EQ(blockBytes(l3->lin[0], 24), katHex("46cd26e0d032b016f15ab41f811f0a260e51a71a336076ca"));
    EXPECT_EQ(blockBytes(l3->rc[0], 24), katHex("2850d26a385f17246165aa5450e3339139ed9ab4578fe9c0"));
    EXPECT_EQ(blockBytes(l3->key[0], 24), katHex("d135ffd3ad35cb673a021a6837f6c3fc547e5a1f244752ed"));
    const ryx_lowmc::constants *l5 = ryx_lowmc::get_constants(256);
    ASSERT_NE(l5, nullptr);
    EXPECT_EQ(blockBytes(l5->lin[0], 32), katHex("4b056980cd707ace501276029d7320d0ae452083a456d93dfd3d5044dec394a3"));
    EXPECT_EQ(blockBytes(l5->rc[0], 32), katHex("b859e570971510993b1efede9f52aec6317f22e97ece6a701b9aa03b391fc5b3"));
    EXPECT_EQ(blockBytes(l5->key[0], 32), katHex("7b20ee4a112b9010d2f27f1989852776b5732ad7467d849073f4e6e922b36731"));
    // A size without a table gives a null pointer, which is why the pointers above are asserted
    // before use.
    EXPECT_EQ(ryx_lowmc::get_constants(160), nullptr);
}

// Indexed by parameter set number. Sets start at 1, so slot 0 is a null filler and must not be
// passed to katCase.
const char *const kKatFiles[] = {nullptr, "kat_l1_fs.txt", "kat_l1_ur.txt", "kat_l3_fs.txt",
                                 "kat_l3_ur.txt", "kat_l5_fs.txt", "kat_l5_ur.txt"};

struct KatCase {
    picnic_params_t set;
    Bytes msg, pk, sk, sig;
    std::string seed;
};

// Loads the first entry of a set's KAT file. ASSERT macros need a void function, so an empty file
// is reported by EXPECT and then stopped by at(0), which throws, as at() does for a missing field.
KatCase katCase(int set)
{
    auto entries = ryx_test::readKatFile(ryx_test::katPath(std::string("picnic-v1/v3.0-2018-09-06/") + kKatFiles[set]));
    EXPECT_FALSE(entries.empty());
    const auto &e = entries.at(0);
    KatCase k{(picnic_params_t)set, katHex(e.at("msg")), katHex(e.at("pk")), katHex(e.at("sk")), {}, e.at("seed")};
    // sm = u32 little-endian signature length, message, signature.
    Bytes sm = katHex(e.at("sm"));
    // Bytes 01 02 00 00 give 1 + 2 * 256 = 513. The cast on the top byte keeps a value of 0x80 or
    // more from being shifted into the sign bit of an int.
    uint32_t siglen = sm[0] | sm[1] << 8 | sm[2] << 16 | (uint32_t)sm[3] << 24;
    EXPECT_EQ(sm.size(), 4 + k.msg.size() + siglen);
    // Everything after the message is taken as the signature, so its length is right only if the
    // size check above holds.
    k.sig.assign(sm.begin() + 4 + k.msg.size(), sm.end());
    return k;
}

class PicnicKat : public ::testing::TestWithParam<int>
{
};

TEST_P(PicnicKat, FirstEntryReproducedAndVerified)
{
    const KatCase k = katCase(GetParam());
    picnic_private_key_t priv;
    picnic_public_key_t pub;
    {
        // With no seed passed, key generation draws from the random source, which this object
        // replaces for the length of the block. Signing below runs after it is gone and must still
        // match byte for byte, so it has to be deterministic.
        ryx_test::KatRandomSource rs(katHex(k.seed));
        ASSERT_EQ(picnic_keys_gen(&priv, &pub, k.set, nullptr, 0), 0);
    }
    // Room for the largest sets: one parameter byte, then two fields of up to 32 bytes for the
    // public key and three for the private key. Smaller sets write less, hence the resize before
    // comparing.
    Bytes pk(1 + 2 * 32), sk(1 + 3 * 32);
    int pk_len = picnic_write_public_key(&pub, pk.data(), pk.size());
    int sk_len = picnic_write_private_key(&priv, sk.data(), sk.size());
    ASSERT_GT(pk_len, 0);
    ASSERT_GT(sk_len, 0);
    pk.resize(pk_len);
    sk.resize(sk_len);
    EXPECT_EQ(pk, k.pk);
    EXPECT_EQ(sk, k.sk);
    EXPECT_EQ(picnic_validate_keypair(&priv, &pub), 0);

    Bytes sig(picnic_signature_size(k.set));
    // sig_len goes in as the buffer's capacity and comes back as the length written.
    // picnic_signature_size is an upper bound, so the buffer is cut to that length before the
    // comparison.
    size_t sig_len = sig.size();
    ASSERT_EQ(picnic_sign(&priv, k.msg.data(), k.msg.size(), sig.data(), &sig_len), 0);
    sig.resize(sig_len);
    EXPECT_EQ(sig, k.sig);
    EXPECT_EQ(picnic_verify(&pub, k.msg.data(), k.msg.size(), k.sig.data(), k.sig.size()), 0);
}

// Range excludes its end, so this runs sets 1 to 6, matching the filled slots of kKatFiles.
INSTANTIATE_TEST_SUITE_P(AllSets, PicnicKat, ::testing::Range(1, 7));

// One flipped bit anywhere in a signature (challenge, commitments, Unruh values,
// transcripts, seeds, input shares, challenge padding) makes it invalid.
TEST(Picnic, FlippedSignatureBitsFail)
{
    // One set for each transform, FS and UR, as their signatures are laid out differently.
    for (int set : {1, 2}) {
        const KatCase k = katCase(set);
        picnic_public_key_t pub;
        ASSERT_EQ(picnic_read_public_key(&pub, k.pk.data(), k.pk.size()), 0);
        const size_t bits = k.sig.size() * 8;
        // The challenge takes 438 bits, two for each of 219 rounds. Bits 438 and 439 pad its 55th
        // byte, and bit 440 is the first one after it.
        std::vector<size_t> positions = {0, 1, 2, 3, 437, 438, 439, bits - 1};
        // Nine evenly spaced positions sample the rest, since testing each bit would need a
        // verification for each.
        for (size_t p = 440; p < bits; p += bits / 9)
            positions.push_back(p);
        for (size_t bit : positions) {
            Bytes t = k.sig;
            // Bits count from the top of each byte: bit 437 is in byte 54 with mask 0x80 >> 5 =
            // 0x04.
            t[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            EXPECT_EQ(picnic_verify(&pub, k.msg.data(), k.msg.size(), t.data(), t.size()), -1)
                << "set " << set << " bit " << bit;
        }
        Bytes shorter(k.sig.begin(), k.sig.end() - 1);
        EXPECT_EQ(picnic_verify(&pub, k.msg.data(), k.msg.size(), shorter.data(), shorter.size()), -1);
        Bytes msg = k.msg;
        msg[0] ^= 1;
        EXPECT_EQ(picnic_verify(&pub, msg.data(), msg.size(), k.sig.data(), k.sig.size()), -1);
    }
}

// A whole signature followed by more bytes is refused where its length is given: the
// published signature of every set with two bytes appended (zeros or not) fails, and the
// published signature alone verifies.
TEST(Picnic, BytesAfterAWholeSignatureFail)
{
    for (int set = 1; set <= 6; set++) {
        SCOPED_TRACE(set);
        const KatCase k = katCase(set);
        picnic_public_key_t pub;
        ASSERT_EQ(picnic_read_public_key(&pub, k.pk.data(), k.pk.size()), 0);
        // The braces make two-byte lists; with parentheses, Bytes(0, 0) would be an empty vector
        // and the tail would add nothing.
        for (const Bytes &tail : {Bytes{0, 0}, Bytes{0x5a, 0x01}}) {
            Bytes longer = k.sig;
            longer.insert(longer.end(), tail.begin(), tail.end());
            EXPECT_EQ(picnic_verify(&pub, k.msg.data(), k.msg.size(), longer.data(), longer.size()), -1);
        }
        // One set is enough here, because PicnicKat already verifies the plain published signature
        // of all six.
        if (set == 1) {
            EXPECT_EQ(picnic_verify(&pub, k.msg.data(), k.msg.size(), k.sig.data(), k.sig.size()), 0);
        }
    }
}

TEST(Picnic, ParameterSets)
{
    // For the UR sets the G lengths build on and_bytes: set 2 has 75 + 16 = 91 without the input
    // share and 91 + 16 = 107 with it. Sets 4 and 6 add 24 and 32 bytes in the same way. The FS
    // sets have no G output, so both are 0.
    struct Row {
        int set;
        const char *name;
        transform_t transform;
        size_t max_sig;
        uint32_t and_bytes, gshort, glong;
    } rows[] = {{1, "Picnic_L1_FS", TRANSFORM_FS, 34000, 75, 0, 0},     {2, "Picnic_L1_UR", TRANSFORM_UR, 53929, 75, 91, 107},
                {3, "Picnic_L3_FS", TRANSFORM_FS, 76740, 113, 0, 0},    {4, "Picnic_L3_UR", TRANSFORM_UR, 121813, 113, 137, 161},
                {5, "Picnic_L5_FS", TRANSFORM_FS, 132824, 143, 0, 0},   {6, "Picnic_L5_UR", TRANSFORM_UR, 209474, 143, 175, 207}};
    for (const Row &r : rows) {
        paramset_t p;
        ASSERT_EQ(get_param_set((picnic_params_t)r.set, &p), 0);
        EXPECT_STREQ(picnic_get_param_name((picnic_params_t)r.set), r.name);
        EXPECT_EQ(get_transform((picnic_params_t)r.set), r.transform);
        EXPECT_EQ(picnic_signature_size((picnic_params_t)r.set), r.max_sig);
        EXPECT_EQ(p.andSizeBytes, r.and_bytes);
        EXPECT_EQ(p.UnruhGWithoutInputBytes, r.gshort);
        EXPECT_EQ(p.UnruhGWithInputBytes, r.glong);
    }
    EXPECT_STREQ(picnic_get_param_name((picnic_params_t)7), "Unknown parameter set");
    EXPECT_EQ(get_transform((picnic_params_t)0), TRANSFORM_INVALID);
    // An unknown set gets the largest size of the six rather than 0 or an error, so this result
    // can't be used to tell whether a set is valid.
    EXPECT_EQ(picnic_signature_size((picnic_params_t)7), 209474u);
    paramset_t p;
    // Capture has to start before the call, and reading it back ends it. The message is compared
    // exactly, including the space before its newline.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_param_set((picnic_params_t)7, &p), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "get_param_set: Unsupported Picnic parameter set (7). \n");
}

TEST(Picnic, SeededKeysAreDeterministicAndValidated)
{
    const std::string seed = "picnic seed";
    picnic_private_key_t a, b;
    picnic_public_key_t pa, pb;
    ASSERT_EQ(picnic_keys_gen(&a, &pa, Picnic_L3_FS, seed.data(), seed.size()), 0);
    ASSERT_EQ(picnic_keys_gen(&b, &pb, Picnic_L3_FS, seed.data(), seed.size()), 0);
    // Whole structs are compared, and a and b start uninitialised. Key generation must therefore
    // set every byte, including those past the 24 that an L3 field uses.
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(memcmp(&pa, &pb, sizeof pa), 0);
    EXPECT_NE(memcmp(pa.plaintext, a.data, 24), 0);
    EXPECT_EQ(picnic_get_public_key_size(&pa), 49u);
    EXPECT_EQ(picnic_validate_keypair(&a, &pa), 0);
    pa.ciphertext[5] ^= 0x10;
    EXPECT_EQ(picnic_validate_keypair(&a, &pa), -1);
    // Flipping the same bit again restores the ciphertext, so the next failure comes from the
    // parameter set alone. L3_UR has the same field sizes as L3_FS, but the two halves of a pair
    // must name the same set.
    pa.ciphertext[5] ^= 0x10;
    pa.params = Picnic_L3_UR;
    EXPECT_EQ(picnic_validate_keypair(&a, &pa), -1);
    EXPECT_EQ(picnic_validate_keypair(nullptr, &pb), -1);
}

TEST(Picnic, KeyByteFormsRefuseBadInput)
{
    picnic_private_key_t priv;
    picnic_public_key_t pub;
    ASSERT_EQ(picnic_keys_gen(&priv, &pub, Picnic_L1_UR, "s", 1), 0);
    // Sized for the largest private key, 1 + 3 * 32. At L1 the forms take 1 + 2 * 16 = 33 and 1 +
    // 3 * 16 = 49 bytes, so the lengths 32 and 48 used here are each one byte short.
    uint8_t buf[97];
    EXPECT_EQ(picnic_write_public_key(&pub, buf, 32), -1);
    EXPECT_EQ(picnic_write_private_key(&priv, buf, 48), -1);
    ASSERT_EQ(picnic_write_public_key(&pub, buf, 33), 33);
    picnic_public_key_t back;
    EXPECT_EQ(picnic_read_public_key(&back, buf, 32), -1);
    ASSERT_EQ(picnic_read_public_key(&back, buf, 33), 0);
    EXPECT_EQ(memcmp(&back, &pub, sizeof back), 0);
    // The first byte holds the set number; 7 and 0 are the nearest values outside 1 to 6.
    buf[0] = 7;
    EXPECT_EQ(picnic_read_public_key(&back, buf, 33), -1);
    buf[0] = 0;
    EXPECT_EQ(picnic_read_public_key(&back, buf, 33), -1);
    // This also overwrites the invalid set number left in buf[0].
    ASSERT_EQ(picnic_write_private_key(&priv, buf, 49), 49);
    picnic_private_key_t pback;
    // The fill makes leftovers visible: an L1 key uses 16 bytes of each field, and the full memcmp
    // below fails if the reader leaves the rest untouched.
    memset(&pback, 0xAA, sizeof pback);
    EXPECT_EQ(picnic_read_private_key(&pback, buf, 48), -1);
    ASSERT_EQ(picnic_read_private_key(&pback, buf, 49), 0);
    EXPECT_EQ(memcmp(&pback, &priv, sizeof pback), 0);
    pub.params = 9;
    // The buffer is large enough for any set, so the refusal here is due to the set number.
    EXPECT_EQ(picnic_write_public_key(&pub, buf, sizeof buf), -1);
    EXPECT_EQ(picnic_get_public_key_size(&pub), 0u);
}

} // namespace
