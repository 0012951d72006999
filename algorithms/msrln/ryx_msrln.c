/* MSRLN key exchange. The wire values are those of the library's own transform, which
 * leaves factors of 3: with F the exact negacyclic transform (bit-reversed output order),
 * b = 27 A F(s) + 81 F(e), and the reconciliation inputs are 81^-1 F^-1(...). */
#include "ryx_msrln.h"

#include "ryx_keccak.h"
#include "ryx_poly12289.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#define N RYX_P12289_N
#define Q ((int32_t)RYX_P12289_Q)
#define PACKED RYX_P12289_PACKED

/* The callbacks are null after allocation and are set together by ryx_msrln_initialize. The
   exchange functions call them without testing them, so initialization has to come first. */
struct ryx_msrln_context {
    ryx_msrln_random_fn random;
    ryx_msrln_generate_a_fn generate_a;
    ryx_msrln_get_error_fn get_error;
};

/* psi = 1945 has order 2048 mod q; omega = psi^2. */
static ryx_p12289_factors s_psi;     /* psi^i */
static ryx_p12289_factors s_unscale; /* 1024^-1 81^-1 psi^-i */
static ryx_p12289_roots s_omega;
static ryx_p12289_roots s_omega_inv;
/* The tables are shared by all contexts and threads; pthread_once lets one thread fill them while
   others wait. */
static pthread_once_t s_tables_once = PTHREAD_ONCE_INIT;

static void s_tables_init(void)
{
    uint16_t p[N], psi_inv[N];
    ryx_p12289_powers(p, N, 1945);
    ryx_p12289_factors_init(&s_psi, p);
    /* 4050 is the inverse of 1945, as 1945 * 4050 = 641 * 12289 + 1. Likewise 10302 = 1945^2 and
       8974 = 4050^2 modulo q, the cyclic transform's root and its inverse. */
    ryx_p12289_powers(psi_inv, N, 4050);
    for (unsigned i = 0; i < N; i++)
        p[i] = ryx_p12289_mul(455, psi_inv[i]); /* 455 = 1024^-1 81^-1 */
    ryx_p12289_factors_init(&s_unscale, p);
    ryx_p12289_powers(p, N / 2, 10302);
    ryx_p12289_roots_init(&s_omega, p);
    ryx_p12289_powers(p, N / 2, 8974);
    ryx_p12289_roots_init(&s_omega_inv, p);
}

/* F(x)[j] = sum_i x_i psi^((2 brv(j) + 1) i). */
static void s_fwd(uint16_t a[N])
{
    /* psi^1024 = -1, so weighting by psi^i turns the negacyclic product into a cyclic one that a
       plain DFT can handle. */
    ryx_p12289_pointwise_factors(a, a, &s_psi);
    ryx_p12289_dft_natural(a, &s_omega);
    ryx_p12289_bitrev(a);
}

/* 81^-1 F^-1. */
static void s_inv81(uint16_t a[N])
{
    /* Takes the bit-reversed order that s_fwd leaves, so no permutation is needed. s_unscale then
       removes psi^i, the length 1024 and the factor 81 in one multiplication. */
    ryx_p12289_dft_roots(a, &s_omega_inv);
    ryx_p12289_pointwise_factors(a, a, &s_unscale);
}

ryx_msrln_context *ryx_msrln_allocate(void) { return calloc(1, sizeof(ryx_msrln_context)); }

/* The arguments are checked before anything is stored, so a failed call leaves the context as it
   was. */
int ryx_msrln_initialize(ryx_msrln_context *context, ryx_msrln_random_fn random, ryx_msrln_generate_a_fn generate_a,
                         ryx_msrln_get_error_fn get_error)
{
    if (!context || !random || !generate_a || !get_error)
        return -1;
    context->random = random;
    context->generate_a = generate_a;
    context->get_error = get_error;
    pthread_once(&s_tables_once, s_tables_init);
    return 0;
}

void ryx_msrln_free(ryx_msrln_context *context) { free(context); }

