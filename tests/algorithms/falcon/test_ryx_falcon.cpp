// Falcon-512 and Falcon-1024 against the published known-answer files.
#include "kat_drbg.h"
#include "ryx_falcon.h"
#include "ryx_falcon_int.h"
#include "ryx_rand.h"

#include <gtest/gtest.h>

using namespace ryx_test;

namespace {

// Checks the Falcon functions in two ways. The parameterised tests read a known-answer file for
// each degree and compare opening, key generation and signing with its 100 entries; for the last
// two, a KatRandomSource built from the entry's seed must exist before the call, because the
// result depends on the bytes drawn from it. The tests after them make their own keys, from system
// randomness or a caller's seed, and cover the three signature encodings, the error codes and the
// fixed sizes.
struct KatSet {
    unsigned logn;
    const char *file;
};

// GoogleTest finds this function by the argument's type and prints the file name with a failing
// parameter, in place of the struct's raw bytes.
void PrintTo(const KatSet &set, std::ostream *os)
{
    *os << set.file;
}

const KatSet kSets[] = {{9, "falcon-r3/falcon512-KAT.rsp"}, {10, "falcon-r3/falcon1024-KAT.rsp"}};

class FalconKat : public ::testing::TestWithParam<KatSet>
{
protected:
    void SetUp() override
    {
        entries = readKatFile(katPath(GetParam().file));
        // A fatal failure here keeps GoogleTest from running the test body, so the tests may index
        // entries 3 and 4 without checking the count themselves.
        ASSERT_EQ(entries.size(), 100u);
    }
    std::vector<KatEntry> entries;
};

} // namespace

// Every signed message of the file opens with its public key to its message.
TEST_P(FalconKat, EverySignedMessageOpens)
{
    const unsigned logn = GetParam().logn;
    for (const KatEntry &e : entries) {
        SCOPED_TRACE("count " + e.at("count"));
        const std::vector<uint8_t> sm = katHex(e.at("sm")), pk = katHex(e.at("pk"));
        ASSERT_EQ(pk.size(), ryx_falcon_pubkey_size(logn));
        // The message is part of the signed message, so sm.size() bytes are enough; mlen then
        // gives the real length to cut down to.
        std::vector<uint8_t> m(sm.size());
        size_t mlen = 0;
        ASSERT_EQ(ryx_falcon_nist_open(logn, m.data(), &mlen, sm.data(), sm.size(), pk.data()), 0);
        m.resize(mlen);
        EXPECT_EQ(m, katHex(e.at("msg")));
    }
}

// A flipped bit in the nonce, the message or the signature body, a signature cut short or
// grown by a byte, and another entry's key all fail.
TEST_P(FalconKat, TamperedSignedMessagesFail)
{
    const unsigned logn = GetParam().logn;
    const std::vector<uint8_t> sm = katHex(entries[3].at("sm")), pk = katHex(entries[3].at("pk"));
    const std::vector<uint8_t> other_pk = katHex(entries[4].at("pk"));
    const size_t mlen = std::stoul(entries[3].at("mlen"));
    std::vector<uint8_t> out(sm.size());
    size_t len = 0;
    // A signed message is 2 length bytes, the 40-byte nonce, the message and then the signature.
    // So 2 and 41 are the ends of the nonce, 42 and 42 + mlen - 1 the ends of the message, and the
    // last three lie in the signature behind its header byte.
    const size_t positions[] = {2, 41, 42, 42 + mlen - 1, 42 + mlen + 1, 42 + mlen + 100, sm.size() - 1};
    for (size_t pos : positions) {
        std::vector<uint8_t> bad = sm;
        bad[pos] ^= 0x04;
        EXPECT_NE(ryx_falcon_nist_open(logn, out.data(), &len, bad.data(), bad.size(), pk.data()), 0) << pos;
    }
    std::vector<uint8_t> longer = sm;
    longer.push_back(0);
    EXPECT_NE(ryx_falcon_nist_open(logn, out.data(), &len, longer.data(), longer.size(), pk.data()), 0);
    EXPECT_NE(ryx_falcon_nist_open(logn, out.data(), &len, sm.data(), sm.size() - 1, pk.data()), 0);
    EXPECT_NE(ryx_falcon_nist_open(logn, out.data(), &len, sm.data(), sm.size(), other_pk.data()), 0);
    // The exclusive or with 3 swaps the two degrees, 9 to 10 and 10 to 9, so the right key and
    // message are opened under the wrong degree.
    EXPECT_NE(ryx_falcon_nist_open(logn ^ 3, out.data(), &len, sm.data(), sm.size(), pk.data()), 0);
}

