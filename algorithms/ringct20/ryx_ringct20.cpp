/* RingCT20 ring signature: parameter sets, built-in matrices, keys, signing, verification,
 * packing and the placeholder ring. See ryx_ringct20.h (and its warning). */
#include "ryx_ringct20.h"

#include "ryx_common.h"
#include "ryx_keccak.h"
#include "ryx_poly12289.h"
#include "ryx_rand.h"

#include <sodium/utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

// Signatures here are closed chains of challenges: the commitments at one ring position are hashed
// into the challenge for the next, and the signer uses the secret to close the circle. A parameter
// record supplies the sizes and the matrices A and H. Signing derives the signer's key, fills the
// other ring places, runs LRCT_SigGen and packs the result; opening unpacks it and runs the chain
// again from c0. Both sides must absorb the ring, the lifted key image and the message in the same
// order, or their challenges part. The multi-input variant keeps its chain in mimo_chain, and
// LRCT_Spend builds on the single-input signer.
#define LOG_TAG "ryx_enc_sig_ringct20"

using namespace ringct20;

namespace {

constexpr uint32_t Q = RINGCT20_Q;
constexpr unsigned N = RINGCT20_N;
constexpr size_t PB = RINGCT20_POLY_PACKED;

// M counts the polynomials of a lifted vector, so a secret has M - 1 of them; w is the ring size.
// The set name goes into the matrix labels, so changing it changes the matrices and with them
// every key.
struct kind_row {
    uint32_t M, w;
    const char *set;
};
const kind_row s_kinds[RINGCT20_KIND_COUNT] = {{6, 3, "MINSEC"}, {10, 3, "MIDSEC"}, {15, 3, "MAXSEC"}};

/* Owned vector of polynomials, wiped on release (secrets and masks pass through them). */
struct polys {
    // The array is value-initialised, so it starts as zero polynomials; mimo_chain and LRCT_GetCK0
    // rely on that. A count of 0 still allocates one element, which keeps a null pointer meaning
    // only that allocation failed.
    ringct20_poly *p = nullptr;
    size_t n = 0;
    explicit polys(size_t count) : p(new (std::nothrow) ringct20_poly[count ? count : 1]()), n(count) {}
    ~polys()
    {
        if (p)
            sodium_memzero(p, n * sizeof *p);
        delete[] p;
    }
    // Copying is forbidden because two owners would wipe and free the same array.
    polys(const polys &) = delete;
    polys &operator=(const polys &) = delete;
    explicit operator bool() const { return p != nullptr; }
    ringct20_poly &operator[](size_t i) { return p[i]; }
};

// Little-endian, whatever the host's byte order. The casts keep the top byte from being shifted
// into the sign bit of an int.
uint32_t get_u32(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
void put_u32(uint8_t *p, uint32_t v)
{
    for (unsigned i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> 8 * i);
}

/* ---- Built-in matrices ------------------------------------------------------------------
 * This build's own fixed system constants: polynomial i of matrix X of a kind is
 * poly_uniform_ringct20(SHA3-256("RINGCT20 <X> <SET> <i>")) reduced modulo q, packed. The
 * system's own tables (A_bpoly_MINSEC, H_bpoly_MINSEC, ...), when supplied, replace these
 * byte for byte: same layout, m packed polynomials each. Keys depend on them. */
struct builtin_tables {
    std::string A[RINGCT20_KIND_COUNT], H[RINGCT20_KIND_COUNT];
};

// Fills out with m packed polynomials. The label for the first polynomial of A in the smallest set
// is "RINGCT20 A MINSEC 0"; its hash is the seed. The string operations may throw, which s_builtin
// catches.
void s_derive(std::string &out, const char *x, const char *set, uint32_t m)
{
    out.assign((size_t)m * PB, '\0');
    for (uint32_t i = 0; i < m; i++) {
        const std::string label = std::string("RINGCT20 ") + x + " " + set + " " + std::to_string(i);
        uint8_t seed[RINGCT20_SEED_BYTES];
        ryx_sha3_256(seed, (const uint8_t *)label.data(), label.size());
        ringct20_poly a;
        poly_uniform_ringct20(&a, seed);
        // Reduced before packing, so that the table holds one fixed form of each coefficient.
        poly_reduce(&a);
        poly_tobytes((uint8_t *)&out[(size_t)i * PB], &a);
    }
}

// Derives the tables of all kinds on the first call and hands out the same object afterwards. It
// is never freed, so pointers into it hold until the process ends. Concurrent first callers wait
// in call_once for the one that derives.
const builtin_tables *s_builtin()
{
    static builtin_tables *t = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        auto *n = new (std::nothrow) builtin_tables;
        if (!n)
            return;
        // No exception leaves the lambda, so call_once counts a failed run as done: t stays null
        // and later calls return null too.
        try {
            for (unsigned k = 0; k < RINGCT20_KIND_COUNT; k++) {
                s_derive(n->A[k], "A", s_kinds[k].set, s_kinds[k].M - 1);
                s_derive(n->H[k], "H", s_kinds[k].set, s_kinds[k].M - 1);
            }
            // Published only after every table is complete, so a caller sees either all tables or
            // null.
            t = n;
        } catch (...) {
            delete n;
        }
    });
    return t;
}

/* ---- Hashing ---------------------------------------------------------------------------- */

void s_absorb_poly(ryx_keccak_hash *h, const ringct20_poly *a)
{
    // Polynomials are hashed in packed form, not as their in-memory coefficients, so the digest
    // does not depend on the host's byte order.
    uint8_t b[PB];
    poly_tobytes(b, a);
    ryx_keccak_hash_update(h, b, sizeof b);
}

/* Sponge after L, H' and the message: every challenge of one signature starts from it. */
void s_hash_prefix(ryx_keccak_hash *h, const ringct20_poly *L, size_t w, const ringct20_poly *Hp, size_t M,
                   const uint8_t *msg, size_t msglen)
{
    // Rate 1088 and capacity 512 are those of SHA3-256, but the output is lengthened to 8 * PB
    // bits, enough to unpack a whole polynomial as the challenge.
    ryx_keccak_hash_init(h, 1088, 512, 8 * PB, RYX_KECCAK_SUFFIX_SHA3);
    for (size_t j = 0; j < w; j++)
        s_absorb_poly(h, &L[j]);
    for (size_t i = 0; i < M; i++)
        s_absorb_poly(h, &Hp[i]);
    if (msglen)
        ryx_keccak_hash_update(h, msg, msglen);
}

// Turns the two commitments of one position into the challenge for the next. Signer and verifier
// both come through here, so x must be absorbed before y on both sides.
void s_challenge(ringct20_poly *c, const ryx_keccak_hash *prefix, const ringct20_poly *x, const ringct20_poly *y)
{
    // Works on a copy of the sponge: the prefix stays unfinished and can be used again for the
    // next position, so the ring and the message are absorbed only once per signature.
    ryx_keccak_hash h = *prefix;
    uint8_t out[PB];
    s_absorb_poly(&h, x);
    s_absorb_poly(&h, y);
    ryx_keccak_hash_final(&h, out);
    poly_frombytes(c, out);
    // Unpacked 14-bit values reach 16383, so they are brought below q here; the final comparison
    // of challenges needs one form per value.
    poly_reduce(c);
}

