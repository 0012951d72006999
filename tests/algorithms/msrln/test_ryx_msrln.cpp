// MSRLN: no published vectors exist, so the two sides are checked against each other over
// many exchanges (and each key bit for its spread), exchanges from a fixed random stream
// against an independent model, the public polynomial against the published sampler's
// first values, and tampered messages and failing random draws for their outcome.
#include "ryx_msrln.h"

#include "kem_kat.h"
#include "ryx_rand.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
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


// ---- An independent model of the exchange, written from the published description of the
// design (NewHope-2016 with the lattice library's scale factors) with plain modular
// arithmetic, the exact transform summed term by term and OpenSSL's SHAKE128. It shares no
// code with the implementation, so a fault that both sides share (and that therefore still
// agrees) shows as a difference from it.
namespace model {

constexpr uint32_t kQ = 12289, kN = 1024;
using Poly = std::vector<uint32_t>; // kN values in [0, q)

uint32_t mulq(uint32_t a, uint32_t b) { return uint32_t(uint64_t(a) * b % kQ); }

uint32_t powq(uint32_t b, uint32_t e)
{
    uint32_t r = 1;
    for (; e; e >>= 1, b = mulq(b, b))
        if (e & 1)
            r = mulq(r, b);
    return r;
}

unsigned brv10(unsigned j)
{
    unsigned r = 0;
    for (unsigned b = 0; b < 10; b++)
        r |= ((j >> b) & 1u) << (9 - b);
    return r;
}

// psi^k for k < 2048 (psi = 1945 has order 2048), or psi^-k.
std::vector<uint32_t> powers(bool inverse)
{
    std::vector<uint32_t> pw(2048);
    const uint32_t base = inverse ? powq(1945, 2047) : 1945;
    pw[0] = 1;
    for (unsigned k = 1; k < 2048; k++)
        pw[k] = mulq(pw[k - 1], base);
    return pw;
}

// F(x)[j] = sum_i x_i psi^((2 brv(j) + 1) i).
Poly forward(const Poly &x)
{
    static const std::vector<uint32_t> pw = powers(false);
    Poly out(kN);
    for (unsigned j = 0; j < kN; j++) {
        const unsigned e = 2 * brv10(j) + 1;
        uint64_t sum = 0;
        for (unsigned i = 0; i < kN; i++)
            sum += uint64_t(x[i]) * pw[(e * i) & 2047];
        out[j] = uint32_t(sum % kQ);
    }
    return out;
}

// 81^-1 F^-1(X): x_i = 1024^-1 sum_j X_j psi^-((2 brv(j) + 1) i).
Poly inverse81(const Poly &X)
{
    static const std::vector<uint32_t> pw = powers(true);
    const uint32_t scale = mulq(powq(kN, kQ - 2), powq(81, kQ - 2));
    Poly out(kN);
    for (unsigned i = 0; i < kN; i++) {
        uint64_t sum = 0;
        for (unsigned j = 0; j < kN; j++)
            sum += uint64_t(X[j]) * pw[((2 * brv10(j) + 1) * i) & 2047];
        out[i] = mulq(uint32_t(sum % kQ), scale);
    }
    return out;
}

Poly generateA(const uint8_t seed[32])
{
    Bytes stream(168 * 40);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, seed, 32), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, stream.data(), stream.size()), 1);
    EVP_MD_CTX_free(ctx);
    Poly a;
    for (size_t p = 0; p + 1 < stream.size() && a.size() < kN; p += 2) {
        const uint32_t v = (stream[p] | stream[p + 1] << 8) & 0x3FFF;
        if (v < kQ)
            a.push_back(v);
    }
    EXPECT_EQ(a.size(), kN);
    return a;
}

// psi_12 from 3072 bytes.
Poly noise(const Bytes &s)
{
    auto hw = [](unsigned v) { return unsigned(__builtin_popcount(v)); };
    auto mod = [](int v) { return uint32_t((v + int(kQ)) % int(kQ)); };
    Poly e(kN);
    for (unsigned i = 0; i < 256; i++) {
        int P[4], Qv[4];
        for (unsigned t = 0; t < 4; t++) {
            P[t] = int(hw(s[4 * i + t]) + hw(s[2048 + 4 * i + t] & 0x0F));
            Qv[t] = int(hw(s[1024 + 4 * i + t]) + hw(s[2048 + 4 * i + t] >> 4));
        }
        e[2 * i] = mod(P[0] - P[1]);
        e[2 * i + 1] = mod(P[2] - P[3]);
        e[2 * i + 512] = mod(Qv[0] - Qv[1]);
        e[2 * i + 513] = mod(Qv[2] - Qv[3]);
    }
    return e;
}

