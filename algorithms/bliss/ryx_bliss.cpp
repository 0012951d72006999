/* BLISS-B: keys s1 = f, s2 = 2g - 1 with sparse f, g; public a = NTT(-s2 / s1) mod q;
 * signatures by the Bernoulli Gaussian sampler, GreedySC and the two rejection steps,
 * with z2 compressed by dropping d bits. */
#include "ryx_bliss.h"
#include "ryx_bliss_ct.h"

#include "ryx_keccak.h"
#include "ryx_sig_common.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const bliss_b_params_t s_params[BLISS_KIND_COUNT] = {
    {BLISS_B_0, 7681, 256, 5, 480, 12, 530, 2492, 141, 39, 100, 17928, 19, 118},
    {BLISS_B_I, 12289, 512, 10, 24, 23, 2100, 12872, 154, 0, 215, 17825, 21, 254},
    {BLISS_B_II, 12289, 512, 10, 24, 23, 1563, 11074, 154, 0, 107, 17825, 19, 126},
    {BLISS_B_III, 12289, 512, 9, 48, 30, 1760, 10206, 216, 16, 250, 42270, 21, 295},
    {BLISS_B_IV, 12289, 512, 8, 96, 39, 1613, 9901, 231, 31, 271, 69576, 22, 320},
};

/* --- entropy ------------------------------------------------------------------------ */

void refill(entropy_t *e, uint8_t out[640])
{
    for (unsigned b = 0; b < 10; ++b) {
        ryx_sha3_512(out + 64 * b, e->seed, BLISS_SEED_BYTES);
        for (unsigned i = 0; i < BLISS_SEED_BYTES && ++e->seed[i] == 0; ++i) {
        }
    }
}

void refill_u16(entropy_t *e)
{
    uint8_t buf[640];
    refill(e, buf);
    for (unsigned i = 0; i < 320; ++i)
        e->u16[i] = (uint16_t)(buf[2 * i] | buf[2 * i + 1] << 8);
    e->u16_pos = 0;
}

void refill_u64(entropy_t *e)
{
    uint8_t buf[640];
    refill(e, buf);
    for (unsigned i = 0; i < 80; ++i) {
        uint64_t v = 0;
        for (unsigned j = 0; j < 8; ++j)
            v |= (uint64_t)buf[8 * i + j] << 8 * j;
        e->u64[i] = v;
    }
    e->u64_pos = 0;
}

uint8_t next_byte(entropy_t *e)
{
    if (e->byte_pos >= 640) {
        refill(e, e->bytes);
        e->byte_pos = 0;
    }
    return e->bytes[e->byte_pos++];
}

uint16_t next_u16(entropy_t *e)
{
    if (e->u16_pos >= 320)
        refill_u16(e);
    return e->u16[e->u16_pos++];
}

uint64_t next_u64(entropy_t *e)
{
    if (e->u64_pos >= 80)
        refill_u64(e);
    return e->u64[e->u64_pos++];
}

unsigned next_bit(entropy_t *e)
{
    if (e->bits_left == 0) {
        e->bits = next_u64(e);
        e->bits_left = 64;
    }
    unsigned b = (unsigned)(e->bits & 1);
    e->bits >>= 1;
    --e->bits_left;
    return b;
}

uint32_t random_bits(entropy_t *e, unsigned m)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < m; ++i)
        v = (v << 1) | next_bit(e);
    return v;
}

/* The next byte when take (0 or 1) is 1, else 0 with nothing taken; the pool is read at a
 * valid index either way and refilled only when a byte is taken from an empty one. */
uint8_t byte_if(entropy_t *e, uint32_t take)
{
    if (take & (e->byte_pos >= 640)) {
        refill(e, e->bytes);
        e->byte_pos = 0;
    }
    const uint32_t pos = e->byte_pos & (0u - (uint32_t)(e->byte_pos < 640));
    const uint8_t b = (uint8_t)(e->bytes[pos] & (0u - take));
    e->byte_pos += take;
    return b;
}

/* The next m (1 to 31) bits of the bit pool when take is 1, else 0 with nothing taken; bit j
 * of the result is the j-th bit read. The pool is refilled when it runs dry during a take. */
