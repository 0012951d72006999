/* NewHope1024 CPA KEM: the CPA public-key scheme over Z_12289[X]/(X^1024 + 1) with its
 * transform, samplers and encodings, and the KEM around it. */
#define _DEFAULT_SOURCE
#include "ryx_newhope1024cpa.h"

#include "ryx_keccak.h"
#include "ryx_poly12289.h"
#include "ryx_rand.h"

#include <pthread.h>
#include <string.h>

#define N RYX_P12289_N
#define Q RYX_P12289_Q
#define SYM 32
#define POLYBYTES RYX_P12289_PACKED
#define COMPBYTES 384

/* Transform tables. gamma = 7 has order 2048 mod q, omega = gamma^2. */
static ryx_p12289_factors s_gamma_brv; /* gamma^brv(p) */
static ryx_p12289_factors s_unscale;   /* 1024^-1 gamma^-i */
static ryx_p12289_roots s_omega;       /* omega^k */
static ryx_p12289_roots s_omega_inv;   /* omega^-k */
static pthread_once_t s_tables_once = PTHREAD_ONCE_INIT;

static void s_tables_init(void)
{
    uint16_t g[N], ginv[N], f[N];
    ryx_p12289_powers(g, N, 7);
    ryx_p12289_powers(ginv, N, 8778); /* 7^-1 */
    for (unsigned p = 0; p < N; p++)
        f[p] = g[ryx_p12289_brv(p)];
    ryx_p12289_factors_init(&s_gamma_brv, f);
    for (unsigned i = 0; i < N; i++)
        f[i] = ryx_p12289_mul(12277, ginv[i]); /* 1024^-1 = 12277 */
    ryx_p12289_factors_init(&s_unscale, f);
    ryx_p12289_powers(g, N / 2, 49);
    ryx_p12289_roots_init(&s_omega, g);
    ryx_p12289_powers(g, N / 2, 1254);
    ryx_p12289_roots_init(&s_omega_inv, g);
}

/* NTT(a)[j] = sum_i a[brv(i)] gamma^((2j+1) i): a bit-reversed input to the negacyclic transform. */
static void s_ntt(uint16_t a[N])
{
    ryx_p12289_pointwise_factors(a, a, &s_gamma_brv);
    ryx_p12289_dft_roots(a, &s_omega);
}

/* Exact inverse of the natural-order negacyclic transform (so INTT(NTT(a)) = bitrev(a)). */
static void s_intt(uint16_t a[N])
{
    ryx_p12289_dft_natural(a, &s_omega_inv);
    ryx_p12289_pointwise_factors(a, a, &s_unscale);
}

/* Uniform a-hat (already in the transform domain). */
static void s_gen_a(uint16_t a[N], const uint8_t seed[SYM]) { ryx_p12289_gen_uniform(a, N, seed); }

/* Centred binomial psi_8. */
static void s_sample(uint16_t r[N], const uint8_t seed[SYM], uint8_t nonce) { ryx_p12289_sample(r, N, seed, nonce); }

static void s_compress(uint8_t out[COMPBYTES], const uint16_t v[N])
{
    for (unsigned i = 0; i < N / 8; i++) {
        uint32_t w = 0;
        for (unsigned k = 0; k < 8; k++)
            w |= (ryx_p12289_div(8u * v[8 * i + k] + Q / 2) & 7u) << (3 * k);
        out[3 * i] = (uint8_t)w;
        out[3 * i + 1] = (uint8_t)(w >> 8);
        out[3 * i + 2] = (uint8_t)(w >> 16);
    }
}

static void s_decompress(uint16_t v[N], const uint8_t in[COMPBYTES])
{
    for (unsigned i = 0; i < N / 8; i++) {
        uint32_t w = in[3 * i] | ((uint32_t)in[3 * i + 1] << 8) | ((uint32_t)in[3 * i + 2] << 16);
        for (unsigned k = 0; k < 8; k++)
            v[8 * i + k] = (uint16_t)((((w >> (3 * k)) & 7u) * Q + 4) >> 3);
    }
}

static void s_encode_msg(uint16_t r[N], const uint8_t m[SYM])
{
    for (unsigned i = 0; i < 256; i++) {
        uint16_t mask = (uint16_t)-(uint16_t)((m[i / 8] >> (i % 8)) & 1);
        for (unsigned k = 0; k < 4; k++)
            r[i + 256 * k] = (uint16_t)(mask & (Q / 2));
    }
}

/* Bit i is set when sum_k |(x - v)[i + 256 k] - q/2| < q (x, v below q); the sums first, on
 * 32-bit lanes, then the bits gathered into bytes. */
static void s_decode_msg(uint8_t m[SYM], const uint16_t x[N], const uint16_t v[N])
{
    uint8_t bit[256];
    for (unsigned i = 0; i < 256; i++) {
        int32_t s = 0;
        for (unsigned k = 0; k < 4; k++) {
            int32_t t = (int32_t)x[i + 256 * k] - (int32_t)v[i + 256 * k];
            t += (int32_t)Q & (t >> 31);
            t -= (int32_t)(Q / 2);
            s += (t ^ (t >> 31)) - (t >> 31);
        }
        bit[i] = (uint8_t)((uint32_t)(s - (int32_t)Q) >> 31);
    }
    for (unsigned j = 0; j < SYM; j++) {
        unsigned byte = 0;
        for (unsigned k = 0; k < 8; k++)
            byte |= (unsigned)bit[8 * j + k] << k;
        m[j] = (uint8_t)byte;
    }
    ryx_p12289_wipe(bit, sizeof bit);
}