// Every key pair from its entry's seed, the entries whose first solvable candidate the
// published generator gives up on (512: 50; 1024: 42, 61, 65, 83) among them.
TEST_P(FalconKat, KeyPairsComeFromTheSeeds)
{
    const unsigned logn = GetParam().logn;
    for (const KatEntry &e : entries) {
        SCOPED_TRACE("count " + e.at("count"));
        std::vector<uint8_t> sk(ryx_falcon_privkey_size(logn)), pk(ryx_falcon_pubkey_size(logn));
        KatRandomSource source(katHex(e.at("seed")));
        // The null seed makes key generation draw from the random source set up just above, which
        // is what ties the result to the file's entry.
        ASSERT_EQ(ryx_falcon_keygen(logn, nullptr, 0, sk.data(), sk.size(), pk.data(), pk.size()), 0);
        EXPECT_EQ(pk, katHex(e.at("pk")));
        EXPECT_EQ(sk, katHex(e.at("sk")));
    }
}

// Signing the entry's message with its key and the generator's randomness (the key pair
// call's 48 bytes, then nonce and sampler seed) gives the file's signed message.
TEST_P(FalconKat, SignaturesAreTheFilesSignatures)
{
    const unsigned logn = GetParam().logn;
    for (const KatEntry &e : entries) {
        SCOPED_TRACE("count " + e.at("count"));
        const std::vector<uint8_t> msg = katHex(e.at("msg")), sk = katHex(e.at("sk")), expected = katHex(e.at("sm"));
        KatRandomSource source(katHex(e.at("seed")));
        uint8_t keygen_draw[48];
        // The secret key comes from the file, so no key generation uses up these bytes. They are
        // drawn and dropped to bring the stream to where signing starts; without this the nonce
        // would be wrong and no signature would match.
        ASSERT_EQ(randombytes(keygen_draw, sizeof(keygen_draw)), 0);
        std::vector<uint8_t> sm(msg.size() + 2000);
        size_t smlen = 0;
        ASSERT_EQ(ryx_falcon_nist_sign(logn, sm.data(), &smlen, msg.data(), msg.size(), sk.data()), 0);
        sm.resize(smlen);
        ASSERT_EQ(sm, expected);
    }
}

// The suffix is built from logn because GoogleTest allows only letters, digits and underscores in
// test names, which rules out the file path.
INSTANTIATE_TEST_SUITE_P(Degrees, FalconKat, ::testing::ValuesIn(kSets),
                         [](const auto &info) { return "logn" + std::to_string(info.param.logn); });

namespace {

struct Keys {
    std::vector<uint8_t> sk, pk;
};

Keys fresh_keys(unsigned logn)
{
    Keys k{std::vector<uint8_t>(ryx_falcon_privkey_size(logn)), std::vector<uint8_t>(ryx_falcon_pubkey_size(logn))};
    // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile in
    // a function that returns one.
    EXPECT_EQ(ryx_falcon_keygen(logn, nullptr, 0, k.sk.data(), k.sk.size(), k.pk.data(), k.pk.size()), 0);
    return k;
}

std::vector<uint8_t> sign(const Keys &k, int type, const std::vector<uint8_t> &m)
{
    std::vector<uint8_t> sig(2000);
    // Passes the buffer's capacity in and receives the signature's length, which the resize below
    // relies on.
    size_t len = sig.size();
    EXPECT_EQ(ryx_falcon_sign(type, sig.data(), &len, k.sk.data(), k.sk.size(), m.data(), m.size()), 0);
    sig.resize(len);
    return sig;
}

} // namespace

