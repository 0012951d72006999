// RingCT20 scheme: the built-in matrices, the ring arithmetic, the masking draw, signing
// and verification of every kind, and what the open functions refuse.
#include "../../runtime/crypto/crypto_test_util.h"
#include "kat_drbg.h"
#include "log_capture.h"
#include "ryx_keccak.h"
#include "ryx_poly12289.h"
#include "ryx_rand.h"
#include "ryx_rand_seam.h"
#include "ryx_ringct20.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ryx_test;

namespace {

constexpr uint32_t Q = RINGCT20_Q;
constexpr size_t PB = RINGCT20_POLY_PACKED;

Bytes seedOf(uint8_t tag) { return Bytes(48, tag); }

struct Params {
    ringct20_param_record r{};
    explicit Params(uint32_t kind) { EXPECT_EQ(ringct20_params_init(&r, kind), 1); }
    ~Params() { ringct20_params_free(&r); }
};

struct KeyPair {
    ringct20_public_key_t pk{};
    ringct20_private_key_t sk{};
    explicit KeyPair(uint32_t kind) { EXPECT_EQ(ringct20_crypto_sign_keypair(&pk, &sk, kind), 0); }
    ~KeyPair() { ringct20_private_and_public_keys_delete(&sk, &pk); }
    Bytes entry() const
    {
        Bytes e(4 + PB);
        memcpy(e.data(), &pk.kind, 4); // little-endian host
        memcpy(e.data() + 4, pk.data, PB);
        return e;
    }
};

struct Sig {
    ringct20_signature_t rec{};
    ~Sig() { ringct20_signature_delete(&rec); }
};

Bytes listOf(std::initializer_list<const KeyPair *> keys)
{
    Bytes list;
    for (const KeyPair *k : keys) {
        Bytes e = k->entry();
        list.insert(list.end(), e.begin(), e.end());
    }
    return list;
}

const Bytes kMessage = {'r', 'i', 'n', 'g', ' ', 'n', 'o', 't', 'e'};

// A kind-0 signature of k over kMessage with the ring k, a, b.
struct SignedRing {
    KeyPair k{0}, a{0}, b{0};
    Bytes list = listOf({&a, &b});
    Sig s;
    bool ok = ringct20_crypto_sign_with_pbk_list(&s.rec, kMessage.data(), kMessage.size(), &k.sk, list.data(),
                                                 list.size()) == 0;
};

// Fails every draw after the first `allowed` calls.
struct FailAfter {
    int allowed;
    static int source(void *buf, size_t n, void *arg)
    {
        auto *self = static_cast<FailAfter *>(arg);
        if (self->allowed-- <= 0)
            return 1;
        memset(buf, 0x5a, n);
        return 0;
    }
};

// Chi-square statistic of values modulo q over 16 equal-width buckets.
double chiSquare(const std::vector<uint16_t> &v)
{
    double count[16] = {0}, expected[16] = {0};
    for (uint16_t x : v)
        count[(uint32_t)x * 16 / Q] += 1;
    for (uint32_t x = 0; x < Q; x++)
        expected[x * 16 / Q] += (double)v.size() / Q;
    double chi = 0;
    for (int b = 0; b < 16; b++)
        chi += (count[b] - expected[b]) * (count[b] - expected[b]) / expected[b];
    return chi;
}

constexpr double kChi15At999 = 37.70; // 99.9 % point of chi-square with 15 degrees of freedom

} // namespace