/* sum over M of X_i t_i, plus q c (c 12289 modulo 2q), reduced modulo q. */
void s_commit(ringct20_poly *out, const ringct20_poly *X, const ringct20_poly *t, size_t M, const ringct20_poly *c)
{
    // A null c stands for the signer's own first commitment, which has no incoming challenge yet.
    LRCT_MatrixMulPoly(out, X, t, M);
    if (!c)
        return;
    ringct20_poly qc;
    poly_constmul(&qc, c, (uint16_t)Q);
    poly_add(out, out, &qc);
}

/* Uniform vector of M polynomials. */
int s_uniform_vec(ringct20_poly *v, size_t M)
{
    for (size_t i = 0; i < M; i++)
        if (ringct20_poly_uniform_random(&v[i]) != 0)
            return -1;
    return 0;
}

/* S' = (S, 1): the secret extended by the polynomial of ones that meets the lifted key. */
void s_extend_secret(ringct20_poly *Sp, const ringct20_poly *S, size_t m)
{
    for (size_t i = 0; i < m; i++)
        poly_copy(&Sp[i], &S[i]);
    // Products are taken coefficient by coefficient, so the polynomial with every coefficient 1 is
    // the neutral factor: the last term of the product with a lifted key is that key's last
    // polynomial itself.
    poly_setValue(&Sp[m], 1);
}

/* Closes the ring at the signer: t = u - S' c when the coin's lowest bit is 1, else
 * u + S' c (count polynomials). */
void s_close_ring(ringct20_poly *t, const ringct20_poly *u, const ringct20_poly *Sp, const ringct20_poly *c,
                  size_t count, uint8_t coin)
{
    // Either sign closes the ring. The lifted key times S' is q modulo 2q, so the product with t
    // differs from that with u by q c or -q c, which are equal modulo 2q and both zero modulo q.
    // The verifier thus meets the signer's commitment again.
    ringct20_poly sc;
    for (size_t i = 0; i < count; i++) {
        poly_mul_pointwise(&sc, &Sp[i], c);
        if (coin & 1)
            poly_sub(&t[i], &u[i], &sc);
        else
            poly_add(&t[i], &u[i], &sc);
    }
    // The last product still holds a secret polynomial multiplied by a challenge that can be
    // recomputed from the signature, so it must not stay on the stack.
    sodium_memzero(&sc, sizeof sc);
}

/* The ring signature around a ring L whose position pi holds the signer's key: fills the
 * record with new signature bytes. */
int s_sign_ring(ringct20_signature_t *sig, const uint8_t *msg, size_t msglen, const ringct20_poly *S,
                const ringct20_poly *L, size_t pi, const ringct20_param_record *p)
{
    // u must be fresh for each signature: two responses made from one u would differ only by
    // multiples of S' and known challenges. Both vectors are wiped when they go out of scope.
    const size_t M = p->M, w = p->wLen;
    polys u(M), t(w * M);
    ringct20_poly h, c0;
    if (!u || !t)
        return -1;
    if (s_uniform_vec(u.p, M) != 0 ||
        LRCT_SigGen(&c0, t.p, &h, p->A, p->H, S, u.p, p->mLen, L, w, pi, msg, msglen) != 0)
        return -1;
    auto *bytes = static_cast<uint8_t *>(malloc(p->signature_bytes));
    if (!bytes)
        return -1;
    ringct20_pack_sig(bytes, L, t.p, &h, &c0, (uint32_t)w, p);
    // The record is written only after everything has succeeded, so a failure leaves sig as it
    // was. The bytes come from malloc and then belong to sig, to be released with
    // ringct20_signature_delete.
    sig->sig_data = bytes;
    sig->sig_len = p->signature_bytes;
    return 0;
}

/* Unpacks S of the private key and puts its public key at L[pi]. */
bool s_own_key(ringct20_poly *S, ringct20_poly *L, size_t pi, const ringct20_private_key_t *sk,
               const ringct20_param_record *p)
{
    if (!sk->data)
        return false;
    ringct20_unpack_prk(S, sk->data, p);
    // The key is computed from S and not taken from the caller, so ring position pi surely matches
    // the secret; with any other key there the ring would not close.
    LRCT_KeyGen(&L[pi], p->A, S, p->mLen);
    return true;
}

/* Parameter record that releases itself. */
struct params {
    // The destructor may run after a failed init as well: ringct20_params_init leaves a zeroed
    // record then, and freeing its null pointers does nothing.
    ringct20_param_record r{};
    bool ok;
    explicit params(uint32_t kind) : ok(ringct20_params_init(&r, kind) == 1) {}
    ~params() { ringct20_params_free(&r); }
};

/* Ring positions other than pi from the list entries in order; an entry of another kind
 * stops the filling. */
bool s_fill_from_list(ringct20_poly *L, size_t pi, const uint8_t *list, uint64_t list_size,
                      const ringct20_param_record *p)
{
    // Integer division drops a partial entry at the end of the list, and a null list counts as
    // empty, so the loop never reads past list_size.
    const uint64_t entries = list ? list_size / RINGCT20_PBK_ENTRY : 0;
    uint64_t next = 0;
    for (size_t j = 0; j < p->wLen; j++) {
        // Position pi already holds the signer's own key and uses up no list entry: a ring of 3
        // needs 2 entries, and with pi = 1 entry 0 goes to position 0 and entry 1 to position 2.
        if (j == pi)
            continue;
        const uint8_t *e = next < entries ? list + next * RINGCT20_PBK_ENTRY : nullptr;
        if (!e || get_u32(e) != p->kind) {
            log_it(RYX_LOG_ERROR, "RINGCT20: not enough pbkeys use CRUTCH_gen_pbk_list and key->get_all_pbk_list");
            return false;
        }
        // The first 4 bytes of an entry are its kind; the packed key follows them.
        ringct20_unpack_pbk(&L[j], e + 4, p);
        next++;
    }
    return true;
}

/* Signing with the list's ring, or (placeholder) with fresh throw-away keys. */
int s_sign(ringct20_signature_t *sig, const uint8_t *m, uint64_t mlen, const ringct20_private_key_t *sk,
           const uint8_t *list, uint64_t list_size, bool placeholder)
{
    // An empty message may come with a null pointer. The SIZE_MAX test matters where size_t is
    // narrower than 64 bits, since mlen is cast to size_t below.
    if (!sig || !sk || (mlen && !m) || mlen > SIZE_MAX)
        return -1;
    params p(sk->kind);
    if (!p.ok)
        return -1;
    const size_t w = p.r.wLen;
    size_t pi;
    if (placeholder) {
        uint8_t r[4];
        if (randombytes(r, sizeof r) != 0)
            return -1;
        pi = get_u32(r) % w;
    } else {
        pi = random_uint32_t((uint32_t)w);
    }
    polys S(p.r.mLen), L(w);
    // The signer's key goes in first and both fill routines step over position pi, so it survives
    // the filling. S is wiped when this function returns, whatever the result.
    if (!S || !L || !s_own_key(S.p, L.p, pi, sk, &p.r))
        return -1;
    const bool filled = placeholder ? CRUTCH_get_pbk_list(L.p, &p.r, w, pi) == 0
                                    : s_fill_from_list(L.p, pi, list, list_size, &p.r);
    return filled ? s_sign_ring(sig, m, (size_t)mlen, S.p, L.p, pi, &p.r) : -1;
}

} // namespace