// Four values in seven bytes, little-endian.
Bytes pack14(const Poly &x)
{
    Bytes out(1792);
    for (unsigned g = 0; g < 256; g++) {
        uint64_t v = 0;
        for (unsigned k = 0; k < 4; k++)
            v |= uint64_t(x[4 * g + k]) << (14 * k);
        for (unsigned b = 0; b < 7; b++)
            out[7 * g + b] = uint8_t(v >> (8 * b));
    }
    return out;
}

Poly unpack14(const uint8_t *in)
{
    Poly x(kN);
    for (unsigned g = 0; g < 256; g++) {
        uint64_t v = 0;
        for (unsigned b = 0; b < 7; b++)
            v |= uint64_t(in[7 * g + b]) << (8 * b);
        for (unsigned k = 0; k < 4; k++)
            x[4 * g + k] = uint32_t((v >> (14 * k)) & 0x3FFF);
    }
    return x;
}

// 27 A F(s) + 81 F(e).
Poly publicValue(const Poly &a, const Poly &fs, const Poly &e)
{
    const Poly fe = forward(e);
    Poly out(kN);
    for (unsigned j = 0; j < kN; j++)
        out[j] = (mulq(27, mulq(a[j], fs[j])) + mulq(81, fe[j])) % kQ;
    return out;
}

std::vector<int> helpRec(const Poly &x, const uint8_t bits[32])
{
    const int q = int(kQ), c0[4] = {3073, 9217, 15362, 21506}, c1[3] = {6145, 12289, 18434};
    std::vector<int> r(kN);
    for (unsigned i = 0; i < 256; i++) {
        const int bit = (bits[i / 8] >> (i % 8)) & 1;
        int v0[4], v1[4], norm = 0;
        for (unsigned k = 0; k < 4; k++) {
            const int y = 2 * int(x[i + 256 * k]) - bit;
            v0[k] = v1[k] = 0;
            for (int c : c0)
                v0[k] += y >= c;
            for (int c : c1)
                v1[k] += y >= c;
            norm += std::abs(2 * y - q * v0[k]);
        }
        const int *v = norm < q ? v0 : v1, f = norm < q ? 0 : 1;
        r[i] = (v[0] - v[3] + 4) % 4;
        r[i + 256] = (v[1] - v[3] + 4) % 4;
        r[i + 512] = (v[2] - v[3] + 4) % 4;
        r[i + 768] = (2 * v[3] + f) % 4;
    }
    return r;
}

Bytes rec(const Poly &x, const std::vector<int> &r)
{
    const int q = int(kQ);
    Bytes key(32, 0);
    for (unsigned i = 0; i < 256; i++) {
        const int r3 = r[i + 768];
        int norm = 0;
        for (unsigned k = 0; k < 4; k++) {
            int t = 8 * int(x[i + 256 * k]) - (k < 3 ? 2 * r[i + 256 * k] + r3 : r3) * q;
            if (std::abs(t) > 4 * q)
                t += t > 0 ? -8 * q : 8 * q;
            norm += std::abs(t);
        }
        if (norm <= 8 * q)
            key[i / 8] |= uint8_t(1u << (i % 8));
    }
    return key;
}

struct Exchange
{
    Bytes message, reply, bob, alice;
};

// Draws in the implementation's order: Alice the seed, s and e; Bob s', e', e'' and the 32
// reconciliation bytes.
Exchange run(const std::function<Bytes(size_t)> &draw)
{
    Exchange x;
    const Bytes seed = draw(32);
    const Poly sA = noise(draw(3072)), eA = noise(draw(3072));
    const Poly a = generateA(seed.data());
    const Poly fsA = forward(sA);
    x.message = pack14(publicValue(a, fsA, eA));
    x.message.insert(x.message.end(), seed.begin(), seed.end());

    const Poly b = unpack14(x.message.data());
    const Poly sB = noise(draw(3072)), eB = noise(draw(3072));
    const Poly fsB = forward(sB);
    const Poly u = publicValue(a, fsB, eB);
    Poly prod(kN);
    for (unsigned j = 0; j < kN; j++)
        prod[j] = mulq(b[j], fsB[j]);
    Poly v = inverse81(prod);
    const Poly e2 = noise(draw(3072));
    for (unsigned i = 0; i < kN; i++)
        v[i] = (v[i] + e2[i]) % kQ;
    const Bytes bits = draw(32);
    const std::vector<int> r = helpRec(v, bits.data());
    x.bob = rec(v, r);
    x.reply = pack14(u);
    for (unsigned j = 0; j < 256; j++)
        x.reply.push_back(uint8_t(r[4 * j] | r[4 * j + 1] << 2 | r[4 * j + 2] << 4 | r[4 * j + 3] << 6));

    const Poly uA = unpack14(x.reply.data());
    std::vector<int> rA(kN);
    for (unsigned j = 0; j < 256; j++)
        for (unsigned k = 0; k < 4; k++)
            rA[4 * j + k] = (x.reply[1792 + j] >> (2 * k)) & 3;
    for (unsigned j = 0; j < kN; j++)
        prod[j] = mulq(fsA[j], uA[j]);
    x.alice = rec(inverse81(prod), rA);
    return x;
}

} // namespace model