// The matrices are system constants that every key depends on: their bytes are pinned here
// (first bytes and SHA3-256 of each whole table, computed with Python's hashlib from the
// derivation rule), so that any change to them or to the derivation fails.
TEST(RyxRingct20, BuiltInMatricesAreTheFixedConstants)
{
    struct Row {
        uint32_t kind;
        char which;
        size_t size;
        const char *first, *sha3;
    };
    const Row rows[] = {
        {0, 'A', 4480, "9b08ce906af61759", "2290fe7fc6e2aef4bd98b345eb96a9e505ebe4dd84b4c63c1de6806b5ef39d2a"},
        {1, 'A', 8064, "60c06936228c7cb3", "f0af251342afd716f35007faa3309a41da18f1d5506cb9cc8d620ceb36bfaa6e"},
        {2, 'A', 12544, "89042e4b27627bb7", "5d3ac8a739e5f3056d1e9e9996a7a1742c2fb6b577d51d8c6fb71ca6c9dfa741"},
        {0, 'H', 4480, "065842816a4555c5", "edf72555ccc7bc575bf8f9c29cec88878195219824801bfc61a7276412ef1dfb"},
        {1, 'H', 8064, "6a1d5a80b6b07899", "3b7264ce64a23921b8d433202cd3be1dfc062d496c7230fd226c2ce331f8cd25"},
        {2, 'H', 12544, "2bacd6538a0466ae", "ff7f22ccf097a53d86dca436fba154fa8b41793e20bf9c0981854a3cd38e62c1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(1, r.which) + " kind " + std::to_string(r.kind));
        const uint8_t *t = ringct20_builtin_matrix(r.kind, r.which);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(toHex(t, 8), r.first);
        uint8_t digest[32];
        ryx_sha3_256(digest, t, r.size);
        EXPECT_EQ(toHex(digest, 32), r.sha3);
        // The record decodes the table: its first coefficient is the table's first 14 bits.
        Params p(r.kind);
        const ringct20_poly *X = r.which == 'A' ? p.r.A : p.r.H;
        EXPECT_EQ(X[0].coeffs[0], (t[0] | t[1] << 8) & 0x3FFF);
        EXPECT_EQ(p.r.mLen * PB, r.size);
    }
    EXPECT_EQ(ringct20_builtin_matrix(3, 'A'), nullptr);
    EXPECT_EQ(ringct20_builtin_matrix(0, 'B'), nullptr);
}

// Key generation takes 64 random bytes per secret polynomial and bit i of byte j as its
// coefficient 8 j + i: the private key of a fixed random stream holds exactly those bits.
TEST(RyxRingct20, PrivateKeyHoldsTheDrawnBitsInOrder)
{
    Bytes drawn;
    {
        KatRandomSource source(seedOf(4));
        for (int i = 0; i < 5; i++) { // m = 5 draws of 64 bytes for kind 0
            Bytes b(64);
            ASSERT_EQ(randombytes(b.data(), b.size()), 0);
            drawn.insert(drawn.end(), b.begin(), b.end());
        }
    }
    KatRandomSource source(seedOf(4));
    KeyPair k(0);
    std::vector<uint16_t> S(5 * RINGCT20_N);
    for (size_t i = 0; i < 5; i++)
        ryx_p12289_unpack14_n(&S[i * RINGCT20_N], k.sk.data + i * PB, RINGCT20_N);
    for (size_t c = 0; c < S.size(); c++)
        ASSERT_EQ(S[c], (drawn[c / 8] >> (c % 8)) & 1) << "coefficient " << c % RINGCT20_N << " of polynomial "
                                                       << c / RINGCT20_N;
}

TEST(RyxRingct20, EveryKindHasItsSizesAndOthersAreUnknown)
{
    struct Row {
        uint32_t kind, M, m, w, priv, sig;
    };
    for (const Row &r : {Row{0, 6, 5, 3, 4480, 20616}, Row{1, 10, 9, 3, 8064, 31368}, Row{2, 15, 14, 3, 12544, 44808}}) {
        Params p(r.kind);
        EXPECT_EQ(p.r.M, r.M);
        EXPECT_EQ(p.r.mLen, r.m);
        EXPECT_EQ(p.r.wLen, r.w);
        EXPECT_EQ(p.r.private_key_bytes, r.priv);
        EXPECT_EQ(p.r.public_key_bytes, 896u);
        EXPECT_EQ(p.r.signature_bytes, r.sig);
        EXPECT_EQ(p.r.poly_bytes, 1024u);
    }
    ringct20_param_record p;
    EXPECT_EQ(ringct20_params_init(&p, 3), 0);
    EXPECT_EQ(p.A, nullptr);
    ringct20_public_key_t pk{};
    ringct20_private_key_t sk{};
    EXPECT_EQ(ringct20_crypto_sign_keypair(&pk, &sk, 3), -1);
}

// The transform tables start with the published NewHope n = 512 values (Montgomery form),
// and products through the transform are the negacyclic products computed by schoolbook.
TEST(RyxRingct20, TransformMatchesTheRingProduct)
{
    using namespace ringct20;
    const ntt_tables &t = tables();
    EXPECT_EQ((std::vector<uint16_t>(t.bitrev, t.bitrev + 4)), (std::vector<uint16_t>{0, 256, 128, 384}));
    EXPECT_EQ((std::vector<uint16_t>(t.psi, t.psi + 3)), (std::vector<uint16_t>{4075, 5315, 7965}));
    EXPECT_EQ((std::vector<uint16_t>(t.omega, t.omega + 3)), (std::vector<uint16_t>{4075, 5315, 7965}));
    EXPECT_EQ((std::vector<uint16_t>(t.omega_inv, t.omega_inv + 3)), (std::vector<uint16_t>{4075, 6974, 4916}));
    EXPECT_EQ((std::vector<uint16_t>(t.psi_inv, t.psi_inv + 3)), (std::vector<uint16_t>{512, 3944, 4267}));

    ringct20_poly a, b, fa, fb, prod;
    for (unsigned i = 0; i < RINGCT20_N; i++) {
        a.coeffs[i] = (uint16_t)((i * 7919u + 3) % Q);
        b.coeffs[i] = (uint16_t)((i * i + 11u) % Q);
    }
    std::vector<int64_t> school(RINGCT20_N, 0);
    for (unsigned i = 0; i < RINGCT20_N; i++)
        for (unsigned j = 0; j < RINGCT20_N; j++) {
            const int64_t v = (int64_t)a.coeffs[i] * b.coeffs[j];
            if (i + j < RINGCT20_N)
                school[i + j] += v;
            else
                school[i + j - RINGCT20_N] -= v;
        }
    poly_copy(&fa, &a);
    poly_copy(&fb, &b);
    poly_ntt(&fa);
    poly_ntt(&fb);
    poly_mul_pointwise(&prod, &fa, &fb);
    poly_invntt(&prod);
    for (unsigned i = 0; i < RINGCT20_N; i++) {
        ASSERT_EQ(prod.coeffs[i] % Q, (uint16_t)(((school[i] % Q) + Q) % Q)) << i;
    }
    poly_invntt(&fa);
    EXPECT_TRUE(poly_equal(&fa, &a));
    // The coefficient-wise product is the plain product modulo q.
    poly_mul_pointwise(&prod, &a, &b);
    for (unsigned i = 0; i < RINGCT20_N; i += 37) {
        EXPECT_EQ(prod.coeffs[i], (uint32_t)a.coeffs[i] * b.coeffs[i] % Q);
    }
}

// poly_shift multiplies a transform-domain value by x^k: back in the ring, coefficients
// move up by k and change sign where they wrap (x^512 = -1, x^1024 = 1).
TEST(RyxRingct20, ShiftIsTheProductWithAPowerOfX)
{
    using namespace ringct20;
    ringct20_poly a, fa, r;
    for (unsigned i = 0; i < RINGCT20_N; i++)
        a.coeffs[i] = (uint16_t)((i * 104729u + 17) % Q);
    poly_copy(&fa, &a);
    poly_ntt(&fa);
    for (unsigned k : {0u, 1u, 300u, 511u, 512u, 513u, 1023u, 1024u, 1025u}) {
        SCOPED_TRACE("k " + std::to_string(k));
        poly_shift(&r, &fa, k);
        poly_invntt(&r);
        for (unsigned i = 0; i < RINGCT20_N; i++) {
            const unsigned at = (i + k) % (2 * RINGCT20_N);
            const uint16_t v = a.coeffs[i];
            const uint16_t want = at < RINGCT20_N ? v : (uint16_t)((Q - v) % Q);
            ASSERT_EQ(r.coeffs[at % RINGCT20_N] % Q, want) << i;
        }
    }
}

// The shared Montgomery reduction (R = 2^18) is fully reduced and exact over the whole
// 32-bit input range, not only for the products the transform feeds it.
TEST(RyxRingct20, MontgomeryReductionCoversEvery32BitInput)
{
    const uint32_t inputs[] = {0u, 1u, Q - 1, Q, 1u << 18, Q << 18, 0x7FFFFFFFu, 0x80000000u,
                               0xDEADBEEFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t x : inputs) {
        const uint16_t r = ryx_p12289_montgomery(x);
        EXPECT_LT(r, Q) << x;
        EXPECT_EQ(((uint64_t)r << 18) % Q, (uint64_t)x % Q) << x;
    }
}

// The message encoding survives noise below q/4 on each coefficient pair, and 3-bit
// compression of every residue comes back within q/16 (circularly).
TEST(RyxRingct20, MessageAndCompressionEncodingsRoundTrip)
{
    using namespace ringct20;
    uint8_t msg[32], back[32];
    for (unsigned i = 0; i < 32; i++)
        msg[i] = (uint8_t)(i * 37 + 5);
    ringct20_poly r;
    poly_frommsg(&r, msg);
    for (unsigned i = 0; i < RINGCT20_N; i++) {
        const int32_t noise = (int32_t)((i * 7919u) % 3001u) - 1500; // |noise| <= 1500 < q/8
        r.coeffs[i] = (uint16_t)(((int32_t)r.coeffs[i] + noise + (int32_t)Q) % (int32_t)Q);
    }
    poly_tomsg(back, &r);
    EXPECT_EQ(toHex(back, 32), toHex(msg, 32));

    uint8_t packed[192];
    for (uint32_t base = 0; base < Q; base += RINGCT20_N) {
        ringct20_poly a, d;
        for (unsigned i = 0; i < RINGCT20_N; i++)
            a.coeffs[i] = (uint16_t)((base + i) % Q);
        poly_compress(packed, &a);
        poly_decompress(&d, packed);
        for (unsigned i = 0; i < RINGCT20_N; i++) {
            const uint32_t diff = (d.coeffs[i] + Q - a.coeffs[i]) % Q;
            ASSERT_LE(std::min(diff, Q - diff), Q / 16 + 1) << a.coeffs[i];
        }
    }
}

// The masking values (u and every t_j) are uniform modulo q. The draw that reduces 14-bit
// values modulo q makes 0..4094 twice as likely; on the same random stream its statistic
// is far above the bound that the real draw, and the t of real signatures, stay under.
TEST(RyxRingct20, MaskingValuesAreUniformModuloQ)
{
    const size_t kDraws = 10000;
    std::vector<uint16_t> fair, biased, fromSignatures;
    {
        KatRandomSource source(seedOf(1));
        while (fair.size() < kDraws) {
            ringct20_poly a;
            ASSERT_EQ(ringct20_poly_uniform_random(&a), 0);
            for (unsigned i = 0; i < RINGCT20_N && fair.size() < kDraws; i++) {
                ASSERT_LT(a.coeffs[i], Q);
                fair.push_back(a.coeffs[i]);
            }
        }
    }
    {
        KatRandomSource source(seedOf(1));
        while (biased.size() < kDraws) {
            uint8_t buf[PB];
            ASSERT_EQ(randombytes(buf, sizeof buf), 0);
            for (size_t i = 0; i < PB && biased.size() < kDraws; i += 7) {
                uint64_t v = 0;
                for (int k = 0; k < 7; k++)
                    v |= (uint64_t)buf[i + k] << (8 * k);
                for (int k = 0; k < 4 && biased.size() < kDraws; k++)
                    biased.push_back((uint16_t)(((v >> (14 * k)) & 0x3FFF) % Q));
            }
        }
    }
    {
        KatRandomSource source(seedOf(2));
        KeyPair k(0), m1(0), m2(0);
        const Bytes list = listOf({&m1, &m2});
        Params p(0);
        while (fromSignatures.size() < kDraws) {
            Sig s;
            ASSERT_EQ(ringct20_crypto_sign_with_pbk_list(&s.rec, kMessage.data(), kMessage.size(), &k.sk, list.data(),
                                                         list.size()),
                      0);
            const uint8_t *t = s.rec.sig_data + 8 + 3 * PB;
            for (size_t i = 0; i < 3 * p.r.M && fromSignatures.size() < kDraws; i++) {
                ringct20_poly x;
                ringct20::poly_frombytes(&x, t + i * PB);
                for (unsigned c = 0; c < RINGCT20_N && fromSignatures.size() < kDraws; c++)
                    fromSignatures.push_back(x.coeffs[c]);
            }
        }
    }
    EXPECT_LT(chiSquare(fair), kChi15At999);
    EXPECT_LT(chiSquare(fromSignatures), kChi15At999);
    EXPECT_GT(chiSquare(biased), kChi15At999);
}

// The signer's position in the ring is drawn for each signature: over 9 signatures of a
// fixed random stream it takes each of the three positions, and the other two members stay
// in list order around it.
TEST(RyxRingct20, SignerTakesEveryRingPosition)
{
    KatRandomSource source(seedOf(5));
    KeyPair k(0), a(0), b(0);
    const Bytes list = listOf({&a, &b});
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 9; i++) {
        Sig s;
        ASSERT_EQ(ringct20_crypto_sign_with_pbk_list(&s.rec, kMessage.data(), kMessage.size(), &k.sk, list.data(),
                                                     list.size()),
                  0);
        std::vector<const uint8_t *> others;
        int own = -1;
        for (int j = 0; j < 3; j++) {
            const uint8_t *member = s.rec.sig_data + 8 + j * PB;
            if (memcmp(member, k.pk.data, PB) == 0)
                own = j;
            else
                others.push_back(member);
        }
        ASSERT_NE(own, -1);
        ASSERT_EQ(others.size(), 2u);
        EXPECT_EQ(memcmp(others[0], a.pk.data, PB), 0);
        EXPECT_EQ(memcmp(others[1], b.pk.data, PB), 0);
        seen[own]++;
    }
    for (int j = 0; j < 3; j++) {
        EXPECT_GT(seen[j], 0) << "position " << j;
    }
}