extern "C" {

// Returns a borrowed pointer to M - 1 packed polynomials; the caller must not free it. Null for an
// unknown kind or letter, or when the tables could not be derived.
const uint8_t *ringct20_builtin_matrix(uint32_t kind, char which)
{
    const builtin_tables *t = s_builtin();
    if (!t || kind >= RINGCT20_KIND_COUNT || (which != 'A' && which != 'H'))
        return nullptr;
    return (const uint8_t *)(which == 'A' ? t->A[kind] : t->H[kind]).data();
}

// Fills in the sizes without allocating, and returns 1 on success, 0 on failure. The record is
// zeroed first, so A and H are null afterwards; a record that owns matrices must be released
// before it is passed here.
int ringct20_params_sizes(ringct20_param_record *p, uint32_t kind)
{
    if (!p)
        return 0;
    memset(p, 0, sizeof *p);
    if (kind >= RINGCT20_KIND_COUNT)
        return 0;
    const kind_row &k = s_kinds[kind];
    p->kind = kind;
    p->M = k.M;
    p->mLen = k.M - 1;
    p->wLen = k.w;
    p->poly_packed_bytes = RINGCT20_POLY_PACKED;
    p->poly_bytes = RINGCT20_POLY_SIZE;
    p->public_key_bytes = RINGCT20_POLY_PACKED;
    p->private_key_bytes = p->mLen * RINGCT20_POLY_PACKED;
    // Ring keys, then M responses for each ring position, then h and c0, after two 4-byte header
    // fields. For kind 0 that is 3 + 3 * 6 + 2 = 23 packed polynomials plus 8 bytes.
    // ringct20_pack_sig writes exactly this much.
    p->signature_bytes = RINGCT20_POLY_PACKED * (k.w + k.w * k.M + 2) + 8;
    return 1;
}

// Adds the record's own unpacked copies of A and H to the sizes, so it must be paired with
// ringct20_params_free. On failure the record is left zeroed, or untouched if p is null.
int ringct20_params_init(ringct20_param_record *p, uint32_t kind)
{
    if (!p || ringct20_params_sizes(p, kind) != 1)
        return 0;
    const uint8_t *A = ringct20_builtin_matrix(kind, 'A');
    const uint8_t *H = ringct20_builtin_matrix(kind, 'H');
    if (!A || !H) {
        memset(p, 0, sizeof *p);
        return 0;
    }
    p->A = static_cast<ringct20_poly *>(calloc(p->mLen, sizeof(ringct20_poly)));
    p->H = static_cast<ringct20_poly *>(calloc(p->mLen, sizeof(ringct20_poly)));
    if (!p->A || !p->H) {
        ringct20_params_free(p);
        return 0;
    }
    for (uint32_t i = 0; i < p->mLen; i++) {
        poly_frombytes(&p->A[i], A + (size_t)i * PB);
        poly_frombytes(&p->H[i], H + (size_t)i * PB);
    }
    return 1;
}

void ringct20_params_free(ringct20_param_record *p)
{
    if (!p)
        return;
    free(p->A);
    free(p->H);
    // Zeroing drops the freed pointers, so a second call on the same record is harmless.
    memset(p, 0, sizeof *p);
}

/* ---- Packing ---------------------------------------------------------------------------- */

void ringct20_pack_prk(uint8_t *out, const ringct20_poly *S, const ringct20_param_record *p)
{
    for (uint32_t i = 0; i < p->mLen; i++)
        poly_tobytes(out + (size_t)i * PB, &S[i]);
}

void ringct20_unpack_prk(ringct20_poly *S, const uint8_t *in, const ringct20_param_record *p)
{
    // Reads mLen packed polynomials without a length to check against: the caller must supply
    // private_key_bytes for the record's kind.
    for (uint32_t i = 0; i < p->mLen; i++) {
        poly_frombytes(&S[i], in + (size_t)i * PB);
        poly_reduce(&S[i]);
    }
}

void ringct20_pack_pbk(uint8_t *out, const ringct20_poly *a, const ringct20_param_record *) { poly_tobytes(out, a); }

void ringct20_unpack_pbk(ringct20_poly *a, const uint8_t *in, const ringct20_param_record *)
{
    poly_frombytes(a, in);
    // A 14-bit field can hold values from q to 16383; reducing gives 12290 and 1 the same form, so
    // that keys can be compared with poly_equal. Ring keys, responses, h and c0 of a signature
    // pass through here too.
    poly_reduce(a);
}

// Layout: kind, w, the ring, the responses position by position, h, c0. The buffer must hold
// signature_bytes, which is computed for the kind's own w, so w has to equal p->wLen.
void ringct20_pack_sig(uint8_t *out, const ringct20_poly *L, const ringct20_poly *t, const ringct20_poly *h,
                       const ringct20_poly *c0, uint32_t w, const ringct20_param_record *p)
{
    put_u32(out, p->kind);
    put_u32(out + 4, w);
    uint8_t *o = out + 8;
    for (uint32_t j = 0; j < w; j++, o += PB)
        poly_tobytes(o, &L[j]);
    for (size_t i = 0; i < (size_t)w * p->M; i++, o += PB)
        poly_tobytes(o, &t[i]);
    poly_tobytes(o, h);
    poly_tobytes(o + PB, c0);
}

// Has no length parameter, so the caller must have checked that in holds signature_bytes; s_open
// does. On success the caller owns *L and *t and releases them with free; on failure both are
// null.
int ringct20_unpack_sig(const uint8_t *in, ringct20_poly **L, ringct20_poly **t, ringct20_poly *h,
                        ringct20_poly *c0, uint32_t *w, const ringct20_param_record *p)
{
    *L = nullptr;
    *t = nullptr;
    const uint32_t ring = get_u32(in + 4);
    if (ring != p->wLen) /* the length was checked for the kind's w only */
        return -1;
    *L = static_cast<ringct20_poly *>(calloc(ring, sizeof(ringct20_poly)));
    *t = static_cast<ringct20_poly *>(calloc((size_t)ring * p->M, sizeof(ringct20_poly)));
    if (!*L || !*t) {
        // The pointers are cleared after freeing because the destructor of opened frees them again
        // on this path.
        free(*L);
        free(*t);
        *L = *t = nullptr;
        return -1;
    }
    const uint8_t *o = in + 8;
    for (uint32_t j = 0; j < ring; j++, o += PB)
        ringct20_unpack_pbk(&(*L)[j], o, p);
    for (size_t i = 0; i < (size_t)ring * p->M; i++, o += PB)
        ringct20_unpack_pbk(&(*t)[i], o, p);
    ringct20_unpack_pbk(h, o, p);
    ringct20_unpack_pbk(c0, o + PB, p);
    *w = ring;
    return 0;
}

/* ---- Deleters ---------------------------------------------------------------------------- */

static void s_free_private_bytes(ringct20_private_key_t *sk)
{
    if (!sk->data)
        return;
    ringct20_param_record p;
    /* The kind tells the length; an unknown kind wipes at least the smallest key. */
    const size_t n = ringct20_params_sizes(&p, sk->kind) ? p.private_key_bytes : (size_t)(s_kinds[0].M - 1) * PB;
    // The secret is wiped before free, since the allocator may hand the memory out again with its
    // contents.
    sodium_memzero(sk->data, n);
    free(sk->data);
    sk->data = nullptr;
}

void ringct20_private_key_delete(ringct20_private_key_t *sk)
{
    if (!sk)
        return;
    s_free_private_bytes(sk);
    free(sk);
}

// Frees the record as well as its bytes, so it is only for records that came from the heap.
void ringct20_public_key_delete(ringct20_public_key_t *pk)
{
    if (!pk)
        return;
    free(pk->data);
    free(pk);
}

// Releases the contents but leaves both records to the caller, so it suits records held on the
// stack or inside other objects. The cleared pointers make a repeated call harmless.
void ringct20_private_and_public_keys_delete(ringct20_private_key_t *sk, ringct20_public_key_t *pk)
{
    if (sk)
        s_free_private_bytes(sk);
    if (pk) {
        free(pk->data);
        pk->data = nullptr;
    }
}

void ringct20_signature_delete(ringct20_signature_t *sig)
{
    if (!sig)
        return;
    // Only the bytes are freed; the record itself stays the caller's.
    free(sig->sig_data);
    sig->sig_data = nullptr;
}

/* ---- Core -------------------------------------------------------------------------------- */

void LRCT_MatrixMulPoly(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *S, size_t m)
{
    // The sum is gathered in a local polynomial and copied out last, so out may be one of the
    // inputs.
    ringct20_poly acc, t;
    poly_init(&acc);
    for (size_t i = 0; i < m; i++) {
        poly_mul_pointwise(&t, &A[i], &S[i]);
        poly_add(&acc, &acc, &t);
    }
    poly_copy(out, &acc);
    // When S is a secret, the last product depends on it, so it is wiped.
    sodium_memzero(&t, sizeof t);
}

void LRCT_KeyGen(ringct20_poly *a, const ringct20_poly *A, const ringct20_poly *S, size_t m)
{
    LRCT_MatrixMulPoly(a, A, S, m);
    poly_reduce(a);
}

void MIMO_LRCT_KeyGen(ringct20_poly *a, const ringct20_poly *A, const ringct20_poly *S, size_t m)
{
    LRCT_KeyGen(a, A, S, m);
}

// Writes m + 1 polynomials, the doubled matrix followed by q - 2a, all modulo 2q. With a = A S,
// the product with (S, 1) is 2 A S + q - 2 A S = q, the relation that lets the signer close the
// ring.
void LRCT_Lift(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *a, size_t m)
{
    for (size_t i = 0; i < m; i++)
        for (unsigned k = 0; k < N; k++)
            out[i].coeffs[k] = (uint16_t)(2 * A[i].coeffs[k]);
    // Starting from 3q keeps the unsigned subtraction from going below zero. For a coefficient 5,
    // (36867 - 10) % 24578 = 12279, which is q - 10; for 0 the result is q.
    for (unsigned k = 0; k < N; k++)
        out[m].coeffs[k] = (uint16_t)((3 * Q - 2 * (uint32_t)ryx_p12289_reduce(a->coeffs[k])) % (2 * Q));
}

// Draws a secret with coefficients 0 or 1: 64 random bytes per polynomial, with bit b of byte j
// going to coefficient 8j + b. On failure S may be partly filled and must not be used.
int LRCT_SampleKey(ringct20_poly *S, size_t m)
{
    uint8_t bits[64];
    for (size_t i = 0; i < m; i++) {
        if (randombytes(bits, sizeof bits) != 0) {
            sodium_memzero(bits, sizeof bits);
            return -1;
        }
        for (unsigned j = 0; j < 64; j++)
            for (unsigned b = 0; b < 8; b++)
                S[i].coeffs[8 * j + b] = (bits[j] >> b) & 1u;
    }
    sodium_memzero(bits, sizeof bits);
    return 0;
}

int ringct20_poly_uniform_random(ringct20_poly *a)
{
    /* 14-bit values reduced modulo q would make 0..4094 twice as likely as the rest (and
     * identify the signer's t): out-of-range values are drawn again instead. */
    uint8_t buf[PB];
    uint16_t v[N];
    unsigned have = 0;
    int rc = 0;
    while (have < N) {
        if (randombytes(buf, sizeof buf) != 0) {
            rc = -1;
            break;
        }
        // Of 16384 possible values 12289 are kept, about three in four, so a buffer of 512 yields
        // some 384 on average and the outer loop usually runs more than once. Values left over
        // once the polynomial is full are dropped.
        ryx_p12289_unpack14_n(v, buf, N);
        for (unsigned i = 0; i < N && have < N; i++)
            if (v[i] < Q)
                a->coeffs[have++] = v[i];
    }
    sodium_memzero(buf, sizeof buf);
    sodium_memzero(v, sizeof v);
    return rc;
}

int LRCT_SigGen(ringct20_poly *c0, ringct20_poly *t, ringct20_poly *h, const ringct20_poly *A,
                const ringct20_poly *H, const ringct20_poly *S, const ringct20_poly *u, size_t m,
                const ringct20_poly *L, size_t w, size_t pi, const uint8_t *msg, size_t msglen)
{
    // t must have room for w * M polynomials and u must hold M fresh uniform ones. On failure the
    // outputs may be partly written.
    const size_t M = m + 1;
    polys Hp(M), Ap(M), Sp(M);
    ringct20_poly c, x, y;
    if (!Hp || !Ap || !Sp || pi >= w)
        return -1;
    /* Key image and S' = (S, 1). */
    LRCT_MatrixMulPoly(h, H, S, m);
    // The key image h must exist before this lift, and the lift before the prefix is hashed: H' is
    // part of every challenge.
    LRCT_Lift(Hp.p, H, h, m);
    s_extend_secret(Sp.p, S, m);

    ryx_keccak_hash prefix;
    s_hash_prefix(&prefix, L, w, Hp.p, M, msg, msglen);
    // The signer starts at its own place with u in place of a response. The response for pi can be
    // computed only after the chain has come round to it.
    LRCT_Lift(Ap.p, A, &L[pi], m);
    s_commit(&x, Ap.p, u, M, nullptr);
    s_commit(&y, Hp.p, u, M, nullptr);
    s_challenge(&c, &prefix, &x, &y); /* c_(pi+1) */

    // With w = 3 and pi = 1 the first challenge is c_2; step 1 works on position 2 and gives c_0;
    // step 2 works on position 0 and gives c_1, which closes the ring at position 1.
    for (size_t step = 1; step < w; step++) {
        const size_t j = (pi + step) % w;
        // The challenge entering position 0 is the one published, whoever signed: verification
        // starts there, so the starting point tells nothing about pi.
        if (j == 0)
            poly_copy(c0, &c);
        ringct20_poly *tj = t + j * M;
        LRCT_Lift(Ap.p, A, &L[j], m);
        if (s_uniform_vec(tj, M) != 0)
            return -1;
        s_commit(&x, Ap.p, tj, M, &c);
        s_commit(&y, Hp.p, tj, M, &c);
        s_challenge(&c, &prefix, &x, &y); /* c_(j+1) */
    }
    // A signer at position 0 never meets j == 0 in the loop; its incoming challenge is the last
    // one computed. This also covers a ring of one, where the loop does not run.
    if (pi == 0)
        poly_copy(c0, &c);

    uint8_t coin;
    if (randombytes(&coin, 1) != 0)
        return -1;
    s_close_ring(t + pi * M, u, Sp.p, &c, M, coin);
    sodium_memzero(&coin, sizeof coin);
    return 0;
}

int LRCT_SigVer(const ringct20_poly *c0, const ringct20_poly *t, const ringct20_poly *A, const ringct20_poly *H,
                size_t m, const ringct20_poly *h, const ringct20_poly *L, size_t w, const uint8_t *msg,
                size_t msglen)
{
    // Returns 1 for a ring that closes and 0 otherwise, running out of memory included. This is
    // the opposite sense to the 0-for-success functions around it.
    const size_t M = m + 1;
    polys Hp(M), Ap(M);
    if (!Hp || !Ap)
        return 0;
    LRCT_Lift(Hp.p, H, h, m);
    ryx_keccak_hash prefix;
    s_hash_prefix(&prefix, L, w, Hp.p, M, msg, msglen);
    ringct20_poly c, x, y;
    poly_copy(&c, c0);
    // Every position is treated alike. At the signer's place the secret's contribution cancels, so
    // x and y equal the commitments first made from u and the challenge agrees with the signer's.
    for (size_t j = 0; j < w; j++) {
        LRCT_Lift(Ap.p, A, &L[j], m);
        s_commit(&x, Ap.p, t + j * M, M, &c);
        s_commit(&y, Hp.p, t + j * M, M, &c);
        s_challenge(&c, &prefix, &x, &y);
    }
    // After a full turn the chain must arrive at the challenge it started from.
    return poly_equal(&c, c0);
}

int LRCT_Verify(const ringct20_poly *L, size_t w, const ringct20_poly *h, const ringct20_poly *c0,
                const ringct20_poly *t, const uint8_t *msg, size_t msglen, const ringct20_poly *A,
                const ringct20_poly *H, size_t m)
{
    return LRCT_SigVer(c0, t, A, H, m, h, L, w, msg, msglen);
}

/* ---- Scheme ------------------------------------------------------------------------------ */

int ringct20_crypto_sign_keypair(ringct20_public_key_t *pk, ringct20_private_key_t *sk, uint32_t kind)
{
    if (!pk || !sk)
        return -1;
    params p(kind);
    if (!p.ok)
        return -1;
    auto *pub = static_cast<uint8_t *>(calloc(1, p.r.public_key_bytes));
    auto *priv = static_cast<uint8_t *>(calloc(1, p.r.private_key_bytes));
    polys S(p.r.mLen);
    ringct20_poly a;
    if (!pub || !priv || !S || LRCT_SampleKey(S.p, p.r.mLen) != 0) {
        // The two allocations are separate, so either may be null here; the private buffer is
        // wiped only if it exists, and free accepts null.
        free(pub);
        if (priv)
            sodium_memzero(priv, p.r.private_key_bytes);
        free(priv);
        return -1;
    }
    LRCT_KeyGen(&a, p.r.A, S.p, p.r.mLen);
    ringct20_pack_pbk(pub, &a, &p.r);
    ringct20_pack_prk(priv, S.p, &p.r);
    // Both records are filled only at the end, so a failure leaves them unchanged. Their earlier
    // pointers are overwritten, not freed; the new buffers belong to the caller.
    pk->kind = sk->kind = kind;
    pk->data = pub;
    sk->data = priv;
    return 0;
}

int ringct20_crypto_sign_with_pbk_list(ringct20_signature_t *sig, const uint8_t *m, uint64_t mlen,
                                       const ringct20_private_key_t *sk, const uint8_t *list, uint64_t list_size)
{
    return s_sign(sig, m, mlen, sk, list, list_size, false);
}

// Needs no key list: the other ring members are keys generated on the spot, whose secrets are
// dropped. The ring travels inside the signature, so it can still be opened.
int ringct20_crypto_sign(ringct20_signature_t *sig, const uint8_t *m, uint64_t mlen,
                         const ringct20_private_key_t *sk)
{
    return s_sign(sig, m, mlen, sk, nullptr, 0, true);
}

/* Common checks of both opens: the kind's record and the unpacked signature. */
namespace {
// Frees the unpacked ring and responses on each way out of the open functions. Pass it by
// reference: a copy would free the same arrays twice.
struct opened {
    ringct20_poly *L = nullptr, *t = nullptr;
    ringct20_poly h, c0;
    uint32_t w = 0;
    ~opened()
    {
        free(L);
        free(t);
    }
};

int s_open(opened &o, const ringct20_signature_t *sig, const ringct20_param_record *p)
{
    // This check bounds all the reads in ringct20_unpack_sig.
    if (sig->sig_len < p->signature_bytes)
        return -1;
    return ringct20_unpack_sig(sig->sig_data, &o.L, &o.t, &o.h, &o.c0, &o.w, p);
}
} // namespace

// Returns 0 for a valid signature, 1 when the key is not in the ring or the ring does not close,
// and -1 for unusable input or a failed setup.
int ringct20_crypto_sign_open(const uint8_t *m, uint64_t mlen, const ringct20_signature_t *sig,
                              const ringct20_public_key_t *pk)
{
    if (!sig || !pk || !pk->data || !sig->sig_data || sig->sig_len < 4 || (mlen && !m) || mlen > SIZE_MAX)
        return -1;
    const uint32_t kind = get_u32(sig->sig_data);
    if (kind != pk->kind)
        return -1;
    params p(kind);
    opened o;
    if (!p.ok || s_open(o, sig, &p.r) != 0)
        return -1;
    ringct20_poly a;
    ringct20_unpack_pbk(&a, pk->data, &p.r);
    bool member = false;
    // Both sides were reduced when unpacked, so equal keys have equal coefficients.
    for (uint32_t j = 0; j < o.w; j++)
        member |= poly_equal(&a, &o.L[j]) != 0;
    if (!member)
        return 1;
    return LRCT_SigVer(&o.c0, o.t, p.r.A, p.r.H, p.r.mLen, &o.h, o.L, o.w, m, (size_t)mlen) ? 0 : 1;
}

// With a count, the listed keys replace the ring carried in the signature, entry i at position i,
// so the list must be the complete ring in its original order, the signer's key included. With
// count 0 the carried ring is used. Results are 0, 1 and -1 as in ringct20_crypto_sign_open.
int ringct20_crypto_sign_open_with_pbkList(const uint8_t *m, uint64_t mlen, const ringct20_signature_t *sig,
                                           const uint8_t *list, uint64_t count)
{
    if (!sig || !sig->sig_data || sig->sig_len < 8 || (mlen && !m) || mlen > SIZE_MAX)
        return -1;
    // Together with the ring size check while unpacking, this makes count equal to the kind's w,
    // so the writes to o.L below stay within the array.
    if (count && count != get_u32(sig->sig_data + 4))
        return -1;
    const uint32_t kind = get_u32(sig->sig_data);
    params p(kind);
    opened o;
    if (!p.ok || s_open(o, sig, &p.r) != 0 || (count && !list))
        return -1;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t *e = list + i * RINGCT20_PBK_ENTRY;
        if (get_u32(e) != kind)
            return -1;
        // The replacement must come before LRCT_SigVer, which hashes the whole ring into every
        // challenge: one differing key changes the whole chain.
        ringct20_unpack_pbk(&o.L[i], e + 4, &p.r);
    }
    return LRCT_SigVer(&o.c0, o.t, p.r.A, p.r.H, p.r.mLen, &o.h, o.L, o.w, m, (size_t)mlen) ? 0 : 1;
}

