// Dilithium with run-time kinds: the round-1 KAT files (kind = mode), the size table, the
// opening codes and the secret coefficient ranges of this module's 3-bit sampling.
//
// Stored forms against the KAT layout: public key, secret key and signed message have the
// round-1 byte layout (a signature record's bytes are exactly the KAT's sm). Kinds 0 to 2
// sample their secret coefficients from 3-bit fields where the round-1 code reads 4-bit
// ones, so their generated keys differ from the KAT's; their signing and opening are the
// round-1 ones and are checked with the KAT's own keys.
// Kind 0: the round-1 code declares 1487 signature bytes for mode 0 but packs 1387, so its
// sm holds the 1387 packed bytes, 52 zero bytes and tr (48) before the message. Here the
// signature is the 1387 packed bytes and the message follows at once; the tests compare
// the packed bytes and the message, and open the KAT signature in this layout.
#include "ryx_dilithium.h"

#include "kat_drbg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ryx_test::katHex;

const char *const kKatFiles[DILITHIUM_KIND_COUNT] = {
    "dilithium-r1-2017/PQCsignKAT_2096.rsp", "dilithium-r1-2017/PQCsignKAT_2800.rsp",
    "dilithium-r1-2017/PQCsignKAT_3504.rsp", "dilithium-r1-2017/PQCsignKAT_3856.rsp"};

std::vector<ryx_test::KatEntry> katEntries(uint32_t kind)
{
    auto entries = ryx_test::readKatFile(ryx_test::katPath(kKatFiles[kind]));
    EXPECT_EQ(entries.size(), 100u);
    return entries;
}

Bytes bytesOf(const uint8_t *p, size_t n) { return Bytes(p, p + n); }

struct KeyPair {
    dilithium_public_key_t pk{};
    dilithium_private_key_t sk{};
    ~KeyPair()
    {
        free(pk.data);
        free(sk.data);
    }
};

struct Signature {
    dilithium_signature_t rec{};
    ~Signature() { free(rec.sig_data); }
};

TEST(Dilithium, Kind3ReproducesEveryKatEntry)
{
    for (const auto &e : katEntries(3)) {
        SCOPED_TRACE("count " + e.at("count"));
        Bytes msg = katHex(e.at("msg"));
        KeyPair kp;
        {
            ryx_test::KatRandomSource rs(katHex(e.at("seed")));
            ASSERT_EQ(dilithium_crypto_sign_keypair(&kp.pk, &kp.sk, 3, nullptr, 0), 0);
        }
        ASSERT_EQ(bytesOf(kp.pk.data, 1760), katHex(e.at("pk")));
        ASSERT_EQ(bytesOf(kp.sk.data, 3856), katHex(e.at("sk")));
        Signature sig;
        ASSERT_EQ(dilithium_crypto_sign(&sig.rec, msg.data(), msg.size(), &kp.sk), 0);
        ASSERT_EQ(bytesOf(sig.rec.sig_data, sig.rec.sig_len), katHex(e.at("sm")));
        EXPECT_EQ(dilithium_crypto_sign_open(msg.data(), msg.size(), &sig.rec, &kp.pk), 0);
    }
}

TEST(Dilithium, Kinds0To2SignWithKatKeysAndOpenKatSignatures)
{
    for (uint32_t kind = 0; kind < 3; ++kind) {
        for (const auto &e : katEntries(kind)) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " count " + e.at("count"));
            Bytes msg = katHex(e.at("msg")), pk = katHex(e.at("pk")), sk = katHex(e.at("sk"));
            Bytes sm = katHex(e.at("sm"));
            if (kind == 0) {
                ASSERT_EQ(sm.size(), 1487 + msg.size());
                EXPECT_EQ(Bytes(sm.begin() + 1387, sm.begin() + 1439), Bytes(52, 0));
                EXPECT_EQ(Bytes(sm.begin() + 1439, sm.begin() + 1487), Bytes(sk.begin() + 64, sk.begin() + 112));
                sm.erase(sm.begin() + 1387, sm.begin() + 1487);
            }
            dilithium_private_key_t priv{kind, sk.data()};
            dilithium_public_key_t pub{kind, pk.data()};
            Signature sig;
            ASSERT_EQ(dilithium_crypto_sign(&sig.rec, msg.data(), msg.size(), &priv), 0);
            ASSERT_EQ(bytesOf(sig.rec.sig_data, sig.rec.sig_len), sm);
            dilithium_signature_t kat{kind, sm.data(), sm.size()};
            ASSERT_EQ(dilithium_crypto_sign_open(msg.data(), msg.size(), &kat, &pub), 0);
        }
    }
}