// Every kind signs and verifies (one round trip each); both open functions accept.
TEST(RyxRingct20, EveryKindSignsAndVerifies)
{
    for (uint32_t kind : {0u, 1u, 2u}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        KeyPair k(kind), a(kind), b(kind);
        const Bytes list = listOf({&a, &b});
        Sig s;
        ASSERT_EQ(ringct20_crypto_sign_with_pbk_list(&s.rec, kMessage.data(), kMessage.size(), &k.sk, list.data(),
                                                     list.size()),
                  0);
        Params p(kind);
        EXPECT_EQ(s.rec.sig_len, p.r.signature_bytes);
        EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &s.rec, &k.pk), 0);
        EXPECT_EQ(ringct20_crypto_sign_open_with_pbkList(kMessage.data(), kMessage.size(), &s.rec, nullptr, 0), 0);
    }
}

// A flipped bit in t, h or c_0, coefficients all over c_0 changed, another message, or a
// short signature, fails verification.
// (Only the last ring member's t reaches the final challenge: the known weakness of the
// chain, see ryx_ringct20.h.) The bits flipped in t_2 lie in its polynomials 0 and m - 1,
// which meet the constant matrices (no zero coefficient in kind 0); its last polynomial
// meets the ring key and h, and its coefficients where both are 0 do not count (see
// SignatureBytesHaveSeveralEncodings).
TEST(RyxRingct20, TamperedSignatureFails)
{
    SignedRing r;
    ASSERT_TRUE(r.ok);
    KeyPair &k = r.k;
    Sig &s = r.s;
    const size_t tLastAt = 8 + (3 + 12) * PB, hAt = 8 + (3 + 18) * PB, c0At = hAt + PB;
    struct Case {
        const char *what;
        size_t at;
        uint8_t bit;
    };
    for (const Case &c : {Case{"t_2 first", tLastAt, 0x01}, Case{"t_2 polynomial m - 1, last", hAt - PB - 1, 0x80},
                          Case{"h", hAt + 100, 0x04}, Case{"c_0", c0At + 3, 0x10}}) {
        SCOPED_TRACE(c.what);
        s.rec.sig_data[c.at] ^= c.bit;
        EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &s.rec, &k.pk), 1);
        EXPECT_EQ(ringct20_crypto_sign_open_with_pbkList(kMessage.data(), kMessage.size(), &s.rec, nullptr, 0), 1);
        s.rec.sig_data[c.at] ^= c.bit;
    }
    // Coefficients all over c_0 count, in either half and at both ends: the final challenge
    // is compared whole. Each is moved by one modulo q (the 14-bit field rewritten in place).
    std::vector<uint16_t> c0(RINGCT20_N);
    ryx_p12289_unpack14_n(c0.data(), s.rec.sig_data + c0At, RINGCT20_N);
    std::vector<unsigned> coefficients = {1, 255, 256, 257, 510};
    for (unsigned i = 0; i < RINGCT20_N; i += 7) // 0 to 511
        coefficients.push_back(i);
    for (unsigned i : coefficients) {
        std::vector<uint16_t> changed = c0;
        changed[i] = (uint16_t)((c0[i] % Q + 1) % Q);
        ryx_p12289_pack14_n(s.rec.sig_data + c0At, changed.data(), RINGCT20_N);
        ASSERT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &s.rec, &k.pk), 1) << "c_0[" << i << "]";
    }
    ryx_p12289_pack14_n(s.rec.sig_data + c0At, c0.data(), RINGCT20_N);

    // Another message: a byte changed at the start or the end, one byte less or more.
    Bytes first = kMessage, last = kMessage, shorter(kMessage.begin(), kMessage.end() - 1), longer = kMessage;
    first[0] ^= 0x01;
    last.back() ^= 0x80;
    longer.push_back(0);
    for (const Bytes &other : {first, last, shorter, longer}) {
        EXPECT_EQ(ringct20_crypto_sign_open(other.data(), other.size(), &s.rec, &k.pk), 1)
            << toHex(other.data(), other.size());
    }
    EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &s.rec, &k.pk), 0);

    s.rec.sig_len--;
    EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &s.rec, &k.pk), -1);
    EXPECT_EQ(ringct20_crypto_sign_open_with_pbkList(kMessage.data(), kMessage.size(), &s.rec, nullptr, 0), -1);
    s.rec.sig_len++;
}