/* ---- Placeholder ring -------------------------------------------------------------------- */

int CRUTCH_gen_pbk_list(const ringct20_param_record *p, uint8_t **list, size_t count)
{
    // The last test keeps count * RINGCT20_PBK_ENTRY from wrapping round. On success the caller
    // releases *list with free.
    if (!p || !list || !count || count > SIZE_MAX / RINGCT20_PBK_ENTRY)
        return -1;
    *list = static_cast<uint8_t *>(malloc(count * RINGCT20_PBK_ENTRY));
    polys S(p->mLen);
    if (!*list || !S) {
        free(*list);
        *list = nullptr;
        return -1;
    }
    for (size_t i = 0; i < count; i++) {
        ringct20_poly a;
        // S is overwritten by the next secret each round and wiped at the end, so only the public
        // keys remain.
        if (LRCT_SampleKey(S.p, p->mLen) != 0) {
            free(*list);
            *list = nullptr;
            return -1;
        }
        LRCT_KeyGen(&a, p->A, S.p, p->mLen);
        uint8_t *e = *list + i * RINGCT20_PBK_ENTRY;
        put_u32(e, p->kind);
        ringct20_pack_pbk(e + 4, &a, p);
    }
    return 0;
}

// Picks want distinct entries of the given kind and writes their list indices to idx, which must
// have room for them. It does not copy keys. Fails if fewer than want entries match.
int get_pbk_list(const uint8_t *list, size_t count, uint32_t kind, size_t want, size_t *idx)
{
    if (!list || !idx)
        return -1;
    std::unique_ptr<size_t[]> pool(new (std::nothrow) size_t[count ? count : 1]);
    if (!pool)
        return -1;
    size_t n = 0;
    for (size_t i = 0; i < count; i++)
        if (get_u32(list + i * RINGCT20_PBK_ENTRY) == kind)
            pool[n++] = i;
    if (want > n || !ryx_fits_u32(n)) { /* random_uint32_t draws below a u32 */
        log_it(RYX_LOG_ERROR, "Too big wLen chosen");
        return -1;
    }
    /* Partial Fisher-Yates: the first `want` of a random permutation. */
    for (size_t k = 0; k < want; k++) {
        // Draws from the part not yet chosen, so no index comes twice. With 4 candidates and want
        // = 2, r is in 0..3 for the first pick and in 1..3 for the second.
        const size_t r = k + random_uint32_t((uint32_t)(n - k));
        const size_t tmp = pool[k];
        pool[k] = pool[r];
        pool[r] = tmp;
        idx[k] = pool[k];
    }
    return 0;
}