/* The 64-byte expansion of 32 random bytes, with the revision's domain byte when it has one. */
static void s_expand(uint8_t out[2 * SYM], const uint8_t in[SYM], ryx_newhope_variant variant, uint8_t domain)
{
    uint8_t ext[SYM + 1];
    size_t off = variant == RYX_NEWHOPE_DOMAINSEP_2020 ? 1 : 0;
    ext[0] = domain;
    memcpy(ext + off, in, SYM);
    ryx_shake256(out, 2 * SYM, ext, SYM + off);
    ryx_p12289_wipe(ext, sizeof ext);
}

typedef struct nh_work {
    uint16_t a[N], s[N], e[N], t[N];
} nh_work;

int ryx_newhope1024cpa_keypair(uint8_t pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], uint8_t sk[RYX_NEWHOPE1024_SECRETKEYBYTES],
                               ryx_newhope_variant variant)
{
    uint8_t z[SYM], seeds[2 * SYM];
    nh_work w;
    if (!pk || !sk)
        return -1;
    pthread_once(&s_tables_once, s_tables_init);
    if (randombytes(z, sizeof z) != 0) {
        ryx_p12289_wipe(z, sizeof z);
        ryx_p12289_wipe(sk, RYX_NEWHOPE1024_SECRETKEYBYTES);
        memset(pk, 0, RYX_NEWHOPE1024_PUBLICKEYBYTES);
        return -1;
    }
    s_expand(seeds, z, variant, 0x01);
    const uint8_t *public_seed = seeds, *noise_seed = seeds + SYM;
    s_gen_a(w.a, public_seed);
    s_sample(w.s, noise_seed, 0);
    s_ntt(w.s);
    s_sample(w.e, noise_seed, 1);
    s_ntt(w.e);
    ryx_p12289_pointwise(w.t, w.a, w.s);
    ryx_p12289_addto(w.t, w.e);
    ryx_p12289_pack14(pk, w.t);
    memcpy(pk + POLYBYTES, public_seed, SYM);
    ryx_p12289_pack14(sk, w.s);
    ryx_p12289_wipe(&w, sizeof w);
    ryx_p12289_wipe(seeds, sizeof seeds);
    ryx_p12289_wipe(z, sizeof z);
    return 0;
}

static void s_cpapke_enc(uint8_t ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES], const uint8_t m[SYM],
                         const uint8_t pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], const uint8_t coins[SYM])
{
    nh_work w; /* a: a-hat, t: b-hat, s: s', e: noise */
    uint16_t v[N];
    ryx_p12289_unpack14(w.t, pk);
    s_gen_a(w.a, pk + POLYBYTES);
    s_sample(w.s, coins, 0);
    s_ntt(w.s);
    s_sample(w.e, coins, 1);
    s_ntt(w.e);
    ryx_p12289_pointwise(w.a, w.a, w.s); /* u-hat = a-hat s' + e' */
    ryx_p12289_addto(w.a, w.e);
    ryx_p12289_pointwise(v, w.t, w.s); /* v' = INTT(b-hat s') + e'' + Encode(m) */
    s_intt(v);
    s_sample(w.e, coins, 2);
    ryx_p12289_addto(v, w.e);
    s_encode_msg(w.e, m);
    ryx_p12289_addto(v, w.e);
    ryx_p12289_pack14(ct, w.a);
    s_compress(ct + POLYBYTES, v);
    ryx_p12289_wipe(&w, sizeof w);
    ryx_p12289_wipe(v, sizeof v);
}

int ryx_newhope1024cpa_enc(uint8_t ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES], uint8_t ss[RYX_NEWHOPE1024_SSBYTES],
                           const uint8_t pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], ryx_newhope_variant variant)
{
    uint8_t r[SYM], buf[2 * SYM];
    if (!ct || !ss || !pk)
        return -1;
    pthread_once(&s_tables_once, s_tables_init);
    if (randombytes(r, sizeof r) != 0) {
        ryx_p12289_wipe(r, sizeof r);
        ryx_p12289_wipe(ss, RYX_NEWHOPE1024_SSBYTES);
        return -1;
    }
    s_expand(buf, r, variant, 0x02);
    s_cpapke_enc(ct, buf, pk, buf + SYM);
    ryx_shake256(ss, RYX_NEWHOPE1024_SSBYTES, buf, SYM);
    ryx_p12289_wipe(buf, sizeof buf);
    ryx_p12289_wipe(r, sizeof r);
    return 0;
}

int ryx_newhope1024cpa_dec(uint8_t ss[RYX_NEWHOPE1024_SSBYTES], const uint8_t ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES],
                           const uint8_t sk[RYX_NEWHOPE1024_SECRETKEYBYTES])
{
    uint16_t s[N], u[N], v[N];
    uint8_t m[SYM];
    if (!ss || !ct || !sk)
        return -1;
    pthread_once(&s_tables_once, s_tables_init);
    ryx_p12289_unpack14(s, sk);
    ryx_p12289_unpack14(u, ct);
    s_decompress(v, ct + POLYBYTES);
    ryx_p12289_pointwise(u, s, u);
    s_intt(u);
    s_decode_msg(m, u, v);
    ryx_shake256(ss, RYX_NEWHOPE1024_SSBYTES, m, SYM);
    ryx_p12289_wipe(s, sizeof s);
    ryx_p12289_wipe(u, sizeof u);
    ryx_p12289_wipe(m, sizeof m);
    return 0;
}