uint32_t bits_if(entropy_t *e, unsigned m, uint32_t take)
{
    if (take & (e->bits_left < m)) {
        const unsigned have = e->bits_left, rest = m - have;
        uint64_t out = e->bits;
        e->bits = next_u64(e);
        out |= (e->bits & (((uint64_t)1 << rest) - 1)) << have;
        e->bits >>= rest;
        e->bits_left = 64 - rest;
        return (uint32_t)out;
    }
    const unsigned used = m & (0u - take);
    const uint32_t out = (uint32_t)(e->bits & (((uint64_t)1 << m) - 1)) & (0u - take);
    e->bits >>= used;
    e->bits_left -= used;
    return out;
}

} // namespace

/* --- arithmetic mod q ------------------------------------------------------------------ */

namespace ryx_bliss {

ct_mod::ct_mod(int64_t modulus) : m(modulus)
{
    unsigned bits = 0;
    while (((int64_t)1 << bits) < m)
        ++bits;
    s = 31 + bits;
    mu = ((uint64_t)1 << s) / (uint64_t)m;
    off = ((BLISS_CT_MOD_RANGE + (uint64_t)m - 1) / (uint64_t)m) * (uint64_t)m;
}

int64_t ct_mod::operator()(int64_t a) const
{
    if (a >= (int64_t)BLISS_CT_MOD_RANGE || a <= -(int64_t)BLISS_CT_MOD_RANGE) {
        const int64_t r = a % m;
        return r < 0 ? r + m : r;
    }
    /* x < 2^30 + m, so x * mu < 2^63 and the quotient is short by at most one. */
    const uint64_t x = (uint64_t)(a + (int64_t)off);
    const uint64_t quot = (x * mu) >> s;
    const int64_t r = (int64_t)(x - quot * (uint64_t)m) - m;
    return r + (m & (r >> 63));
}

} // namespace ryx_bliss

