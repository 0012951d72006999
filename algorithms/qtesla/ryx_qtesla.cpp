/* qTESLA round-1 arithmetic with the parameter set taken from the key's kind.
 *
 * Polynomials are n signed 64-bit coefficients. Products with the public polynomial a are
 * negacyclic products mod q computed through the number-theoretic transform of the round-1
 * sets (a is drawn in the transform domain); values are reduced into 0 ... q - 1 before
 * they are hashed, packed or checked, as the round-1 code reduces them. Key generation
 * (ryx_qtesla_keygen.cpp) keeps the published generator's own arithmetic instead. */
#include "ryx_qtesla.h"
#include "ryx_qtesla_keygen.h"

#include "ryx_common.h"
#include "ryx_keccak.h"
#include "ryx_qtesla_arith.h"
#include "ryx_rand.h"
#include "ryx_sig_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Makes keys, signs messages and checks signatures for five lattice parameter sets, picked at run
// time by the key's kind. Each entry point first builds a ctx through make_ctx, and the helpers
// take their sizes, modulus and hash width from it. Signing draws a mask y, hashes the rounded
// product a y with the message, turns that hash into a sparse c and forms z = y + s c, starting
// over until two range tests pass. Checking rebuilds the same rounded values from z and the public
// t, so both sides depend on hash_vm, encode_c and poly_uniform giving identical output.
#define LOG_TAG "ryx_crypto_sign_tesla"