TEST(Dilithium, SizesFollowTheKind)
{
    struct Row {
        uint32_t kind, pk, sk, sig;
    } rows[] = {{0, 896, 2096, 1387}, {1, 1184, 2800, 2044}, {2, 1472, 3504, 2701}, {3, 1760, 3856, 3366}};
    for (const Row &r : rows) {
        dilithium_param_record p;
        ASSERT_EQ(dilithium_params_init(&p, r.kind), 1);
        EXPECT_EQ(p.public_key_bytes, 32 + p.k * 288);
        EXPECT_EQ(p.secret_key_bytes, 112 + (p.k + p.l) * p.eta_packed_bytes + p.k * 448);
        EXPECT_EQ(p.signature_bytes, p.l * 640 + p.omega + p.k + 40);
        EXPECT_EQ(p.public_key_bytes, r.pk);
        EXPECT_EQ(p.secret_key_bytes, r.sk);
        EXPECT_EQ(p.signature_bytes, r.sig);
    }
    KeyPair kp;
    ASSERT_EQ(dilithium_crypto_sign_keypair(&kp.pk, &kp.sk, 1, "x", 1), 0);
    Signature sig;
    ASSERT_EQ(dilithium_crypto_sign(&sig.rec, nullptr, 0, &kp.sk), 0);
    EXPECT_EQ(sig.rec.sig_len, 2044u);
    EXPECT_EQ(dilithium_crypto_sign_open(nullptr, 0, &sig.rec, &kp.pk), 0);
}

TEST(Dilithium, UnknownKindIsRefused)
{
    dilithium_param_record p;
    memset(&p, 0xAB, sizeof p);
    EXPECT_EQ(dilithium_params_init(&p, 4), 0);
    EXPECT_EQ(p.k, 0u);
    EXPECT_EQ(p.signature_bytes, 0u);
    dilithium_public_key_t pk{};
    dilithium_private_key_t sk{};
    EXPECT_EQ(dilithium_crypto_sign_keypair(&pk, &sk, 4, nullptr, 0), -1);
    EXPECT_EQ(pk.data, nullptr);
    uint8_t bytes[4000] = {};
    dilithium_private_key_t bad{4, bytes};
    dilithium_signature_t sig{};
    EXPECT_EQ(dilithium_crypto_sign(&sig, bytes, 1, &bad), 1);
}

TEST(Dilithium, SeededKeysAreDeterministicAndUnseededDiffer)
{
    const std::string seed = "seed of a stored certificate";
    KeyPair a, b, c, d;
    ASSERT_EQ(dilithium_crypto_sign_keypair(&a.pk, &a.sk, 2, seed.data(), seed.size()), 0);
    ASSERT_EQ(dilithium_crypto_sign_keypair(&b.pk, &b.sk, 2, seed.data(), seed.size()), 0);
    EXPECT_EQ(bytesOf(a.sk.data, 3504), bytesOf(b.sk.data, 3504));
    EXPECT_EQ(bytesOf(a.pk.data, 1472), bytesOf(b.pk.data, 1472));
    ASSERT_EQ(dilithium_crypto_sign_keypair(&c.pk, &c.sk, 2, nullptr, 0), 0);
    ASSERT_EQ(dilithium_crypto_sign_keypair(&d.pk, &d.sk, 2, nullptr, 0), 0);
    EXPECT_NE(bytesOf(c.pk.data, 1472), bytesOf(d.pk.data, 1472));
}