// One signature has many byte forms that all verify (the malleability noted in
// ryx_ringct20.h). Every field is read modulo q, so a coefficient below 2^14 - q may also
// be written as itself plus q. And coefficient k of the last polynomial of t_2 meets the
// final challenge only through -2 L_2[k] and -2 h[k]: where both are 0 (wherever all the
// signer's secret bits are 0) any 14-bit value verifies, elsewhere none but its own.
// Under this fixed random stream the signer is ring member 2.
TEST(RyxRingct20, SignatureBytesHaveSeveralEncodings)
{
    KatRandomSource source(seedOf(2));
    SignedRing r;
    ASSERT_TRUE(r.ok);
    uint8_t *sig = r.s.rec.sig_data;
    const size_t ring2At = 8 + 2 * PB, tAt = 8 + 3 * PB, hAt = tAt + 18 * PB, c0At = hAt + PB;
    const size_t keyPolyAt = hAt - PB; // t_2, polynomial m
    ASSERT_EQ(memcmp(sig + ring2At, r.k.pk.data, PB), 0);
    const Bytes original(sig, sig + r.s.rec.sig_len);
    auto verdict = [&] {
        const int own = ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &r.s.rec, &r.k.pk);
        EXPECT_EQ(ringct20_crypto_sign_open_with_pbkList(kMessage.data(), kMessage.size(), &r.s.rec, nullptr, 0), own);
        return own;
    };
    // The 14-bit fields of the packed polynomial at `at`, unreduced.
    auto fields = [&](size_t at) {
        std::vector<uint16_t> c(RINGCT20_N);
        ryx_p12289_unpack14_n(c.data(), sig + at, RINGCT20_N);
        return c;
    };
    auto rewrite = [&](size_t at, unsigned k, uint16_t v) {
        std::vector<uint16_t> c = fields(at);
        c[k] = v;
        ryx_p12289_pack14_n(sig + at, c.data(), RINGCT20_N);
    };

    struct Field {
        const char *what;
        size_t at;
    };
    for (const Field &f : {Field{"ring key 0", 8}, Field{"t_2, polynomial 0", tAt + 12 * PB}, Field{"h", hAt},
                           Field{"c_0", c0At}}) {
        SCOPED_TRACE(f.what);
        const std::vector<uint16_t> c = fields(f.at);
        const auto small = std::find_if(c.begin(), c.end(), [](uint16_t v) { return v < 0x4000 - Q; });
        ASSERT_NE(small, c.end());
        rewrite(f.at, (unsigned)(small - c.begin()), (uint16_t)(*small + Q));
        EXPECT_EQ(verdict(), 0);
        memcpy(sig, original.data(), original.size());
    }

    const std::vector<uint16_t> key = fields(ring2At), image = fields(hAt), last = fields(keyPolyAt);
    size_t loose = 0, used = 0;
    for (unsigned k = 0; k < RINGCT20_N; k++) {
        const bool unused = key[k] % Q == 0 && image[k] % Q == 0;
        if (!unused && used++ > 0)
            continue; // one used coefficient suffices
        SCOPED_TRACE("coefficient " + std::to_string(k));
        loose += unused;
        rewrite(keyPolyAt, k, (uint16_t)(last[k] ^ 0x2000));
        EXPECT_EQ(verdict(), unused ? 0 : 1);
        memcpy(sig, original.data(), original.size());
    }
    EXPECT_GT(loose, 0u);
    EXPECT_EQ(verdict(), 0);
}

