/* qTESLA arithmetic without division (see ryx_qtesla_arith.h).
 *
 * mont(x) = x 2^-32 mod q for 0 <= x < q 2^32 lies below x / 2^32 + q, so below 2q for a
 * product of two values below q (every q is below 2^31); one conditional subtraction then
 * gives 0 ... q - 1. The transform factors are kept in Montgomery form (times 2^32), so a
 * Montgomery product with them is the plain product; the pointwise products take out one
 * 2^32 and the final product with PARAM_R2_INVN the other (see poly_mul). */
#include "ryx_qtesla_arith.h"

#include <mutex>
#include <vector>

namespace ryx_qtesla_arith {

struct tables {
    std::vector<uint32_t> zeta;     /* 2^32 root^bitreverse(i) mod q, forward order */
    std::vector<uint32_t> zeta_inv; /* 2^32 root^-bitreverse(i) mod q, in the order nttinv takes them */
};

namespace {

/* The modulus and -q^-1 mod 2^32, held in locals by the loops. */
struct modulus {
    uint32_t q, qinv;
    explicit modulus(const ctx &c) : q((uint32_t)c.q), qinv(c.p.PARAM_QINV) {}

    /* Montgomery reduction (the round-1 `reduce`) of 0 <= x < q 2^32: below x / 2^32 + q. */
    uint32_t reduce(uint64_t x) const
    {
        const uint64_t t = (uint32_t)((uint32_t)x * qinv);
        return (uint32_t)((x + t * q) >> 32);
    }
    /* x - q when x >= q, for x below 2q. */
    uint32_t csubq(uint32_t x) const
    {
        x -= q;
        return x + (q & (0u - (x >> 31)));
    }
    /* a b 2^-32 mod q in 0 ... q - 1 for a b < q 2^32. */
    uint32_t mul(uint32_t a, uint32_t b) const { return csubq(reduce((uint64_t)a * b)); }
};

/* 2^bits mod q by doubling. */
uint32_t pow2_mod(unsigned bits, uint32_t q)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < bits; ++i) {
        r <<= 1;
        r -= q & (0 - (uint64_t)(r >= q));
    }
    return (uint32_t)r;
}

void make_tables(tables &tb, const ctx &c)
{
    const modulus m(c);
    const unsigned n = c.n, bits = c.p.PARAM_N_LOG;
    /* Powers root^0 ... root^(2n - 1) in Montgomery form. */
    std::vector<uint32_t> pw(2 * n);
    pw[0] = pow2_mod(32, m.q);
    const uint32_t root_m = m.mul(c.root, pow2_mod(64, m.q));
    for (unsigned i = 1; i < 2 * n; ++i)
        pw[i] = m.mul(pw[i - 1], root_m);
    std::vector<unsigned> rev(n);
    for (unsigned i = 0; i < n; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        rev[i] = r;
    }
    tb.zeta.resize(n);
    for (unsigned i = 0; i < n; ++i)
        tb.zeta[i] = pw[rev[i]];
    tb.zeta_inv.clear();
    for (unsigned first = n / 2; first > 0; first >>= 1)
        for (unsigned i = first; i < 2 * first; ++i)
            tb.zeta_inv.push_back(pw[(2 * n - rev[i]) & (2 * n - 1)]);
}

/* Inverse transform of pointwise Montgomery products, then the product with PARAM_R2_INVN. */
void nttinv(int64_t *a, const ctx &c)
{
    const modulus m(c);
    const uint32_t *zeta = c.tab->zeta_inv.data();
    const unsigned n = c.n;
    for (unsigned len = 1; len < n; len <<= 1)
        for (unsigned start = 0; start < n; start += 2 * len) {
            const uint32_t z = *zeta++;
            for (unsigned j = start; j < start + len; ++j) {
                const uint32_t u = (uint32_t)a[j], v = (uint32_t)a[j + len];
                a[j] = m.csubq(u + v);
                a[j + len] = m.mul(u - v + m.q, z);
            }
        }
    const uint32_t f = c.p.PARAM_R2_INVN;
    for (unsigned j = 0; j < n; ++j)
        a[j] = m.mul((uint32_t)a[j], f);
}

} // namespace

bool prepare(ctx &c)
{
    static tables t[TESLA_KIND_COUNT];
    static std::once_flag once[TESLA_KIND_COUNT];
    try {
        std::call_once(once[c.p.kind], [&c] { make_tables(t[c.p.kind], c); });
    } catch (...) {
        return false; /* no memory for the tables: tried again on the next call */
    }
    c.tab = &t[c.p.kind];
    c.r2 = pow2_mod(64, (uint32_t)c.q);
    return true;
}

void ntt(int64_t *a, const ctx &c)
{
    const modulus m(c);
    const uint32_t *zeta = c.tab->zeta.data() + 1;
    const unsigned n = c.n;
    for (unsigned len = n / 2; len > 0; len >>= 1)
        for (unsigned start = 0; start < n; start += 2 * len) {
            const uint32_t z = *zeta++;
            for (unsigned j = start; j < start + len; ++j) {
                const uint32_t u = (uint32_t)a[j];
                const uint32_t v = m.mul(z, (uint32_t)a[j + len]);
                a[j + len] = m.csubq(u - v + m.q);
                a[j] = m.csubq(u + v);
            }
        }
}

void poly_mul(int64_t *r, const int64_t *ahat, const int64_t *bhat, const ctx &c)
{
    const modulus m(c);
    for (unsigned j = 0; j < c.n; ++j)
        r[j] = m.mul((uint32_t)ahat[j], (uint32_t)bhat[j]);
    nttinv(r, c);
}

/* a plus a multiple of q of at least 2^40 is below 2^42 and not negative; its Montgomery
 * reduction (times 2^-32) is below 2q, and a Montgomery product with 2^64 restores the
 * factor. */
int64_t modq(int64_t a, const ctx &c)
{
    const modulus m(c);
    const uint64_t offset = (uint64_t)c.q << (41 - c.p.PARAM_Q_LOG);
    return m.mul(m.reduce((uint64_t)(a + (int64_t)offset)), c.r2);
}

} // namespace ryx_qtesla_arith
