// qTESLA with run-time kinds against the round-1 KAT files (signed messages there are the
// signature followed by the message; here signatures are detached).
#include "ryx_qtesla.h"
#include "ryx_qtesla_keygen.h"

#include "kat_drbg.h"
#include "kem_kat.h"
#include "ryx_rand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ryx_test::katHex;

const char *const kKatFiles[TESLA_KIND_COUNT] = {
    "qtesla-r1-2018-08-27/PQCsignKAT_qTesla-I.rsp", "qtesla-r1-2018-08-27/PQCsignKAT_qTesla-III-size.rsp",
    "qtesla-r1-2018-08-27/PQCsignKAT_qTesla-III-speed.rsp", "qtesla-r1-2018-08-27/PQCsignKAT_qTesla-p-I.rsp",
    "qtesla-r1-2018-08-27/PQCsignKAT_qTesla-p-III.rsp"};

const uint32_t kKatKinds[] = {0, 1, 2, 3, 4};

tesla_param_record params(uint32_t kind)
{
    tesla_param_record p;
    EXPECT_EQ(tesla_params_init(&p, kind), 1);
    return p;
}

struct Signature {
    tesla_signature_t rec{};
    ~Signature() { free(rec.sig_data); }
};

struct KeyPair {
    tesla_public_key_t pk{};
    tesla_private_key_t sk{};
    ~KeyPair()
    {
        free(pk.data);
        free(sk.data);
    }
};

TEST(Tesla, EveryKatSignedMessageOpens)
{
    for (uint32_t kind : kKatKinds) {
        const tesla_param_record p = params(kind);
        auto entries = ryx_test::readKatFile(ryx_test::katPath(kKatFiles[kind]));
        ASSERT_EQ(entries.size(), 100u);
        for (const auto &e : entries) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " count " + e.at("count"));
            Bytes pk = katHex(e.at("pk")), sm = katHex(e.at("sm")), msg = katHex(e.at("msg"));
            ASSERT_EQ(pk.size(), p.CRYPTO_PUBLICKEYBYTES);
            ASSERT_EQ(sm.size(), p.CRYPTO_SIGNATUREBYTES + msg.size());
            ASSERT_EQ(Bytes(sm.begin() + p.CRYPTO_SIGNATUREBYTES, sm.end()), msg);
            tesla_public_key_t pub{kind, pk.data()};
            tesla_signature_t sig{kind, sm.data(), p.CRYPTO_SIGNATUREBYTES};
            ASSERT_EQ(tesla_crypto_sign_open(&sig, msg.data(), msg.size(), &pub), 0);
        }
    }
}

// The KAT generator drew 32 bytes for key generation, then 32 for signing: replaying the
// signing draw with the KAT's secret key gives the KAT's signature byte for byte.
TEST(Tesla, SigningWithKatKeysReproducesKatSignatures)
{
    for (uint32_t kind : kKatKinds) {
        const tesla_param_record p = params(kind);
        auto entries = ryx_test::readKatFile(ryx_test::katPath(kKatFiles[kind]));
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto &e = entries[i];
            SCOPED_TRACE("kind " + std::to_string(kind) + " count " + e.at("count"));
            Bytes sk = katHex(e.at("sk")), sm = katHex(e.at("sm")), msg = katHex(e.at("msg"));
            tesla_private_key_t priv{kind, sk.data()};
            Signature sig;
            {
                ryx_test::KatRandomSource rs(katHex(e.at("seed")));
                uint8_t keygen_draw[32];
                ASSERT_EQ(randombytes(keygen_draw, sizeof keygen_draw), 0);
                ASSERT_EQ(tesla_crypto_sign(&sig.rec, msg.data(), msg.size(), &priv), 0);
            }
            ASSERT_EQ(sig.rec.sig_len, p.CRYPTO_SIGNATUREBYTES);
            EXPECT_EQ(Bytes(sig.rec.sig_data, sig.rec.sig_data + sig.rec.sig_len),
                      Bytes(sm.begin(), sm.begin() + p.CRYPTO_SIGNATUREBYTES));
        }
    }
}