// The ring-size field must be the kind's w = 3: others are refused before any ring is read
// (the bytes end where a 3-member signature ends; ASan sees any read past them).
TEST(RyxRingct20, RingSizeOtherThanThreeIsRefused)
{
    SignedRing r;
    ASSERT_TRUE(r.ok);
    KeyPair &k = r.k;
    Sig &s = r.s;
    const Bytes &list = r.list;
    Bytes exact(s.rec.sig_data, s.rec.sig_data + s.rec.sig_len);
    for (uint32_t w : {0u, 1u, 2u, 4u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("w " + std::to_string(w));
        Bytes bytes = exact;
        memcpy(bytes.data() + 4, &w, 4);
        ringct20_signature_t rec{0, bytes.data(), bytes.size()};
        EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &rec, &k.pk), -1);
        EXPECT_EQ(ringct20_crypto_sign_open_with_pbkList(kMessage.data(), kMessage.size(), &rec, nullptr, 0), -1);
        EXPECT_EQ(ringct20_crypto_sign_open_with_pbkList(kMessage.data(), kMessage.size(), &rec, list.data(), w), -1);
    }
    // A kind in the bytes other than the key's, or an unknown one, is malformed; so is a key
    // of another kind, even one whose bytes are those of a ring member.
    ringct20_public_key_t otherKind{1, k.pk.data};
    EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &s.rec, &otherKind), -1);
    Bytes bytes = exact;
    bytes[0] = 1;
    ringct20_signature_t rec{0, bytes.data(), bytes.size()};
    EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &rec, &k.pk), -1);
    bytes[0] = 7;
    EXPECT_EQ(ringct20_crypto_sign_open_with_pbkList(kMessage.data(), kMessage.size(), &rec, nullptr, 0), -1);
}