int CRUTCH_get_pbk_list(ringct20_poly *L, const ringct20_param_record *p, size_t w, size_t pi)
{
    if (!L || !p || w < 1 || pi >= w)
        return -1;
    // Twice as many keys are made as are used: a ring of 3 needs 2 others, so 4 are generated and
    // 2 of them picked.
    const size_t want = w - 1, count = 2 * want;
    if (!want)
        return 0;
    uint8_t *list = nullptr;
    std::unique_ptr<size_t[]> idx(new (std::nothrow) size_t[want]);
    // Nothing leaks on this return: without idx the list was never made, and CRUTCH_gen_pbk_list
    // leaves it null when it fails.
    if (!idx || CRUTCH_gen_pbk_list(p, &list, count) != 0)
        return -1;
    const int rc = get_pbk_list(list, count, p->kind, want, idx.get());
    if (rc == 0) {
        // k moves on only when a place is filled, so the picks are used in order while L[pi], the
        // signer's key, stays untouched.
        for (size_t j = 0, k = 0; j < w; j++)
            if (j != pi)
                ringct20_unpack_pbk(&L[j], list + idx[k++] * RINGCT20_PBK_ENTRY + 4, p);
    }
    free(list);
    return rc;
}

/* ---- Ring-transaction helpers ------------------------------------------------------------ */