int ryx_msrln_generate_a(uint16_t a[N], const uint8_t seed[RYX_MSRLN_SEED_BYTES])
{
    ryx_keccak_sponge xof;
    uint8_t buf[RYX_SHAKE128_RATE];
    if (!a || !seed)
        return -1;
    ryx_shake128_init(&xof);
    ryx_shake128_absorb(&xof, seed, RYX_MSRLN_SEED_BYTES);
    unsigned n = 0;
    while (n < N) {
        ryx_shake128_squeezeblocks(buf, 1, &xof);
        for (unsigned p = 0; p < sizeof buf && n < N; p += 2) {
            /* Two bytes give a 14-bit candidate, the top two bits being dropped. Bytes 00 F0 give
               12288, which is kept; 01 F0 give 12289, which is rejected. About three in four pass. */
            uint16_t v = (uint16_t)((buf[p] | (buf[p + 1] << 8)) & 0x3FFF);
            if (v < Q) /* public data */
                a[n++] = v;
        }
    }
    return 0;
}

int ryx_msrln_get_error(uint16_t e[N], const ryx_msrln_context *context)
{
    uint8_t s[RYX_MSRLN_ERROR_SEED_BYTES];
    if (!e || !context || context->random(s, sizeof s) != 0) {
        ryx_p12289_wipe(s, sizeof s);
        return -1;
    }
    for (unsigned i = 0; i < 256; i++) {
        int32_t p[4], q[4];
        for (unsigned t = 0; t < 4; t++) {
            uint8_t mix = s[2048 + 4 * i + t];
            /* Each count covers 12 random bits: a full byte plus a nibble from the last 1024
               bytes. A coefficient is the difference of two counts, in -12..12, so it uses 24
               bits, and 1024 of them use the 3072 bytes exactly. */
            p[t] = (int32_t)(ryx_p12289_hw8(s[4 * i + t]) + ryx_p12289_hw8(mix & 0x0F));
            q[t] = (int32_t)(ryx_p12289_hw8(s[1024 + 4 * i + t]) + ryx_p12289_hw8(mix >> 4));
        }
        e[2 * i] = ryx_p12289_from_signed(p[0] - p[1]);
        e[2 * i + 1] = ryx_p12289_from_signed(p[2] - p[3]);
        e[2 * i + 512] = ryx_p12289_from_signed(q[0] - q[1]);
        e[2 * i + 513] = ryx_p12289_from_signed(q[2] - q[3]);
    }
    ryx_p12289_wipe(s, sizeof s);
    return 0;
}

/* All ones when a < b (signed, |a - b| < 2^31). */
static int32_t s_lt(int32_t a, int32_t b) { return (a - b) >> 31; }
static int32_t s_abs(int32_t a)
{
    /* m is -1 for negative a and 0 otherwise, giving the absolute value without a branch: for -5,
       4 + 1 = 5. */
    int32_t m = a >> 31;
    return (a ^ m) - m;
}

/* Hints r (1024 values in 0..3) for Bob's v from 256 random bits. */
static void s_help_rec(uint8_t r[N], const uint16_t v[N], const uint8_t bits[32])
{
    /* Thresholds at odd multiples of q / 4 (c0) and at multiples of q / 2 (c1), rounded up.
       Counting those not above y gives 2y / q rounded to nearest in v0 and, for y >= 0, rounded
       down in v1. For y = 10000 they are 2 and 1. */
    static const int32_t c0[4] = {3073, 9217, 15362, 21506}, c1[3] = {6145, 12289, 18434};
    for (unsigned i = 0; i < 256; i++) {
        int32_t bit = (bits[i / 8] >> (i % 8)) & 1;
        int32_t v0[4], v1[4], norm = 0;
        for (unsigned k = 0; k < 4; k++) {
            /* Doubling v and subtracting a random bit evens out the bias that the odd q would
               cause; the four coordinates of a group share the bit. */
            int32_t y = 2 * (int32_t)v[i + 256 * k] - bit;
            v0[k] = 0;
            v1[k] = 0;
            for (unsigned c = 0; c < 4; c++)
                v0[k] += 1 + s_lt(y, c0[c]);
            for (unsigned c = 0; c < 3; c++)
                v1[k] += 1 + s_lt(y, c1[c]);
            norm += s_abs(2 * y - Q * v0[k]);
        }
        /* norm is q times the summed distance of the group from v0. Below q the point v0 is the
           closer choice, otherwise v1 shifted by one half in each coordinate, which the flag f
           records. */
        int32_t use0 = s_lt(norm, Q); /* all ones: v0, flag 0 */
        int32_t x[4];
        for (unsigned k = 0; k < 4; k++)
            x[k] = (v0[k] & use0) | (v1[k] & ~use0);
        int32_t f = 1 + use0;
        /* Expresses the chosen point in the lattice basis modulo 4; the mask also handles negative
           differences. For x = (1, 2, 0, 3) and f = 1 the hints are 2, 3, 1, 3. */
        r[i] = (uint8_t)((x[0] - x[3]) & 3);
        r[i + 256] = (uint8_t)((x[1] - x[3]) & 3);
        r[i + 512] = (uint8_t)((x[2] - x[3]) & 3);
        r[i + 768] = (uint8_t)((2 * x[3] + f) & 3);
    }
}

