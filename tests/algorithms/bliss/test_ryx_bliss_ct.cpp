// The BLISS-B signer's branch-free pieces against the plain formulas they replace: the same
// results and the same random values taken, trial after trial on one entropy state, across
// many pool refills.
#include "ryx_bliss_ct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace ryx_bliss;

// Runs the signer's branch-free functions and branching plain formulas side by side and demands
// equal results. In the sampling tests both sides start from equal entropy states, and after a
// trial the states are compared too, so a byte or bit taken too many or too few fails at that
// trial and not somewhere later. The plain samplers build on one another: a byte-wise trial, a
// product of such trials, then the cosh trial and the Gaussian draw. The remaining tests need no
// entropy and compare sign choice, rounding, modular reduction and small helpers with ordinary
// arithmetic.
bool sameState(const entropy_t &a, const entropy_t &b)
{
    // Member by member, because a memcmp of the whole struct would also read any padding, whose
    // bytes need not agree.
    return memcmp(a.seed, b.seed, sizeof a.seed) == 0 && memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0 &&
           memcmp(a.u16, b.u16, sizeof a.u16) == 0 && memcmp(a.u64, b.u64, sizeof a.u64) == 0 &&
           a.byte_pos == b.byte_pos && a.u16_pos == b.u16_pos && a.u64_pos == b.u64_pos && a.bits == b.bits &&
           a.bits_left == b.bits_left;
}

// Hash blocks drawn so far (ten a pool refill): the low bytes of the seed counter.
unsigned blocks(const entropy_t &e) { return unsigned(e.seed[0] | e.seed[1] << 8); }

// Two entropy states from one seed: one for the plain formula, one for the piece under test.
struct Pair {
    entropy_t plain, ct;
    explicit Pair(uint8_t v)
    {
        uint8_t seed[BLISS_SEED_BYTES];
        // The sum wraps modulo 256; since 7 is odd, two different values of v still give different
        // seeds.
        for (unsigned i = 0; i < sizeof seed; ++i)
            seed[i] = uint8_t(v * 7 + i);
        entropy_init(&plain, seed);
        entropy_init(&ct, seed);
    }
};

// --- the plain formulas, as the signer had them ---

bool plainBer(entropy_t *e, uint64_t row)
{
    // Compares a random 64-bit number with the row from the top byte down, and draws the next byte
    // only while all earlier ones were equal. For a top row byte of 0x80, a drawn 0x7F accepts and
    // 0x81 refuses after one byte; only 0x80 goes on.
    for (int shift = 56; shift >= 0; shift -= 8) {
        const uint8_t rb = uint8_t(row >> shift), u = entropy_byte(e);
        if (u < rb)
            return true;
        if (u > rb)
            return false;
    }
    return true;
}

bool plainBerExp(entropy_t *e, const ber_table &t, uint64_t x)
{
    // Each set bit of x needs a success with its own row, from bit ell - 1 down, and the first
    // failure ends the draw. x = 5 tries rows[2], then rows[0]; x = 0 accepts without taking a
    // byte.
    for (int i = int(t.ell) - 1; i >= 0; --i)
        if (((x >> i) & 1) && !plainBer(e, t.rows[i]))
            return false;
    return true;
}

bool plainBerCosh(entropy_t *e, const ber_table &t, int64_t x)
{
    const uint64_t ax = 2 * uint64_t(x < 0 ? -x : x);
    // With p the chance of one plainBerExp success, the loop accepts with chance 2p / (1 + p * p),
    // which is 1 / cosh(ln(1 / p)); p = 1/2 gives 0.8. The bit is drawn only after a failed first
    // trial, and the second trial runs only when that bit is 0, so the order fixes how much
    // entropy is used.
    for (;;) {
        if (plainBerExp(e, t, ax))
            return true;
        if (!entropy_bit(e) && !plainBerExp(e, t, ax))
            return false;
    }
}

uint32_t plainBinaryGauss(entropy_t *e)
{
    for (;;) {
        if (entropy_bit(e))
            return 0;
        bool restart = false;
        // Round i reads 2i - 1 bits: 0 returns i, 1 goes on to the next round, and anything else
        // starts again from the first bit. With uniform bits one pass yields 0, 1 and 2 with
        // chances 1/2, 1/4 and 1/32, in the ratio of 2^(-x * x).
        for (unsigned i = 1; i <= 16 && !restart; ++i) {
            const uint32_t u = entropy_bits(e, 2 * i - 1);
            if (u == 0)
                return i;
            if (u != 1)
                restart = true;
        }
        // Reached without a restart only when all 16 rounds read the value 1.
        if (!restart)
            return 0;
    }
}

