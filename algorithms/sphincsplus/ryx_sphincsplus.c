/* SPHINCS+-SHA2-128f-simple: WOTS+ chains, FORS, and a 22-layer hypertree of height-3
 * XMSS trees, every tweakable hash one SHA-256 over the key's padded public seed. */
#define OPENSSL_SUPPRESS_DEPRECATED /* the block-level SHA-256 context is what we need */
#include "ryx_sphincsplus.h"

#include "ryx_rand.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <string.h>

enum {
    N = 16,         /* hash and seed bytes */
    D = 22,         /* hypertree layers */
    TREE_H = 3,     /* height of one XMSS tree */
    FORS_A = 6,     /* height of one FORS tree */
    FORS_K = 33,    /* FORS trees */
    FORS_T = 1 << FORS_A,
    WOTS_W = 16,
    WOTS_LEN1 = 32,
    WOTS_LEN = 35,
    WOTS_BYTES = WOTS_LEN * N,                 /* 560 */
    XMSS_BYTES = WOTS_BYTES + TREE_H * N,      /* 608 */
    FORS_BYTES = FORS_K * (FORS_A + 1) * N,    /* 3696 */
    MD_BYTES = 25,
    DIGEST_BYTES = MD_BYTES + 8 + 1,           /* 34 */
    ADRS_BYTES = 22,
};

/* Address types. */
enum { WOTS_HASH = 0, WOTS_PK = 1, TREE = 2, FORS_TREE = 3, FORS_ROOTS = 4, WOTS_PRF = 5, FORS_PRF = 6 };

typedef struct {
    SHA256_CTX seeded; /* SHA-256 state after PK.seed padded to one 64-byte block */
    uint8_t pk_seed[N];
    uint8_t sk_seed[N];
} s_ctx_t;

/* The compressed 22-byte address: layer (1), tree (8, big-endian), type (1), then three
 * big-endian words: key pair, chain or height, hash or index. */
typedef struct {
    uint8_t b[ADRS_BYTES];
} s_adrs_t;

static void s_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static s_adrs_t s_adrs(uint32_t layer, uint64_t tree, uint8_t type, uint32_t keypair)
{
    s_adrs_t a;
    memset(&a, 0, sizeof(a));
    a.b[0] = (uint8_t)layer;
    for (int i = 0; i < 8; i++)
        a.b[1 + i] = (uint8_t)(tree >> (56 - 8 * i));
    a.b[9] = type;
    s_be32(a.b + 10, keypair);
    return a;
}

static void s_adrs_word6(s_adrs_t *a, uint32_t v) { s_be32(a->b + 14, v); }
static void s_adrs_word7(s_adrs_t *a, uint32_t v) { s_be32(a->b + 18, v); }

static void s_ctx_init(s_ctx_t *ctx, const uint8_t *pk_seed, const uint8_t *sk_seed)
{
    uint8_t block[64] = {0};
    memcpy(block, pk_seed, N);
    SHA256_Init(&ctx->seeded);
    SHA256_Update(&ctx->seeded, block, sizeof(block));
    memcpy(ctx->pk_seed, pk_seed, N);
    if (sk_seed)
        memcpy(ctx->sk_seed, sk_seed, N);
    else
        memset(ctx->sk_seed, 0, N);
}

static void s_ctx_wipe(s_ctx_t *ctx) { OPENSSL_cleanse(ctx, sizeof(*ctx)); }

/* T_l: the first 16 bytes of SHA-256(padded PK.seed || ADRSc || in). As PRF it hashes
 * SK.seed, so the digest and the hash state are wiped before returning. */
static void s_thash(uint8_t out[N], const s_ctx_t *ctx, const s_adrs_t *a, const uint8_t *in, size_t in_len)
{
    SHA256_CTX c = ctx->seeded;
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256_Update(&c, a->b, ADRS_BYTES);
    SHA256_Update(&c, in, in_len);
    SHA256_Final(digest, &c);
    memcpy(out, digest, N);
    OPENSSL_cleanse(digest, sizeof(digest));
    OPENSSL_cleanse(&c, sizeof(c));
}

/* PRF(PK.seed, SK.seed, ADRS): the secret value at an address. */
static void s_prf(uint8_t out[N], const s_ctx_t *ctx, const s_adrs_t *a)
{
    s_thash(out, ctx, a, ctx->sk_seed, N);
}