namespace {

using ryx_bliss::ct_mod;

/* b^e mod m; e is public, b may be a secret. */
int64_t powm(int64_t b, int64_t e, int64_t m)
{
    const ct_mod red(m);
    int64_t r = 1;
    b = red(b);
    while (e) {
        if (e & 1)
            r = red(r * b);
        b = red(b * b);
        e >>= 1;
    }
    return r;
}

/* Natural-order negacyclic transform: X[k] = sum x_i psi^((2k + 1) i), computed as the
 * cyclic transform (root omega = psi^2) of x_i psi^i. */
struct transform {
    int64_t q, n;
    ct_mod red;
    std::vector<int64_t> psi_pow, psi_inv_pow;
    int64_t omega, omega_inv, n_inv;
    explicit transform(const bliss_b_params_t &p) : q(p.q), n(p.n), red(p.q), psi_pow(p.n), psi_inv_pow(p.n)
    {
        const int64_t psi = p.q == 12289 ? 10302 : 7146;
        const int64_t psi_inv = powm(psi, q - 2, q);
        psi_pow[0] = psi_inv_pow[0] = 1;
        for (int64_t i = 1; i < n; ++i) {
            psi_pow[i] = psi_pow[i - 1] * psi % q;
            psi_inv_pow[i] = psi_inv_pow[i - 1] * psi_inv % q;
        }
        omega = psi * psi % q;
        omega_inv = powm(omega, q - 2, q);
        n_inv = powm(n, q - 2, q);
    }
    void dft(int64_t *a, int64_t root) const
    {
        for (int64_t i = 1, j = 0; i < n; ++i) {
            int64_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(a[i], a[j]);
        }
        for (int64_t len = 2, lg = 1; len <= n; len <<= 1, ++lg) {
            const int64_t wl = powm(root, n >> lg, q); /* root^(n / len) */
            for (int64_t i = 0; i < n; i += len) {
                int64_t w = 1;
                for (int64_t j = 0; j < len / 2; ++j) {
                    const int64_t u = a[i + j], v = red(a[i + j + len / 2] * w);
                    a[i + j] = red(u + v);
                    a[i + j + len / 2] = red(u - v + q);
                    w = red(w * wl);
                }
            }
        }
    }
    void forward(int32_t *out, const int32_t *x) const
    {
        std::vector<int64_t> a(n);
        for (int64_t i = 0; i < n; ++i)
            a[i] = red(red(x[i]) * psi_pow[i]);
        dft(a.data(), omega);
        for (int64_t i = 0; i < n; ++i)
            out[i] = (int32_t)a[i];
        ryx_sig::wipe(a.data(), a.size() * sizeof(int64_t));
    }
    void inverse(int32_t *out, const int32_t *X) const
    {
        std::vector<int64_t> a(X, X + n);
        dft(a.data(), omega_inv);
        for (int64_t i = 0; i < n; ++i)
            out[i] = (int32_t)red(red(a[i] * n_inv) * psi_inv_pow[i]);
        ryx_sig::wipe(a.data(), a.size() * sizeof(int64_t));
    }
};

/* r = a * x mod q for the polynomial a held in transform form. The transform's working
 * copies are wiped: x is a secret in signing and key generation. */
void mul_transformed(int32_t *r, const int32_t *a_hat, const int32_t *x, const transform &t)
{
    std::vector<int32_t> xh(t.n);
    t.forward(xh.data(), x);
    for (int64_t k = 0; k < t.n; ++k)
        xh[k] = (int32_t)t.red((int64_t)xh[k] * a_hat[k]);
    t.inverse(r, xh.data());
    ryx_sig::wipe(xh.data(), xh.size() * sizeof(int32_t));
}

/* --- sampler ------------------------------------------------------------------------------ */

/* 128-bit fractions (value = hi:lo / 2^128) with 32-bit limb arithmetic, so the table is
 * the same on 32-bit machines. */
struct frac128 {
    uint64_t hi = 0, lo = 0;
};

frac128 mul_frac(const frac128 &a, const frac128 &b)
{
    const uint32_t x[4] = {(uint32_t)a.lo, (uint32_t)(a.lo >> 32), (uint32_t)a.hi, (uint32_t)(a.hi >> 32)};
    const uint32_t y[4] = {(uint32_t)b.lo, (uint32_t)(b.lo >> 32), (uint32_t)b.hi, (uint32_t)(b.hi >> 32)};
    uint32_t r[8] = {};
    for (unsigned i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (unsigned j = 0; j < 4; ++j) {
            uint64_t t = (uint64_t)x[i] * y[j] + r[i + j] + carry;
            r[i + j] = (uint32_t)t;
            carry = t >> 32;
        }
        for (unsigned k = i + 4; carry && k < 8; ++k) {
            uint64_t t = (uint64_t)r[k] + carry;
            r[k] = (uint32_t)t;
            carry = t >> 32;
        }
    }
    frac128 out;
    out.lo = r[4] | (uint64_t)r[5] << 32;
    out.hi = r[6] | (uint64_t)r[7] << 32;
    return out;
}

frac128 div_small(const frac128 &a, uint32_t d)
{
    const uint32_t x[4] = {(uint32_t)(a.hi >> 32), (uint32_t)a.hi, (uint32_t)(a.lo >> 32), (uint32_t)a.lo};
    uint32_t q[4];
    uint64_t rem = 0;
    for (unsigned i = 0; i < 4; ++i) {
        uint64_t cur = rem << 32 | x[i];
        q[i] = (uint32_t)(cur / d);
        rem = cur % d;
    }
    frac128 out;
    out.hi = (uint64_t)q[0] << 32 | q[1];
    out.lo = (uint64_t)q[2] << 32 | q[3];
    return out;
}

frac128 add(const frac128 &a, const frac128 &b)
{
    frac128 r;
    r.lo = a.lo + b.lo;
    r.hi = a.hi + b.hi + (r.lo < a.lo);
    return r;
}

frac128 sub(const frac128 &a, const frac128 &b)
{
    frac128 r;
    r.lo = a.lo - b.lo;
    r.hi = a.hi - b.hi - (a.lo < b.lo);
    return r;
}

bool is_zero(const frac128 &a) { return !a.hi && !a.lo; }

} // namespace