int32_t plainGauss(entropy_t *e, const ber_table &t, uint32_t k, unsigned k_bits)
{
    for (;;) {
        const uint32_t x = plainBinaryGauss(e);
        uint32_t y;
        // Values of k and above are thrown away, not reduced, so that y stays uniform below k.
        do
            y = entropy_bits(e, k_bits);
        while (y >= k);
        const unsigned u = entropy_bit(e);
        // The product equals (kx + y)^2 - (kx)^2: k = 10, x = 2, y = 3 gives 3 * 43 = 129 = 529 -
        // 400. Zero is let through only with u = 1, as it would otherwise count twice, once for
        // each sign.
        if ((x || y || u) && plainBerExp(e, t, uint64_t(y) * (y + 2 * uint64_t(k) * x))) {
            const int32_t v = int32_t(k * x + y);
            return u ? v : -v;
        }
    }
}

int32_t plainShifted(const int32_t *s, unsigned i, unsigned t, unsigned n)
{
    // Coefficient i of s times X^t modulo X^n + 1: what wraps past the end comes back negated.
    // With n = 4 and t = 1, i = 0 gives -s[3] and i = 1 gives s[0]. t must be below n.
    return i >= t ? s[i - t] : -s[i + n - t];
}

void plainGreedySc(int32_t *v1, int32_t *v2, const int32_t *s1, const int32_t *s2, const uint32_t *c,
                   const bliss_b_params_t &p)
{
    memset(v1, 0, sizeof(int32_t) * p.n);
    memset(v2, 0, sizeof(int32_t) * p.n);
    for (unsigned k = 0; k < p.kappa; ++k) {
        int64_t sigma = 0;
        for (unsigned i = 0; i < p.n; ++i)
            sigma += int64_t(v1[i]) * plainShifted(s1, i, c[k], p.n) + int64_t(v2[i]) * plainShifted(s2, i, c[k], p.n);
        // The sign opposes the inner product, so the squared length of v grows as little as
        // possible. A sum of 0 takes +1, and the first index always meets that case because v
        // starts at zero; the tested function has to break ties the same way.
        const int32_t sign = sigma > 0 ? -1 : 1;
        for (unsigned i = 0; i < p.n; ++i) {
            v1[i] += sign * plainShifted(s1, i, c[k], p.n);
            v2[i] += sign * plainShifted(s2, i, c[k], p.n);
        }
    }
}

ber_table tableOf(bliss_kind_t kind, bliss_b_params_t *p)
{
    bliss_params_init(p, kind);
    ber_table t;
    ber_table_init(&t, *p);
    return t;
}

unsigned kBits(uint32_t k)
{
    unsigned b = 0;
    // The smallest b with 2^b >= k, so that b bits can reach every value below k: 5 and 8 both
    // give 3, and 1 gives 0.
    while ((1u << b) < k)
        ++b;
    return b;
}

// --- the checks ---

TEST(BlissCt, BerExpTakesTheSameBytesAndDecidesTheSame)
{
    bliss_b_params_t p;
    const ber_table t = tableOf(BLISS_B_IV, &p);
    const uint64_t all = (uint64_t(1) << p.ell) - 1;
    std::mt19937_64 rng(7);
    Pair e(1);
    const unsigned start = blocks(e.ct);
    unsigned accepted = 0;
    for (unsigned n = 0; n < 20000; ++n) {
        // Edges first, then values of every size up to ell bits (and bits above, ignored).
        uint64_t x = n == 0 ? 0 : n == 1 ? all : n == 2 ? ~uint64_t(0) : n < 3 + p.ell ? uint64_t(1) << (n - 3)
                                                                               : rng() >> (rng() % 64);
        const bool plain = plainBerExp(&e.plain, t, x);
        ASSERT_EQ(ber_exp(&e.ct, t, x, 1), uint32_t(plain)) << n;
        ASSERT_TRUE(sameState(e.plain, e.ct)) << n;
        accepted += plain;
        // Disabled: nothing is taken and the trial fails.
        ASSERT_EQ(ber_exp(&e.ct, t, x, 0), 0u);
        ASSERT_TRUE(sameState(e.plain, e.ct)) << n;
    }
    // Both outcomes must turn up often enough; otherwise a function that gives one constant answer
    // could nearly pass.
    EXPECT_GT(accepted, 100u);
    EXPECT_LT(accepted, 19900u);
    // The counter is read as 16 bits, so the difference is taken modulo 65536 and stays right if
    // it wraps: from 65530 to 100 is 106 blocks.
    EXPECT_GE(uint16_t(blocks(e.ct) - start), 100u); // ten refills and more
}