// Each encoding signs and verifies at both degrees, has its size, and a flipped bit or
// another message fails.
TEST(Falcon, EveryEncodingSignsAndVerifies)
{
    const std::vector<uint8_t> m = {'f', 'a', 'l', 'c', 'o', 'n'}, other = {'f', 'a', 'l', 'c', 'o', 'N'};
    for (unsigned logn : {9u, 10u}) {
        const Keys k = fresh_keys(logn);
        for (int type : {RYX_FALCON_SIG_COMPRESSED, RYX_FALCON_SIG_PADDED, RYX_FALCON_SIG_CT}) {
            SCOPED_TRACE("logn " + std::to_string(logn) + " type " + std::to_string(type));
            const std::vector<uint8_t> sig = sign(k, type, m);
            if (type == RYX_FALCON_SIG_PADDED)
                EXPECT_EQ(sig.size(), ryx_falcon_sig_padded_size(logn));
            else if (type == RYX_FALCON_SIG_CT)
                EXPECT_EQ(sig.size(), ryx_falcon_sig_ct_size(logn));
            else
                EXPECT_LE(sig.size(), ryx_falcon_sig_compressed_maxsize(logn));
            EXPECT_EQ(ryx_falcon_verify(sig.data(), sig.size(), type, k.pk.data(), k.pk.size(), m.data(), m.size()), 0);
            // Type 0 names no particular encoding, and a signature of each of the three must
            // verify under it as well.
            EXPECT_EQ(ryx_falcon_verify(sig.data(), sig.size(), 0, k.pk.data(), k.pk.size(), m.data(), m.size()), 0);
            EXPECT_NE(ryx_falcon_verify(sig.data(), sig.size(), type, k.pk.data(), k.pk.size(), other.data(), other.size()), 0);
            // Byte 0 is the header, so 1 and 40 are the first and last nonce bytes, 41 is the
            // first byte after the nonce, and the middle lies inside the encoded signature.
            for (size_t pos : {size_t(1), size_t(40), size_t(41), sig.size() / 2}) {
                std::vector<uint8_t> bad = sig;
                bad[pos] ^= 0x10;
                EXPECT_NE(ryx_falcon_verify(bad.data(), bad.size(), type, k.pk.data(), k.pk.size(), m.data(), m.size()), 0)
                    << pos;
            }
        }
    }
}

// Keys from a caller's seed are the same every time; a short output buffer is refused.
TEST(Falcon, SeededKeysRepeatAndShortBuffersAreRefused)
{
    // The array includes the terminating zero, so sizeof(seed) counts one byte more than the text.
    const uint8_t seed[] = "seed of an invented test key";
    std::vector<uint8_t> sk1(1281), pk1(897), sk2(1281), pk2(897);
    ASSERT_EQ(ryx_falcon_keygen(9, seed, sizeof(seed), sk1.data(), sk1.size(), pk1.data(), pk1.size()), 0);
    ASSERT_EQ(ryx_falcon_keygen(9, seed, sizeof(seed), sk2.data(), sk2.size(), pk2.data(), pk2.size()), 0);
    EXPECT_EQ(sk1, sk2);
    EXPECT_EQ(pk1, pk2);
    // One byte less than the 1281 a secret key needs at logn 9. The next call has large enough
    // buffers but an unsupported degree, and so must report a format error instead.
    EXPECT_EQ(ryx_falcon_keygen(9, seed, sizeof(seed), sk1.data(), 1280, pk1.data(), pk1.size()), RYX_FALCON_ERR_SIZE);
    EXPECT_EQ(ryx_falcon_keygen(8, seed, sizeof(seed), sk1.data(), sk1.size(), pk1.data(), pk1.size()), RYX_FALCON_ERR_FORMAT);
    // One byte short of the 666 that a padded signature takes at logn 9.
    std::vector<uint8_t> sig(665);
    size_t len = sig.size();
    EXPECT_EQ(ryx_falcon_sign(RYX_FALCON_SIG_PADDED, sig.data(), &len, sk1.data(), sk1.size(), seed, 3), RYX_FALCON_ERR_SIZE);
    // Key and buffer are both a byte short here, and the key's error is the one that must be
    // reported.
    EXPECT_EQ(ryx_falcon_sign(RYX_FALCON_SIG_PADDED, sig.data(), &len, sk1.data(), sk1.size() - 1, seed, 3),
              RYX_FALCON_ERR_FORMAT);
}

TEST(Falcon, SizesOfTheStandardDegrees)
{
    // Written as plain numbers because other tests size their buffers with these same functions
    // and would not notice if a size changed.
    EXPECT_EQ(ryx_falcon_privkey_size(9), 1281u);
    EXPECT_EQ(ryx_falcon_privkey_size(10), 2305u);
    EXPECT_EQ(ryx_falcon_pubkey_size(9), 897u);
    EXPECT_EQ(ryx_falcon_pubkey_size(10), 1793u);
    EXPECT_EQ(ryx_falcon_sig_compressed_maxsize(9), 752u);
    EXPECT_EQ(ryx_falcon_sig_compressed_maxsize(10), 1462u);
    EXPECT_EQ(ryx_falcon_sig_padded_size(9), 666u);
    EXPECT_EQ(ryx_falcon_sig_padded_size(10), 1280u);
    EXPECT_EQ(ryx_falcon_sig_ct_size(9), 809u);
    EXPECT_EQ(ryx_falcon_sig_ct_size(10), 1577u);
}