/* PRF_msg: HMAC-SHA-256 keyed with SK.prf over OptRand || M, cut to 16 bytes. */
static void s_prf_msg(uint8_t out[N], const uint8_t sk_prf[N], const uint8_t opt[N], const uint8_t *m, size_t mlen)
{
    uint8_t pad[64], inner[SHA256_DIGEST_LENGTH], digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX c;
    memset(pad, 0x36, sizeof(pad));
    for (int i = 0; i < N; i++)
        pad[i] ^= sk_prf[i];
    SHA256_Init(&c);
    SHA256_Update(&c, pad, sizeof(pad));
    SHA256_Update(&c, opt, N);
    SHA256_Update(&c, m, mlen);
    SHA256_Final(inner, &c);
    memset(pad, 0x5c, sizeof(pad));
    for (int i = 0; i < N; i++)
        pad[i] ^= sk_prf[i];
    SHA256_Init(&c);
    SHA256_Update(&c, pad, sizeof(pad));
    SHA256_Update(&c, inner, sizeof(inner));
    SHA256_Final(digest, &c);
    memcpy(out, digest, N);
    OPENSSL_cleanse(pad, sizeof(pad));
    OPENSSL_cleanse(inner, sizeof(inner));
    OPENSSL_cleanse(digest, sizeof(digest));
    OPENSSL_cleanse(&c, sizeof(c));
}

/* H_msg: MGF1-SHA-256 over R || PK.seed || SHA-256(R || PK.seed || PK.root || M), 34 bytes,
 * split into the FORS message, the tree index (63 bits) and the leaf index (3 bits). */
static void s_hash_msg(uint8_t md[MD_BYTES], uint64_t *tree, uint32_t *leaf, const uint8_t r[N],
                       const uint8_t *pk, const uint8_t *m, size_t mlen)
{
    uint8_t seed[2 * N + SHA256_DIGEST_LENGTH + 4], block[2 * SHA256_DIGEST_LENGTH];
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, r, N);
    SHA256_Update(&c, pk, 2 * N);
    SHA256_Update(&c, m, mlen);
    SHA256_Final(seed + 2 * N, &c);
    memcpy(seed, r, N);
    memcpy(seed + N, pk, N);
    for (uint32_t i = 0; i < 2; i++) {
        s_be32(seed + 2 * N + SHA256_DIGEST_LENGTH, i);
        SHA256(seed, sizeof(seed), block + SHA256_DIGEST_LENGTH * i);
    }
    memcpy(md, block, MD_BYTES);
    uint64_t t = 0;
    for (int i = 0; i < 8; i++)
        t = t << 8 | block[MD_BYTES + i];
    *tree = t & ((UINT64_C(1) << 63) - 1);
    *leaf = block[MD_BYTES + 8] & ((1u << TREE_H) - 1);
}

/* Chain lengths of a 16-byte value: 32 nibbles, most significant first, and the three
 * nibbles of their checksum. */
static void s_wots_lengths(uint8_t lengths[WOTS_LEN], const uint8_t msg[N])
{
    unsigned csum = 0;
    for (int i = 0; i < N; i++) {
        lengths[2 * i] = msg[i] >> 4;
        lengths[2 * i + 1] = msg[i] & 15;
    }
    for (int i = 0; i < WOTS_LEN1; i++)
        csum += WOTS_W - 1 - lengths[i];
    lengths[32] = (uint8_t)((csum >> 8) & 15);
    lengths[33] = (uint8_t)((csum >> 4) & 15);
    lengths[34] = (uint8_t)(csum & 15);
}

/* steps applications of F from position start; the step leaving position j uses hash address j. */
static void s_chain(uint8_t x[N], const s_ctx_t *ctx, s_adrs_t *a, unsigned start, unsigned steps)
{
    for (unsigned j = start; j < start + steps; j++) {
        s_adrs_word7(a, j);
        s_thash(x, ctx, a, x, N);
    }
}

/* WOTS+ public key (an XMSS leaf) of key pair kp; when lengths is given, the signature of
 * the value they came from is captured on the way into sig. */