// Pool bytes that equal a row in their first k bytes, then one above or below it, at places
// where the trial reads 8 bytes at once and where the pool ends within them.
TEST(BlissCt, BerExpDecidesAtTheFirstByteThatDiffersFromTheRow)
{
    bliss_b_params_t p;
    const ber_table t = tableOf(BLISS_B_IV, &p);
    // The pool holds 640 bytes: 632 is the last place with 8 bytes left, while 633, 636 and 639
    // leave 7, 4 and 1, and the rest has to come from a refill.
    const uint32_t places[] = {0, 300, 632, 633, 636, 639};
    for (unsigned i = 0; i < p.ell; ++i)
        for (unsigned k = 0; k <= 8; ++k)
            for (const int step : {-1, 1})
                for (const uint32_t at : places) {
                    Pair e(uint8_t(i + k));
                    for (unsigned j = 0; j < 8 && at + j < 640; ++j) {
                        const uint8_t rb = uint8_t(t.rows[i] >> (56 - 8 * j));
                        // The step wraps, so a row byte of 0 with -1 becomes 255 and lies above
                        // the row. That is why the expected answer comes from the plain formula
                        // and not from the sign of the step. For k = 8 all the bytes written equal
                        // the row.
                        const uint8_t v = j < k ? rb : j == k ? uint8_t(rb + step) : uint8_t(j * 37);
                        e.plain.bytes[at + j] = e.ct.bytes[at + j] = v;
                    }
                    e.plain.byte_pos = e.ct.byte_pos = at;
                    const bool plain = plainBerExp(&e.plain, t, uint64_t(1) << i);
                    ASSERT_EQ(ber_exp(&e.ct, t, uint64_t(1) << i, 1), uint32_t(plain)) << i << " " << k << " " << at;
                    ASSERT_TRUE(sameState(e.plain, e.ct)) << i << " " << k << " " << at;
                }
}

TEST(BlissCt, BerCoshTakesTheSameValuesAndDecidesTheSame)
{
    bliss_b_params_t p;
    const ber_table t = tableOf(BLISS_B_IV, &p);
    std::mt19937 rng(11);
    Pair e(2);
    for (unsigned n = 0; n < 5000; ++n) {
        const int64_t x = n < 3 ? int64_t(n) - 1 : int64_t(rng() % 400001) - 200000;
        const bool plain = plainBerCosh(&e.plain, t, x);
        ASSERT_EQ(ber_cosh(&e.ct, t, x), uint32_t(plain)) << x;
        ASSERT_TRUE(sameState(e.plain, e.ct)) << n;
    }
}

TEST(BlissCt, BinaryGaussAndGaussTakeTheSameBitsAndDrawTheSame)
{
    for (unsigned kind = 0; kind < BLISS_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        bliss_b_params_t p;
        const ber_table t = tableOf(bliss_kind_t(kind), &p);
        Pair e(uint8_t(3 + kind));
        const unsigned start = blocks(e.ct);
        uint32_t largest = 0;
        for (unsigned n = 0; n < 20000; ++n) {
            const uint32_t plain = plainBinaryGauss(&e.plain);
            ASSERT_EQ(binary_gauss(&e.ct), plain) << n;
            ASSERT_TRUE(sameState(e.plain, e.ct)) << n;
            largest = plain > largest ? plain : largest;
            ASSERT_EQ(gauss(&e.ct, t, p.k, kBits(p.k)), plainGauss(&e.plain, t, p.k, kBits(p.k))) << n;
            ASSERT_TRUE(sameState(e.plain, e.ct)) << n;
        }
        // A draw of 3 has a chance of about 1 in 1024, so 20000 trials should hold some; without
        // one the wider rounds would hardly be exercised.
        EXPECT_GE(largest, 3u);
        EXPECT_GE(uint16_t(blocks(e.ct) - start), 100u);
    }
}

