// NewHope1024 CPA KEM: both published KAT files (round 1/2 and the 2020 domain-separated
// revision) reproduced entry by entry; random-source failures reported.
#include "ryx_newhope1024cpa.h"

#include "kem_kat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct VariantCase
{
    const char *file;
    ryx_newhope_variant variant;
};

const VariantCase kVariants[] = {
    {"newhope1024-cpa-kem/round1-round2/PQCkemKAT_1792.rsp", RYX_NEWHOPE_ROUND2},
    {"newhope1024-cpa-kem/domainsep-2020/PQCkemKAT_1792.rsp", RYX_NEWHOPE_DOMAINSEP_2020},
};

} // namespace

TEST(RyxNewHope1024Cpa, KatFilesOfBothRevisionsReproducedInFull)
{
    for (const auto &vc : kVariants) {
        const auto kats = ryx_test::readKemKats(vc.file);
        ASSERT_EQ(kats.size(), 100u) << vc.file;
        for (const auto &k : kats) {
            SCOPED_TRACE(std::string(vc.file) + " count " + k.count);
            Bytes pk(RYX_NEWHOPE1024_PUBLICKEYBYTES), sk(RYX_NEWHOPE1024_SECRETKEYBYTES);
            Bytes ct(RYX_NEWHOPE1024_CIPHERTEXTBYTES), ss(32), ss2(32);
            ryx_test::KatRandomSource drbg(k.seed);
            ASSERT_EQ(ryx_newhope1024cpa_keypair(pk.data(), sk.data(), vc.variant), 0);
            ASSERT_EQ(ryx_newhope1024cpa_enc(ct.data(), ss.data(), pk.data(), vc.variant), 0);
            ASSERT_EQ(ryx_newhope1024cpa_dec(ss2.data(), ct.data(), sk.data()), 0);
            EXPECT_EQ(pk, k.pk);
            EXPECT_EQ(sk, k.sk);
            EXPECT_EQ(ct, k.ct);
            EXPECT_EQ(ss, k.ss);
            EXPECT_EQ(ss2, k.ss);
        }
    }
}

// The CPA KEM has no re-encryption check: a changed ciphertext still decapsulates, to a
// different secret. One byte of u-hat spreads over every coefficient; the compressed v' is
// error-tolerant (four coefficients per bit), so it is changed as a whole.
TEST(RyxNewHope1024Cpa, TamperedCiphertextGivesAnotherSecret)
{
    const auto kats = ryx_test::readKemKats(kVariants[0].file);
    ASSERT_FALSE(kats.empty());
    const struct { size_t from, len; } regions[] = {{0, 1}, {1791, 1}, {1792, 384}};
    for (const auto &r : regions) {
        Bytes ct = kats[0].ct, ss(32);
        for (size_t i = r.from; i < r.from + r.len; i++)
            ct[i] ^= 0xFF;
        ASSERT_EQ(ryx_newhope1024cpa_dec(ss.data(), ct.data(), kats[0].sk.data()), 0);
        EXPECT_NE(ss, kats[0].ss) << r.from;
    }
}

TEST(RyxNewHope1024Cpa, RandomSourceFailureFailsTheStep)
{
    Bytes pk(RYX_NEWHOPE1024_PUBLICKEYBYTES), sk(RYX_NEWHOPE1024_SECRETKEYBYTES, 0xEE);
    Bytes ct(RYX_NEWHOPE1024_CIPHERTEXTBYTES), ss(32, 0xEE);
    {
        ryx_test::FailingRandomSource fail(0);
        EXPECT_EQ(ryx_newhope1024cpa_keypair(pk.data(), sk.data(), RYX_NEWHOPE_ROUND2), -1);
        EXPECT_EQ(sk, Bytes(sk.size(), 0));
    }
    {
        ryx_test::FailingRandomSource fail(1);
        ASSERT_EQ(ryx_newhope1024cpa_keypair(pk.data(), sk.data(), RYX_NEWHOPE_ROUND2), 0);
        EXPECT_EQ(ryx_newhope1024cpa_enc(ct.data(), ss.data(), pk.data(), RYX_NEWHOPE_ROUND2), -1);
        EXPECT_EQ(ss, Bytes(32, 0));
    }
}