/* The 256 key bits from x and the hints. */
static void s_rec(uint8_t key[32], const uint16_t x[N], const uint8_t r[N])
{
    memset(key, 0, 32);
    for (unsigned i = 0; i < 256; i++) {
        int32_t r3 = r[i + 768], norm = 0;
        for (unsigned k = 0; k < 4; k++) {
            /* Scaled so that 8q is one full period. t lies between -9q and 8q, so a single move by
               8q brings it to within 4q of zero. */
            int32_t t = 8 * (int32_t)x[i + 256 * k] - (k < 3 ? 2 * (int32_t)r[i + 256 * k] + r3 : r3) * Q;
            int32_t far = s_lt(4 * Q, s_abs(t)); /* |t| > 4q: move by 8q towards zero */
            int32_t sign = t >> 31;
            t -= far & (((8 * Q) ^ sign) - sign);
            norm += s_abs(t);
        }
        int32_t one = ~s_lt(8 * Q, norm) & 1; /* norm <= 8q */
        key[i / 8] |= (uint8_t)(one << (i % 8));
    }
}

static void s_pack_hints(uint8_t out[256], const uint8_t r[N])
{
    /* The first hint goes into the lowest bits: 1, 2, 3, 0 become 0x39. */
    for (unsigned j = 0; j < 256; j++)
        out[j] = (uint8_t)(r[4 * j] | (r[4 * j + 1] << 2) | (r[4 * j + 2] << 4) | (r[4 * j + 3] << 6));
}

static void s_unpack_hints(uint8_t r[N], const uint8_t in[256])
{
    for (unsigned j = 0; j < 256; j++)
        for (unsigned k = 0; k < 4; k++)
            r[4 * j + k] = (uint8_t)((in[j] >> (2 * k)) & 3);
}

/* out = 27 A F(s) + 81 F(e), with fs = F(s) and e overwritten by F(e). */
static void s_public(uint16_t out[N], const uint16_t a[N], const uint16_t fs[N], uint16_t e[N])
{
    s_fwd(e);
    for (unsigned i = 0; i < N; i++)
        out[i] = ryx_p12289_add(ryx_p12289_mul(ryx_p12289_mul(a[i], fs[i]), 27), ryx_p12289_mul(e[i], 81));
}

/* Holds the large intermediates of one call, secrets included, so that a single wipe on the way
   out clears them together. It puts about 9 KB on the stack. */
typedef struct msrln_work {
    uint16_t a[N], s[N], e[N], t[N];
    uint8_t r[N];
} msrln_work;