TEST(BlissCt, GreedyScChoosesTheSameSigns)
{
    std::mt19937 rng(13);
    for (unsigned kind = 0; kind < BLISS_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        bliss_b_params_t p;
        tableOf(bliss_kind_t(kind), &p);
        std::vector<int32_t> s1(p.n), s2(p.n), v1(p.n), v2(p.n), w1(p.n), w2(p.n);
        std::vector<uint32_t> c(p.kappa);
        for (unsigned round = 0; round < 40; ++round) {
            // Small secrets as keys have them, and a challenge that may repeat an index.
            for (unsigned i = 0; i < p.n; ++i) {
                s1[i] = int32_t(rng() % 5) - 2;
                s2[i] = 2 * (int32_t(rng() % 5) - 2) - (i == 0);
            }
            for (auto &ci : c)
                ci = rng() % p.n;
            greedy_sc(v1.data(), v2.data(), s1.data(), s2.data(), c.data(), p);
            plainGreedySc(w1.data(), w2.data(), s1.data(), s2.data(), c.data(), p);
            ASSERT_EQ(v1, w1) << round;
            ASSERT_EQ(v2, w2) << round;
        }
    }
}

TEST(BlissCt, DropBitsEqualsTheCentredRoundingOverTheWholeRange)
{
    for (unsigned kind = 0; kind < BLISS_KIND_COUNT; ++kind) {
        bliss_b_params_t p;
        bliss_params_init(&p, bliss_kind_t(kind));
        for (int32_t x = 0; x < 2 * int32_t(p.q); ++x) {
            const int32_t xp = x >= int32_t(p.q) ? x - 2 * int32_t(p.q) : x;
            // Shifts down by d and adds the highest dropped bit, so halves round up. With d = 3,
            // 12 gives 1 + 1 = 2 and -12 gives -2 + 1 = -1.
            ASSERT_EQ(drop_bits(x, p), (xp >> p.d) + ((xp >> (p.d - 1)) & 1)) << kind << " " << x;
        }
    }
}

TEST(BlissCt, BarrettReductionEqualsTheRemainderForEveryModulusInUse)
{
    const int64_t moduli[] = {7681, 2 * 7681, 480, 12289, 2 * 12289, 24, 48, 96};
    const int64_t range = int64_t(BLISS_CT_MOD_RANGE);
    std::mt19937_64 rng(17);
    for (const int64_t m : moduli) {
        const ct_mod red(m);
        std::vector<int64_t> values;
        // Around 0 and both ends of the range (and past them, where the division takes over),
        // around multiples of m, products of two residues, and values from all over.
        for (int64_t d = -25000; d <= 25000; ++d) {
            values.push_back(d);
            values.push_back(range - 1 + d);
            values.push_back(-range + 1 + d);
        }
        for (int64_t k = 1; k < 5000; ++k)
            for (int64_t d = -1; d <= 1; ++d) {
                values.push_back(k * k * m + d);
                values.push_back(-k * k * m + d);
            }
        values.push_back((m - 1) * (m - 1));
        values.push_back(INT64_MAX);
        values.push_back(INT64_MIN + 1);
        for (unsigned i = 0; i < 100000; ++i)
            values.push_back(int64_t(rng() % uint64_t(2 * range)) - range);
        for (const int64_t a : values) {
            // The % operator takes the sign of the dividend, so -1 % 24 is -1 and has to be raised
            // to 23.
            const int64_t r = a % m;
            ASSERT_EQ(red(a), r < 0 ? r + m : r) << m << " " << a;
        }
    }
}

TEST(BlissCt, NegateIfAndNonzeroOverEdges)
{
    // INT32_MIN itself is left out, since the -v of the expected value would overflow.
    const int32_t values[] = {0, 1, -1, 2, -2, 12288, -12289, INT32_MAX, INT32_MIN + 1};
    for (const int32_t v : values) {
        EXPECT_EQ(ct_negate_if(v, 0), v);
        EXPECT_EQ(ct_negate_if(v, 1), -v);
    }
    const uint32_t words[] = {0u, 1u, 2u, 0x80000000u, 0xffffffffu, 12345u};
    for (const uint32_t w : words)
        EXPECT_EQ(ct_nonzero(w), uint32_t(w != 0)) << w;
}

} // namespace