// Every draw is checked: a random device that fails makes generation and signing fail.
TEST(RyxRingct20, FailedRandomDeviceFailsGenerationAndSigning)
{
    KeyPair k(0), a(0), b(0);
    const Bytes list = listOf({&a, &b});
    for (int allowed : {0, 1, 3}) {
        SCOPED_TRACE("draws allowed " + std::to_string(allowed));
        FailAfter f{allowed};
        ryx_random_set_source(FailAfter::source, &f);
        ringct20_public_key_t pk{};
        ringct20_private_key_t sk{};
        EXPECT_EQ(ringct20_crypto_sign_keypair(&pk, &sk, 0), -1);
        EXPECT_EQ(pk.data, nullptr);
        f.allowed = allowed + 1; // the ring position is drawn first
        Sig s;
        EXPECT_EQ(ringct20_crypto_sign_with_pbk_list(&s.rec, kMessage.data(), kMessage.size(), &k.sk, list.data(),
                                                     list.size()),
                  -1);
        EXPECT_EQ(s.rec.sig_data, nullptr);
        f.allowed = allowed;
        EXPECT_EQ(ringct20_crypto_sign(&s.rec, kMessage.data(), kMessage.size(), &k.sk), -1);
        ryx_random_set_source(nullptr, nullptr);
    }
}

// The placeholder ring holds the signer and distinct throw-away keys, never zeros.
TEST(RyxRingct20, PlaceholderRingUsesFreshThrowAwayKeys)
{
    KeyPair k(0);
    Sig s;
    ASSERT_EQ(ringct20_crypto_sign(&s.rec, kMessage.data(), kMessage.size(), &k.sk), 0);
    const uint8_t *ring = s.rec.sig_data + 8;
    const Bytes zero(PB, 0);
    int own = 0;
    for (int j = 0; j < 3; j++) {
        EXPECT_NE(memcmp(ring + j * PB, zero.data(), PB), 0) << j;
        own += memcmp(ring + j * PB, k.pk.data, PB) == 0;
        for (int i = 0; i < j; i++) {
            EXPECT_NE(memcmp(ring + j * PB, ring + i * PB, PB), 0);
        }
    }
    EXPECT_EQ(own, 1);
    EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), &s.rec, &k.pk), 0);

    // More positions than entries are refused.
    Params p(0);
    uint8_t *list = nullptr;
    ASSERT_EQ(CRUTCH_gen_pbk_list(&p.r, &list, 2), 0);
    size_t idx[3];
    LogCapture log;
    EXPECT_EQ(get_pbk_list(list, 2, 0, 3, idx), -1);
    EXPECT_TRUE(log.contains("[ERR] [ryx_enc_sig_ringct20] Too big wLen chosen"));
    EXPECT_EQ(get_pbk_list(list, 2, 1, 1, idx), -1); // no entry of kind 1
    ASSERT_EQ(get_pbk_list(list, 2, 0, 2, idx), 0);
    EXPECT_NE(idx[0], idx[1]);
    free(list);
}

// SetupPrintAH writes both matrices as source initialisers.
TEST(RyxRingct20, SetupPrintAHWritesInitialisers)
{
    KatRandomSource source(seedOf(3));
    StdoutCapture out;
    ASSERT_EQ(SetupPrintAH(2), 0);
    const QStringList lines = QString::fromLatin1(out.text()).split('\n');
    ASSERT_EQ(lines.size(), 7); // two headers, two rows each, the final empty piece
    const QString row = QStringLiteral("\\{0x[0-9a-f]{2}(, 0x[0-9a-f]{2}){895}\\}");
    const QRegularExpression first(QStringLiteral("^") + row + QStringLiteral(",$"));
    const QRegularExpression last(QStringLiteral("^") + row + QStringLiteral("\\};$"));
    EXPECT_EQ(lines[0], QStringLiteral("A_bpoly[2][NEWHOPE_RINGCT20_POLYBYTES] = {"));
    EXPECT_TRUE(first.match(lines[1]).hasMatch()) << lines[1].left(40).toStdString();
    EXPECT_TRUE(last.match(lines[2]).hasMatch()) << lines[2].right(40).toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("H_bpoly[2][NEWHOPE_RINGCT20_POLYBYTES] = {"));
    EXPECT_TRUE(first.match(lines[4]).hasMatch());
    EXPECT_TRUE(last.match(lines[5]).hasMatch());
    EXPECT_EQ(lines[6], QString());
}

namespace {

// A kind-0 ring of w members with NI inputs each: secrets S (member j's input k at
// S + (j NI + k) m) and their public polynomials L[j NI + k].
struct MimoRing {
    static constexpr size_t kW = 3, kNI = 2;
    Params p{0};
    size_t m = p.r.mLen, M = p.r.M;
    std::vector<ringct20_poly> S = std::vector<ringct20_poly>(kW * kNI * m), L = std::vector<ringct20_poly>(kW * kNI);
    MimoRing()
    {
        EXPECT_EQ(LRCT_SampleKey(S.data(), S.size()), 0);
        for (size_t i = 0; i < kW * kNI; i++)
            MIMO_LRCT_KeyGen(&L[i], p.r.A, &S[i * m], m);
    }
};

bool allZero(const std::vector<ringct20_poly> &v)
{
    const std::vector<ringct20_poly> zero(v.size(), ringct20_poly{});
    return memcmp(v.data(), zero.data(), v.size() * sizeof(ringct20_poly)) == 0;
}

// One multi-input signature by the member at pi.
struct MimoSig {
    std::vector<ringct20_poly> t, h, u;
    ringct20_poly c0;
    int rc;
    MimoSig(const MimoRing &r, size_t pi, const Bytes &msg, const ringct20_poly *secrets = nullptr)
        : t(r.kW * r.kNI * r.M), h(r.kNI), u(r.kNI * r.M)
    {
        for (ringct20_poly &x : u)
            EXPECT_EQ(ringct20_poly_uniform_random(&x), 0);
        rc = MIMO_LRCT_SigGen(&c0, t.data(), h.data(), r.p.r.A, r.p.r.H, secrets ? secrets : &r.S[pi * r.kNI * r.m],
                              u.data(), r.m, r.L.data(), r.kW, r.kNI, pi, msg.data(), msg.size());
    }
    int verify(const MimoRing &r, const Bytes &msg) const
    {
        return MIMO_LRCT_SigVer(&c0, t.data(), r.p.r.A, r.p.r.H, r.m, h.data(), r.L.data(), r.kW, r.kNI, msg.data(),
                                msg.size());
    }
};

} // namespace