// The packed secret coefficients are eta - s. With 3-bit sampling they stay in 0 ... 7
// for kinds 0 to 2 (so kind 0's s lies in 0 ... 7) and in 0 ... 6 for kind 3 (s in -3 ... 3).
TEST(Dilithium, SecretCoefficientsStayInTheSampledRange)
{
    for (uint32_t kind = 0; kind < DILITHIUM_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        dilithium_param_record p;
        dilithium_params_init(&p, kind);
        KeyPair kp;
        ASSERT_EQ(dilithium_crypto_sign_keypair(&kp.pk, &kp.sk, kind, "range", 5), 0);
        const uint8_t *s = kp.sk.data + 112;
        const unsigned count = (p.k + p.l) * 256;
        unsigned top = 0;
        for (unsigned i = 0; i < count; ++i) {
            unsigned bit = i * p.eta_bits;
            unsigned v = ((s[bit / 8] | (bit / 8 + 1 < (p.k + p.l) * p.eta_packed_bytes ? s[bit / 8 + 1] << 8 : 0))
                          >> (bit % 8)) & ((1u << p.eta_bits) - 1);
            top = std::max(top, v);
        }
        EXPECT_EQ(top, kind == 3 ? 6u : 7u);
    }
}

TEST(Dilithium, OpeningRefusesAlteredInput)
{
    KeyPair k1, k2;
    ASSERT_EQ(dilithium_crypto_sign_keypair(&k1.pk, &k1.sk, 1, "one", 3), 0);
    ASSERT_EQ(dilithium_crypto_sign_keypair(&k2.pk, &k2.sk, 2, "two", 3), 0);
    const Bytes msg = {'h', 'e', 'l', 'l', 'o'};
    Signature sig;
    ASSERT_EQ(dilithium_crypto_sign(&sig.rec, msg.data(), msg.size(), &k1.sk), 0);
    EXPECT_EQ(dilithium_crypto_sign_open(msg.data(), msg.size(), &sig.rec, &k2.pk), -1);
    EXPECT_EQ(dilithium_crypto_sign_open(msg.data(), msg.size() - 1, &sig.rec, &k1.pk), -4);
    dilithium_signature_t shorter = sig.rec;
    shorter.sig_len = 2043;
    EXPECT_EQ(dilithium_crypto_sign_open(msg.data(), msg.size(), &shorter, &k1.pk), -3);
    const Bytes other = {'j', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(dilithium_crypto_sign_open(other.data(), other.size(), &sig.rec, &k1.pk), -7);

    // One flipped bit in z, in the hint and in the challenge positions and signs.
    const size_t offsets[] = {0, 700, 1919, 1920 + 3, 1920 + 80 + 1, 1920 + 84 + 5, 1920 + 84 + 32 + 7};
    for (size_t off : offsets) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            Bytes copy(sig.rec.sig_data, sig.rec.sig_data + sig.rec.sig_len);
            copy[off] ^= uint8_t(1u << bit);
            dilithium_signature_t t{1, copy.data(), copy.size()};
            int rc = dilithium_crypto_sign_open(msg.data(), msg.size(), &t, &k1.pk);
            EXPECT_TRUE(rc == -5 || rc == -6 || rc == -7) << "offset " << off << " bit " << bit << " rc " << rc;
        }
    }
}

// A record whose length claims a message too long for a size_t: the hash input of 48 +
// length bytes would wrap (or the length narrow) where size_t has 32 bits, and the message
// copy would run past the buffer. Opening refuses it as unallocatable before reading m.
TEST(Dilithium, OpeningRefusesAMessageLengthBeyondSizeT)
{
    if (sizeof(size_t) > 4)
        GTEST_SKIP() << "a 64-bit length that passes the record's length check cannot wrap";
    KeyPair kp;
    ASSERT_EQ(dilithium_crypto_sign_keypair(&kp.pk, &kp.sk, 1, "huge", 4), 0);
    const Bytes msg = {'h', 'i'};
    Signature sig;
    ASSERT_EQ(dilithium_crypto_sign(&sig.rec, msg.data(), msg.size(), &kp.sk), 0);
    for (uint64_t mlen : {uint64_t(SIZE_MAX) - 47, uint64_t(SIZE_MAX), uint64_t(SIZE_MAX) + 17}) {
        SCOPED_TRACE(mlen);
        dilithium_signature_t t{1, sig.rec.sig_data, 2044 + mlen};
        EXPECT_EQ(dilithium_crypto_sign_open(msg.data(), mlen, &t, &kp.pk), -8);
    }
}

} // namespace