/* round(2^64 * 2^(-2^i / k^2)) in integer arithmetic, the same on every machine. */
extern "C" uint64_t bliss_exp_table_row(unsigned i, uint32_t k_scale)
{
    const uint64_t k2 = (uint64_t)k_scale * k_scale, num = (uint64_t)1 << i;
    const uint64_t whole = num / k2;
    /* frac = (num mod k2) / k2 as a 128-bit fraction, by long division in 32-bit steps. */
    uint64_t rem = num % k2;
    uint32_t limbs[4];
    for (unsigned j = 0; j < 4; ++j) {
        rem <<= 32;
        limbs[j] = (uint32_t)(rem / k2);
        rem %= k2;
    }
    frac128 frac;
    frac.hi = (uint64_t)limbs[0] << 32 | limbs[1];
    frac.lo = (uint64_t)limbs[2] << 32 | limbs[3];
    frac128 ln2;
    ln2.hi = 0xB17217F7D1CF79ABull;
    ln2.lo = 0xC9E3B39803F2F6AFull;
    const frac128 y = mul_frac(frac, ln2);
    /* s = 1 - exp(-y) = y - y^2/2! + y^3/3! - ... */
    frac128 term = y, s;
    for (uint32_t j = 1; !is_zero(term) && j < 60; ++j) {
        s = (j & 1) ? add(s, term) : sub(s, term);
        term = div_small(mul_frac(term, y), j + 1);
    }
    /* v = 1 - s, scaled by 2^-whole, rounded to 64 bits. */
    if (whole >= 64)
        return 0;
    const frac128 one_minus = sub(frac128{}, s); /* 2^128 - s: the value below 1 */
    if (is_zero(s))
        return ~(uint64_t)0;
    /* Shift the 128-bit value right by whole, keep 64 bits plus the rounding bit. */
    uint64_t hi = one_minus.hi, lo = one_minus.lo;
    if (whole) {
        lo = (lo >> whole) | (hi << (64 - whole));
        hi >>= whole;
    }
    const uint64_t rounded = hi + (lo >> 63);
    return rounded < hi ? ~(uint64_t)0 : rounded;
}

namespace ryx_bliss {

uint8_t entropy_byte(entropy_t *e) { return next_byte(e); }
unsigned entropy_bit(entropy_t *e) { return next_bit(e); }
uint32_t entropy_bits(entropy_t *e, unsigned m) { return random_bits(e, m); }

void ber_table_init(ber_table *t, const bliss_b_params_t &p)
{
    t->ell = p.ell;
    for (unsigned i = 0; i < p.ell; ++i)
        t->rows[i] = bliss_exp_table_row(i, p.k);
}

namespace {

/* Leading zeros of x (not 0) from two 32-bit counts, the pick made without a branch. */
uint32_t clz64(uint64_t x)
{
    const uint32_t hi = (uint32_t)(x >> 32), lo = (uint32_t)x;
    const uint32_t c_hi = (uint32_t)__builtin_clz(hi | 1), c_lo = 32 + (uint32_t)__builtin_clz(lo | 1);
    return c_hi ^ ((c_hi ^ c_lo) & (0u - (ct_nonzero(hi) ^ 1)));
}

/* Ber(row): pool bytes against the row's bytes from the top, decided by the first that
 * differs (all equal: true); bytes are taken up to the decision. Away from the pool's end
 * the 8 next bytes are compared as one number: true when they are at most the row, and
 * the first differing byte is found from the leading zeros of the difference. At the end
 * every byte is compared in turn. */
uint32_t ber_row(entropy_t *e, uint64_t row, uint32_t enabled)
{
    if (e->byte_pos + 8 <= 640) {
        uint64_t r;
        memcpy(&r, e->bytes + e->byte_pos, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        r = __builtin_bswap64(r); /* the first byte is the most significant */
#endif
        e->byte_pos += ((clz64((r ^ row) | 1) >> 3) + 1) & (0u - enabled);
        const uint32_t above = (uint32_t)(((~row & r) | ((~row | r) & (row - r))) >> 63);
        return (above ^ 1) | (enabled ^ 1);
    }
    uint32_t open = enabled, result = 1;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const uint32_t rb = (uint8_t)(row >> shift), u = byte_if(e, open);
        const uint32_t lt = (u - rb) >> 31, gt = (rb - u) >> 31;
        result &= ~(open & gt) & 1;
        open &= ~(lt | gt) & 1;
    }
    return result;
}

} // namespace

uint32_t ber_exp(entropy_t *e, const ber_table &t, uint64_t x, uint32_t enabled)
{
    uint32_t alive = enabled;
    for (int i = (int)t.ell - 1; i >= 0; --i)
        alive &= ber_row(e, t.rows[i], alive & (uint32_t)(x >> i) & 1);
    return alive;
}

uint32_t ber_cosh(entropy_t *e, const ber_table &t, int64_t x)
{
    const uint64_t m = (uint64_t)(x >> 63);
    const uint64_t ax = 2 * (((uint64_t)x ^ m) - m);
    for (;;) {
        if (ber_exp(e, t, ax, 1))
            return 1;
        const uint32_t b = (uint32_t)next_bit(e);
        const uint32_t second = ber_exp(e, t, ax, b ^ 1);
        if ((b ^ 1) & (second ^ 1))
            return 0;
    }
}

uint32_t binary_gauss(entropy_t *e)
{
    for (;;) {
        /* A round goes on only while its u was 1: u = 0 gives the round's index, any other
         * u discards the draw (which says nothing of the value finally returned). */
        uint32_t live = bits_if(e, 1, 1) ^ 1, value = 0, restart = 0;
        for (uint32_t i = 1; i <= 16; ++i) {
            /* u, read most significant bit first, is 1 when only its last bit read is set. */
            const uint32_t u = bits_if(e, 2 * i - 1, live);
            const uint32_t zero = ct_nonzero(u) ^ 1, one = ct_nonzero(u ^ (1u << (2 * i - 2))) ^ 1;
            value |= (0u - (live & zero)) & i;
            restart |= live & (zero ^ 1) & (one ^ 1);
            live &= one;
        }
        if (!restart)
            return value;
    }
}

int32_t gauss(entropy_t *e, const ber_table &t, uint32_t k, unsigned k_bits)
{
    for (;;) {
        const uint32_t x = binary_gauss(e);
        uint32_t y;
        do
            y = random_bits(e, k_bits);
        while (y >= k);
        const uint64_t ex = (uint64_t)y * (y + 2 * (uint64_t)k * x);
        const uint32_t u = (uint32_t)next_bit(e);
        /* A rejected candidate is drawn again and tells nothing of the accepted one. */
        if (ber_exp(e, t, ex, ct_nonzero(x | y | u)))
            return ct_negate_if((int32_t)(k * x + y), u ^ 1);
    }
}

} // namespace ryx_bliss