// Two inputs per member, ring of 3: the signer at every position verifies, and its key
// images are the same in every signature and differ between inputs. At the last position,
// secrets that do not belong to the signer's keys fail.
TEST(RyxRingct20, MimoSignerAtEveryPositionVerifies)
{
    MimoRing r;
    std::vector<ringct20_poly> images;
    for (size_t pi = 0; pi < r.kW; pi++) {
        SCOPED_TRACE("pi " + std::to_string(pi));
        MimoSig s(r, pi, kMessage);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.verify(r, kMessage), 1);
        MimoSig again(r, pi, kMessage);
        ASSERT_EQ(again.rc, 0);
        for (size_t k = 0; k < r.kNI; k++) {
            EXPECT_TRUE(ringct20::poly_equal(&s.h[k], &again.h[k]));
            images.push_back(s.h[k]);
        }
        if (pi + 1 == r.kW) {
            MimoSig wrong(r, pi, kMessage, &r.S[0]);
            ASSERT_EQ(wrong.rc, 0);
            EXPECT_EQ(wrong.verify(r, kMessage), 0);
        }
    }
    for (size_t i = 0; i < images.size(); i++)
        for (size_t j = 0; j < i; j++) {
            EXPECT_FALSE(ringct20::poly_equal(&images[i], &images[j])) << i << " " << j;
        }
}

// A changed message, t of the last member (either input) or key image fails.
TEST(RyxRingct20, MimoTamperedSignatureFails)
{
    MimoRing r;
    MimoSig s(r, 1, kMessage);
    ASSERT_EQ(s.rc, 0);
    ASSERT_EQ(s.verify(r, kMessage), 1);
    const size_t last = (r.kW - 1) * r.kNI * r.M;
    struct Case {
        const char *what;
        ringct20_poly *poly;
        unsigned coeff;
    };
    for (const Case &c : {Case{"t of the last member, input 0", &s.t[last], 0},
                          Case{"t of the last member, input 1", &s.t[last + r.M + 2], 511},
                          Case{"key image 0", &s.h[0], 7}, Case{"key image 1", &s.h[1], 300}}) {
        SCOPED_TRACE(c.what);
        const uint16_t keep = c.poly->coeffs[c.coeff];
        c.poly->coeffs[c.coeff] = (uint16_t)((keep + 1) % Q);
        EXPECT_EQ(s.verify(r, kMessage), 0);
        c.poly->coeffs[c.coeff] = keep;
    }
    for (Bytes other : {Bytes{}, Bytes(kMessage.begin(), kMessage.end() - 1), kMessage}) {
        if (other == kMessage)
            other.push_back(0); // the length is bound: a trailing zero byte is another message
        EXPECT_EQ(s.verify(r, other), 0) << other.size();
    }
    EXPECT_EQ(s.verify(r, kMessage), 1);
}

// Counts out of range are refused before anything is allocated or read.
TEST(RyxRingct20, MimoCountsOutOfRangeAreRefused)
{
    MimoRing r;
    MimoSig s(r, 0, kMessage);
    ASSERT_EQ(s.rc, 0);
    struct Case {
        size_t m, w, NI, pi;
    };
    for (const Case &c : {Case{r.m, r.kW, 0, 0}, Case{r.m, 0, r.kNI, 0}, Case{0, r.kW, r.kNI, 0},
                          Case{r.m, r.kW, r.kNI, r.kW}, Case{r.m, r.kW, SIZE_MAX, 0}, Case{r.m, SIZE_MAX, r.kNI, 0},
                          Case{4097, r.kW, r.kNI, 0}, Case{r.m, 4097, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.m) + " " + std::to_string(c.w) + " " + std::to_string(c.NI));
        ringct20_poly c0, t, h;
        EXPECT_EQ(MIMO_LRCT_SigGen(&c0, &t, &h, r.p.r.A, r.p.r.H, r.S.data(), s.u.data(), c.m, r.L.data(), c.w, c.NI,
                                   c.pi, kMessage.data(), kMessage.size()),
                  -1);
        if (c.pi < c.w) {
            EXPECT_EQ(MIMO_LRCT_SigVer(&s.c0, s.t.data(), r.p.r.A, r.p.r.H, c.m, s.h.data(), r.L.data(), c.w, c.NI,
                                       kMessage.data(), kMessage.size()),
                      0);
        }
    }
    // A failed random device (the other members' t are drawn) fails signing and wipes t, h.
    FailAfter f{0};
    ryx_random_set_source(FailAfter::source, &f);
    std::vector<ringct20_poly> t(s.t), h(s.h);
    ringct20_poly c0;
    EXPECT_EQ(MIMO_LRCT_SigGen(&c0, t.data(), h.data(), r.p.r.A, r.p.r.H, r.S.data(), s.u.data(), r.m, r.L.data(),
                               r.kW, r.kNI, 0, kMessage.data(), kMessage.size()),
              -1);
    ryx_random_set_source(nullptr, nullptr);
    EXPECT_TRUE(allZero(t));
    EXPECT_TRUE(allZero(h));
}