int LRCT_Setup(ringct20_poly *A, ringct20_poly *H, size_t m)
{
    uint8_t seed[RINGCT20_SEED_BYTES];
    for (size_t i = 0; i < m; i++) {
        // Each polynomial gets a seed of its own, so A and H are drawn independently. On failure
        // the matrices are partly filled.
        for (ringct20_poly *X : {&A[i], &H[i]}) {
            if (randombytes(seed, sizeof seed) != 0)
                return -1;
            poly_uniform_ringct20(X, seed);
            poly_reduce(X);
        }
    }
    return 0;
}

int MIMO_LRCT_Setup(ringct20_poly *A, ringct20_poly *H, size_t m) { return LRCT_Setup(A, H, m); }

static void s_print_matrix(const char *name, const ringct20_poly *X, size_t m)
{
    printf("%s_bpoly[%d][NEWHOPE_RINGCT20_POLYBYTES] = {\n", name, (int)m);
    uint8_t b[PB];
    for (size_t i = 0; i < m; i++) {
        // Prints the packed bytes, the same layout as the built-in tables use.
        poly_tobytes(b, &X[i]);
        printf("{");
        for (size_t k = 0; k < PB; k++)
            printf(k ? ", 0x%.2x" : "0x%.2x", b[k]);
        printf("}");
        if (i + 1 < m)
            printf(",\n");
    }
    printf("};\n");
}

int SetupPrintAH(size_t m)
{
    polys A(m), H(m);
    if (!A || !H || LRCT_Setup(A.p, H.p, m) != 0)
        return -1;
    s_print_matrix("A", A.p, m);
    s_print_matrix("H", H.p, m);
    fflush(stdout);
    return 0;
}

// Spreads bytes over coefficients, lowest bit first: a first byte 0x05 sets coefficients 0 and 2.
// At most 64 bytes fit; later ones are ignored, and short input leaves the rest zero.
static void s_bits_poly(ringct20_poly *r, const uint8_t *bytes, size_t len)
{
    poly_init(r);
    for (size_t j = 0; j < len && j < N / 8; j++)
        for (unsigned i = 0; i < 8; i++)
            r->coeffs[8 * j + i] = (bytes[j] >> i) & 1u;
}

// Commits to the bytes as A S plus their bit polynomial, with S as the blinding key. The bits are
// added untransformed here, so the result differs from that of LRCT_nttCom for the same input.
void LRCT_Com(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *S, size_t m, const uint8_t *bytes,
              size_t len)
{
    ringct20_poly bits;
    s_bits_poly(&bits, bytes, len);
    LRCT_MatrixMulPoly(out, A, S, m);
    poly_add(out, out, &bits);
}

void LRCT_nttCom(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *S, size_t m,
                 const uint8_t *bytes, size_t len)
{
    ringct20_poly bits;
    s_bits_poly(&bits, bytes, len);
    poly_ntt(&bits);
    LRCT_MatrixMulPoly(out, A, S, m);
    poly_add(out, out, &bits);
}

