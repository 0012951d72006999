// BLISS-B: sampler table, round trips over many messages, tampering, the published
// bounds on signatures (infinity and l2 norms) and on the spread of z1 (sigma), and
// signatures from fixed seeds that stay byte for byte what they were.
#include "ryx_bliss.h"
#include "ryx_keccak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the signer and the verifier through their public calls, with repeatable results because
// the randomness comes from seeds built by seedOf. A test makes a key pair with makeKeys, starts
// an entropy state of its own, signs with it and verifies, then inspects or alters the signature's
// fields. Keys and Sig own what the library allocates and release it at the end of their scope,
// also when an assertion leaves the test early. putLe and hex turn signatures and digests into a
// fixed form for comparison with stored values.
struct Keys {
    bliss_private_key_t sk{};
    bliss_public_key_t pk{};
    ~Keys()
    {
        bliss_b_private_key_delete(&sk);
        bliss_b_public_key_delete(&pk);
    }
};

// Declared inside the loops, so that a signature is released before the next one is made. The
// value-initialised member gives the destructor a zeroed structure when signing failed.
struct Sig {
    bliss_signature_t s{};
    ~Sig() { bliss_signature_delete(&s); }
};

// Fills the seed with consecutive values, so v = 3 gives 3, 4, up to 66. Different values of v
// give different seeds, although their ranges overlap.
void seedOf(uint8_t seed[64], uint8_t v)
{
    for (unsigned i = 0; i < 64; ++i)
        seed[i] = uint8_t(v + i);
}