// Key generation from the KAT's randomness gives the KAT's keys: the Gaussian sampler, its
// bound checks and the public key's lazily reduced coefficients (entries 1, 2, 5 and 8 of the
// I and III sets hold some at q or above) are the published generator's. III-speed count 91
// and p-III count 70 read past the sampler buffer. Entries 0 to 9 and those two, field by
// field; test_ryx_kat_files compares all 500 as part of the whole files.
TEST(Tesla, KeyGenerationReproducesTheKatKeys)
{
    for (uint32_t kind : kKatKinds) {
        const tesla_param_record p = params(kind);
        auto entries = ryx_test::readKatFile(ryx_test::katPath(kKatFiles[kind]));
        ASSERT_EQ(entries.size(), 100u);
        std::vector<size_t> counts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        if (kind == 2)
            counts.push_back(91);
        if (kind == 4)
            counts.push_back(70);
        for (size_t count : counts) {
            const auto &e = entries.at(count);
            SCOPED_TRACE("kind " + std::to_string(kind) + " count " + e.at("count"));
            KeyPair kp;
            {
                ryx_test::KatRandomSource rs(katHex(e.at("seed")));
                ASSERT_EQ(tesla_crypto_sign_keypair(&kp.pk, &kp.sk, kind, nullptr, 0), 0);
            }
            EXPECT_EQ(Bytes(kp.pk.data, kp.pk.data + p.CRYPTO_PUBLICKEYBYTES), katHex(e.at("pk")));
            EXPECT_EQ(Bytes(kp.sk.data, kp.sk.data + p.CRYPTO_SECRETKEYBYTES), katHex(e.at("sk")));
        }
    }
}

// A draw that runs through the zero words after the sampler buffer (where a restart repeats
// for ever) ends as a rejected attempt; the same seed under the next nonce gives a polynomial.
// The seeds were found by search: seed = the 32-bit number little-endian, then zeros.
TEST(Tesla, SamplerDrawPastItsPaddingIsRejected)
{
    const struct {
        uint32_t kind, seed;
    } rows[] = {{1, 45607}, {2, 6763}, {2, 15779}};
    for (const auto &r : rows) {
        SCOPED_TRACE("kind " + std::to_string(r.kind) + " seed " + std::to_string(r.seed));
        const tesla_param_record p = params(r.kind);
        uint8_t seed[32] = {};
        for (unsigned i = 0; i < 4; ++i)
            seed[i] = uint8_t(r.seed >> 8 * i);
        std::vector<int64_t> x(p.PARAM_N);
        EXPECT_FALSE(ryx_qtesla_keygen::sample_gauss_poly(x.data(), seed, 1, p));
        EXPECT_TRUE(ryx_qtesla_keygen::sample_gauss_poly(x.data(), seed, 2, p));
    }
}

// With s = 0 the lazy product is exactly q in every coefficient. e = 0: kinds 0 to 2 keep
// t = q, the form the published keys show, while the p sets reduce it to 0. e = -(q + 1)
// stands for an inverse-transform output below |e_j|: t = -1, which the published code would
// pack into its neighbours' bits, comes out as q - 1.
TEST(Tesla, PublicCoefficientsKeepTheLazyFormAndAreNeverNegative)
{
    const uint32_t roots[TESLA_KIND_COUNT] = {3768668, 207446, 5216957, 250428822, 376892449};
    for (uint32_t kind : kKatKinds) {
        const tesla_param_record p = params(kind);
        const size_t n = p.PARAM_N, k = p.PARAM_K;
        const int64_t q = p.PARAM_Q;
        const struct {
            int64_t e, t_k1, t_p;
        } rows[] = {{0, q, 0}, {-(q + 1), q - 1, q - 1}};
        for (const auto &r : rows) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " e " + std::to_string(r.e));
            std::vector<int64_t> a(k * n), s(n, 0), e(k * n, r.e), t(k * n);
            for (size_t i = 0; i < a.size(); ++i)
                a[i] = (int64_t)((i * 2654435761u) % p.PARAM_Q);
            ryx_qtesla_keygen::public_poly(t.data(), a.data(), s.data(), e.data(), p, roots[kind]);
            EXPECT_EQ(t, std::vector<int64_t>(k * n, k > 1 ? r.t_p : r.t_k1));
        }
    }
}

TEST(Tesla, SizesAndUnknownKind)
{
    struct Row {
        uint32_t kind, sig, sk, pk;
    } rows[] = {{0, 1376, 2112, 1504}, {1, 2720, 4160, 2976}, {2, 2848, 4160, 3104}, {3, 2848, 5184, 14880},
                {4, 6176, 12352, 39712}};
    for (const Row &r : rows) {
        const tesla_param_record p = params(r.kind);
        EXPECT_EQ(p.CRYPTO_SIGNATUREBYTES, p.PARAM_N * p.PARAM_D / 8 + 32);
        EXPECT_EQ(p.CRYPTO_PUBLICKEYBYTES, p.PARAM_K * p.PARAM_N * p.PARAM_Q_LOG / 8 + 32);
        EXPECT_EQ(p.CRYPTO_SIGNATUREBYTES, r.sig);
        EXPECT_EQ(p.CRYPTO_SECRETKEYBYTES, r.sk);
        EXPECT_EQ(p.CRYPTO_PUBLICKEYBYTES, r.pk);
    }
    EXPECT_DOUBLE_EQ(params(0).PARAM_SIGMA, 23.780000686645508);
    tesla_param_record p;
    p.kind = 77;
    EXPECT_EQ(tesla_params_init(&p, 5), 0);
    EXPECT_EQ(p.kind, 0u);
    EXPECT_EQ(p.PARAM_N, 0u);
    KeyPair kp;
    EXPECT_EQ(tesla_crypto_sign_keypair(&kp.pk, &kp.sk, 5, nullptr, 0), -1);
    uint8_t bytes[16] = {};
    tesla_private_key_t bad{5, bytes};
    Signature sig;
    EXPECT_EQ(tesla_crypto_sign(&sig.rec, bytes, 1, &bad), 1);
}