namespace {

using ryx_bliss::ct_negate_if;

/* --- keys and challenges ----------------------------------------------------------------- */

void sparse_poly(int32_t *f, const bliss_b_params_t &p, entropy_t *e)
{
    memset(f, 0, sizeof(int32_t) * p.n);
    for (unsigned placed = 0; placed < p.nz1;) {
        uint16_t x = next_u16(e);
        unsigned j = (x >> 1) & (p.n - 1); /* n is a power of two */
        if (!f[j]) {
            f[j] = (x & 1) ? 1 : -1;
            ++placed;
        }
    }
    for (unsigned placed = 0; placed < p.nz2;) {
        uint16_t x = next_u16(e);
        unsigned j = (x >> 1) & (p.n - 1); /* n is a power of two */
        if (!f[j]) {
            f[j] = (x & 1) ? 2 : -2;
            ++placed;
        }
    }
}

/* kappa distinct indices from SHA3-512(H || u16 values), the last byte counting tries. */
bool gen_c(uint32_t *c, const uint8_t hash[64], const int32_t *values, const bliss_b_params_t &p)
{
    std::vector<uint8_t> buf(64 + 2 * (size_t)p.n);
    memcpy(buf.data(), hash, 64);
    for (unsigned i = 0; i < p.n; ++i) {
        buf[64 + 2 * i] = (uint8_t)values[i];
        buf[64 + 2 * i + 1] = (uint8_t)(values[i] >> 8);
    }
    std::vector<uint8_t> chosen(p.n, 0);
    unsigned count = 0;
    for (unsigned tries = 0; tries < 256; ++tries) {
        ++buf.back();
        uint8_t h[64];
        ryx_sha3_512(h, buf.data(), buf.size());
        if (p.n == 256) {
            for (unsigned i = 0; i < 64 && count < p.kappa; ++i)
                if (!chosen[h[i]]) {
                    chosen[h[i]] = 1;
                    c[count++] = h[i];
                }
        } else {
            for (unsigned g = 0; g < 8 && count < p.kappa; ++g) {
                unsigned extra = h[8 * g];
                for (unsigned j = 1; j < 8 && count < p.kappa; ++j) {
                    unsigned idx = ((unsigned)h[8 * g + j] << 1) | (extra & 1);
                    extra >>= 1;
                    if (!chosen[idx]) {
                        chosen[idx] = 1;
                        c[count++] = idx;
                    }
                }
            }
        }
        if (count == p.kappa)
            return true;
    }
    return false;
}

} // namespace

