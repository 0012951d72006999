// SPHINCS+-SHA2-128f-simple against the published known-answer file, and what must fail.
#include "kat_drbg.h"
#include "ryx_sphincsplus.h"

#include <gtest/gtest.h>

using namespace ryx_test;

namespace {

// Runs the SPHINCS+ key pair, sign, verify and open calls and compares their results with known
// answers or with the failure codes they must give. The two helpers make a random key pair and a
// signed message laid out as signature, then message, so the tests can pass the first SIG bytes to
// verify or the whole buffer to open. By the scheme's sizes SIG is 16 bytes of R, 33 * 7 * 16 =
// 3696 of FORS and 22 layers of 608, in all 17088.
const size_t SIG = RYX_SPHINCSPLUS_BYTES;

// Both buffers get their full size on construction, because the C calls write through bare
// pointers and are given no length.
struct KeyPair {
    std::vector<uint8_t> pk = std::vector<uint8_t>(RYX_SPHINCSPLUS_PUBLICKEYBYTES);
    std::vector<uint8_t> sk = std::vector<uint8_t>(RYX_SPHINCSPLUS_SECRETKEYBYTES);
};

KeyPair fresh_keys()
{
    KeyPair k;
    // EXPECT is used because an ASSERT returns without a value and would not compile in a function
    // that returns one.
    EXPECT_EQ(ryx_sphincsplus_keypair(k.pk.data(), k.sk.data()), 0);
    return k;
}

std::vector<uint8_t> signed_message(const KeyPair &k, const std::vector<uint8_t> &m)
{
    // The buffer must hold signature and message together; smlen is then checked to be exactly
    // that sum.
    std::vector<uint8_t> sm(m.size() + SIG);
    size_t smlen = 0;
    EXPECT_EQ(ryx_sphincsplus_sign(sm.data(), &smlen, m.data(), m.size(), k.sk.data()), 0);
    EXPECT_EQ(smlen, sm.size());
    return sm;
}

} // namespace

// Every entry: keys from the entry's seed, the signed message byte for byte, and it opens.
TEST(Sphincsplus, ReproducesEveryKnownAnswer)
{
    const auto entries = readKatFile(katPath("sphincsplus-sha2-128f-simple-v3.1/PQCsignKAT_64.rsp"));
    // Without the count, an empty or cut-off file would let the loop pass having compared little
    // or nothing.
    ASSERT_EQ(entries.size(), 100u);
    for (const KatEntry &e : entries) {
        SCOPED_TRACE("count " + e.at("count"));
        const std::vector<uint8_t> msg = katHex(e.at("msg")), sm_expected = katHex(e.at("sm"));
        ASSERT_EQ(std::stoul(e.at("smlen")), sm_expected.size());
        // The source must be in place before the key pair call and last through signing, as both
        // results are compared with bytes that follow from this seed.
        KatRandomSource source(katHex(e.at("seed")));
        KeyPair k;
        ASSERT_EQ(ryx_sphincsplus_keypair(k.pk.data(), k.sk.data()), 0);
        ASSERT_EQ(k.pk, katHex(e.at("pk")));
        ASSERT_EQ(k.sk, katHex(e.at("sk")));
        ASSERT_EQ(signed_message(k, msg), sm_expected);
        // Sized for the whole signed message, more than open has to write, and cut to the reported
        // length before comparing.
        std::vector<uint8_t> opened(sm_expected.size());
        size_t mlen = 0;
        ASSERT_EQ(ryx_sphincsplus_open(opened.data(), &mlen, sm_expected.data(), sm_expected.size(), k.pk.data()), 0);
        opened.resize(mlen);
        ASSERT_EQ(opened, msg);
    }
}

TEST(Sphincsplus, SeededKeyPairIsTheSeedsKeyPair)
{
    const auto entries = readKatFile(katPath("sphincsplus-sha2-128f-simple-v3.1/PQCsignKAT_64.rsp"));
    ASSERT_FALSE(entries.empty());
    // The generator's key pair call draws its 48 seed bytes in one request.
    KatDrbg drbg(katHex(entries[0].at("seed")).data());
    const std::vector<uint8_t> seed = drbg.bytes(RYX_SPHINCSPLUS_SEEDBYTES);
    KeyPair k;
    ASSERT_EQ(ryx_sphincsplus_seed_keypair(k.pk.data(), k.sk.data(), seed.data()), 0);
    EXPECT_EQ(k.pk, katHex(entries[0].at("pk")));
    EXPECT_EQ(k.sk, katHex(entries[0].at("sk")));
}