// A failed random device fails key generation and signing (their secrets are wiped on the way
// out) and hands nothing over.
TEST(Tesla, FailedRandomDeviceFailsGenerationAndSigning)
{
    KeyPair kp;
    ASSERT_EQ(tesla_crypto_sign_keypair(&kp.pk, &kp.sk, 0, "seed", 4), 0);
    {
        ryx_test::FailingRandomSource none(0);
        KeyPair other;
        EXPECT_EQ(tesla_crypto_sign_keypair(&other.pk, &other.sk, 0, nullptr, 0), -1);
        EXPECT_EQ(other.pk.data, nullptr);
        EXPECT_EQ(other.sk.data, nullptr);
        Signature sig;
        const uint8_t msg[3] = {1, 2, 3};
        EXPECT_EQ(tesla_crypto_sign(&sig.rec, msg, sizeof msg, &kp.sk), -1);
        EXPECT_EQ(sig.rec.sig_data, nullptr);
    }
}

TEST(Tesla, GeneratedKeysSignAndRefuseAlteredInput)
{
    for (uint32_t kind : kKatKinds) {
        SCOPED_TRACE(kind);
        const tesla_param_record p = params(kind);
        KeyPair a, b;
        ASSERT_EQ(tesla_crypto_sign_keypair(&a.pk, &a.sk, kind, "seed", 4), 0);
        ASSERT_EQ(tesla_crypto_sign_keypair(&b.pk, &b.sk, kind, "seed", 4), 0);
        EXPECT_EQ(Bytes(a.sk.data, a.sk.data + p.CRYPTO_SECRETKEYBYTES), Bytes(b.sk.data, b.sk.data + p.CRYPTO_SECRETKEYBYTES));
        EXPECT_EQ(Bytes(a.pk.data, a.pk.data + p.CRYPTO_PUBLICKEYBYTES), Bytes(b.pk.data, b.pk.data + p.CRYPTO_PUBLICKEYBYTES));

        const Bytes msg = {'m', 'e', 's', 's', 'a', 'g', 'e'};
        Signature s1, s2;
        ASSERT_EQ(tesla_crypto_sign(&s1.rec, msg.data(), msg.size(), &a.sk), 0);
        ASSERT_EQ(tesla_crypto_sign(&s2.rec, msg.data(), msg.size(), &a.sk), 0);
        EXPECT_NE(Bytes(s1.rec.sig_data, s1.rec.sig_data + s1.rec.sig_len),
                  Bytes(s2.rec.sig_data, s2.rec.sig_data + s2.rec.sig_len));
        EXPECT_EQ(tesla_crypto_sign_open(&s1.rec, msg.data(), msg.size(), &a.pk), 0);
        EXPECT_EQ(tesla_crypto_sign_open(&s2.rec, msg.data(), msg.size(), &a.pk), 0);

        const Bytes other = {'m', 'e', 's', 's', 'a', 'g', 'f'};
        EXPECT_EQ(tesla_crypto_sign_open(&s1.rec, other.data(), other.size(), &a.pk), -3);
        tesla_signature_t cut = s1.rec;
        cut.sig_len -= 1;
        EXPECT_EQ(tesla_crypto_sign_open(&cut, msg.data(), msg.size(), &a.pk), -1);
        tesla_signature_t wrong_kind = s1.rec;
        wrong_kind.kind = (kind + 1) % TESLA_KIND_COUNT;
        EXPECT_EQ(tesla_crypto_sign_open(&wrong_kind, msg.data(), msg.size(), &a.pk), 0);

        // z's first coefficient set to B - U + 1 (d-bit two's complement, low bits first).
        Bytes moved(s1.rec.sig_data, s1.rec.sig_data + s1.rec.sig_len);
        uint32_t v = p.PARAM_B - p.PARAM_U + 1;
        moved[0] = uint8_t(v);
        moved[1] = uint8_t(v >> 8);
        moved[2] = uint8_t((moved[2] & ~((1u << (p.PARAM_D - 16)) - 1)) | ((v >> 16) & ((1u << (p.PARAM_D - 16)) - 1)));
        tesla_signature_t z_out{kind, moved.data(), moved.size()};
        EXPECT_EQ(tesla_crypto_sign_open(&z_out, msg.data(), msg.size(), &a.pk), -2);
    }
}

} // namespace