namespace {

// A kind-0 ring of three coins: addresses A S_j and coins minted to them with amounts.
struct CoinRing {
    static constexpr size_t kW = 3;
    Params p{0};
    size_t m = p.r.mLen;
    std::vector<ringct20_poly> S = std::vector<ringct20_poly>(kW * m), ck = S;
    std::vector<ringct20_poly> a = std::vector<ringct20_poly>(kW), cn = a;
    explicit CoinRing(const std::vector<Bytes> &amounts)
    {
        EXPECT_EQ(LRCT_SampleKey(S.data(), S.size()), 0);
        for (size_t j = 0; j < kW; j++) {
            ringct20_poly address;
            LRCT_KeyGen(&address, p.r.A, &S[j * m], m);
            EXPECT_EQ(LRCT_Mint(&a[j], &cn[j], &ck[j * m], &address, p.r.A, m, amounts[j].data(), amounts[j].size()),
                      0);
        }
    }
};

// What one spend gives back: the signature, its ring and the output coin.
struct Spent {
    std::vector<ringct20_poly> t, L, ck_out, S_out;
    ringct20_poly c0, h, a_out, cn_out;
    int rc;
    Spent(const CoinRing &r, size_t pi, const Bytes &amount)
        : t(r.kW * r.p.r.M), L(r.kW), ck_out(r.m), S_out(r.m)
    {
        rc = LRCT_Spend(&c0, t.data(), &h, L.data(), &a_out, &cn_out, ck_out.data(), S_out.data(), r.p.r.A, r.p.r.H,
                        r.m, r.a.data(), r.cn.data(), r.kW, pi, &r.S[pi * r.m], &r.ck[pi * r.m], amount.data(),
                        amount.size(), kMessage.data(), kMessage.size());
    }
    int verify(const CoinRing &r, const std::vector<ringct20_poly> &ring) const
    {
        return LRCT_SigVer(&c0, t.data(), r.p.r.A, r.p.r.H, r.m, &h, ring.data(), r.kW, kMessage.data(),
                           kMessage.size());
    }
};

const Bytes kAmount = {0x2a, 0x01, 0x00, 0x07};

} // namespace

// A spend of the coin at each position signs over the ring of differences a_j + cn_j -
// cn_out, which LRCT_SigVer accepts; the ring formed with another output amount's
// commitment does not verify; the output coin is minted to the fresh key's address and
// can itself be spent.
TEST(RyxRingct20, SpendSignsOverTheDifferenceRing)
{
    const Bytes other = {0x11, 0x22};
    for (size_t pi = 0; pi < CoinRing::kW; pi++) {
        SCOPED_TRACE("pi " + std::to_string(pi));
        std::vector<Bytes> amounts = {other, other, other};
        amounts[pi] = kAmount;
        CoinRing r(amounts);
        Spent s(r, pi, kAmount);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.verify(r, s.L), 1);

        // The output coin: address A S_out, commitment of the amount under ck_out.
        ringct20_poly x;
        LRCT_KeyGen(&x, r.p.r.A, s.S_out.data(), r.m);
        EXPECT_TRUE(ringct20::poly_equal(&x, &s.a_out));
        LRCT_nttCom(&x, r.p.r.A, s.ck_out.data(), r.m, kAmount.data(), kAmount.size());
        EXPECT_TRUE(ringct20::poly_equal(&x, &s.cn_out));

        // Another output amount (or commitment): its difference ring does not verify.
        ringct20_poly cn_other;
        LRCT_nttCom(&cn_other, r.p.r.A, s.ck_out.data(), r.m, other.data(), other.size());
        std::vector<ringct20_poly> ring = s.L;
        for (ringct20_poly &l : ring) {
            ringct20::poly_add(&l, &l, &s.cn_out);
            ringct20::poly_sub(&l, &l, &cn_other);
        }
        EXPECT_EQ(s.verify(r, ring), 0);

        // The output spent in turn, at position 0 of a new ring.
        CoinRing next({other, other, other});
        next.a[0] = s.a_out;
        next.cn[0] = s.cn_out;
        std::copy(s.S_out.begin(), s.S_out.end(), next.S.begin());
        std::copy(s.ck_out.begin(), s.ck_out.end(), next.ck.begin());
        Spent again(next, 0, kAmount);
        ASSERT_EQ(again.rc, 0);
        EXPECT_EQ(again.verify(next, again.L), 1);
    }
}

// A spend whose output amount differs from the input's, or whose amount is longer than the
// 64 bytes a commitment holds, is refused and leaves no output secrets behind.
TEST(RyxRingct20, UnbalancedSpendIsRefused)
{
    CoinRing r({kAmount, kAmount, kAmount});
    Bytes trailing = kAmount;
    trailing.back() ^= 0x80;
    for (const Bytes &amount : {Bytes{0x2b, 0x01, 0x00, 0x07}, trailing, Bytes{}, Bytes(65, 0)}) {
        SCOPED_TRACE(toHex(amount.data(), amount.size()));
        Spent s(r, 2, amount);
        EXPECT_EQ(s.rc, -1);
        EXPECT_TRUE(allZero(s.S_out));
        EXPECT_TRUE(allZero(s.ck_out));
    }
    Spent ok(r, 2, kAmount);
    EXPECT_EQ(ok.rc, 0);
}
