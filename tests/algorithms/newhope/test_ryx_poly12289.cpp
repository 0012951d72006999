// The mod-12289 transform and products against their definitions, computed directly in
// 64 bits, at the edges of the input ranges their lazy reductions allow.
#include "ryx_poly12289.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr unsigned kN = RYX_P12289_N;
constexpr uint64_t kQ = RYX_P12289_Q;
using Poly = std::vector<uint16_t>;

// A[j] = sum_i x_i w^(ij) mod q, x_i = in[order(i)].
template <typename Order>
Poly definition(const Poly &in, uint16_t w, Order order)
{
    Poly pw(kN), out(kN);
    ryx_p12289_powers(pw.data(), kN, w);
    // Both factors are 16-bit, so each product is below 2^32 and the sum of kN of them fits easily
    // in 64 bits; one reduction at the end is enough. The index (i * j) % kN relies on w^kN being
    // 1.
    for (unsigned j = 0; j < kN; j++) {
        uint64_t s = 0;
        for (unsigned i = 0; i < kN; i++)
            s += (uint64_t)in[order(i)] * pw[(i * j) % kN];
        out[j] = (uint16_t)(s % kQ);
    }
    return out;
}

// Saturated words, the largest reduced value, the widest swing between neighbours, and random
// words from a fixed seed, so a failure repeats on the next run.
std::vector<Poly> edgeInputs()
{
    std::mt19937 rng(12289);
    Poly random(kN), alternating(kN);
    for (unsigned i = 0; i < kN; i++) {
        random[i] = (uint16_t)rng();
        alternating[i] = i % 2 ? 0xFFFF : 0;
    }
    return {Poly(kN, 0xFFFF), Poly(kN, kQ - 1), alternating, random};
}

} // namespace

TEST(RyxPoly12289, TransformsMatchTheDefinitionUpToInputsOf16Bits)
{
    for (const uint16_t w : {49, 1254, 10302}) { // roots of order 1024, as NewHope and MSRLN use them
        Poly w_pow(kN / 2);
        ryx_p12289_powers(w_pow.data(), kN / 2, w);
        ryx_p12289_roots r;
        ryx_p12289_roots_init(&r, w_pow.data());
        for (const Poly &in : edgeInputs()) {
            // The transforms work in place, so each gets its own copy and in stays intact for the
            // definition.
            Poly a = in, b = in;
            ryx_p12289_dft_roots(a.data(), &r);
            // This transform takes its input in bit-reversed order, so x_i is read from
            // in[brv(i)]. Exact equality also demands outputs fully reduced below q.
            EXPECT_EQ(a, definition(in, w, [](unsigned i) { return ryx_p12289_brv(i); })) << w;
            ryx_p12289_dft_natural(b.data(), &r);
            EXPECT_EQ(b, definition(in, w, [](unsigned i) { return i; })) << w;
        }
    }
}

TEST(RyxPoly12289, ProductsAreExactUpToTheirBounds)
{
    // Every a below 2^16 against fixed factors, and plain products up to 2^31.
    const uint16_t factors[] = {0, 1, 2, 4091, 6144, 12288};
    for (const uint16_t f : factors) {
        const Poly fs(kN, f);
        ryx_p12289_factors pf;
        ryx_p12289_factors_init(&pf, fs.data());
        // The blocks of kN consecutive values cover every 16-bit a once per factor. base is 32
        // bits wide because it must reach 65536 to end the loop.
        for (uint32_t base = 0; base < 65536; base += kN) {
            Poly a(kN), r(kN);
            for (unsigned i = 0; i < kN; i++)
                a[i] = (uint16_t)(base + i);
            ryx_p12289_pointwise_factors(r.data(), a.data(), &pf);
            for (unsigned i = 0; i < kN; i++)
                ASSERT_EQ(r[i], (uint64_t)a[i] * f % kQ) << a[i] << " * " << f;
        }
    }
    // The products crowd the 2^31 limit from below: 46340 * 46340 = 2147395600, while 46341
    // squared would pass 2147483648. 12289 * 65535 is a multiple of q and must come out as 0, not
    // q.
    const struct { uint16_t a, b; } edges[] = {{65535, 32767}, {46340, 46340}, {16383, 16383}, {12288, 12288},
                                               {65535, 1},     {0, 65535},     {12289, 65535}, {32768, 65535}};
    Poly a(kN), b(kN), r(kN);
    for (unsigned i = 0; i < kN; i++) {
        a[i] = edges[i % 8].a;
        b[i] = edges[i % 8].b;
    }
    ryx_p12289_pointwise(r.data(), a.data(), b.data());
    for (unsigned i = 0; i < kN; i++)
        EXPECT_EQ(r[i], (uint64_t)a[i] * b[i] % kQ) << a[i] << " * " << b[i];
}