namespace {

using ryx_sig::pack_bits;
using ryx_sig::unpack_bits;
using ryx_sig::wipe;

constexpr unsigned SEEDBYTES = 32;
constexpr unsigned C_BYTES = 32;

// A row's index equals its kind, and its fields depend on each other: PARAM_B is 2^PARAM_B_BITS -
// 1, PARAM_D is PARAM_B_BITS + 1, PARAM_U equals PARAM_KEYGEN_BOUND_S and PARAM_REJECTION equals
// PARAM_KEYGEN_BOUND_E. The byte sizes follow as well: for kind 0 a signature is 512 * 21 / 8 + 32
// = 1376 bytes, a public key 512 * 23 / 8 + 32 = 1504 and a secret key 2 * 512 * 2 + 64 = 2112.
constexpr tesla_param_record s_params[TESLA_KIND_COUNT] = {
    {0, 512, 9, 23.78f, 27.9988f, 4205569, 23, 3098553343u, 1021, 32, 1048575, 20, 1, 23.78f, 30, 21, 19, 1586,
     1586, 1586, 1586, 113307, 1376, 2112, 1504},
    {1, 1024, 10, 8.49f, 9.9962f, 4206593, 23, 4148178943u, 1021, 32, 1048575, 20, 1, 8.49f, 48, 21, 38, 910, 910,
     910, 910, 1217638, 2720, 4160, 2976},
    {2, 1024, 10, 10.2f, 12.0f, 8404993, 24, 4034936831u, 511, 32, 2097151, 21, 1, 10.2f, 48, 22, 38, 1147, 1147,
     1233, 1233, 237839, 2848, 4160, 3104},
    {3, 1024, 10, 8.5f, 10.0f, 485978113, 29, 3421990911u, 1, 29, 2097151, 21, 4, 8.5f, 25, 22, 108, 554, 554, 554,
     554, 472064468, 2848, 5184, 14880},
    {4, 2048, 11, 8.5f, 10.0f, 1129725953, 31, 861290495u, 15, 34, 8388607, 23, 5, 8.5f, 40, 24, 180, 901, 901, 901,
     901, 851423148, 6176, 12352, 39712},
};

/* Primitive 2n-th roots of unity behind the round-1 transform factor tables: the forward
 * table is 2^32 * root^bitreverse(i) mod q, which gives its first entries
 * (3359531, 2189080 for qTESLA-I and so on). */
const uint32_t s_roots[TESLA_KIND_COUNT] = {3768668, 207446, 5216957, 250428822, 376892449};

using ryx_qtesla_keygen::wide_hash;

/* Bytes of one y coefficient: the bits of B and a sign bit, in whole bytes. */
constexpr unsigned y_coeff_bytes(const tesla_param_record &p) { return (p.PARAM_B_BITS + 1 + 7) / 8; }

/* y coefficients in one block of the kind's cSHAKE, worked out here at compile time, so that
 * signing holds no division. */
constexpr unsigned y_per_block(const tesla_param_record &p)
{
    // A coefficient takes 3 bytes in these sets, so a SHAKE128 block of 168 bytes holds 56 and a
    // SHAKE256 block of 136 holds 45, with one byte left over that sample_y drops.
    return (wide_hash(p.kind) ? RYX_SHAKE256_RATE : RYX_SHAKE128_RATE) / y_coeff_bytes(p);
}
constexpr unsigned s_y_per_block[TESLA_KIND_COUNT] = {y_per_block(s_params[0]), y_per_block(s_params[1]),
                                                      y_per_block(s_params[2]), y_per_block(s_params[3]),
                                                      y_per_block(s_params[4])};

using ryx_qtesla_arith::ctx;
using ryx_qtesla_arith::modq;
using ryx_qtesla_arith::ntt;
using ryx_qtesla_arith::poly_mul;

/* prod = s * c for the sparse c given by positions and signs (exact integers). */
void sparse_mul(int64_t *prod, const int64_t *s, const uint32_t *pos, const int16_t *sign, const ctx &c)
{
    // Multiplying by x^p moves s up by p places, and as x^n = -1 the p coefficients pushed past
    // the end return at the front negated. With n = 512 and p = 3, s[509] is subtracted in prod[0]
    // when the sign is 1. prod is cleared before s is read, so the two must not overlap.
    const unsigned n = c.n;
    std::fill(prod, prod + n, 0);
    for (unsigned i = 0; i < c.p.PARAM_W; ++i) {
        unsigned p = pos[i];
        for (unsigned j = 0; j < p; ++j)
            prod[j] -= sign[i] * s[j + n - p];
        for (unsigned j = p; j < n; ++j)
            prod[j] += sign[i] * s[j - p];
    }
}

void xof(uint8_t *out, size_t len, const uint8_t *in, size_t inlen, const ctx &c)
{
    if (c.wide)
        ryx_shake256(out, len, in, inlen);
    else
        ryx_shake128(out, len, in, inlen);
}

void cshake_kind(uint8_t *out, size_t len, uint16_t dmsp, const uint8_t *in, size_t inlen, bool wide)
{
    // The counter becomes a two-byte customisation string, low byte first, so 0x0102 is passed as
    // 02 01. Every counter value gives a separate stream from the same seed, which lets callers
    // fetch more blocks without keeping hash state.
    const uint8_t custom[2] = {(uint8_t)dmsp, (uint8_t)(dmsp >> 8)};
    if (wide)
        ryx_cshake256(out, len, custom, 2, in, inlen);
    else
        ryx_cshake128(out, len, custom, 2, in, inlen);
}

// Reads four bytes even where a value has three, which is why the buffers it reads from are
// allocated with four spare bytes.
uint32_t load32(const uint8_t *b) { return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24; }

/* k x n uniform coefficients below q (the transform domain) from cSHAKE128(seed_a). */
void poly_uniform(int64_t *a, const uint8_t *seed, const ctx &c)
{
    // This is 3 bytes for the 23- and 24-bit moduli and 4 for the 29- and 31-bit ones. Values are
    // masked to PARAM_Q_LOG bits and those not below q are dropped, since folding them back would
    // favour small coefficients.
    const unsigned nbytes = (c.p.PARAM_Q_LOG + 7) / 8;
    const uint32_t mask = (uint32_t)((1ull << c.p.PARAM_Q_LOG) - 1);
    unsigned nblocks = c.p.PARAM_GEN_A;
    std::vector<uint8_t> buf(RYX_SHAKE128_RATE * nblocks + 4);
    uint16_t dmsp = 0;
    cshake_kind(buf.data(), RYX_SHAKE128_RATE * nblocks, dmsp++, seed, SEEDBYTES, false);
    unsigned pos = 0, i = 0;
    const unsigned total = c.k * c.n;
    while (i < total) {
        // Candidates are read four at a time, so a refill comes as soon as fewer than four are
        // left. With 4-byte candidates a one-block refill serves 40 of them and drops its last 8
        // bytes. Signer and verifier must both skip these bytes or they would expand different
        // polynomials a.
        if (pos > RYX_SHAKE128_RATE * nblocks - 4 * nbytes) {
            nblocks = 1;
            cshake_kind(buf.data(), RYX_SHAKE128_RATE, dmsp++, seed, SEEDBYTES, false);
            pos = 0;
        }
        for (unsigned v = 0; v < 4; ++v) {
            uint32_t val = load32(&buf[pos]) & mask;
            pos += nbytes;
            if (val < c.q && i < total)
                a[i++] = val;
        }
    }
}

/* Coefficients in -B ... B from the kind's cSHAKE of the y seed (2^bits-of-B skipped). */
void sample_y(int64_t *y, const uint8_t *seed, int nonce, const ctx &c)
{
    const unsigned nbytes = y_coeff_bytes(c.p);
    const unsigned rate = c.wide ? RYX_SHAKE256_RATE : RYX_SHAKE128_RATE;
    const unsigned n = c.n;
    std::vector<uint8_t> buf(std::max<size_t>(n * nbytes, rate) + 4);
    // The high byte holds the low 8 bits of the attempt's nonce and the low byte counts the calls
    // within that attempt, so a further block is not taken from the range of the next attempt.
    uint16_t dmsp = (uint16_t)(nonce << 8);
    cshake_kind(buf.data(), n * nbytes, dmsp++, seed, SEEDBYTES, c.wide);
    unsigned i = 0, pos = 0, held = n; /* coefficients in the buffer */
    const int64_t top = (int64_t)1 << c.p.PARAM_B_BITS;
    while (i < n) {
        if (pos >= held * nbytes) {
            // The first call filled the buffer with n candidates; from here on it holds one
            // block's worth, and the end test has to use the smaller count.
            held = c.y_per_block;
            cshake_kind(buf.data(), rate, dmsp++, seed, SEEDBYTES, c.wide);
            pos = 0;
        }
        // For kind 0 the masked value runs from 0 to 2^21 - 1, so after subtracting B = 2^20 - 1
        // it lies in -(2^20 - 1) ... 2^20. The single value 2^20 has no negative partner and is
        // skipped, which leaves a uniform draw over -B ... B.
        int64_t v = (int64_t)(load32(&buf[pos]) & (uint32_t)((top << 1) - 1)) - c.p.PARAM_B;
        if (v != top)
            y[i++] = v;
        pos += nbytes;
    }
}

/* H(v, m): the rounded high bits of every centred coefficient, then the message. */
void hash_vm(uint8_t c_bin[C_BYTES], const int64_t *v, const uint8_t *m, size_t mlen, const ctx &c)
{
    // Expects v in 0 ... q - 1. The rounding takes the nearest multiple of 2^d, with ties going
    // down: for d = 21, x = 2^20 gives 0 and x = 2^20 + 1 gives 1. One byte per coefficient is
    // hashed, so small changes of v that cross no rounding border leave the digest as it was.
    const unsigned count = c.k * c.n;
    const int64_t d = c.p.PARAM_D;
    std::vector<uint8_t> t(count + mlen);
    for (unsigned i = 0; i < count; ++i) {
        int64_t x = v[i];
        x -= c.q & -(int64_t)(x > c.q / 2);
        int64_t cl = x & ((1 << d) - 1);
        cl -= ((int64_t)1 << d) & -(int64_t)(cl > ((int64_t)1 << (d - 1)));
        t[i] = (uint8_t)((x - cl) >> d);
    }
    if (mlen)
        memcpy(&t[count], m, mlen);
    xof(c_bin, C_BYTES, t.data(), t.size(), c);
}

/* h distinct positions with signs from cSHAKE128 of the hash c. */
void encode_c(uint32_t *pos_list, int16_t *sign_list, const uint8_t c_bin[C_BYTES], const ctx &c)
{
    // A candidate is three bytes: two for the position, high byte first, and one whose low bit is
    // the sign. For n = 512 the bytes 03 05 give 0x305 & 511 = 261. The mask relies on n being a
    // power of two.
    uint8_t r[RYX_SHAKE128_RATE];
    uint16_t dmsp = 0;
    std::vector<int16_t> cv(c.n, 0);
    cshake_kind(r, sizeof r, dmsp++, c_bin, C_BYTES, false);
    unsigned cnt = 0;
    for (unsigned i = 0; i < c.p.PARAM_W;) {
        // A block holds 56 candidates and cnt = 165 is the last full one. More blocks are needed
        // when repeated positions use up the surplus, for example after more than 8 repeats with
        // the 48 positions of kind 1.
        if (cnt > RYX_SHAKE128_RATE - 3) {
            cshake_kind(r, sizeof r, dmsp++, c_bin, C_BYTES, false);
            cnt = 0;
        }
        unsigned pos = ((unsigned)r[cnt] << 8 | r[cnt + 1]) & (c.n - 1);
        // cv marks the positions already taken. A repeat is skipped without advancing i, so
        // exactly PARAM_W distinct positions come out, in an order fixed by the hash.
        if (cv[pos] == 0) {
            cv[pos] = (r[cnt + 2] & 1) ? -1 : 1;
            pos_list[i] = pos;
            sign_list[i] = cv[pos];
            ++i;
        }
        cnt += 3;
    }
}

/* Sum of the h largest absolute coefficients must not exceed the bound. */
bool check_ES(const int64_t *p, uint32_t bound, const ctx &c)
{
    // A coefficient of the product with c is a signed sum of PARAM_W different coefficients of p,
    // so it cannot exceed the sum of the PARAM_W largest absolute values. Key generation thereby
    // guarantees the bounds that test_v and test_z build on.
    std::vector<int64_t> l(c.n);
    for (unsigned j = 0; j < c.n; ++j)
        l[j] = p[j] < 0 ? -p[j] : p[j];
    std::partial_sort(l.begin(), l.begin() + c.p.PARAM_W, l.end(), [](int64_t a, int64_t b) { return a > b; });
    int64_t sum = 0;
    for (unsigned j = 0; j < c.p.PARAM_W; ++j)
        sum += l[j];
    return sum <= (int64_t)bound;
}

/* 1 when v (reduced, 0 ... q - 1) is too close to a rounding border or to +-q/2. */
int test_v(const int64_t *v, const ctx &c)
{
    // If every coefficient of v - e c stays more than PARAM_REJECTION away from these borders,
    // adding back e c, which is at most that large, cannot change the rounding. This is what makes
    // the verifier's hash equal the signer's.
    const int64_t d = c.p.PARAM_D, rej = c.p.PARAM_REJECTION;
    int64_t bad = 0;
    for (unsigned i = 0; i < c.n; ++i) {
        int64_t val = v[i] - (c.q & -(int64_t)(v[i] > c.q / 2));
        int64_t a = val < 0 ? -val : val;
        // The complement of a difference is negative exactly when the difference is zero or more,
        // so the top bit reports a >= q/2 - rej without a branch. For kind 0 that limit is 2102784
        // - 1586 = 2101198.
        bad |= ~(a - (c.q / 2 - rej)) >> 63 & 1;
        int64_t low = val - ((val + ((int64_t)1 << (d - 1)) - 1) >> d) * ((int64_t)1 << d);
        int64_t b = low < 0 ? -low : low;
        // The same trick for the distance from a multiple of 2^d: for kind 0 a low part of 1048576
        // - 1586 = 1046990 or more in size is refused.
        bad |= ~(b - (((int64_t)1 << (d - 1)) - rej)) >> 63 & 1;
    }
    return (int)bad;
}

int test_z(const int64_t *z, const ctx &c)
{
    // Returns 1 when some |z| exceeds B - U. Since |s c| is at most U, an accepted z could have
    // come from a y in range whatever s is, so it does not show where s c lies. For kind 0 the
    // bound is 1048575 - 1586 = 1046989, which also fits the 21 signed bits used for packing.
    const int64_t bound = (int64_t)c.p.PARAM_B - c.p.PARAM_U;
    int64_t bad = 0;
    for (unsigned i = 0; i < c.n; ++i)
        bad |= (bound - z[i]) | (bound + z[i]);
    return bad < 0;
}

bool make_ctx(ctx *c, uint32_t kind)
{
    // The kind is checked here before it indexes s_roots and s_y_per_block. prepare reads p, n, q
    // and root, so it has to come last; false can also mean that the tables could not be
    // allocated.
    if (!tesla_params_init(&c->p, kind))
        return false;
    c->n = c->p.PARAM_N;
    c->k = c->p.PARAM_K;
    c->q = c->p.PARAM_Q;
    c->root = s_roots[kind];
    c->wide = wide_hash(kind);
    c->y_per_block = s_y_per_block[kind];
    return ryx_qtesla_arith::prepare(*c);
}

/* Secret coefficients: 16-bit for kinds 0 to 2, 8-bit for the p sets. */
unsigned sk_coeff_bytes(const ctx &c) { return c.k > 1 ? 1 : 2; }

void pack_sk_poly(uint8_t *out, const int64_t *p, const ctx &c)
{
    // Keeps the low bytes of the two's complement value, so -3 is stored as FD FF with two bytes
    // or FD with one. unpack_sk_poly restores the sign through the int16_t or int8_t cast.
    const unsigned w = sk_coeff_bytes(c);
    for (unsigned i = 0; i < c.n; ++i) {
        out[w * i] = (uint8_t)p[i];
        if (w == 2)
            out[w * i + 1] = (uint8_t)((uint64_t)p[i] >> 8);
    }
}

void unpack_sk_poly(int64_t *p, const uint8_t *in, const ctx &c)
{
    const unsigned w = sk_coeff_bytes(c);
    for (unsigned i = 0; i < c.n; ++i)
        p[i] = w == 2 ? (int64_t)(int16_t)(in[2 * i] | in[2 * i + 1] << 8) : (int64_t)(int8_t)in[i];
}


/* Working polynomials that wipe themselves. */
struct secret_vec : std::vector<int64_t> {
    using std::vector<int64_t>::vector;
    // Wipes before the base class releases the memory. Growing such a vector would free its old
    // block unwiped, so it should get its full size when constructed.
    ~secret_vec() { wipe(data(), size() * sizeof(int64_t)); }
};

/* Wipes a secret's bytes on every way out of a scope, exceptions included. */
struct wipe_on_exit {
    // Holds a plain pointer, so the guard must be declared after the buffer it covers: it is then
    // destroyed first, while the memory still exists.
    void *p;
    size_t n;
    ~wipe_on_exit() { wipe(p, n); }
};

} // namespace