// Makes a coin: a fresh blinding key ck, the commitment cn to the bytes under it, and a copy of
// the address a. The caller must keep ck secret, since LRCT_Spend needs it to spend the coin.
int LRCT_Mint(ringct20_poly *a_out, ringct20_poly *cn, ringct20_poly *ck, const ringct20_poly *a,
              const ringct20_poly *A, size_t m, const uint8_t *bytes, size_t len)
{
    if (LRCT_SampleKey(ck, m) != 0)
        return -1;
    LRCT_nttCom(cn, A, ck, m, bytes, len);
    poly_copy(a_out, a);
    return 0;
}

int MIMO_LRCT_Mint(ringct20_poly *a_out, ringct20_poly *cn, ringct20_poly *ck, const ringct20_poly *a,
                   const ringct20_poly *A, size_t m, const uint8_t *bytes, size_t len)
{
    return LRCT_Mint(a_out, cn, ck, a, A, m, bytes, len);
}

void MIMO_LRCT_Hash(ringct20_poly *out, const ringct20_poly *x, size_t nx, const ringct20_poly *y, size_t ny,
                    const ringct20_poly *z, size_t nz)
{
    ryx_keccak_hash h;
    ryx_keccak_hash_init(&h, 1088, 512, 1536, RYX_KECCAK_SUFFIX_SHA3);
    for (size_t i = 0; i < nx; i++)
        s_absorb_poly(&h, &x[i]);
    for (size_t i = 0; i < ny; i++)
        s_absorb_poly(&h, &y[i]);
    for (size_t i = 0; i < nz; i++)
        s_absorb_poly(&h, &z[i]);
    // The hash gives 1536 bits, so it fills only the first 192 bytes, while the whole buffer is
    // unpacked below. Without the zero fill the challenge would depend on stray stack contents.
    uint8_t b[PB] = {0};
    ryx_keccak_hash_final(&h, b); /* 192 bytes: the first 768 bits of the polynomial */
    poly_frombytes(out, b);
    poly_reduce(out);
}

/* ---- Multi-input ring signature and spending ------------------------------------------- */

/* Counts of a multi-input signature: each in 1..RINGCT20_MIMO_MAX_COUNT, and the w NI M
 * polynomials of t addressable (checked in 64 bits: size_t has 32 on armhf). */
static bool s_mimo_counts(size_t m, size_t w, size_t NI)
{
    const size_t cap = RINGCT20_MIMO_MAX_COUNT;
    if (m < 1 || w < 1 || NI < 1 || m > cap || w > cap || NI > cap)
        return false;
    const uint64_t count = (uint64_t)w * NI * (m + 1);
    return count <= SIZE_MAX / sizeof(ringct20_poly);
}

namespace {

/* The parts of every challenge of one multi-input signature: the ring, H' followed by the
 * message polynomials (array y), and the member's products (array z). */
struct mimo_chain {
    // Call init once and go on only if it returned true; then call step for each member in ring
    // order. A and L are borrowed and must outlive the chain. L holds NI keys per member, key k of
    // member j at j * NI + k.
    const ringct20_poly *A = nullptr, *L = nullptr;
    size_t m = 0, M = 0, w = 0, NI = 0;
    // y and z are hash input; Ap is scratch space for the lifted key. They are held by pointer
    // because their sizes are known only in init and polys can be neither copied nor
    // default-constructed.
    std::unique_ptr<polys> y, Ap, z;

    bool init(const ringct20_poly *A_, const ringct20_poly *H, const ringct20_poly *h, const ringct20_poly *L_,
              size_t m_, size_t w_, size_t NI_, const uint8_t *msg, size_t msglen)
    {
        A = A_, L = L_, m = m_, M = m_ + 1, w = w_, NI = NI_;
        /* One length polynomial and 512 message bytes per polynomial. */
        const uint64_t msg_polys = 1 + ((uint64_t)msglen + N - 1) / N;
        // Rounded up: an empty message takes just the length polynomial, 1 to 512 bytes take 2
        // polynomials and 513 bytes take 3.
        const uint64_t ny = (uint64_t)NI * M + msg_polys;
        if (ny > SIZE_MAX / sizeof(ringct20_poly))
            return false;
        y.reset(new (std::nothrow) polys((size_t)ny));
        Ap.reset(new (std::nothrow) polys(M));
        z.reset(new (std::nothrow) polys(2 * NI));
        // Two failures are told apart: the holder itself missing, or the array inside it.
        if (!y || !*y || !Ap || !*Ap || !z || !*z)
            return false;
        for (size_t k = 0; k < NI; k++)
            LRCT_Lift(y->p + k * M, H, &h[k], m);
        ringct20_poly *mp = y->p + NI * M; /* zeroed by polys */
        // The length goes in as eight byte-sized coefficients, lowest first. Since unused message
        // coefficients are zero, this is what separates a message from the same one with zero
        // bytes appended.
        for (unsigned b = 0; b < 8; b++)
            mp[0].coeffs[b] = (uint16_t)(((uint64_t)msglen >> (8 * b)) & 0xFF);
        for (size_t i = 0; i < msglen; i++)
            mp[1 + i / N].coeffs[i % N] = msg[i];
        return true;
    }

    /* c_out from member j's NI vectors tj (M polynomials each): the plain products for the
     * signer's u (c_in NULL), else with q c_in added. */
    void step(ringct20_poly *c_out, size_t j, const ringct20_poly *tj, const ringct20_poly *c_in)
    {
        // For each input the key product goes to the even place of z and the key image product to
        // the odd one; the verifier must use the same arrangement.
        for (size_t k = 0; k < NI; k++) {
            LRCT_Lift(Ap->p, A, &L[j * NI + k], m);
            s_commit(&z->p[2 * k], Ap->p, tj + k * M, M, c_in);
            s_commit(&z->p[2 * k + 1], y->p + k * M, tj + k * M, M, c_in);
        }
        ringct20_poly c;
        MIMO_LRCT_Hash(&c, L, w * NI, y->p, y->n, z->p, 2 * NI);
        // c_out is written only after c_in has been read for the last time, so both may point to
        // the same polynomial, as the callers do in their loops.
        poly_copy(c_out, &c);
    }
};

} // namespace

int MIMO_LRCT_SigGen(ringct20_poly *c0, ringct20_poly *t, ringct20_poly *h, const ringct20_poly *A,
                     const ringct20_poly *H, const ringct20_poly *S, const ringct20_poly *u, size_t m,
                     const ringct20_poly *L, size_t w, size_t NI, size_t pi, const uint8_t *msg, size_t msglen)
{
    // Checked before any output is touched. s_mimo_counts also keeps the size computed for wiping
    // t further down within size_t.
    if (!c0 || !t || !h || !A || !H || !S || !u || !L || (msglen && !msg) || !s_mimo_counts(m, w, NI) || pi >= w)
        return -1;
    const size_t M = m + 1, per_member = NI * M;
    // The key images come first because chain.init lifts them into the hashed array. S holds NI
    // secrets of m polynomials one after another.
    for (size_t k = 0; k < NI; k++)
        LRCT_MatrixMulPoly(&h[k], H, S + k * m, m); /* key images */
    mimo_chain chain;
    polys Sp(per_member);
    ringct20_poly c;
    uint8_t coin = 0;
    // Failures from here on are gathered in ok and not returned at once, so that all of them pass
    // through the wipe below.
    bool ok = Sp && chain.init(A, H, h, L, m, w, NI, msg, msglen);
    if (ok) {
        for (size_t k = 0; k < NI; k++)
            s_extend_secret(Sp.p + k * M, S + k * m, m);
        chain.step(&c, pi, u, nullptr); /* c_(pi+1) */
    }
    for (size_t step = 1; ok && step < w; step++) {
        const size_t j = (pi + step) % w;
        // As in LRCT_SigGen, the challenge entering position 0 is published; a signer at position
        // 0 gets it after the loop.
        if (j == 0)
            poly_copy(c0, &c);
        ringct20_poly *tj = t + j * per_member;
        ok = s_uniform_vec(tj, per_member) == 0;
        if (ok)
            chain.step(&c, j, tj, &c); /* c_(j+1) */
    }
    // The coin is drawn before the response at pi is written, so nothing that can fail remains
    // once the secret has been used on t.
    ok = ok && randombytes(&coin, 1) == 0;
    if (!ok) {
        sodium_memzero(t, w * per_member * sizeof *t);
        sodium_memzero(h, NI * sizeof *h);
        return -1;
    }
    if (pi == 0)
        poly_copy(c0, &c);
    s_close_ring(t + pi * per_member, u, Sp.p, &c, per_member, coin);
    sodium_memzero(&coin, sizeof coin);
    return 0;
}