// A fixed stream of random bytes (SplitMix64 of a start value), served to the implementation
// through its random source and to the model directly.
struct FixedStream
{
    uint64_t state;
    Bytes take(size_t n)
    {
        Bytes out(n);
        for (size_t i = 0; i < n; i += 8) {
            uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            z ^= z >> 31;
            for (size_t k = 0; k < 8 && i + k < n; k++)
                out[i + k] = uint8_t(z >> (8 * k));
        }
        return out;
    }
};

// What the implementation's random source draws from in the tests that fix its draws.
std::function<Bytes(size_t)> g_draw;

int fixedRandom(void *buffer, size_t size)
{
    const Bytes b = g_draw(size);
    EXPECT_EQ(b.size(), size);
    memcpy(buffer, b.data(), std::min(size, b.size()));
    return 0;
}

Context fixedContext()
{
    Context c(ryx_msrln_allocate());
    EXPECT_TRUE(c);
    EXPECT_EQ(ryx_msrln_initialize(c.get(), fixedRandom, ryx_msrln_generate_a, ryx_msrln_get_error), 0);
    return c;
}

// The transform-domain message value 81 F(x), for which the reader's reconciliation input
// is x when its transformed secret is all ones (the secret polynomial 1).
Bytes packedFor(const model::Poly &x)
{
    model::Poly scaled(model::kN);
    for (unsigned i = 0; i < model::kN; i++)
        scaled[i] = model::mulq(81, x[i]);
    return model::pack14(model::forward(scaled));
}

// Values in [0, q) from a simple generator, for the groups no case fixes.
model::Poly spread(uint32_t start)
{
    model::Poly x(model::kN);
    for (uint32_t &v : x) {
        start = start * 1103515245u + 12345u;
        v = (start >> 8) % model::kQ;
    }
    return x;
}

void setGroup(model::Poly &x, unsigned group, std::initializer_list<uint32_t> values)
{
    unsigned k = 0;
    for (uint32_t v : values)
        x[group + 256 * k++] = v;
}

// The 1000 exchanges of the tests below, made once.
const std::vector<Exchange> &thousandExchanges()
{
    static const std::vector<Exchange> all = [] {
        std::vector<Exchange> v(1000);
        for (Exchange &x : v)
            run(x);
        return v;
    }();
    return all;
}

} // namespace

// The failure probability is far below 2^-60: a single disagreement in 1000 is a fault.
TEST(RyxMsrln, BothSidesAgreeOverAThousandExchanges)
{
    Bytes previous;
    const std::vector<Exchange> &all = thousandExchanges();
    for (size_t i = 0; i < all.size(); i++) {
        const Exchange &x = all[i];
        ASSERT_EQ(x.alice, x.bob) << "exchange " << i;
        ASSERT_NE(x.bob, previous);
        previous = x.bob;
    }
}

// Each of the 256 reconciled bits is a fair coin: set in 40 % to 60 % of 1000 exchanges
// (a stuck bit is 0 or 1000; a fair one leaves that range about once in 10^9 tries). A
// fault that both sides share, such as bits that reconciliation never sets, still agrees.
TEST(RyxMsrln, EveryKeyBitIsSetInAboutHalfTheExchanges)
{
    const std::vector<Exchange> &all = thousandExchanges();
    std::vector<int> set(256, 0);
    for (const Exchange &x : all)
        for (unsigned i = 0; i < 256; i++)
            set[i] += (x.bob[i / 8] >> (i % 8)) & 1;
    for (unsigned i = 0; i < 256; i++) {
        EXPECT_GE(set[i], 400) << "bit " << i;
        EXPECT_LE(set[i], 600) << "bit " << i;
    }
}

// From a fixed random stream, Alice's message, Bob's reply and both secrets are the model's
// byte for byte.
TEST(RyxMsrln, ExchangesFromAFixedStreamEqualTheModel)
{
    for (uint64_t start : {uint64_t(1), uint64_t(0x5EED), uint64_t(0xC0FFEE0DDF00DULL)}) {
        SCOPED_TRACE(start);
        FixedStream ours{start}, theirs{start};
        g_draw = [&](size_t n) { return ours.take(n); };
        Context c = fixedContext();
        Exchange x;
        ASSERT_EQ(ryx_msrln_key_generation_a(x.secret.data(), x.message.data(), c.get()), 0);
        ASSERT_EQ(ryx_msrln_secret_agreement_b(x.message.data(), x.bob.data(), x.reply.data(), c.get()), 0);
        ASSERT_EQ(ryx_msrln_secret_agreement_a(x.reply.data(), x.secret.data(), x.alice.data()), 0);
        g_draw = nullptr;

        const model::Exchange m = model::run([&](size_t n) { return theirs.take(n); });
        ASSERT_EQ(m.alice, m.bob) << "the model disagrees with itself";
        EXPECT_EQ(x.message, m.message);
        EXPECT_EQ(x.reply, m.reply);
        EXPECT_EQ(x.bob, m.bob);
        EXPECT_EQ(x.alice, m.alice);
        EXPECT_EQ(ours.state, theirs.state) << "the same number of random bytes drawn";
    }
}

