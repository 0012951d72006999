/* RingCT20: the lattice linkable ring signature of the RingCT 2.0 construction over
 * Z_q[x]/(x^512 + 1), q = 12289, with three parameter sets ("kinds" 0 to 2), the ring
 * arithmetic it rests on, standalone byte forms of keys and signatures, and the
 * ring-transaction helpers of the construction (coins and commitments) that nothing here
 * calls.
 *
 * A signer holds a secret vector S of m bit polynomials and the public polynomial
 * a = A S; a signature names a ring of w = 3 public keys and carries the key image
 * h = H S, equal for every signature of one key. Keys, A, H and every product of the
 * signature are transform-domain values: products are coefficient-wise.
 *
 * WARNING: RingCT20 is carried over for format compatibility; by its design it gives no
 * security at all: do not rely on it to authenticate or to hide a signer.
 * - Forgery: every hash input is packed modulo q, so the q c_j terms of the challenge
 *   chain vanish and the chain does not bind the challenges to one another (a ring can be
 *   closed without any secret key), and t has no norm bound.
 * - Key recovery: a public key a = sum A_i S_i is coefficient-wise, each coefficient a
 *   subset-sum of m known values with 0/1 weights, so a working private key is found from
 *   the public key alone (one small search per coefficient; for kinds 1 and 2 an
 *   equivalent key that signs as the victim).
 * - De-anonymisation: the signer of an honest signature can be named among its ring (kind
 *   0: the key recovered from each member's public key gives that member's key image H S).
 * - Malleability: one signature has many byte forms that all verify, so its bytes do not
 *   identify it. Every packed field is read modulo q, so a coefficient below
 *   2^14 - q = 4095 may also be written as itself plus q; and coefficient k of the last
 *   polynomial of a member's t meets the challenge only through (3q - 2 L_j[k]) and
 *   (3q - 2 h[k]), so where the ring key and h are both 0 modulo q (for the signer's own
 *   t wherever its m secret bits are all 0: about one coefficient in 2^m) it may hold
 *   any 14-bit value.
 * The design and the byte format are the system's and are kept as they are.
 *
 * The matrices A and H are system constants every signer and verifier must share. This
 * build defines its own (see ringct20_builtin_matrix); the system's own tables, when
 * supplied, replace them in the same layout.
 *
 * Packed signature (signature_bytes of the kind): u32 kind, u32 ring size w, the w packed
 * ring keys, the M packed polynomials of t_j for each member j, packed h, packed c_0. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define RINGCT20_N 512u
#define RINGCT20_Q 12289u
#define RINGCT20_POLY_PACKED 896u /* 14 bits per coefficient */
#define RINGCT20_POLY_SIZE 1024u  /* 512 16-bit coefficients */
#define RINGCT20_KIND_COUNT 3u
#define RINGCT20_SEED_BYTES 32u
/* One entry of a public-key list: u32 kind and the packed public key. */
#define RINGCT20_PBK_ENTRY (4u + RINGCT20_POLY_PACKED)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ringct20_poly {
    uint16_t coeffs[RINGCT20_N];
} ringct20_poly;

/* Built per call by ringct20_params_init, released by ringct20_params_free. */
typedef struct ringct20_param_record {
    uint32_t kind;
    uint32_t M;    /* m + 1 */
    uint32_t mLen; /* m: length of secret vectors and of A and H */
    uint32_t wLen; /* ring size w */
    ringct20_poly *A; /* m polynomials */
    ringct20_poly *H; /* m polynomials */
    uint32_t poly_packed_bytes;  /* 896 */
    uint32_t poly_bytes;         /* 1024 */
    uint32_t public_key_bytes;   /* 896 */
    uint32_t private_key_bytes;  /* m x 896 */
    uint32_t signature_bytes;    /* 896 (w + w M + 2) + 8 */
} ringct20_param_record;

typedef struct ringct20_private_key {
    uint32_t kind;
    uint8_t *data; /* private_key_bytes: the m packed polynomials of S */
} ringct20_private_key_t;

typedef struct ringct20_public_key {
    uint32_t kind;
    uint8_t *data; /* public_key_bytes: packed a */
} ringct20_public_key_t;

/* Signing sets sig_data and sig_len and leaves kind as the caller set it: the kind that
 * counts is the first word of the bytes. */