extern "C" {

int tesla_params_init(tesla_param_record *params, uint32_t kind)
{
    if (!params)
        return 0;
    memset(params, 0, sizeof *params);
    if (kind >= TESLA_KIND_COUNT)
        return 0;
    *params = s_params[kind];
    return 1;
}

int tesla_crypto_sign_keypair(tesla_public_key_t *public_key, tesla_private_key_t *private_key, uint32_t kind,
                              const void *seed, uint64_t seed_size)
{
    ctx c;
    if (!public_key || !private_key || !make_ctx(&c, kind))
        return -1;
    try {
        const unsigned n = c.n, k = c.k;
        std::unique_ptr<uint8_t[]> pk(new uint8_t[c.p.CRYPTO_PUBLICKEYBYTES]());
        std::unique_ptr<uint8_t[]> sk(new uint8_t[c.p.CRYPTO_SECRETKEYBYTES]());
        uint8_t root[SEEDBYTES];
        const wipe_on_exit root_wipe{root, sizeof root};
        // A caller's seed of any length is condensed to 32 bytes, and the same seed and kind lead
        // to the same key pair.
        if (seed && seed_size) {
            if (seed_size > SIZE_MAX)
                return -1;
            ryx_sha3_256(root, static_cast<const uint8_t *>(seed), (size_t)seed_size);
        } else if (randombytes(root, sizeof root) != 0) {
            return -1;
        }
        // Expands the root into k + 3 seeds of 32 bytes: k for the polynomials of e, then one for
        // s, seed_a and seed_y. For k = 1 that is 128 bytes, held in 16 words so that they are
        // wiped on exit.
        secret_vec ext((k + 3) * SEEDBYTES / 8);
        uint8_t *rnd = reinterpret_cast<uint8_t *>(ext.data());
        xof(rnd, (k + 3) * SEEDBYTES, root, sizeof root, c);
        wipe(root, sizeof root);
        secret_vec e(k * n), s(n);
        /* The nonce goes on over every attempt, e_0 ... e_k-1 first, then s. */
        unsigned nonce = 0;
        // A polynomial is redrawn when its sampler ran out of words or when it fails the bound.
        // Each try needs a new nonce, because the same seed and nonce would give the same
        // polynomial again.
        for (unsigned i = 0; i < k; ++i)
            while (!ryx_qtesla_keygen::sample_gauss_poly(&e[i * n], rnd + i * SEEDBYTES, ++nonce, c.p) ||
                   !check_ES(&e[i * n], c.p.PARAM_KEYGEN_BOUND_E, c))
                ;
        while (!ryx_qtesla_keygen::sample_gauss_poly(s.data(), rnd + k * SEEDBYTES, ++nonce, c.p) ||
               !check_ES(s.data(), c.p.PARAM_KEYGEN_BOUND_S, c))
            ;
        const uint8_t *seeds = rnd + (k + 1) * SEEDBYTES; /* seed_a, seed_y */
        std::vector<int64_t> a(k * n), t(k * n);
        poly_uniform(a.data(), seeds, c);
        ryx_qtesla_keygen::public_poly(t.data(), a.data(), s.data(), e.data(), c.p, s_roots[kind]);
        const unsigned w = sk_coeff_bytes(c);
        pack_sk_poly(sk.get(), s.data(), c);
        for (unsigned i = 0; i < k; ++i)
            pack_sk_poly(sk.get() + w * n * (i + 1), &e[i * n], c);
        // The private key ends with both seeds, while the public key gets the first one, seed_a.
        // seed_y must stay out of the public key because signing derives y from it.
        memcpy(sk.get() + w * n * (k + 1), seeds, 2 * SEEDBYTES);
        pack_bits(pk.get(), t.data(), (size_t)k * n, c.p.PARAM_Q_LOG);
        memcpy(pk.get() + c.p.CRYPTO_PUBLICKEYBYTES - SEEDBYTES, seeds, SEEDBYTES);
        public_key->kind = kind;
        private_key->kind = kind;
        /* The caller releases the bytes with free(): hand over malloc'ed copies. */
        uint8_t *pkb = static_cast<uint8_t *>(malloc(c.p.CRYPTO_PUBLICKEYBYTES));
        uint8_t *skb = static_cast<uint8_t *>(malloc(c.p.CRYPTO_SECRETKEYBYTES));
        // free accepts a null pointer, so one branch covers either allocation failing. The data
        // pointers of both keys are set after this point, so a return of -1 leaves them unchanged.
        if (!pkb || !skb) {
            free(pkb);
            free(skb);
            wipe(sk.get(), c.p.CRYPTO_SECRETKEYBYTES);
            return -1;
        }
        memcpy(pkb, pk.get(), c.p.CRYPTO_PUBLICKEYBYTES);
        memcpy(skb, sk.get(), c.p.CRYPTO_SECRETKEYBYTES);
        wipe(sk.get(), c.p.CRYPTO_SECRETKEYBYTES);
        public_key->data = pkb;
        private_key->data = skb;
        return 0;
    } catch (...) {
        return -1;
    }
}

int tesla_crypto_sign(tesla_signature_t *sig, const uint8_t *m, uint64_t mlen, const tesla_private_key_t *private_key)
{
    ctx c;
    if (!private_key || !private_key->data || !make_ctx(&c, private_key->kind))
        return 1;
    // The limit on mlen keeps the size of the buffer below, 64 bytes plus the message, from
    // wrapping around.
    if (!sig || (mlen && !m) || mlen > SIZE_MAX - 2 * SEEDBYTES)
        return -1;
    try {
        const unsigned n = c.n, k = c.k, w = sk_coeff_bytes(c);
        const uint8_t *sk = private_key->data;
        const uint8_t *seed_a = sk + c.p.CRYPTO_SECRETKEYBYTES - 2 * SEEDBYTES;
        const uint8_t *seed_y = sk + c.p.CRYPTO_SECRETKEYBYTES - SEEDBYTES;
        // Laid out as seed_y, 32 fresh random bytes, then the message. Hashing them together ties
        // y to the key and the message as well as to the random device; reusing one y for two
        // different c would reveal s.
        std::vector<uint8_t> in(2 * SEEDBYTES + (size_t)mlen);
        const wipe_on_exit in_wipe{in.data(), 2 * SEEDBYTES};
        memcpy(in.data(), seed_y, SEEDBYTES);
        if (randombytes(in.data() + SEEDBYTES, SEEDBYTES) != 0)
            return -1;
        if (mlen)
            memcpy(in.data() + 2 * SEEDBYTES, m, (size_t)mlen);
        uint8_t randomness[SEEDBYTES];
        const wipe_on_exit randomness_wipe{randomness, sizeof randomness};
        xof(randomness, SEEDBYTES, in.data(), in.size(), c);
        wipe(in.data(), 2 * SEEDBYTES);

        secret_vec s(n), e(k * n), y(n), yhat(n), z(n), sc(n), ec(n), v(k * n);
        unpack_sk_poly(s.data(), sk, c);
        for (unsigned i = 0; i < k; ++i)
            unpack_sk_poly(&e[i * n], sk + w * n * (i + 1), c);
        std::vector<int64_t> a(k * n);
        poly_uniform(a.data(), seed_a, c);
        std::vector<uint32_t> pos(c.p.PARAM_W);
        std::vector<int16_t> sign(c.p.PARAM_W);
        uint8_t cbin[C_BYTES];
        int nonce = 0;
        // Each round restarts with a new nonce and so a new y. Both tests must pass in the same
        // round, since z, the hash and v belong together.
        for (;;) {
            sample_y(y.data(), randomness, ++nonce, c);
            for (unsigned j = 0; j < n; ++j)
                yhat[j] = modq(y[j], c);
            ntt(yhat.data(), c);
            for (unsigned i = 0; i < k; ++i)
                poly_mul(&v[i * n], &a[i * n], yhat.data(), c);
            // The hash is taken over a y, before e c is subtracted. The loop below overwrites v
            // with what the verifier will compute, and poly_mul fills it afresh in the next round.
            hash_vm(cbin, v.data(), m, (size_t)mlen, c);
            encode_c(pos.data(), sign.data(), cbin, c);
            sparse_mul(sc.data(), s.data(), pos.data(), sign.data(), c);
            // z is an exact integer sum and not reduced mod q, as test_z needs its true size.
            for (unsigned j = 0; j < n; ++j)
                z[j] = y[j] + sc[j];
            if (test_z(z.data(), c))
                continue;
            int bad = 0;
            for (unsigned i = 0; i < k && !bad; ++i) {
                sparse_mul(ec.data(), &e[i * n], pos.data(), sign.data(), c);
                for (unsigned j = 0; j < n; ++j)
                    v[i * n + j] = modq(v[i * n + j] - ec[j], c);
                bad = test_v(&v[i * n], c);
            }
            if (!bad)
                break;
        }
        // The caller owns this malloc'ed block, and sig is written once nothing can fail any more.
        uint8_t *out = static_cast<uint8_t *>(malloc(c.p.CRYPTO_SIGNATUREBYTES));
        if (!out)
            return -1;
        pack_bits(out, z.data(), n, c.p.PARAM_D);
        memcpy(out + c.p.CRYPTO_SIGNATUREBYTES - C_BYTES, cbin, C_BYTES);
        sig->kind = c.p.kind;
        sig->sig_data = out;
        sig->sig_len = c.p.CRYPTO_SIGNATUREBYTES;
        return 0;
    } catch (...) {
        return -1;
    }
}

int tesla_crypto_sign_open(const tesla_signature_t *sig, const uint8_t *m, uint64_t mlen,
                           const tesla_public_key_t *public_key)
{
    ctx c;
    // The parameter set comes from the public key. The hash is located by that set's signature
    // size and not by sig_len.
    if (!sig || !public_key || !public_key->data || !make_ctx(&c, public_key->kind) || !sig->sig_data ||
        sig->sig_len < c.p.CRYPTO_SIGNATUREBYTES || (mlen && !m) || mlen > SIZE_MAX)
        return -1;
    try {
        const unsigned n = c.n, k = c.k;
        std::vector<int64_t> z(n), t(k * n), a(k * n), w(k * n), tc(n);
        unpack_bits(z.data(), sig->sig_data, n, c.p.PARAM_D, true);
        const uint8_t *csig = sig->sig_data + c.p.CRYPTO_SIGNATUREBYTES - C_BYTES;
        // Must use the same bound as the signer and come before z is reduced mod q, which would
        // hide its sign and size.
        if (test_z(z.data(), c))
            return -2;
        const uint8_t *pk = public_key->data;
        unpack_bits(t.data(), pk, (size_t)k * n, c.p.PARAM_Q_LOG, false);
        poly_uniform(a.data(), pk + c.p.CRYPTO_PUBLICKEYBYTES - SEEDBYTES, c);
        std::vector<uint32_t> pos(c.p.PARAM_W);
        std::vector<int16_t> sign(c.p.PARAM_W);
        encode_c(pos.data(), sign.data(), csig, c);
        for (unsigned j = 0; j < n; ++j)
            z[j] = modq(z[j], c);
        ntt(z.data(), c);
        for (unsigned i = 0; i < k; ++i) {
            // a z - t c = a (y + s c) - (a s + e) c = a y - e c, the value the signer passed to
            // test_v, so its rounding matches that of a y. The sparse product stays below 48 q for
            // the 24-bit modulus and 40 q for the 31-bit one, inside modq's limit of 2^40.
            poly_mul(&w[i * n], &a[i * n], z.data(), c);
            sparse_mul(tc.data(), &t[i * n], pos.data(), sign.data(), c);
            for (unsigned j = 0; j < n; ++j)
                w[i * n + j] = modq(w[i * n + j] - tc[j], c);
        }
        uint8_t cp[C_BYTES];
        hash_vm(cp, w.data(), m, (size_t)mlen, c);
        return memcmp(cp, csig, C_BYTES) == 0 ? 0 : -3;
    } catch (...) {
        return -1;
    }
}

void tesla_private_key_delete(tesla_private_key_t *private_key)
{
    using params = tesla_param_record;
    // The key struct stores no length, so the helper is given tesla_params_init and the size field
    // from which it can be found through the kind.
    ryx_sig::free_private_key<params, tesla_params_init, &params::CRYPTO_SECRETKEYBYTES>(private_key, RYX_LOG_HERE);
}

void tesla_public_key_delete(tesla_public_key_t *public_key) { ryx_sig::free_public_key(public_key, RYX_LOG_HERE); }

void tesla_private_and_public_keys_delete(tesla_private_key_t *private_key, tesla_public_key_t *public_key)
{
    // Either key may be null and is then skipped.
    if (private_key)
        tesla_private_key_delete(private_key);
    if (public_key)
        tesla_public_key_delete(public_key);
}

void tesla_signature_delete(tesla_signature_t *sig) { ryx_sig::free_signature_data(sig, RYX_LOG_HERE); }

} // extern "C"