// Reconciliation on inputs chosen to sit on its thresholds, where a rule off by one shows,
// each side against the model; the other groups hold spread values.
// Bob draws his secret 1 and zero noise, so his input v is x for Alice's message 81 F(x);
// group 0 has HelpRec's norm exactly q (x = 3072, 1024, 1024, 1024 with random bit 0: the
// second rounding, flag 1). The seed's public polynomial takes a 14-bit value equal to q,
// which is skipped, not taken as 0; Bob's reply carries it as 27 A.
// Alice's secret is the polynomial 1, so her input w is x' for Bob's reply 81 F(x'): group
// 0 has Rec's norm exactly 8q (a key bit 1), group 1 a component |t| = 4q + 1 (moved by 8q,
// then the norm is exactly 8q: a key bit 1).
TEST(RyxMsrln, ReconciliationOnItsThresholdsEqualsTheModel)
{
    const Bytes seed(32, 0x03);
    model::Poly x = spread(7);
    setGroup(x, 0, {3072, 1024, 1024, 1024});
    Bytes bits(32);
    for (size_t i = 0; i < bits.size(); i++)
        bits[i] = uint8_t(0x5A ^ (i * 29));
    bits[0] &= 0xFE;
    Bytes one(3072, 0);
    one[0] = 0x01; // psi_12 noise 1 at coefficient 0, 0 elsewhere
    std::vector<Bytes> draws = {one, Bytes(3072, 0), Bytes(3072, 0), bits};
    size_t next = 0;
    g_draw = [&](size_t n) { return next < draws.size() && draws[next].size() == n ? draws[next++] : Bytes(); };
    Bytes message = packedFor(x), bob(32), reply(RYX_MSRLN_REPLY_BYTES);
    message.insert(message.end(), seed.begin(), seed.end());
    Context c = fixedContext();
    ASSERT_EQ(ryx_msrln_secret_agreement_b(message.data(), bob.data(), reply.data(), c.get()), 0);
    g_draw = nullptr;
    EXPECT_EQ(next, draws.size());

    const std::vector<int> r = model::helpRec(x, bits.data());
    ASSERT_EQ((std::vector<int>{r[0], r[256], r[512], r[768]}), (std::vector<int>{0, 0, 0, 1}));
    model::Poly u = model::generateA(seed.data());
    for (uint32_t &v : u)
        v = model::mulq(27, v);
    Bytes want = model::pack14(u);
    for (unsigned j = 0; j < 256; j++)
        want.push_back(uint8_t(r[4 * j] | r[4 * j + 1] << 2 | r[4 * j + 2] << 4 | r[4 * j + 3] << 6));
    EXPECT_EQ(reply, want);
    EXPECT_EQ(bob, model::rec(x, r));

    model::Poly w = spread(11);
    std::vector<int> hints(model::kN);
    for (unsigned i = 0; i < model::kN; i++)
        hints[i] = int(w[(i * 7) % model::kN] & 3);
    setGroup(w, 0, {3073, 3072, 3072, 3072});
    setGroup(w, 1, {10753, 3584, 3584, 3585});
    for (int k : {0, 1, 2, 3})
        hints[256 * k] = 0;
    hints[1] = 1, hints[257] = 0, hints[513] = 0, hints[769] = 1;
    Bytes reply2 = packedFor(w);
    for (unsigned j = 0; j < 256; j++)
        reply2.push_back(uint8_t(hints[4 * j] | hints[4 * j + 1] << 2 | hints[4 * j + 2] << 4 | hints[4 * j + 3] << 6));
    Bytes secret(RYX_MSRLN_SECRETKEY_BUFFER, 0), alice(32);
    for (unsigned j = 0; j < model::kN; j++)
        secret[4 * j] = 1; // the transform of the polynomial 1, one 16-bit value per 4 bytes
    ASSERT_EQ(ryx_msrln_secret_agreement_a(reply2.data(), secret.data(), alice.data()), 0);
    const Bytes key = model::rec(w, hints);
    ASSERT_EQ(key[0] & 3, 3) << "both threshold groups give a key bit 1";
    EXPECT_EQ(alice, key);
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