typedef struct ringct20_signature {
    uint32_t kind;
    uint8_t *sig_data;
    uint64_t sig_len;
} ringct20_signature_t;

/* 1 with the kind's record (A and H decoded from the built-in tables), 0 for an unknown
 * kind or no memory (the record is then empty). */
int ringct20_params_init(ringct20_param_record *params, uint32_t kind);
void ringct20_params_free(ringct20_param_record *params);
/* The sizes and counts of a kind only (A and H left NULL): 1, or 0 for an unknown kind. */
int ringct20_params_sizes(ringct20_param_record *params, uint32_t kind);

/* The built-in packed matrix 'A' or 'H' of a kind (m x 896 bytes, built once per process),
 * or NULL. Polynomial i is poly_uniform_ringct20 of SHA3-256("RINGCT20 <X> <SET> <i>"),
 * SET being MINSEC, MIDSEC or MAXSEC, reduced modulo q. */
const uint8_t *ringct20_builtin_matrix(uint32_t kind, char which);

/* 0, or -1 for an unknown kind, no memory or a failed random device (records untouched). */
int ringct20_crypto_sign_keypair(ringct20_public_key_t *public_key, ringct20_private_key_t *private_key,
                                 uint32_t kind);
/* Signs with the ring built from `list` (list_size bytes of RINGCT20_PBK_ENTRY entries):
 * the signer at a random position, the other positions from the list in order. 0, or -1
 * (unknown kind, too few entries of the key's kind, no memory, failed random device). */
int ringct20_crypto_sign_with_pbk_list(ringct20_signature_t *sig, const uint8_t *m, uint64_t mlen,
                                       const ringct20_private_key_t *private_key, const uint8_t *list,
                                       uint64_t list_size);
/* Signs with a ring of freshly generated throw-away keys around the signer. 0 or -1. */
int ringct20_crypto_sign(ringct20_signature_t *sig, const uint8_t *m, uint64_t mlen,
                         const ringct20_private_key_t *private_key);
/* 0 valid; 1 not valid or the public key not in the ring; -1 malformed (short, kind
 * mismatch or unknown, ring size other than the kind's w). */
int ringct20_crypto_sign_open(const uint8_t *m, uint64_t mlen, const ringct20_signature_t *sig,
                              const ringct20_public_key_t *public_key);
/* Verifies against `count` list entries (RINGCT20_PBK_ENTRY bytes each), which replace
 * the ring stored in the signature. With count 0 the stored ring is used: that proves only
 * that some member of the signature's own ring signed, so a caller must compare that ring
 * with the keys it trusts. 0 valid, 1 not valid, -1 malformed or list mismatch. */
int ringct20_crypto_sign_open_with_pbkList(const uint8_t *m, uint64_t mlen, const ringct20_signature_t *sig,
                                           const uint8_t *list, uint64_t count);

/* Packing of vectors of polynomials (each coefficient reduced modulo q, 14 bits). */
void ringct20_pack_prk(uint8_t *out, const ringct20_poly *S, const ringct20_param_record *p);
void ringct20_unpack_prk(ringct20_poly *S, const uint8_t *in, const ringct20_param_record *p);
void ringct20_pack_pbk(uint8_t *out, const ringct20_poly *a, const ringct20_param_record *p);
void ringct20_unpack_pbk(ringct20_poly *a, const uint8_t *in, const ringct20_param_record *p);
/* Writes signature_bytes: kind, w, L (w polys), t (w x M polys), h, c_0. */
void ringct20_pack_sig(uint8_t *out, const ringct20_poly *L, const ringct20_poly *t, const ringct20_poly *h,
                       const ringct20_poly *c0, uint32_t w, const ringct20_param_record *p);
/* Reads signature_bytes (the caller checked the length); allocates *L (w polys) and *t
 * (w x M polys) from the ring size in the bytes, which must equal the kind's w.
 * 0, or -1 (ring size, no memory; nothing stays allocated). */
int ringct20_unpack_sig(const uint8_t *in, ringct20_poly **L, ringct20_poly **t, ringct20_poly *h,
                        ringct20_poly *c0, uint32_t *w, const ringct20_param_record *p);

/* Deleters: key records release (and for the private key wipe) their bytes and the record;
 * the pair deleter releases the bytes of both records only; the signature deleter the bytes. */
