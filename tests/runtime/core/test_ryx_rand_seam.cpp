// The deterministic source behind randombytes() replays the seeds of published KAT files.
#include "kat_drbg.h"
#include "ryx_rand.h"
#include "ryx_rand_seam.h"

#include <gtest/gtest.h>

using namespace ryx_test;

namespace {

std::vector<uint8_t> drawn(size_t n)
{
    std::vector<uint8_t> out(n);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns one.
    EXPECT_EQ(randombytes(out.data(), n), 0);
    return out;
}

} // namespace

TEST(RandSeam, KemFileSeedsComeFromTheFileStartDrbg)
{
    const auto entries = readKatFile(katPath("kyber512-r3/PQCkemKAT_1632.rsp"));
    ASSERT_EQ(entries.size(), 100u);
    // One generator serves all 100 entries: each seed is its next 48 bytes, so the entries must be
    // read in file order.
    KatDrbg drbg = KatDrbg::fileStart();
    for (const KatEntry &e : entries)
        ASSERT_EQ(drbg.bytes(48), katHex(e.at("seed"))) << "count " << e.at("count");
}

TEST(RandSeam, SignatureFileDrawsSeedThenMessage)
{
    const auto entries = readKatFile(katPath("dilithium-r1-2017/PQCsignKAT_2096.rsp"));
    ASSERT_EQ(entries.size(), 100u);
    KatDrbg drbg = KatDrbg::fileStart();
    for (const KatEntry &e : entries) {
        ASSERT_EQ(drbg.bytes(48), katHex(e.at("seed")));
        // The message comes from the same stream right after its seed. Leaving this draw out would
        // shift all later seeds.
        ASSERT_EQ(drbg.bytes(std::stoul(e.at("mlen"))), katHex(e.at("msg")));
    }
}

TEST(RandSeam, SourceAnswersRandombytesUntilReleased)
{
    const auto entries = readKatFile(katPath("kyber512-r3/PQCkemKAT_1632.rsp"));
    ASSERT_FALSE(entries.empty());
    const std::vector<uint8_t> seed = katHex(entries[0].at("seed"));
    std::vector<uint8_t> first, again;
    {
        // The source is active for the life of this object, so the inner braces decide when it is
        // released.
        KatRandomSource source(seed);
        first = drawn(100);
    }
    {
        KatRandomSource source(seed);
        again = drawn(40);
        const std::vector<uint8_t> rest = drawn(60);
        again.insert(again.end(), rest.begin(), rest.end());
    }
    // Two calls are two generator requests, so only the first block of 40 bytes agrees.
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 40, first.begin()));
    // One randombytes call must reach the generator as one request, or these 100 bytes would
    // differ.
    EXPECT_EQ(KatDrbg(seed.data()).bytes(100), first);
    // Released: the device answers again, not the generator.
    EXPECT_NE(drawn(100), first);
}

TEST(RandSeam, FailingSourceIsAFailureOfRandombytes)
{
    // A nonzero return from the source means failure, which randombytes reports as -1.
    ryx_random_set_source([](void *, size_t, void *) { return 1; }, nullptr);
    uint8_t b[8];
    EXPECT_EQ(randombytes(b, sizeof(b)), -1);
    // Passing null brings back the normal source; without it, later draws in this process would
    // keep failing.
    ryx_random_set_source(nullptr, nullptr);
    EXPECT_EQ(randombytes(b, sizeof(b)), 0);
}