int MIMO_LRCT_SigVer(const ringct20_poly *c0, const ringct20_poly *t, const ringct20_poly *A,
                     const ringct20_poly *H, size_t m, const ringct20_poly *h, const ringct20_poly *L, size_t w,
                     size_t NI, const uint8_t *msg, size_t msglen)
{
    // Returns 1 for valid and 0 for everything else, bad arguments and lack of memory included.
    if (!c0 || !t || !A || !H || !h || !L || (msglen && !msg) || !s_mimo_counts(m, w, NI))
        return 0;
    mimo_chain chain;
    if (!chain.init(A, H, h, L, m, w, NI, msg, msglen))
        return 0;
    ringct20_poly c;
    poly_copy(&c, c0);
    for (size_t j = 0; j < w; j++)
        chain.step(&c, j, t + j * NI * (m + 1), &c);
    return poly_equal(&c, c0);
}

int LRCT_Spend(ringct20_poly *c0, ringct20_poly *t, ringct20_poly *h, ringct20_poly *L, ringct20_poly *a_out,
               ringct20_poly *cn_out, ringct20_poly *ck_out, ringct20_poly *S_out, const ringct20_poly *A,
               const ringct20_poly *H, size_t m, const ringct20_poly *a_in, const ringct20_poly *cn_in, size_t w,
               size_t pi, const ringct20_poly *S, const ringct20_poly *ck, const uint8_t *amount,
               size_t amount_len, const uint8_t *msg, size_t msglen)
{
    // The amount is limited to 64 bytes, the most that one polynomial holds as bits; s_bits_poly
    // would drop the rest without notice.
    if (!c0 || !t || !h || !L || !a_out || !cn_out || !ck_out || !S_out || !A || !H || !a_in || !cn_in || !S ||
        !ck || (amount_len && !amount) || amount_len > N / 8 || (msglen && !msg) || !s_mimo_counts(m, w, 1) ||
        pi >= w)
        return -1;
    // Sc is the combined secret S + ck - ck_out. Its coefficients are no longer just 0 or 1: 1 + 1
    // - 0 gives 2, and 0 + 0 - 1 stands for q - 1.
    polys Sc(m), u(m + 1);
    ringct20_poly address, own;
    /* The output coin, to the one-time address of a fresh key. */
    bool ok = Sc && u && LRCT_SampleKey(S_out, m) == 0;
    if (ok) {
        LRCT_KeyGen(&address, A, S_out, m);
        ok = LRCT_Mint(a_out, cn_out, ck_out, &address, A, m, amount, amount_len) == 0;
    }
    if (ok) {
        // Each ring key is address plus input commitment minus output commitment. At pi this is A
        // S + (A ck + amount) - (A ck_out + amount) = A (S + ck - ck_out): equal amounts cancel,
        // and the combined secret's public key remains.
        for (size_t j = 0; j < w; j++) {
            poly_add(&L[j], &a_in[j], &cn_in[j]);
            poly_sub(&L[j], &L[j], cn_out);
        }
        LRCT_MatrixAddMatrix(Sc.p, S, ck, m);
        LRCT_MatrixSubMatrix(Sc.p, Sc.p, ck_out, m);
        /* Only a balanced spend has the combined secret's key at the signer's position. */
        LRCT_KeyGen(&own, A, Sc.p, m);
        // The order matters: a mismatch, from another amount or from secrets that do not belong to
        // position pi, stops the work before u is drawn or anything is signed.
        ok = poly_equal(&own, &L[pi]) && s_uniform_vec(u.p, m + 1) == 0 &&
             LRCT_SigGen(c0, t, h, A, H, Sc.p, u.p, m, L, w, pi, msg, msglen) == 0;
    }
    if (!ok) {
        // The new coin's secrets and the responses are wiped so that a failed spend leaves nothing
        // usable behind. Failed argument checks return earlier and touch no output.
        sodium_memzero(S_out, m * sizeof *S_out);
        sodium_memzero(ck_out, m * sizeof *ck_out);
        sodium_memzero(t, w * (m + 1) * sizeof *t);
        return -1;
    }
    return 0;
}

void LRCT_ConstMulMatrix(ringct20_poly *out, const ringct20_poly *in, uint16_t c, size_t m)
{
    for (size_t i = 0; i < m; i++)
        poly_constmul(&out[i], &in[i], c);
}

void LRCT_MatrixShift(ringct20_poly *out, const ringct20_poly *in, size_t m, unsigned k)
{
    for (size_t i = 0; i < m; i++)
        poly_shift(&out[i], &in[i], k);
}

void LRCT_PolyMultMatrix(ringct20_poly *out, const ringct20_poly *p, const ringct20_poly *in, size_t m)
{
    for (size_t i = 0; i < m; i++)
        poly_mul_pointwise(&out[i], p, &in[i]);
}

void LRCT_MatrixAddMatrix(ringct20_poly *out, const ringct20_poly *a, const ringct20_poly *b, size_t m)
{
    for (size_t i = 0; i < m; i++)
        poly_add(&out[i], &a[i], &b[i]);
}

void LRCT_MatrixSubMatrix(ringct20_poly *out, const ringct20_poly *a, const ringct20_poly *b, size_t m)
{
    for (size_t i = 0; i < m; i++)
        poly_sub(&out[i], &a[i], &b[i]);
}

// Computes out = ck0 minus the sum of the rows of in, row k shifted by k + 1. With count = 2 that
// is ck0 - shift(in_0, 1) - shift(in_1, 2). in holds count rows of m polynomials each; with count
// 0 the sum is zero.
void LRCT_GetCK0(ringct20_poly *out, const ringct20_poly *ck0, const ringct20_poly *in, size_t count, size_t m)
{
    polys sum(m), shifted(m);
    if (!sum || !shifted)
        return;
    // sum starts as zeros from polys, so the first row needs no special case.
    for (size_t k = 0; k < count; k++) {
        LRCT_MatrixShift(shifted.p, in + k * m, m, (unsigned)(k + 1));
        LRCT_MatrixAddMatrix(sum.p, sum.p, shifted.p, m);
    }
    LRCT_MatrixSubMatrix(out, ck0, sum.p, m);
}

} // extern "C"