namespace ryx_bliss {

int32_t drop_bits(int32_t x, const bliss_b_params_t &p)
{
    const uint32_t high = (uint32_t)((uint64_t)((int64_t)p.q - 1 - x) >> 63);
    const int32_t xp = x - (int32_t)((0u - high) & (2 * p.q));
    return (xp >> p.d) + ((xp >> (p.d - 1)) & 1);
}

namespace {

/* (s * X^t)[i] for the negacyclic ring; t is an index of the public challenge. */
int32_t shifted(const int32_t *s, unsigned i, unsigned t, unsigned n)
{
    return i >= t ? s[i - t] : -s[i + n - t];
}

} // namespace

void greedy_sc(int32_t *v1, int32_t *v2, const int32_t *s1, const int32_t *s2, const uint32_t *c,
               const bliss_b_params_t &p)
{
    memset(v1, 0, sizeof(int32_t) * p.n);
    memset(v2, 0, sizeof(int32_t) * p.n);
    for (unsigned k = 0; k < p.kappa; ++k) {
        const unsigned t = c[k];
        int64_t sigma = 0;
        for (unsigned i = 0; i < p.n; ++i)
            sigma += (int64_t)v1[i] * shifted(s1, i, t, p.n) + (int64_t)v2[i] * shifted(s2, i, t, p.n);
        /* Subtract when sigma > 0: the sign bit of -sigma (|sigma| stays far below 2^62). */
        const uint32_t neg = (uint32_t)((uint64_t)(-sigma) >> 63);
        for (unsigned i = 0; i < p.n; ++i) {
            v1[i] += ct_negate_if(shifted(s1, i, t, p.n), neg);
            v2[i] += ct_negate_if(shifted(s2, i, t, p.n), neg);
        }
    }
}

} // namespace ryx_bliss

namespace {

using ryx_bliss::drop_bits;

bool norms_ok(const int32_t *z1, const int32_t *z2, const bliss_b_params_t &p)
{
    int64_t l2 = 0;
    for (unsigned i = 0; i < p.n; ++i) {
        const int64_t a = z1[i], b = (int64_t)z2[i] * (1 << p.d);
        if (a > (int64_t)p.b_inf || -a > (int64_t)p.b_inf || b > (int64_t)p.b_inf || -b > (int64_t)p.b_inf)
            return false;
        l2 += a * a + b * b;
    }
    return l2 <= (int64_t)p.b_l2 * p.b_l2;
}

int32_t *new_array(size_t n) { return static_cast<int32_t *>(calloc(n, sizeof(int32_t))); }

/* zeta = (q + 2)^-1 mod 2q: q + 2 is odd, so invert mod q and take the odd lift. */
int64_t zeta_of(const bliss_b_params_t &p)
{
    const int64_t z = powm(p.q + 2, p.q - 2, p.q);
    return (z & 1) ? z : z + p.q;
}

} // namespace