// One flipped bit anywhere (R, FORS part, each hypertree layer, the last byte) fails.
TEST(Sphincsplus, AnyFlippedBitFailsVerification)
{
    const KeyPair k = fresh_keys();
    const std::vector<uint8_t> m = {'r', 'y', 'x'};
    const std::vector<uint8_t> sm = signed_message(k, m);
    ASSERT_EQ(ryx_sphincsplus_verify(sm.data(), SIG, m.data(), m.size(), k.pk.data()), 0);
    // Bytes 0 and 15 bound R, 16 and 3711 the FORS part. Layer 0 starts at 3712 with 35 * 16 = 560
    // bytes of WOTS+ chains, so +559 is their last byte and +560 the first of its authentication
    // path. The last two lie in layers 11 and 21.
    const size_t positions[] = {0, 15, 16, 3711, 3712, 3712 + 559, 3712 + 560, 3712 + 608 * 11 + 7, SIG - 1};
    for (size_t pos : positions) {
        for (int bit : {0, 7}) {
            std::vector<uint8_t> bad = sm;
            bad[pos] ^= (uint8_t)(1 << bit);
            EXPECT_EQ(ryx_sphincsplus_verify(bad.data(), SIG, m.data(), m.size(), k.pk.data()), -1)
                << "byte " << pos << " bit " << bit;
        }
    }
}

TEST(Sphincsplus, OtherMessageKeyOrLengthFails)
{
    const KeyPair k = fresh_keys(), other = fresh_keys();
    const std::vector<uint8_t> m(100, 0x5a);
    const std::vector<uint8_t> sm = signed_message(k, m);
    std::vector<uint8_t> m2 = m;
    m2.back() ^= 1;
    EXPECT_EQ(ryx_sphincsplus_verify(sm.data(), SIG, m2.data(), m2.size(), k.pk.data()), -1);
    // The shorter length makes the message a 99-byte prefix of the signed one, with the signature
    // untouched.
    EXPECT_EQ(ryx_sphincsplus_verify(sm.data(), SIG, m.data(), m.size() - 1, k.pk.data()), -1);
    EXPECT_EQ(ryx_sphincsplus_verify(sm.data(), SIG, m.data(), m.size(), other.pk.data()), -1);
    EXPECT_EQ(ryx_sphincsplus_verify(sm.data(), SIG - 1, m.data(), m.size(), k.pk.data()), -1);
    // One byte past the signature is still inside sm, where the 100 message bytes follow.
    EXPECT_EQ(ryx_sphincsplus_verify(sm.data(), SIG + 1, m.data(), m.size(), k.pk.data()), -1);
}

// A failed open leaves the caller's buffer and length as they were.
TEST(Sphincsplus, FailedOpenWritesNothing)
{
    const KeyPair k = fresh_keys();
    const std::vector<uint8_t> m(40, 0x11);
    std::vector<uint8_t> sm = signed_message(k, m);
    // Flips a bit in the fourth message byte, so the signature itself is intact and only the
    // content fails.
    sm[SIG + 3] ^= 0x80;
    std::vector<uint8_t> out(sm.size(), 0xee);
    // An arbitrary start value, so that a write to the length shows.
    size_t mlen = 12345;
    EXPECT_EQ(ryx_sphincsplus_open(out.data(), &mlen, sm.data(), sm.size(), k.pk.data()), -1);
    EXPECT_EQ(mlen, 12345u);
    EXPECT_EQ(out, std::vector<uint8_t>(sm.size(), 0xee));
    EXPECT_EQ(ryx_sphincsplus_open(out.data(), &mlen, sm.data(), SIG - 1, k.pk.data()), -1);
}

// Signing in place (message already at its place inside the output) and the empty message.
TEST(Sphincsplus, SignsInPlaceAndEmptyMessages)
{
    const KeyPair k = fresh_keys();
    std::vector<uint8_t> sm(SIG + 5);
    memcpy(sm.data() + SIG, "hello", 5);
    size_t smlen = 0;
    ASSERT_EQ(ryx_sphincsplus_sign(sm.data(), &smlen, sm.data() + SIG, 5, k.sk.data()), 0);
    // The signature goes in front of the message in the same buffer, so the message bytes must
    // come through unchanged.
    EXPECT_EQ(memcmp(sm.data() + SIG, "hello", 5), 0);
    EXPECT_EQ(ryx_sphincsplus_verify(sm.data(), SIG, sm.data() + SIG, 5, k.pk.data()), 0);

    std::vector<uint8_t> empty_sm(SIG);
    ASSERT_EQ(ryx_sphincsplus_sign(empty_sm.data(), &smlen, nullptr, 0, k.sk.data()), 0);
    EXPECT_EQ(smlen, SIG);
    // One byte only because C++ has no zero-length arrays; the opened message is empty.
    uint8_t out[1];
    size_t mlen = 99;
    EXPECT_EQ(ryx_sphincsplus_open(out, &mlen, empty_sm.data(), SIG, k.pk.data()), 0);
    EXPECT_EQ(mlen, 0u);
}