static void s_wots_leaf(uint8_t leaf[N], const s_ctx_t *ctx, uint32_t layer, uint64_t tree, uint32_t kp,
                        const uint8_t *lengths, uint8_t *sig)
{
    uint8_t pk[WOTS_BYTES];
    for (uint32_t i = 0; i < WOTS_LEN; i++) {
        uint8_t *x = pk + N * i;
        s_adrs_t a = s_adrs(layer, tree, WOTS_PRF, kp);
        s_adrs_word6(&a, i);
        s_prf(x, ctx, &a);
        a = s_adrs(layer, tree, WOTS_HASH, kp);
        s_adrs_word6(&a, i);
        if (lengths) {
            s_chain(x, ctx, &a, 0, lengths[i]);
            memcpy(sig + N * i, x, N);
            s_chain(x, ctx, &a, lengths[i], WOTS_W - 1 - lengths[i]);
        } else {
            s_chain(x, ctx, &a, 0, WOTS_W - 1);
        }
    }
    const s_adrs_t a = s_adrs(layer, tree, WOTS_PK, kp);
    s_thash(leaf, ctx, &a, pk, sizeof(pk));
    OPENSSL_cleanse(pk, sizeof(pk));
}

static void s_wots_pk_from_sig(uint8_t leaf[N], const s_ctx_t *ctx, uint32_t layer, uint64_t tree, uint32_t kp,
                               const uint8_t *sig, const uint8_t msg[N])
{
    uint8_t lengths[WOTS_LEN], pk[WOTS_BYTES];
    s_wots_lengths(lengths, msg);
    for (uint32_t i = 0; i < WOTS_LEN; i++) {
        s_adrs_t a = s_adrs(layer, tree, WOTS_HASH, kp);
        s_adrs_word6(&a, i);
        memcpy(pk + N * i, sig + N * i, N);
        s_chain(pk + N * i, ctx, &a, lengths[i], WOTS_W - 1 - lengths[i]);
    }
    const s_adrs_t a = s_adrs(layer, tree, WOTS_PK, kp);
    s_thash(leaf, ctx, &a, pk, sizeof(pk));
}

/* Merkle tree over 2^height leaves (overwritten): root, and the authentication path of
 * leaf idx when auth is given. Node (z, v) hashes under `base` with height z and index
 * (offset >> z) + v; offset numbers the leaves of FORS trees globally. */
static void s_merkle(uint8_t root[N], uint8_t *auth, uint8_t *leaves, unsigned height, uint32_t idx,
                     const s_ctx_t *ctx, s_adrs_t base, uint32_t offset)
{
    for (unsigned z = 1; z <= height; z++) {
        if (auth)
            memcpy(auth + N * (z - 1), leaves + N * ((idx >> (z - 1)) ^ 1), N);
        s_adrs_word6(&base, z);
        for (uint32_t v = 0; v < (1u << (height - z)); v++) {
            s_adrs_word7(&base, (offset >> z) + v);
            s_thash(leaves + N * v, ctx, &base, leaves + 2 * N * v, 2 * N);
        }
    }
    memcpy(root, leaves, N);
}

/* Root from a leaf and its authentication path (the verifying side of s_merkle). */
static void s_root_from_path(uint8_t root[N], const uint8_t leaf[N], const uint8_t *auth, unsigned height,
                             uint32_t idx, const s_ctx_t *ctx, s_adrs_t base, uint32_t offset)
{
    uint8_t buf[2 * N];
    memcpy(root, leaf, N);
    for (unsigned z = 1; z <= height; z++) {
        if ((idx >> (z - 1)) & 1) {
            memcpy(buf, auth + N * (z - 1), N);
            memcpy(buf + N, root, N);
        } else {
            memcpy(buf, root, N);
            memcpy(buf + N, auth + N * (z - 1), N);
        }
        s_adrs_word6(&base, z);
        s_adrs_word7(&base, (offset + idx) >> z);
        s_thash(root, ctx, &base, buf, sizeof(buf));
    }
}

/* Root of the XMSS tree at (layer, tree); with sig, also the signature of msg by leaf idx
 * (WOTS+ signature, then authentication path). */