void ringct20_private_key_delete(ringct20_private_key_t *private_key);
void ringct20_public_key_delete(ringct20_public_key_t *public_key);
void ringct20_private_and_public_keys_delete(ringct20_private_key_t *private_key,
                                             ringct20_public_key_t *public_key);
void ringct20_signature_delete(ringct20_signature_t *sig);

/* Core of the ring signature. Vectors are arrays of polynomials; t is w x M polynomials,
 * member j's at t + j M. */
void LRCT_MatrixMulPoly(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *S, size_t m);
void LRCT_KeyGen(ringct20_poly *a, const ringct20_poly *A, const ringct20_poly *S, size_t m);
/* m + 1 polynomials: 2 A_i (16-bit, unreduced), then (3q - 2 a) mod 2q. */
void LRCT_Lift(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *a, size_t m);
/* m polynomials of random bits from 64 random bytes each: 0, or -1 (random device). */
int LRCT_SampleKey(ringct20_poly *S, size_t m);
/* Masking polynomial uniform modulo q: 14-bit values from the random device, values of q
 * or more rejected and drawn again. 0, or -1 (random device). */
int ringct20_poly_uniform_random(ringct20_poly *a);
/* Fills t (w x M; member pi's masking value is u), h and c0. 0, or -1 (random device). */
int LRCT_SigGen(ringct20_poly *c0, ringct20_poly *t, ringct20_poly *h, const ringct20_poly *A,
                const ringct20_poly *H, const ringct20_poly *S, const ringct20_poly *u, size_t m,
                const ringct20_poly *L, size_t w, size_t pi, const uint8_t *msg, size_t msglen);
/* 1 when the challenge chain closes on c0, else 0. */
int LRCT_SigVer(const ringct20_poly *c0, const ringct20_poly *t, const ringct20_poly *A, const ringct20_poly *H,
                size_t m, const ringct20_poly *h, const ringct20_poly *L, size_t w, const uint8_t *msg,
                size_t msglen);
int LRCT_Verify(const ringct20_poly *L, size_t w, const ringct20_poly *h, const ringct20_poly *c0,
                const ringct20_poly *t, const uint8_t *msg, size_t msglen, const ringct20_poly *A,
                const ringct20_poly *H, size_t m);

/* Placeholder ring: `count` fresh throw-away key pairs of the kind as a public-key list
 * (new buffer of count x RINGCT20_PBK_ENTRY bytes in *list). 0 or -1. */
int CRUTCH_gen_pbk_list(const ringct20_param_record *p, uint8_t **list, size_t count);
/* Picks `want` distinct random entries of the kind from the list into idx: 0, or -1 with
 * "Too big wLen chosen" when fewer suitable entries exist. */
int get_pbk_list(const uint8_t *list, size_t count, uint32_t kind, size_t want, size_t *idx);
/* Fills every ring position except pi from a fresh throw-away list. 0 or -1. */
int CRUTCH_get_pbk_list(ringct20_poly *L, const ringct20_param_record *p, size_t w, size_t pi);

/* Ring-transaction helpers of RingCT 2.0 (no caller in this system). */
/* Fresh matrices (m polynomials each) from 32 random bytes per polynomial. 0 or -1. */
int LRCT_Setup(ringct20_poly *A, ringct20_poly *H, size_t m);
int MIMO_LRCT_Setup(ringct20_poly *A, ringct20_poly *H, size_t m);
/* Runs LRCT_Setup and prints both matrices as source-code initialisers on stdout. 0 or -1. */
int SetupPrintAH(size_t m);
/* out = A S + the bit polynomial of bytes (bit i of byte j on coefficient 8 j + i);
 * len at most 64. nttCom transforms the bit polynomial first. */
void LRCT_Com(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *S, size_t m, const uint8_t *bytes,
              size_t len);
void LRCT_nttCom(ringct20_poly *out, const ringct20_poly *A, const ringct20_poly *S, size_t m,
                 const uint8_t *bytes, size_t len);
/* Coin: fresh key ck (m polys), commitment cn = nttCom(A, ck, bytes), copy of address a. 0 or -1. */
int LRCT_Mint(ringct20_poly *a_out, ringct20_poly *cn, ringct20_poly *ck, const ringct20_poly *a,
              const ringct20_poly *A, size_t m, const uint8_t *bytes, size_t len);
int MIMO_LRCT_Mint(ringct20_poly *a_out, ringct20_poly *cn, ringct20_poly *ck, const ringct20_poly *a,
                   const ringct20_poly *A, size_t m, const uint8_t *bytes, size_t len);