extern "C" {

int bliss_params_init(bliss_b_params_t *params, bliss_kind_t kind)
{
    if (!params || (unsigned)kind >= BLISS_KIND_COUNT)
        return -1;
    *params = s_params[kind];
    return 0;
}

void entropy_init(entropy_t *e, const uint8_t seed[BLISS_SEED_BYTES])
{
    memset(e, 0, sizeof *e);
    memcpy(e->seed, seed, BLISS_SEED_BYTES);
    refill(e, e->bytes);
    e->byte_pos = 0;
    refill_u16(e);
    refill_u64(e);
    e->bits = next_u64(e);
    e->bits_left = 64;
}

int bliss_b_private_key_gen(bliss_private_key_t *key, bliss_kind_t kind, entropy_t *e)
{
    bliss_b_params_t p;
    if (!key || !e || bliss_params_init(&p, kind) != 0)
        return -1;
    memset(key, 0, sizeof *key);
    int32_t *s1 = new_array(p.n), *s2 = new_array(p.n), *a = new_array(p.n);
    if (!s1 || !s2 || !a) {
        free(s1);
        free(s2);
        free(a);
        return -2;
    }
    const transform t(p);
    sparse_poly(s2, p, e);
    for (unsigned i = 0; i < p.n; ++i)
        s2[i] *= 2;
    s2[0] -= 1;
    std::vector<int32_t> fh(p.n), gh(p.n);
    bool invertible = false;
    for (unsigned tries = 0; tries < 10 && !invertible; ++tries) {
        sparse_poly(s1, p, e);
        t.forward(fh.data(), s1);
        invertible = true;
        for (unsigned i = 0; i < p.n; ++i)
            invertible = invertible && fh[i] != 0;
    }
    if (!invertible) {
        ryx_sig::wipe(s1, sizeof(int32_t) * p.n);
        ryx_sig::wipe(s2, sizeof(int32_t) * p.n);
        free(s1);
        free(s2);
        free(a);
        return -3;
    }
    t.forward(gh.data(), s2);
    for (unsigned i = 0; i < p.n; ++i)
        a[i] = (int32_t)t.red(t.red(p.q - gh[i]) * powm(fh[i], p.q - 2, p.q));
    ryx_sig::wipe(fh.data(), fh.size() * sizeof(int32_t));
    ryx_sig::wipe(gh.data(), gh.size() * sizeof(int32_t));
    key->kind = kind;
    key->s1 = s1;
    key->s2 = s2;
    key->a = a;
    return 0;
}

int bliss_b_private_key_extract(bliss_public_key_t *pub, const bliss_private_key_t *priv)
{
    bliss_b_params_t p;
    if (!pub || !priv || !priv->a || bliss_params_init(&p, priv->kind) != 0)
        return -1;
    int32_t *a = new_array(p.n);
    if (!a)
        return -2;
    memcpy(a, priv->a, sizeof(int32_t) * p.n);
    pub->kind = priv->kind;
    pub->a = a;
    return 0;
}

int bliss_b_sign(bliss_signature_t *sig, const bliss_private_key_t *key, const uint8_t *msg, size_t msg_len,
                 entropy_t *e)
{
    bliss_b_params_t p;
    if (!sig || !key || !key->s1 || !key->s2 || !key->a || !e || (msg_len && !msg) ||
        bliss_params_init(&p, key->kind) != 0)
        return -1;
    const int64_t zeta = zeta_of(p);
    const ct_mod mod2q(2 * (int64_t)p.q), modp(p.p);
    int32_t *z1 = new_array(p.n), *z2 = new_array(p.n);
    uint32_t *c = static_cast<uint32_t *>(calloc(p.kappa, sizeof(uint32_t)));
    if (!z1 || !z2 || !c) {
        free(z1);
        free(z2);
        free(c);
        return -2;
    }
    uint8_t hash[64];
    ryx_sha3_512(hash, msg, msg_len);
    const transform t(p);
    ryx_bliss::ber_table table;
    ryx_bliss::ber_table_init(&table, p);
    unsigned k_bits = 0;
    while ((1u << k_bits) < p.k)
        ++k_bits;
    std::vector<int32_t> y1(p.n), y2(p.n), ay(p.n), u(p.n), ud(p.n), v1(p.n), v2(p.n);
    for (;;) {
        for (unsigned i = 0; i < p.n; ++i) {
            y1[i] = ryx_bliss::gauss(e, table, p.k, k_bits);
            y2[i] = ryx_bliss::gauss(e, table, p.k, k_bits);
        }
        mul_transformed(ay.data(), key->a, y1.data(), t);
        for (unsigned i = 0; i < p.n; ++i) {
            u[i] = (int32_t)mod2q(2 * zeta * ay[i] + y2[i]);
            ud[i] = (int32_t)modp(drop_bits(u[i], p));
        }
        if (!gen_c(c, hash, ud.data(), p))
            continue;
        ryx_bliss::greedy_sc(v1.data(), v2.data(), key->s1, key->s2, c, p);
        int64_t norm = 0;
        for (unsigned i = 0; i < p.n; ++i)
            norm += (int64_t)v1[i] * v1[i] + (int64_t)v2[i] * v2[i];
        /* norm <= m holds for every key (m bounds |S c|^2); the trial runs only then. */
        const uint32_t in_bound = (uint32_t)((uint64_t)((int64_t)p.m - norm) >> 63) ^ 1;
        if (!ryx_bliss::ber_exp(e, table, (uint64_t)((int64_t)p.m - norm), in_bound))
            continue;
        const uint32_t b = (uint32_t)next_bit(e);
        int64_t dot = 0;
        for (unsigned i = 0; i < p.n; ++i) {
            z1[i] = y1[i] + ct_negate_if(v1[i], b);
            z2[i] = y2[i] + ct_negate_if(v2[i], b);
            dot += (int64_t)z1[i] * v1[i] + (int64_t)z2[i] * v2[i];
        }
        if (!ryx_bliss::ber_cosh(e, table, dot))
            continue;
        for (unsigned i = 0; i < p.n; ++i) {
            const int32_t d = (int32_t)modp(drop_bits(u[i], p) - drop_bits((int32_t)mod2q((int64_t)u[i] - z2[i]), p));
            /* centred: minus p above p / 2 */
            z2[i] = d - (int32_t)((0u - (uint32_t)(((int64_t)p.p / 2 - d) >> 63 & 1)) & p.p);
        }
        if (!norms_ok(z1, z2, p))
            continue;
        break;
    }
    ryx_sig::wipe(y1.data(), y1.size() * sizeof(int32_t));
    ryx_sig::wipe(y2.data(), y2.size() * sizeof(int32_t));
    ryx_sig::wipe(v1.data(), v1.size() * sizeof(int32_t));
    ryx_sig::wipe(v2.data(), v2.size() * sizeof(int32_t));
    ryx_sig::wipe(ay.data(), ay.size() * sizeof(int32_t));
    ryx_sig::wipe(u.data(), u.size() * sizeof(int32_t));
    sig->kind = key->kind;
    sig->z1 = z1;
    sig->z2 = z2;
    sig->c = c;
    return 0;
}

int bliss_b_verify(const bliss_signature_t *sig, const bliss_public_key_t *pub, const uint8_t *msg, size_t msg_len)
{
    bliss_b_params_t p;
    if (!sig || !pub || !pub->a || !sig->z1 || !sig->z2 || !sig->c || (msg_len && !msg) ||
        bliss_params_init(&p, pub->kind) != 0)
        return -1;
    if (sig->kind != pub->kind)
        return -2;
    if (!norms_ok(sig->z1, sig->z2, p))
        return 1;
    for (unsigned k = 0; k < p.kappa; ++k)
        if (sig->c[k] >= p.n)
            return 1;
    const int64_t q = p.q;
    const int64_t zeta = zeta_of(p);
    const ct_mod mod2q(2 * q), modp(p.p);
    uint8_t hash[64];
    ryx_sha3_512(hash, msg, msg_len);
    const transform t(p);
    std::vector<int32_t> az(p.n), w(p.n);
    mul_transformed(az.data(), pub->a, sig->z1, t);
    for (unsigned i = 0; i < p.n; ++i)
        w[i] = (int32_t)mod2q(2 * zeta * az[i]);
    for (unsigned k = 0; k < p.kappa; ++k)
        w[sig->c[k]] = (int32_t)mod2q((int64_t)w[sig->c[k]] + q * zeta);
    for (unsigned i = 0; i < p.n; ++i)
        w[i] = (int32_t)modp((int64_t)drop_bits(w[i], p) + sig->z2[i]);
    std::vector<uint32_t> c(p.kappa);
    if (!gen_c(c.data(), hash, w.data(), p))
        return 1;
    return memcmp(c.data(), sig->c, sizeof(uint32_t) * p.kappa) == 0 ? 0 : 1;
}

void bliss_b_private_key_delete(bliss_private_key_t *key)
{
    if (!key)
        return;
    bliss_b_params_t p;
    if (bliss_params_init(&p, key->kind) == 0) {
        if (key->s1)
            ryx_sig::wipe(key->s1, sizeof(int32_t) * p.n);
        if (key->s2)
            ryx_sig::wipe(key->s2, sizeof(int32_t) * p.n);
    }
    free(key->s1);
    free(key->s2);
    free(key->a);
    key->s1 = key->s2 = key->a = nullptr;
}

void bliss_b_public_key_delete(bliss_public_key_t *key)
{
    if (!key)
        return;
    free(key->a);
    key->a = nullptr;
}

void bliss_signature_delete(bliss_signature_t *sig)
{
    if (!sig)
        return;
    free(sig->z1);
    free(sig->z2);
    free(sig->c);
    sig->z1 = sig->z2 = nullptr;
    sig->c = nullptr;
}

} // extern "C"
