// Kyber512: the round-3 KAT file reproduced entry by entry, implicit rejection of a
// tampered ciphertext checked with OpenSSL's SHA-3, and random-source failures reported.
#include "ryx_kyber512.h"

#include "kem_kat.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes evp(const char *name, const uint8_t *in, size_t len, size_t out_len)
{
    Bytes out(out_len);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_get_digestbyname(name), nullptr);
    EVP_DigestUpdate(ctx, in, len);
    if (out_len == 32 && std::string(name) == "SHA3-256") {
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, out.data(), &n);
    } else {
        EVP_DigestFinalXOF(ctx, out.data(), out.size());
    }
    EVP_MD_CTX_free(ctx);
    return out;
}

} // namespace

TEST(RyxKyber512, KatFileReproducedInFull)
{
    ryx_test::expectKemKats("kyber512-r3/PQCkemKAT_1632.rsp", 100, [](const ryx_test::KemKat &) {
        ryx_test::KemRun r(RYX_KYBER512_PUBLICKEYBYTES, RYX_KYBER512_SECRETKEYBYTES, RYX_KYBER512_CIPHERTEXTBYTES);
        r.ok = ryx_kyber512_keypair(r.pk.data(), r.sk.data()) == 0 &&
               ryx_kyber512_enc(r.ct.data(), r.ss.data(), r.pk.data()) == 0 &&
               ryx_kyber512_dec(r.ss_dec.data(), r.ct.data(), r.sk.data()) == 0;
        return r;
    });
}

// A changed ciphertext must give SHAKE256(z || SHA3-256(ct'), 32), z the key's rejection secret,
// whichever byte changed (first, inside u, first of v, last).
TEST(RyxKyber512, TamperedCiphertextGivesRejectionSecret)
{
    const auto kats = ryx_test::readKemKats("kyber512-r3/PQCkemKAT_1632.rsp");
    ASSERT_FALSE(kats.empty());
    const auto &k = kats[0];
    const uint8_t *z = k.sk.data() + RYX_KYBER512_SECRETKEYBYTES - 32;
    for (size_t pos : {size_t(0), size_t(333), size_t(640), size_t(767)}) {
        SCOPED_TRACE(pos);
        Bytes ct = k.ct, ss(32);
        ct[pos] ^= 0x01;
        ASSERT_EQ(ryx_kyber512_dec(ss.data(), ct.data(), k.sk.data()), 0);
        Bytes in(z, z + 32);
        Bytes hc = evp("SHA3-256", ct.data(), ct.size(), 32);
        in.insert(in.end(), hc.begin(), hc.end());
        EXPECT_EQ(ss, evp("SHAKE256", in.data(), in.size(), 32));
        EXPECT_NE(ss, k.ss);
    }
}

TEST(RyxKyber512, RandomSourceFailureFailsTheStep)
{
    Bytes pk(RYX_KYBER512_PUBLICKEYBYTES), sk(RYX_KYBER512_SECRETKEYBYTES, 0xEE);
    Bytes ct(RYX_KYBER512_CIPHERTEXTBYTES), ss(32, 0xEE);
    // Key generation draws twice (seed, then rejection secret): either failure counts.
    for (int good : {0, 1}) {
        ryx_test::FailingRandomSource fail(good);
        EXPECT_EQ(ryx_kyber512_keypair(pk.data(), sk.data()), -1) << good;
        EXPECT_EQ(sk, Bytes(sk.size(), 0)) << "secret key wiped";
    }
    {
        ryx_test::FailingRandomSource fail(2);
        ASSERT_EQ(ryx_kyber512_keypair(pk.data(), sk.data()), 0);
        EXPECT_EQ(ryx_kyber512_enc(ct.data(), ss.data(), pk.data()), -1);
        EXPECT_EQ(ss, Bytes(32, 0));
    }
}