void MIMO_LRCT_KeyGen(ringct20_poly *a, const ringct20_poly *A, const ringct20_poly *S, size_t m);
/* Keccak (rate 1088, capacity 512, suffix 0x06), 1536 bits of output over three packed
 * polynomial arrays, read back as a polynomial. */
void MIMO_LRCT_Hash(ringct20_poly *out, const ringct20_poly *x, size_t nx, const ringct20_poly *y, size_t ny,
                    const ringct20_poly *z, size_t nz);

/* Multi-input ring signature: every ring member j has NI public polynomials
 * L[j NI + k] (k < NI), the signer at position pi holds the NI secrets S + k m, and a
 * signature is NI key images h_k = H S_k, the challenge c_0 and, for every member, NI
 * vectors t_(j,k) of M = m + 1 polynomials at t + (j NI + k) M. The construction is that
 * of LRCT_SigGen per input (A'_(j,k) = Lift(A, L_(j,k)), H'_k = Lift(H, h_k),
 * S'_k = (S_k, 1)) with one challenge chain over the members; each challenge is
 * MIMO_LRCT_Hash of three arrays:
 *   x: the ring L (w NI polynomials, member by member);
 *   y: H'_0 ... H'_(NI-1) (NI M polynomials), then the message as polynomials: one
 *      holding the 8 bytes of its u64 length (little-endian, one byte per coefficient),
 *      then its bytes one per coefficient, 512 per polynomial, the last zero-padded;
 *   z: for each input k of the member, A'_(j,k) t_(j,k) + q c and H'_k t_(j,k) + q c
 *      (for the signer A'_(pi,k) u_k and H'_k u_k), as LRCT_SigGen absorbs them.
 * One random bit chooses t_(pi,k) = u_k - S'_k c_pi (bit 1) or u_k + S'_k c_pi for every
 * input. The masking values t_(j,k) of the other members are drawn uniformly modulo q.
 * The warning at the top of this file applies unchanged.
 * Counts: 1 <= m, NI, w <= RINGCT20_MIMO_MAX_COUNT and pi < w; other counts, or vectors
 * too big for the address space, are refused. */
#define RINGCT20_MIMO_MAX_COUNT 4096u
/* Fills t (w NI M polynomials; the signer's from u, NI M polynomials), h (NI) and c0.
 * 0, or -1 (counts, no memory, random device; t and h are then wiped). */
int MIMO_LRCT_SigGen(ringct20_poly *c0, ringct20_poly *t, ringct20_poly *h, const ringct20_poly *A,
                     const ringct20_poly *H, const ringct20_poly *S, const ringct20_poly *u, size_t m,
                     const ringct20_poly *L, size_t w, size_t NI, size_t pi, const uint8_t *msg, size_t msglen);
/* 1 when the challenge chain closes on c0, else 0 (also for refused counts or no memory). */
int MIMO_LRCT_SigVer(const ringct20_poly *c0, const ringct20_poly *t, const ringct20_poly *A,
                     const ringct20_poly *H, size_t m, const ringct20_poly *h, const ringct20_poly *L, size_t w,
                     size_t NI, const uint8_t *msg, size_t msglen);

/* Spends the coin at position pi of a ring of w coins (addresses a_in, commitments cn_in)
 * whose address secret S and coin key ck (m bit polynomials each) the caller holds:
 * 1. samples a fresh key S_out (LRCT_SampleKey) and mints the output coin to its one-time
 *    address a_out = A S_out: coin key ck_out, cn_out = LRCT_nttCom(A, ck_out, amount);
 *    S_out and ck_out are what the receiver needs to spend the output in turn;
 * 2. forms the ring of differences L_j = a_in_j + cn_in_j - cn_out (written to L, w
 *    polynomials) and the combined secret S + ck - ck_out, whose key A (S + ck - ck_out)
 *    is L_pi exactly when the output amount equals the input's;
 * 3. signs msg with LRCT_SigGen over L (uniform masking u): c0, t (w M), h.
 * LRCT_SigVer(c0, t, A, H, m, h, L, w, msg, msglen) then accepts. The amount is at most
 * 64 bytes (bit i of byte j on coefficient 8 j + i). 0, or -1 (counts, amount length,
 * unbalanced amounts, no memory, random device; the secret outputs are then wiped). */
