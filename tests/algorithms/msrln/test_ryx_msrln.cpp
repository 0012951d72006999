// MSRLN: no published vectors exist, so the two sides are checked against each other over
// many exchanges, the public polynomial against the published sampler's first values, and
// tampered messages and failing random draws for their outcome.
#include "ryx_msrln.h"

#include "kem_kat.h"
#include "ryx_rand.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct ContextDeleter
{
    void operator()(ryx_msrln_context *c) const { ryx_msrln_free(c); }
};
using Context = std::unique_ptr<ryx_msrln_context, ContextDeleter>;

Context context()
{
    Context c(ryx_msrln_allocate());
    EXPECT_TRUE(c);
    EXPECT_EQ(ryx_msrln_initialize(c.get(), randombytes, ryx_msrln_generate_a, ryx_msrln_get_error), 0);
    return c;
}

struct Exchange
{
    Bytes secret = Bytes(RYX_MSRLN_SECRETKEY_BUFFER), message = Bytes(RYX_MSRLN_PUBLICKEY_BYTES);
    Bytes reply = Bytes(RYX_MSRLN_REPLY_BYTES), bob = Bytes(32), alice = Bytes(32);
};

void run(Exchange &x)
{
    ASSERT_EQ(ryx_msrln_key_generation_a(x.secret.data(), x.message.data(), context().get()), 0);
    ASSERT_EQ(ryx_msrln_secret_agreement_b(x.message.data(), x.bob.data(), x.reply.data(), context().get()), 0);
    ASSERT_EQ(ryx_msrln_secret_agreement_a(x.reply.data(), x.secret.data(), x.alice.data()), 0);
}

} // namespace

// The failure probability is far below 2^-60: a single disagreement in 1000 is a fault.
TEST(RyxMsrln, BothSidesAgreeOverAThousandExchanges)
{
    Bytes previous;
    for (int i = 0; i < 1000; i++) {
        Exchange x;
        run(x);
        ASSERT_EQ(x.alice, x.bob) << "exchange " << i;
        ASSERT_NE(x.bob, previous);
        previous = x.bob;
    }
}

TEST(RyxMsrln, PublicPolynomialStartsWithThePublishedValues)
{
    uint8_t seed[32];
    for (int i = 0; i < 32; i++)
        seed[i] = uint8_t(i);
    uint16_t a[1024];
    ASSERT_EQ(ryx_msrln_generate_a(a, seed), 0);
    const uint16_t expected[8] = {10758, 7478, 5880, 3534, 11200, 8485, 4234, 206};
    EXPECT_EQ(std::vector<uint16_t>(a, a + 8), std::vector<uint16_t>(expected, expected + 8));
}

// A change in the polynomial part of either message changes the secret of the side that
// reads it; the hints tolerate a single change (reconciliation corrects small offsets), so
// they are changed as a whole. Nothing crashes.
// The polynomials are transform-domain values met coefficient by coefficient with the
// reader's secret, so a changed coefficient is lost where that secret is 0 (one time in q):
// each change is one bit in each of the four coefficients of a seven-byte group (never a
// multiple of q), lost only when all four secret values are 0.
TEST(RyxMsrln, TamperedMessageGivesAnotherSecret)
{
    Exchange x;
    run(x);
    auto changeGroup = [](Bytes &b, size_t group) {
        for (size_t k = 0; k < 7; k += 2)
            b[7 * group + k] ^= 0x01; // bits 0, 16, 32, 48: bit 0, 2, 4, 6 of coefficients 0 to 3
    };
    for (size_t group : {size_t(0), size_t(143), size_t(255)}) { // first, middle and last of 256
        Bytes message = x.message, bob(32), reply(RYX_MSRLN_REPLY_BYTES), alice(32);
        changeGroup(message, group);
        ASSERT_EQ(ryx_msrln_secret_agreement_b(message.data(), bob.data(), reply.data(), context().get()), 0);
        ASSERT_EQ(ryx_msrln_secret_agreement_a(reply.data(), x.secret.data(), alice.data()), 0);
        EXPECT_NE(alice, bob) << "message group " << group;
    }
    for (size_t group : {size_t(0), size_t(255)}) {
        Bytes reply = x.reply, alice(32);
        changeGroup(reply, group);
        ASSERT_EQ(ryx_msrln_secret_agreement_a(reply.data(), x.secret.data(), alice.data()), 0);
        EXPECT_NE(alice, x.bob) << "reply group " << group;
    }
    Bytes reply = x.reply, alice(32);
    for (size_t i = 1792; i < RYX_MSRLN_REPLY_BYTES; i++)
        reply[i] ^= 0xFF;
    ASSERT_EQ(ryx_msrln_secret_agreement_a(reply.data(), x.secret.data(), alice.data()), 0);
    EXPECT_NE(alice, x.bob) << "hints";
}

// Key generation draws the seed and two noise polynomials, Bob three noise polynomials and
// the reconciliation bits: a failure at any draw fails the step and wipes the secret.
TEST(RyxMsrln, RandomSourceFailureFailsTheStep)
{
    Exchange x;
    run(x);
    for (int good : {0, 1, 2}) {
        Bytes secret(RYX_MSRLN_SECRETKEY_BUFFER, 0xEE), message(RYX_MSRLN_PUBLICKEY_BYTES);
        ryx_test::FailingRandomSource fail(good);
        EXPECT_EQ(ryx_msrln_key_generation_a(secret.data(), message.data(), context().get()), -1) << good;
        EXPECT_EQ(Bytes(secret.begin(), secret.begin() + RYX_MSRLN_SECRETKEY_USED),
                  Bytes(RYX_MSRLN_SECRETKEY_USED, 0));
    }
    for (int good : {0, 2, 3}) {
        Bytes bob(32, 0xEE), reply(RYX_MSRLN_REPLY_BYTES);
        ryx_test::FailingRandomSource fail(good);
        EXPECT_EQ(ryx_msrln_secret_agreement_b(x.message.data(), bob.data(), reply.data(), context().get()), -1)
            << good;
        EXPECT_EQ(bob, Bytes(32, 0));
    }
}