int ryx_msrln_key_generation_a(uint8_t *secret, uint8_t message[RYX_MSRLN_PUBLICKEY_BYTES],
                               const ryx_msrln_context *context)
{
    msrln_work w;
    /* The seed is drawn directly into the tail of the message, behind the packed polynomial, which
       is how Bob receives it. */
    uint8_t *seed = message + PACKED;
    int rc = -1;
    if (!secret || !message || !context)
        return -1;
    if (context->random(seed, RYX_MSRLN_SEED_BYTES) != 0 || context->generate_a(w.a, seed) != 0 ||
        context->get_error(w.s, context) != 0 || context->get_error(w.e, context) != 0)
        goto done;
    s_fwd(w.s);
    s_public(w.t, w.a, w.s, w.e);
    ryx_p12289_pack14(message, w.t);
    /* The secret is F(s) as 1024 little-endian 32-bit words whose upper halves are zero, 4096
       bytes in total. */
    for (unsigned i = 0; i < N; i++) {
        secret[4 * i] = (uint8_t)w.s[i];
        secret[4 * i + 1] = (uint8_t)(w.s[i] >> 8);
        secret[4 * i + 2] = 0;
        secret[4 * i + 3] = 0;
    }
    rc = 0;
done:
    if (rc != 0) {
        ryx_p12289_wipe(secret, RYX_MSRLN_SECRETKEY_USED);
        memset(message, 0, RYX_MSRLN_PUBLICKEY_BYTES);
    }
    ryx_p12289_wipe(&w, sizeof w);
    return rc;
}

int ryx_msrln_secret_agreement_b(const uint8_t message[RYX_MSRLN_PUBLICKEY_BYTES],
                                 uint8_t shared[RYX_MSRLN_SHAREDKEY_BYTES], uint8_t reply[RYX_MSRLN_REPLY_BYTES],
                                 const ryx_msrln_context *context)
{
    msrln_work w; /* t: Alice's b, then v */
    uint16_t u[N];
    uint8_t bits[32];
    int rc = -1;
    if (!message || !shared || !reply || !context)
        return -1;
    if (context->generate_a(w.a, message + PACKED) != 0 || context->get_error(w.s, context) != 0 ||
        context->get_error(w.e, context) != 0)
        goto done;
    ryx_p12289_unpack14(w.t, message);
    s_fwd(w.s);
    s_public(u, w.a, w.s, w.e);
    /* Dividing by 81 leaves a * s * s' / 3 plus small noise. Alice's product F(s) * u reduces to
       the same main term, so the two sides differ by noise alone. */
    ryx_p12289_pointwise(w.t, w.t, w.s); /* v = 81^-1 F^-1(b F(s')) + e'' */
    s_inv81(w.t);
    /* s_public has overwritten e and is done with it, so the buffer takes a fresh third noise
       polynomial. */
    if (context->get_error(w.e, context) != 0 || context->random(bits, sizeof bits) != 0)
        goto done;
    ryx_p12289_addto(w.t, w.e);
    s_help_rec(w.r, w.t, bits);
    /* Bob derives his key from v with the same s_rec that Alice applies to her approximation,
       using the hints he is about to send. */
    s_rec(shared, w.t, w.r);
    ryx_p12289_pack14(reply, u);
    s_pack_hints(reply + PACKED, w.r);
    rc = 0;
done:
    /* The reply needs no clearing, since it is written after the last step that can fail. */
    if (rc != 0)
        ryx_p12289_wipe(shared, RYX_MSRLN_SHAREDKEY_BYTES);
    ryx_p12289_wipe(&w, sizeof w);
    ryx_p12289_wipe(bits, sizeof bits);
    return rc;
}

int ryx_msrln_secret_agreement_a(const uint8_t reply[RYX_MSRLN_REPLY_BYTES], const uint8_t *secret,
                                 uint8_t shared[RYX_MSRLN_SHAREDKEY_BYTES])
{
    msrln_work w;
    if (!reply || !secret || !shared)
        return -1;
    /* There is no context argument here, so the tables may not have been built yet in this
       process. */
    pthread_once(&s_tables_once, s_tables_init);
    for (unsigned i = 0; i < N; i++)
        w.s[i] = ryx_p12289_reduce((uint32_t)secret[4 * i] | ((uint32_t)secret[4 * i + 1] << 8));
    ryx_p12289_unpack14(w.t, reply);
    s_unpack_hints(w.r, reply + PACKED);
    ryx_p12289_pointwise(w.t, w.s, w.t); /* w = 81^-1 F^-1(F(s) u) */
    s_inv81(w.t);
    s_rec(shared, w.t, w.r);
    ryx_p12289_wipe(&w, sizeof w);
    return 0;
}