int LRCT_Spend(ringct20_poly *c0, ringct20_poly *t, ringct20_poly *h, ringct20_poly *L, ringct20_poly *a_out,
               ringct20_poly *cn_out, ringct20_poly *ck_out, ringct20_poly *S_out, const ringct20_poly *A,
               const ringct20_poly *H, size_t m, const ringct20_poly *a_in, const ringct20_poly *cn_in, size_t w,
               size_t pi, const ringct20_poly *S, const ringct20_poly *ck, const uint8_t *amount,
               size_t amount_len, const uint8_t *msg, size_t msglen);

/* out = ck0 - sum over k < count of in_k x^(k+1), vectors of m polynomials. */
void LRCT_GetCK0(ringct20_poly *out, const ringct20_poly *ck0, const ringct20_poly *in, size_t count, size_t m);
void LRCT_ConstMulMatrix(ringct20_poly *out, const ringct20_poly *in, uint16_t c, size_t m);
void LRCT_MatrixShift(ringct20_poly *out, const ringct20_poly *in, size_t m, unsigned k);
void LRCT_PolyMultMatrix(ringct20_poly *out, const ringct20_poly *p, const ringct20_poly *in, size_t m);
void LRCT_MatrixAddMatrix(ringct20_poly *out, const ringct20_poly *a, const ringct20_poly *b, size_t m);
void LRCT_MatrixSubMatrix(ringct20_poly *out, const ringct20_poly *a, const ringct20_poly *b, size_t m);

#ifdef __cplusplus
}

/* Polynomial functions of the ring (C++ names, kept out of the global C namespace). */
namespace ringct20 {

void poly_init(ringct20_poly *r);
void poly_setValue(ringct20_poly *r, uint16_t v);
void poly_copy(ringct20_poly *r, const ringct20_poly *a);
/* Copies the coefficients of a that are below n. */
void poly_cofcopy(ringct20_poly *r, const ringct20_poly *a, size_t n);
int poly_equal(const ringct20_poly *a, const ringct20_poly *b);
void poly_reduce(ringct20_poly *r);
void poly_tobytes(uint8_t *out, const ringct20_poly *a);
void poly_frombytes(ringct20_poly *r, const uint8_t *in);
/* Montgomery products: a x b modulo q for each coefficient. */
void poly_mul_pointwise(ringct20_poly *r, const ringct20_poly *a, const ringct20_poly *b);
void poly_add(ringct20_poly *r, const ringct20_poly *a, const ringct20_poly *b);
void poly_sub(ringct20_poly *r, const ringct20_poly *a, const ringct20_poly *b);
/* Times a constant modulo 2q. */
void poly_constmul(ringct20_poly *r, const ringct20_poly *a, uint16_t c);
void poly_ntt(ringct20_poly *r);
void poly_invntt(ringct20_poly *r);
/* r = a x^k in the transform domain (x^k is transformed first). */
void poly_shift(ringct20_poly *r, const ringct20_poly *a, unsigned k);
/* SHAKE128(seed || i) for block index i 0..7, 16-bit values at most 61444, 64 per block,
 * stored reduced modulo q. */
void poly_uniform_ringct20(ringct20_poly *a, const uint8_t seed[RINGCT20_SEED_BYTES]);
/* Centred binomial from SHAKE256(seed || nonce || i). */
void poly_sample(ringct20_poly *r, const uint8_t seed[RINGCT20_SEED_BYTES], uint8_t nonce);
void poly_compress(uint8_t *out, const ringct20_poly *a); /* 192 bytes */
void poly_decompress(ringct20_poly *r, const uint8_t *in);
void poly_frommsg(ringct20_poly *r, const uint8_t msg[32]);
void poly_tomsg(uint8_t msg[32], const ringct20_poly *a);
void poly_print(const ringct20_poly *a);

/* The transform tables in Montgomery form (R = 2^18). */
struct ntt_tables {
    uint16_t bitrev[RINGCT20_N];       /* 9-bit reversal */
    uint16_t psi[RINGCT20_N];          /* gamma^brv(i) R */
    uint16_t omega[RINGCT20_N / 2];    /* omega^brv(i) R */
    uint16_t omega_inv[RINGCT20_N / 2];
    uint16_t psi_inv[RINGCT20_N];      /* n^-1 gamma^-i R */
};
const ntt_tables &tables();

} // namespace ringct20
#endif