static void s_xmss(uint8_t root[N], uint8_t *sig, const uint8_t *msg, const s_ctx_t *ctx, uint32_t layer,
                   uint64_t tree, uint32_t idx)
{
    uint8_t leaves[N << TREE_H], lengths[WOTS_LEN];
    if (sig)
        s_wots_lengths(lengths, msg);
    for (uint32_t kp = 0; kp < (1u << TREE_H); kp++)
        s_wots_leaf(leaves + N * kp, ctx, layer, tree, kp, sig && kp == idx ? lengths : NULL, sig);
    s_merkle(root, sig ? sig + WOTS_BYTES : NULL, leaves, TREE_H, idx, ctx, s_adrs(layer, tree, TREE, 0), 0);
}

/* FORS tree index i from the message: six bits, least significant first within each byte. */
static uint32_t s_fors_index(const uint8_t md[MD_BYTES], unsigned i)
{
    uint32_t v = 0;
    for (unsigned j = 0; j < FORS_A; j++) {
        const unsigned o = FORS_A * i + j;
        v |= (uint32_t)((md[o >> 3] >> (o & 7)) & 1) << j;
    }
    return v;
}

/* FORS signature of md into sig, its public key into pk. */
static void s_fors_sign(uint8_t *sig, uint8_t pk[N], const uint8_t md[MD_BYTES], const s_ctx_t *ctx,
                        uint64_t tree, uint32_t kp)
{
    uint8_t roots[FORS_K * N], leaves[FORS_T * N];
    for (uint32_t i = 0; i < FORS_K; i++) {
        const uint32_t idx = s_fors_index(md, i), offset = i * FORS_T;
        uint8_t *out = sig + i * (FORS_A + 1) * N;
        for (uint32_t l = 0; l < FORS_T; l++) {
            s_adrs_t a = s_adrs(0, tree, FORS_PRF, kp);
            s_adrs_word7(&a, offset + l);
            s_prf(leaves + N * l, ctx, &a);
            if (l == idx)
                memcpy(out, leaves + N * l, N);
            a = s_adrs(0, tree, FORS_TREE, kp);
            s_adrs_word7(&a, offset + l);
            s_thash(leaves + N * l, ctx, &a, leaves + N * l, N);
        }
        s_merkle(roots + N * i, out + N, leaves, FORS_A, idx, ctx, s_adrs(0, tree, FORS_TREE, kp), offset);
    }
    const s_adrs_t a = s_adrs(0, tree, FORS_ROOTS, kp);
    s_thash(pk, ctx, &a, roots, sizeof(roots));
    OPENSSL_cleanse(leaves, sizeof(leaves));
}

static void s_fors_pk_from_sig(uint8_t pk[N], const uint8_t *sig, const uint8_t md[MD_BYTES], const s_ctx_t *ctx,
                               uint64_t tree, uint32_t kp)
{
    uint8_t roots[FORS_K * N], leaf[N];
    for (uint32_t i = 0; i < FORS_K; i++) {
        const uint32_t idx = s_fors_index(md, i), offset = i * FORS_T;
        const uint8_t *in = sig + i * (FORS_A + 1) * N;
        s_adrs_t a = s_adrs(0, tree, FORS_TREE, kp);
        s_adrs_word7(&a, offset + idx);
        s_thash(leaf, ctx, &a, in, N);
        s_root_from_path(roots + N * i, leaf, in + N, FORS_A, idx, ctx, s_adrs(0, tree, FORS_TREE, kp), offset);
    }
    const s_adrs_t a = s_adrs(0, tree, FORS_ROOTS, kp);
    s_thash(pk, ctx, &a, roots, sizeof(roots));
}

int ryx_sphincsplus_seed_keypair(uint8_t *pk, uint8_t *sk, const uint8_t *seed)
{
    s_ctx_t ctx;
    uint8_t root[N];
    s_ctx_init(&ctx, seed + 2 * N, seed);
    s_xmss(root, NULL, NULL, &ctx, D - 1, 0, 0);
    memcpy(sk, seed, 3 * N);
    memcpy(sk + 3 * N, root, N);
    memcpy(pk, seed + 2 * N, N);
    memcpy(pk + N, root, N);
    s_ctx_wipe(&ctx);
    return 0;
}