// Writes the lowest byte first, whatever the byte order of the host, so that the digests hold on
// any machine. The shift is by 8 * i: 0x12345678 in 4 bytes becomes 78 56 34 12.
void putLe(std::vector<uint8_t> *out, uint64_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out->push_back(uint8_t(v >> 8 * i));
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Returns the keys through k because ASSERT_EQ works only in functions returning void. The entropy
// state is local, so a key pair depends on nothing but kind and v.
void makeKeys(Keys *k, bliss_kind_t kind, uint8_t v)
{
    uint8_t seed[64];
    seedOf(seed, v);
    entropy_t e;
    entropy_init(&e, seed);
    ASSERT_EQ(bliss_b_private_key_gen(&k->sk, kind, &e), 0);
    ASSERT_EQ(bliss_b_private_key_extract(&k->pk, &k->sk), 0);
}

// The rows of the Bernoulli table for k = 320 as published with the sampler.
TEST(Bliss, ExpTableRows)
{
    // As fractions of 2^64, a row is close to the square of the one before it, so its distance
    // from 1 about doubles: in the upper 32 bits roughly 0x7191 for row 0, 0xE321 for row 1 and
    // 0x1C641 for row 2.
    EXPECT_EQ(bliss_exp_table_row(0, 320), 0xFFFF8E6F66028D58ull);
    EXPECT_EQ(bliss_exp_table_row(1, 320), 0xFFFF1CDEFE66144Full);
    EXPECT_EQ(bliss_exp_table_row(2, 320), 0xFFFE39BEC64FB5B5ull);
    EXPECT_EQ(bliss_exp_table_row(4, 320), 0xFFF8E70DFD6CF52Full);
}

TEST(Bliss, KeysFromTheSameSeedAreEqualAndSatisfyTheKeyEquation)
{
    Keys a, b;
    makeKeys(&a, BLISS_B_IV, 1);
    makeKeys(&b, BLISS_B_IV, 1);
    // This kind has 512 coefficients of four bytes each.
    EXPECT_EQ(memcmp(a.sk.s1, b.sk.s1, 512 * 4), 0);
    EXPECT_EQ(memcmp(a.pk.a, b.pk.a, 512 * 4), 0);
    // s1 has 231 entries +-1 and 31 entries +-2; s2 = 2g - 1.
    int ones = 0, twos = 0;
    for (int i = 0; i < 512; ++i) {
        ones += std::abs(a.sk.s1[i]) == 1;
        twos += std::abs(a.sk.s1[i]) == 2;
        // Doubling g makes its coefficients even and the -1 touches only the constant term, so
        // index 0 alone may be odd. The lowest bit shows this for negative values too.
        EXPECT_EQ((a.sk.s2[i] & 1) != 0, i == 0);
    }
    EXPECT_EQ(ones, 231);
    EXPECT_EQ(twos, 31);
}

TEST(Bliss, ThousandMessagesSignAndVerify)
{
    Keys k;
    makeKeys(&k, BLISS_B_IV, 2);
    bliss_b_params_t p;
    ASSERT_EQ(bliss_params_init(&p, BLISS_B_IV), 0);
    uint8_t seed[64];
    seedOf(seed, 3);
    entropy_t e;
    // One state serves the whole loop, so later signatures depend on how much randomness the
    // earlier ones used.
    entropy_init(&e, seed);
    double sum2 = 0;
    for (unsigned m = 0; m < 1000; ++m) {
        uint8_t msg[40];
        // The term m >> 8 keeps messages apart once m * 31 repeats modulo 256: without it, m = 0
        // and m = 256 would give the same bytes.
        for (unsigned i = 0; i < sizeof msg; ++i)
            msg[i] = uint8_t(m * 31 + i * 7 + (m >> 8));
        // Lengths run from 0 to 39 and start over, so the empty message is signed 25 times.
        const size_t len = m % sizeof msg;
        Sig s;
        ASSERT_EQ(bliss_b_sign(&s.s, &k.sk, msg, len, &e), 0);
        ASSERT_EQ(bliss_b_verify(&s.s, &k.pk, msg, len), 0) << m;
        int64_t l2 = 0;
        for (unsigned i = 0; i < p.n; ++i) {
            // z2 is stored without its d low bits and has to be scaled back before it is compared
            // with the bounds. Multiplying avoids a left shift of a negative number.
            const int64_t z2 = int64_t(s.s.z2[i]) * (int64_t(1) << p.d);
            ASSERT_LE(std::abs(s.s.z1[i]), int(p.b_inf));
            ASSERT_LE(std::llabs(z2), int64_t(p.b_inf));
            // The squares are summed in 64 bits, as the norm covers z1 and the scaled z2 together.
            l2 += int64_t(s.s.z1[i]) * s.s.z1[i] + z2 * z2;
            sum2 += double(s.s.z1[i]) * s.s.z1[i];
        }
        // The bound is stored as a length, so it is squared here rather than taking the root of
        // the sum.
        ASSERT_LE(l2, int64_t(p.b_l2) * p.b_l2);
        for (unsigned i = 0; i < p.kappa; ++i)
            ASSERT_LT(s.s.c[i], p.n);
    }
    // z1 follows a discrete Gaussian of deviation sigma (271): within 3 percent over 512000 draws.
    const double sd = std::sqrt(sum2 / (1000.0 * p.n));
    EXPECT_NEAR(sd, double(p.sigma), 0.03 * p.sigma);
}

TEST(Bliss, EveryKindSignsAndTamperingFails)
{
    for (unsigned kind = 0; kind < BLISS_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        Keys k, other;
        makeKeys(&k, bliss_kind_t(kind), 10);
        makeKeys(&other, bliss_kind_t(kind), 11);
        bliss_b_params_t p;
        bliss_params_init(&p, bliss_kind_t(kind));
        uint8_t seed[64];
        seedOf(seed, 12);
        entropy_t e;
        entropy_init(&e, seed);
        // sizeof counts the terminating zero, so 17 bytes are signed, and the check with sizeof
        // msg - 1 offers the 16 bytes without it.
        const uint8_t msg[] = "a signed message";
        Sig s;
        ASSERT_EQ(bliss_b_sign(&s.s, &k.sk, msg, sizeof msg, &e), 0);
        EXPECT_EQ(bliss_b_verify(&s.s, &k.pk, msg, sizeof msg), 0);
        // A result of 1 means the signature was refused, as opposed to the negative values for
        // wrong use in the last test.
        EXPECT_EQ(bliss_b_verify(&s.s, &other.pk, msg, sizeof msg), 1);
        EXPECT_EQ(bliss_b_verify(&s.s, &k.pk, msg, sizeof msg - 1), 1);
        s.s.z1[5] += 1;
        EXPECT_EQ(bliss_b_verify(&s.s, &k.pk, msg, sizeof msg), 1);
        // Each change is undone before the next, so that a refusal can be put down to that one
        // change.
        s.s.z1[5] -= 1;
        s.s.z2[7] += 1;
        EXPECT_EQ(bliss_b_verify(&s.s, &k.pk, msg, sizeof msg), 1);
        s.s.z2[7] -= 1;
        const uint32_t c0 = s.s.c[0];
        // The remainder keeps the changed index below n, so this case tests the challenge itself
        // and not the range check that follows.
        s.s.c[0] = (c0 + 1) % p.n;
        EXPECT_EQ(bliss_b_verify(&s.s, &k.pk, msg, sizeof msg), 1);
        s.s.c[0] = p.n; // out of range is refused, not indexed
        EXPECT_EQ(bliss_b_verify(&s.s, &k.pk, msg, sizeof msg), 1);
        s.s.c[0] = c0;
        // One above the largest value allowed for a coefficient. It is not restored, as the
        // signature is not used again.
        s.s.z1[0] = int32_t(p.b_inf) + 1;
        EXPECT_EQ(bliss_b_verify(&s.s, &k.pk, msg, sizeof msg), 1);
    }
}

// 20 signatures per kind from fixed key and signing seeds, and the entropy state after them
// (how much of the random stream signing took), hashed. The digests were taken from the
// signer before its sampler and rejection steps became constant time: any change to the
// signatures or to the random values signing consumes shows here.
TEST(Bliss, SignaturesFromFixedSeedsAreUnchanged)
{
    // Indexed by kind, so the order of the entries must follow the enumeration.
    static const char *const expected[BLISS_KIND_COUNT] = {
        "d7762b3e960d6997b6c7814773120c25dd26ef929f0e15c39746c6f7112d7951",
        "024c7ea9e87d0acb5203b9e0b018a5ab001592a13d01c5a23924545913f72815",
        "44c77e0f6261658da1bb3230dcd03b80f0d0dea5784de93cf06fc89aa45169b3",
        "73a2daeeb7648b91b31adebd844d3832beb152ab6a82f62421b0a06a544fefb0",
        "b7ce178bd1e9d5328850e82b7bfa7849a92d6bd7a9dcec63b322f73ec785e9ef",
    };
    for (unsigned kind = 0; kind < BLISS_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        bliss_b_params_t p;
        ASSERT_EQ(bliss_params_init(&p, bliss_kind_t(kind)), 0);
        Keys k;
        makeKeys(&k, bliss_kind_t(kind), uint8_t(40 + kind));
        uint8_t seed[64];
        seedOf(seed, uint8_t(50 + kind));
        entropy_t e;
        entropy_init(&e, seed);
        std::vector<uint8_t> all;
        for (unsigned m = 0; m < 20; ++m) {
            // Kind and number are part of the message, so no two of the signed messages are equal.
            const uint8_t msg[3] = {uint8_t(kind), uint8_t(m), 0x5a};
            Sig s;
            ASSERT_EQ(bliss_b_sign(&s.s, &k.sk, msg, sizeof msg, &e), 0);
            for (unsigned i = 0; i < p.n; ++i) {
                // The cast gives negative coefficients a defined form: -1 is written as ff ff ff
                // ff.
                putLe(&all, uint32_t(s.s.z1[i]), 4);
                putLe(&all, uint32_t(s.s.z2[i]), 4);
            }
            for (unsigned i = 0; i < p.kappa; ++i)
                putLe(&all, s.s.c[i], 4);
        }
        // With the positions and leftover bits of the generator included, a signer that draws more
        // or fewer random values changes the digest even if its signatures stay equal.
        all.insert(all.end(), e.seed, e.seed + sizeof e.seed);
        putLe(&all, e.byte_pos, 4);
        putLe(&all, e.u16_pos, 4);
        putLe(&all, e.u64_pos, 4);
        putLe(&all, e.bits, 8);
        putLe(&all, e.bits_left, 4);
        uint8_t digest[64];
        ryx_sha3_512(digest, all.data(), all.size());
        // Only the first 32 of the 64 digest bytes are compared, which makes 64 hex digits.
        EXPECT_EQ(hex(digest, 32), expected[kind]);
    }
}

TEST(Bliss, UnknownKindAndMismatchedKindsAreErrors)
{
    bliss_b_params_t p;
    // Valid kinds run from 0 to 4, so 5 is the first value past the end.
    EXPECT_EQ(bliss_params_init(&p, bliss_kind_t(5)), -1);
    uint8_t seed[64] = {};
    entropy_t e;
    entropy_init(&e, seed);
    bliss_private_key_t sk{};
    EXPECT_EQ(bliss_b_private_key_gen(&sk, bliss_kind_t(5), &e), -1);
    Keys k;
    makeKeys(&k, BLISS_B_IV, 20);
    Sig s;
    ASSERT_EQ(bliss_b_sign(&s.s, &k.sk, seed, 3, &e), 0);
    // The signature itself stays intact and only its kind differs from the key's. The verifier
    // must report wrong use with a negative value, not the 1 of a refused signature.
    s.s.kind = BLISS_B_III;
    EXPECT_LT(bliss_b_verify(&s.s, &k.pk, seed, 3), 0);
}

} // namespace
