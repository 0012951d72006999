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
        const ryx_newhope_variant variant = vc.variant;
        ryx_test::expectKemKats(vc.file, 100, [variant](const ryx_test::KemKat &) {
            ryx_test::KemRun r(RYX_NEWHOPE1024_PUBLICKEYBYTES, RYX_NEWHOPE1024_SECRETKEYBYTES, RYX_NEWHOPE1024_CIPHERTEXTBYTES);
            r.ok = ryx_newhope1024cpa_keypair(r.pk.data(), r.sk.data(), variant) == 0 &&
                   ryx_newhope1024cpa_enc(r.ct.data(), r.ss.data(), r.pk.data(), variant) == 0 &&
                   ryx_newhope1024cpa_dec(r.ss_dec.data(), r.ct.data(), r.sk.data()) == 0;
            return r;
        });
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