int ryx_sphincsplus_keypair(uint8_t *pk, uint8_t *sk)
{
    uint8_t seed[RYX_SPHINCSPLUS_SEEDBYTES];
    int ret = -1;
    if (randombytes(seed, sizeof(seed)) == 0)
        ret = ryx_sphincsplus_seed_keypair(pk, sk, seed);
    OPENSSL_cleanse(seed, sizeof(seed));
    return ret;
}

int ryx_sphincsplus_signature(uint8_t *sig, size_t *siglen, const uint8_t *m, size_t mlen, const uint8_t *sk)
{
    const uint8_t *sk_prf = sk + N, *pk = sk + 2 * N;
    uint8_t opt[N], md[MD_BYTES], value[N];
    uint64_t tree;
    uint32_t leaf;
    s_ctx_t ctx;
    if (randombytes(opt, sizeof(opt)) != 0)
        return -1;
    s_ctx_init(&ctx, pk, sk);
    s_prf_msg(sig, sk_prf, opt, m, mlen);
    s_hash_msg(md, &tree, &leaf, sig, pk, m, mlen);
    uint8_t *out = sig + N;
    s_fors_sign(out, value, md, &ctx, tree, leaf);
    out += FORS_BYTES;
    for (uint32_t layer = 0; layer < D; layer++) {
        s_xmss(value, out, value, &ctx, layer, tree, leaf);
        out += XMSS_BYTES;
        leaf = (uint32_t)(tree & ((1u << TREE_H) - 1));
        tree >>= TREE_H;
    }
    if (siglen)
        *siglen = RYX_SPHINCSPLUS_BYTES;
    s_ctx_wipe(&ctx);
    return 0;
}

int ryx_sphincsplus_verify(const uint8_t *sig, size_t siglen, const uint8_t *m, size_t mlen, const uint8_t *pk)
{
    uint8_t md[MD_BYTES], value[N], leaf_value[N];
    uint64_t tree;
    uint32_t leaf;
    s_ctx_t ctx;
    if (!sig || !pk || siglen != RYX_SPHINCSPLUS_BYTES || (!m && mlen))
        return -1;
    s_ctx_init(&ctx, pk, NULL);
    s_hash_msg(md, &tree, &leaf, sig, pk, m, mlen);
    const uint8_t *in = sig + N;
    s_fors_pk_from_sig(value, in, md, &ctx, tree, leaf);
    in += FORS_BYTES;
    for (uint32_t layer = 0; layer < D; layer++) {
        s_wots_pk_from_sig(leaf_value, &ctx, layer, tree, leaf, in, value);
        s_root_from_path(value, leaf_value, in + WOTS_BYTES, TREE_H, leaf, &ctx, s_adrs(layer, tree, TREE, 0), 0);
        in += XMSS_BYTES;
        leaf = (uint32_t)(tree & ((1u << TREE_H) - 1));
        tree >>= TREE_H;
    }
    return CRYPTO_memcmp(value, pk + N, N) == 0 ? 0 : -1;
}

int ryx_sphincsplus_sign(uint8_t *sm, size_t *smlen, const uint8_t *m, size_t mlen, const uint8_t *sk)
{
    if (mlen > SIZE_MAX - RYX_SPHINCSPLUS_BYTES)
        return -1;
    if (mlen)
        memmove(sm + RYX_SPHINCSPLUS_BYTES, m, mlen);
    if (ryx_sphincsplus_signature(sm, NULL, sm + RYX_SPHINCSPLUS_BYTES, mlen, sk) != 0)
        return -1;
    if (smlen)
        *smlen = mlen + RYX_SPHINCSPLUS_BYTES;
    return 0;
}

int ryx_sphincsplus_open(uint8_t *m, size_t *mlen, const uint8_t *sm, size_t smlen, const uint8_t *pk)
{
    if (!sm || smlen < RYX_SPHINCSPLUS_BYTES)
        return -1;
    const size_t len = smlen - RYX_SPHINCSPLUS_BYTES;
    if (ryx_sphincsplus_verify(sm, RYX_SPHINCSPLUS_BYTES, sm + RYX_SPHINCSPLUS_BYTES, len, pk) != 0)
        return -1;
    if (len)
        memmove(m, sm + RYX_SPHINCSPLUS_BYTES, len);
    if (mlen)
        *mlen = len;
    return 0;
}
