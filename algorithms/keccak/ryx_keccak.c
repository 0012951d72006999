/* Keccak-f[1600] and the sponge functions of FIPS 202 and SP 800-185. */
#include "ryx_keccak.h"

#include <string.h>

#define ROL64(v, n) (((v) << (n)) | ((v) >> (64 - (n))))

/* Iota constants of the 24 rounds. */
static const uint64_t s_round_constants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL,
    0x8000000080008000ULL, 0x000000000000808BULL, 0x0000000080000001ULL,
    0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008AULL,
    0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL,
    0x000000000000800AULL, 0x800000008000000AULL, 0x8000000080008081ULL,
    0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

/* One round from lanes S[0..24] into lanes D[0..24]: theta (column parities c, offsets d),
 * then for each output row the rho rotations and the pi move into b0..b4, chi, and
 * finally iota on lane 0. Lane (x, y) is number x + 5y; row Y of the result takes
 * b[X] = rol(S[(X + 3Y) mod 5, X] ^ d, rho offset of that lane), and CHI(D, Y) writes it. */
#define KECCAK_ROUND(S, D, rc, CHI) \
    do { \
        c0 = S[0] ^ S[5] ^ S[10] ^ S[15] ^ S[20]; \
        c1 = S[1] ^ S[6] ^ S[11] ^ S[16] ^ S[21]; \
        c2 = S[2] ^ S[7] ^ S[12] ^ S[17] ^ S[22]; \
        c3 = S[3] ^ S[8] ^ S[13] ^ S[18] ^ S[23]; \
        c4 = S[4] ^ S[9] ^ S[14] ^ S[19] ^ S[24]; \
        d0 = c4 ^ ROL64(c1, 1); \
        d1 = c0 ^ ROL64(c2, 1); \
        d2 = c1 ^ ROL64(c3, 1); \
        d3 = c2 ^ ROL64(c4, 1); \
        d4 = c3 ^ ROL64(c0, 1); \
        b0 = S[0] ^ d0; \
        b1 = ROL64(S[6] ^ d1, 44); \
        b2 = ROL64(S[12] ^ d2, 43); \
        b3 = ROL64(S[18] ^ d3, 21); \
        b4 = ROL64(S[24] ^ d4, 14); \
        CHI(D, 0); \
        b0 = ROL64(S[3] ^ d3, 28); \
        b1 = ROL64(S[9] ^ d4, 20); \
        b2 = ROL64(S[10] ^ d0, 3); \
        b3 = ROL64(S[16] ^ d1, 45); \
        b4 = ROL64(S[22] ^ d2, 61); \
        CHI(D, 1); \
        b0 = ROL64(S[1] ^ d1, 1); \
        b1 = ROL64(S[7] ^ d2, 6); \
        b2 = ROL64(S[13] ^ d3, 25); \
        b3 = ROL64(S[19] ^ d4, 8); \
        b4 = ROL64(S[20] ^ d0, 18); \
        CHI(D, 2); \
        b0 = ROL64(S[4] ^ d4, 27); \
        b1 = ROL64(S[5] ^ d0, 36); \
        b2 = ROL64(S[11] ^ d1, 10); \
        b3 = ROL64(S[17] ^ d2, 15); \
        b4 = ROL64(S[23] ^ d3, 56); \
        CHI(D, 3); \
        b0 = ROL64(S[2] ^ d2, 62); \
        b1 = ROL64(S[8] ^ d3, 55); \
        b2 = ROL64(S[14] ^ d4, 39); \
        b3 = ROL64(S[15] ^ d0, 41); \
        b4 = ROL64(S[21] ^ d1, 2); \
        CHI(D, 4); \
        D[0] ^= (rc); \
    } while (0)

/* Chi on row y of D from b0..b4, as written: a ^ (~b & c) in every lane. With ANDN (BMI1)
 * that is two instructions a lane, keeping the inputs. */
#define CHI_PLAIN(D, y) \
    do { \
        D[5 * (y)] = b0 ^ (~b1 & b2); \
        D[5 * (y) + 1] = b1 ^ (~b2 & b3); \
        D[5 * (y) + 2] = b2 ^ (~b3 & b4); \
        D[5 * (y) + 3] = b3 ^ (~b4 & b0); \
        D[5 * (y) + 4] = b4 ^ (~b0 & b1); \
    } while (0)

/* Chi on row y with lanes 1, 2, 8, 12, 17 and 20 held complemented through the rounds.
 * Theta and rho carry a complement through (a column with an odd count of complemented
 * lanes has a complemented parity), and with the inputs of chi complemented in this
 * pattern, each lane's a ^ (~b & c) becomes an AND or an OR, with one NOT per row instead
 * of one per lane; the outputs come out complemented in the same six lanes. */
#define CHI_COMPLEMENTED(D, y) CHI_COMPLEMENTED_##y(D)
#define CHI_COMPLEMENTED_0(D) \
    do { \
        D[0] = b0 ^ (b1 | b2); \
        D[1] = b1 ^ (~b2 | b3); \
        D[2] = b2 ^ (b3 & b4); \
        D[3] = b3 ^ (b4 | b0); \
        D[4] = b4 ^ (b0 & b1); \
    } while (0)
#define CHI_COMPLEMENTED_1(D) \
    do { \
        D[5] = b0 ^ (b1 | b2); \
        D[6] = b1 ^ (b2 & b3); \
        D[7] = b2 ^ (b3 | ~b4); \
        D[8] = b3 ^ (b4 | b0); \
        D[9] = b4 ^ (b0 & b1); \
    } while (0)
#define CHI_COMPLEMENTED_2(D) \
    do { \
        D[10] = b0 ^ (b1 | b2); \
        D[11] = b1 ^ (b2 & b3); \
        D[12] = b2 ^ (~b3 & b4); \
        D[13] = ~b3 ^ (b4 | b0); \
        D[14] = b4 ^ (b0 & b1); \
    } while (0)
#define CHI_COMPLEMENTED_3(D) \
    do { \
        D[15] = b0 ^ (b1 & b2); \
        D[16] = b1 ^ (b2 | b3); \
        D[17] = b2 ^ (~b3 | b4); \
        D[18] = ~b3 ^ (b4 & b0); \
        D[19] = b4 ^ (b0 | b1); \
    } while (0)
#define CHI_COMPLEMENTED_4(D) \
    do { \
        D[20] = b0 ^ (~b1 & b2); \
        D[21] = ~b1 ^ (b2 | b3); \
        D[22] = b2 ^ (b3 & b4); \
        D[23] = b3 ^ (b4 | b0); \
        D[24] = b4 ^ (b0 & b1); \
    } while (0)

static inline uint64_t s_load64_le(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

static inline void s_store64_le(uint8_t *p, uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, 8);
}

/* The 24 rounds, the state moving st -> e -> st, in memory: 50 lanes in locals do not fit
 * the registers and spill anyway, while a round that reads its lanes from memory keeps
 * only the parities and five lanes of a row live. The empty asm statements keep the
 * compiler from turning e into locals again. */
#define KECCAK_ROUNDS(st, e, CHI) KECCAK_ROUNDS_OF(uint64_t, st, e, CHI)
/* The same for lanes of type T: a GCC vector of lanes runs several states at once. */
#define KECCAK_ROUNDS_OF(T, st, e, CHI) \
    do { \
        T b0, b1, b2, b3, b4, c0, c1, c2, c3, c4, d0, d1, d2, d3, d4; \
        for (int i = 0; i < 24; i += 2) { \
            KECCAK_ROUND(st, e, s_round_constants[i], CHI); \
            __asm__("" : : "r"(e), "r"(st) : "memory"); \
            KECCAK_ROUND(e, st, s_round_constants[i + 1], CHI); \
            __asm__("" : : "r"(e), "r"(st) : "memory"); \
        } \
    } while (0)

void ryx_keccak_f1600_portable(uint64_t st[25])
{
    static const unsigned complemented[6] = {1, 2, 8, 12, 17, 20};
    uint64_t e[25];
    for (unsigned i = 0; i < 6; i++)
        st[complemented[i]] = ~st[complemented[i]];
    KECCAK_ROUNDS(st, e, CHI_COMPLEMENTED);
    for (unsigned i = 0; i < 6; i++)
        st[complemented[i]] = ~st[complemented[i]];
    explicit_bzero(e, sizeof e);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("bmi,bmi2"))) static void s_f1600_andn(uint64_t st[25])
{
    uint64_t e[25];
    KECCAK_ROUNDS(st, e, CHI_PLAIN);
    explicit_bzero(e, sizeof e);
}

int ryx_keccak_uses_andn(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

void ryx_keccak_f1600(uint64_t st[25])
{
    if (ryx_keccak_uses_andn())
        s_f1600_andn(st);
    else
        ryx_keccak_f1600_portable(st);
}

/* Four states in the four 64-bit elements of 256-bit lanes (AVX2). */
typedef uint64_t s_lanes4 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) static void s_f1600_x4_avx2(s_lanes4 st[25])
{
    s_lanes4 e[25];
    KECCAK_ROUNDS_OF(s_lanes4, st, e, CHI_PLAIN);
    explicit_bzero(e, sizeof e);
}

/* The same code where AVX-512VL turns each rotation into one instruction and chi and the
 * parities into three-input logic instructions. */
__attribute__((target("avx2,avx512f,avx512vl"))) static void s_f1600_x4_avx512(s_lanes4 st[25])
{
    s_lanes4 e[25];
    KECCAK_ROUNDS_OF(s_lanes4, st, e, CHI_PLAIN);
    explicit_bzero(e, sizeof e);
}

int ryx_keccak_x4_forms(void)
{
    __builtin_cpu_init();
    int forms = RYX_KECCAK_X4_SERIAL;
    if (__builtin_cpu_supports("avx2"))
        forms |= RYX_KECCAK_X4_AVX2;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        forms |= RYX_KECCAK_X4_AVX512;
    return forms;
}

/* SHAKE of four inputs of one length through a four-way permutation, at a rate of whole
 * lanes (168 or 136 bytes). */
__attribute__((target("avx2"))) static void s_shake_x4_lanes(void (*perm)(s_lanes4 *), unsigned int rate,
                                                             uint8_t *const out[4], size_t nblocks,
                                                             const uint8_t *const in[4], size_t len)
{
    const unsigned int lanes = rate / 8;
    s_lanes4 st[25];
    uint8_t last[4][RYX_SHAKE128_RATE];
    memset(st, 0, sizeof st);
    size_t off = 0;
    for (; len - off >= rate; off += rate) {
        for (unsigned i = 0; i < lanes; i++)
            st[i] ^= (s_lanes4){s_load64_le(in[0] + off + 8 * i), s_load64_le(in[1] + off + 8 * i),
                                s_load64_le(in[2] + off + 8 * i), s_load64_le(in[3] + off + 8 * i)};
        perm(st);
    }
    /* The last partial block of each input with its padding, as ryx_keccak_sponge_finish. */
    memset(last, 0, sizeof last);
    for (unsigned k = 0; k < 4; k++) {
        if (len - off)
            memcpy(last[k], in[k] + off, len - off);
        last[k][len - off] ^= RYX_KECCAK_SUFFIX_SHAKE;
        last[k][rate - 1] ^= 0x80;
    }
    for (unsigned i = 0; i < lanes; i++)
        st[i] ^= (s_lanes4){s_load64_le(last[0] + 8 * i), s_load64_le(last[1] + 8 * i),
                            s_load64_le(last[2] + 8 * i), s_load64_le(last[3] + 8 * i)};
    for (size_t b = 0; b < nblocks; b++) {
        perm(st);
        for (unsigned i = 0; i < lanes; i++)
            for (unsigned k = 0; k < 4; k++)
                s_store64_le(out[k] + b * rate + 8 * i, st[i][k]);
    }
    explicit_bzero(st, sizeof st);
    explicit_bzero(last, sizeof last);
}

#define S_HAVE_X4 1
#else
int ryx_keccak_x4_forms(void)
{
    return RYX_KECCAK_X4_SERIAL;
}

int ryx_keccak_uses_andn(void)
{
    return 0;
}

void ryx_keccak_f1600(uint64_t st[25])
{
    ryx_keccak_f1600_portable(st);
}
#endif

/* Byte i of the state, counted little-endian through the lanes. */
static inline void s_xor_byte(uint64_t *st, unsigned int i, uint8_t b)
{
    st[i >> 3] ^= (uint64_t)b << (8 * (i & 7));
}

static inline uint8_t s_get_byte(const uint64_t *st, unsigned int i)
{
    return (uint8_t)(st[i >> 3] >> (8 * (i & 7)));
}

/* XORs `len` bytes into the state from byte `pos` on (pos + len <= rate). */
static void s_xor_bytes(uint64_t *st, unsigned int pos, const uint8_t *in, size_t len)
{
    while (len && (pos & 7)) {
        s_xor_byte(st, pos++, *in++);
        len--;
    }
    for (; len >= 8; len -= 8, in += 8, pos += 8)
        st[pos >> 3] ^= s_load64_le(in);
    while (len--)
        s_xor_byte(st, pos++, *in++);
}

static void s_get_bytes(const uint64_t *st, unsigned int pos, uint8_t *out, size_t len)
{
    while (len && (pos & 7)) {
        *out++ = s_get_byte(st, pos++);
        len--;
    }
    for (; len >= 8; len -= 8, out += 8, pos += 8)
        s_store64_le(out, st[pos >> 3]);
    while (len--)
        *out++ = s_get_byte(st, pos++);
}

int ryx_keccak_sponge_init(ryx_keccak_sponge *sponge, unsigned int rate_bytes, uint8_t suffix)
{
    if (!sponge || rate_bytes == 0 || rate_bytes >= RYX_KECCAK_STATE_BYTES || suffix == 0)
        return -1;
    memset(sponge, 0, sizeof(*sponge));
    sponge->rate = rate_bytes;
    sponge->suffix = suffix;
    return 0;
}

int ryx_keccak_sponge_absorb(ryx_keccak_sponge *sponge, const uint8_t *in, size_t len)
{
    if (sponge->squeezing)
        return -1;
    if (len == 0)
        return 0;
    const unsigned int rate = sponge->rate;
    unsigned int pos = sponge->pos;
    if (pos) {
        size_t take = rate - pos < len ? rate - pos : len;
        s_xor_bytes(sponge->state, pos, in, take);
        in += take, len -= take, pos += (unsigned int)take;
        if (pos < rate) {
            sponge->pos = pos;
            return 0;
        }
        ryx_keccak_f1600(sponge->state);
        pos = 0;
    }
    if ((rate & 7) == 0) {
        /* Whole-lane rates (every standard one): blocks straight into the lanes. */
        const unsigned int lanes = rate >> 3;
        for (; len >= rate; len -= rate, in += rate) {
            for (unsigned int i = 0; i < lanes; i++)
                sponge->state[i] ^= s_load64_le(in + 8 * i);
            ryx_keccak_f1600(sponge->state);
        }
    } else {
        for (; len >= rate; len -= rate, in += rate) {
            s_xor_bytes(sponge->state, 0, in, rate);
            ryx_keccak_f1600(sponge->state);
        }
    }
    if (len)
        s_xor_bytes(sponge->state, 0, in, len);
    sponge->pos = (unsigned int)len;
    return 0;
}

void ryx_keccak_sponge_finish(ryx_keccak_sponge *sponge)
{
    if (sponge->squeezing)
        return;
    /* pad10*1 after the suffix bits: the suffix carries the first padding bit. */
    s_xor_byte(sponge->state, sponge->pos, sponge->suffix);
    if ((sponge->suffix & 0x80) && sponge->pos == sponge->rate - 1)
        ryx_keccak_f1600(sponge->state);
    s_xor_byte(sponge->state, sponge->rate - 1, 0x80);
    ryx_keccak_f1600(sponge->state);
    sponge->pos = 0;
    sponge->squeezing = 1;
}

void ryx_keccak_sponge_squeeze(ryx_keccak_sponge *sponge, uint8_t *out, size_t len)
{
    ryx_keccak_sponge_finish(sponge);
    const unsigned int rate = sponge->rate;
    while (len) {
        if (sponge->pos == rate) {
            ryx_keccak_f1600(sponge->state);
            sponge->pos = 0;
        }
        size_t take = rate - sponge->pos < len ? rate - sponge->pos : len;
        s_get_bytes(sponge->state, sponge->pos, out, take);
        out += take, len -= take;
        sponge->pos += (unsigned int)take;
    }
}

int ryx_keccak_hash_init(ryx_keccak_hash *hash, unsigned int rate_bits, unsigned int capacity_bits,
                         unsigned int out_bits, uint8_t suffix)
{
    if (!hash || rate_bits + capacity_bits != 1600 || (rate_bits & 7) || (out_bits & 7))
        return -1;
    if (ryx_keccak_sponge_init(&hash->sponge, rate_bits / 8, suffix))
        return -1;
    hash->out_bytes = out_bits / 8;
    return 0;
}

int ryx_keccak_hash_update(ryx_keccak_hash *hash, const uint8_t *in, size_t len)
{
    return hash ? ryx_keccak_sponge_absorb(&hash->sponge, in, len) : -1;
}

int ryx_keccak_hash_final(ryx_keccak_hash *hash, uint8_t *out)
{
    if (!hash || hash->sponge.squeezing)
        return -1;
    ryx_keccak_sponge_finish(&hash->sponge);
    if (out)
        ryx_keccak_sponge_squeeze(&hash->sponge, out, hash->out_bytes);
    return 0;
}

int ryx_keccak_hash_squeeze(ryx_keccak_hash *hash, uint8_t *out, size_t len)
{
    if (!hash || !hash->sponge.squeezing)
        return -1;
    ryx_keccak_sponge_squeeze(&hash->sponge, out, len);
    return 0;
}

static void s_oneshot(unsigned int rate, uint8_t suffix, uint8_t *out, size_t out_len, const uint8_t *in,
                      size_t len)
{
    ryx_keccak_sponge s;
    ryx_keccak_sponge_init(&s, rate, suffix);
    ryx_keccak_sponge_absorb(&s, in, len);
    ryx_keccak_sponge_squeeze(&s, out, out_len);
}

void ryx_sha3_256(uint8_t out[32], const uint8_t *in, size_t len)
{
    s_oneshot(RYX_SHA3_256_RATE, RYX_KECCAK_SUFFIX_SHA3, out, 32, in, len);
}

void ryx_sha3_512(uint8_t out[64], const uint8_t *in, size_t len)
{
    s_oneshot(RYX_SHA3_512_RATE, RYX_KECCAK_SUFFIX_SHA3, out, 64, in, len);
}

void ryx_shake128(uint8_t *out, size_t out_len, const uint8_t *in, size_t len)
{
    s_oneshot(RYX_SHAKE128_RATE, RYX_KECCAK_SUFFIX_SHAKE, out, out_len, in, len);
}

void ryx_shake256(uint8_t *out, size_t out_len, const uint8_t *in, size_t len)
{
    s_oneshot(RYX_SHAKE256_RATE, RYX_KECCAK_SUFFIX_SHAKE, out, out_len, in, len);
}

void ryx_sha3_256_init(ryx_keccak_sponge *sponge)
{
    ryx_keccak_sponge_init(sponge, RYX_SHA3_256_RATE, RYX_KECCAK_SUFFIX_SHA3);
}

void ryx_sha3_256_final(ryx_keccak_sponge *sponge, uint8_t out[32])
{
    ryx_keccak_sponge_squeeze(sponge, out, 32);
}

void ryx_sha3_512_init(ryx_keccak_sponge *sponge)
{
    ryx_keccak_sponge_init(sponge, RYX_SHA3_512_RATE, RYX_KECCAK_SUFFIX_SHA3);
}

void ryx_sha3_512_final(ryx_keccak_sponge *sponge, uint8_t out[64])
{
    ryx_keccak_sponge_squeeze(sponge, out, 64);
}

void ryx_shake128_init(ryx_keccak_sponge *sponge)
{
    ryx_keccak_sponge_init(sponge, RYX_SHAKE128_RATE, RYX_KECCAK_SUFFIX_SHAKE);
}

void ryx_shake256_init(ryx_keccak_sponge *sponge)
{
    ryx_keccak_sponge_init(sponge, RYX_SHAKE256_RATE, RYX_KECCAK_SUFFIX_SHAKE);
}

void ryx_shake128_absorb(ryx_keccak_sponge *sponge, const uint8_t *in, size_t len)
{
    ryx_shake128_init(sponge);
    ryx_keccak_sponge_absorb(sponge, in, len);
    ryx_keccak_sponge_finish(sponge);
}

void ryx_shake256_absorb(ryx_keccak_sponge *sponge, const uint8_t *in, size_t len)
{
    ryx_shake256_init(sponge);
    ryx_keccak_sponge_absorb(sponge, in, len);
    ryx_keccak_sponge_finish(sponge);
}

/* Runs a form this CPU has (checked by the caller); SERIAL for any other. */
static void s_shake_x4_run(int form, unsigned int rate, uint8_t *const out[4], size_t nblocks,
                           const uint8_t *const in[4], size_t len)
{
#ifdef S_HAVE_X4
    if (form == RYX_KECCAK_X4_AVX512 || form == RYX_KECCAK_X4_AVX2) {
        s_shake_x4_lanes(form == RYX_KECCAK_X4_AVX512 ? s_f1600_x4_avx512 : s_f1600_x4_avx2, rate, out, nblocks, in,
                         len);
        return;
    }
#else
    (void)form;
#endif
    for (unsigned k = 0; k < 4; k++)
        s_oneshot(rate, RYX_KECCAK_SUFFIX_SHAKE, out[k], nblocks * rate, in[k], len);
}

void ryx_shake_x4_form(int form, unsigned int rate, uint8_t *const out[4], size_t nblocks,
                       const uint8_t *const in[4], size_t len)
{
    if (rate != RYX_SHAKE128_RATE)
        rate = RYX_SHAKE256_RATE;
    s_shake_x4_run(ryx_keccak_x4_forms() & form ? form : RYX_KECCAK_X4_SERIAL, rate, out, nblocks, in, len);
}

static void s_shake_x4(unsigned int rate, uint8_t *const out[4], size_t nblocks, const uint8_t *const in[4],
                       size_t len)
{
    const int forms = ryx_keccak_x4_forms();
    const int best = (forms & RYX_KECCAK_X4_AVX512) ? RYX_KECCAK_X4_AVX512
                     : (forms & RYX_KECCAK_X4_AVX2) ? RYX_KECCAK_X4_AVX2
                                                    : RYX_KECCAK_X4_SERIAL;
    s_shake_x4_run(best, rate, out, nblocks, in, len);
}

void ryx_shake128_x4(uint8_t *const out[4], size_t nblocks, const uint8_t *const in[4], size_t len)
{
    s_shake_x4(RYX_SHAKE128_RATE, out, nblocks, in, len);
}

void ryx_shake256_x4(uint8_t *const out[4], size_t nblocks, const uint8_t *const in[4], size_t len)
{
    s_shake_x4(RYX_SHAKE256_RATE, out, nblocks, in, len);
}

void ryx_shake128_squeezeblocks(uint8_t *out, size_t nblocks, ryx_keccak_sponge *sponge)
{
    ryx_keccak_sponge_squeeze(sponge, out, nblocks * RYX_SHAKE128_RATE);
}

void ryx_shake256_squeezeblocks(uint8_t *out, size_t nblocks, ryx_keccak_sponge *sponge)
{
    ryx_keccak_sponge_squeeze(sponge, out, nblocks * RYX_SHAKE256_RATE);
}

/* left_encode(x) of SP 800-185: the byte count n, then x in n big-endian bytes. */
static size_t s_left_encode(uint8_t out[9], uint64_t x)
{
    size_t n = 1;
    while (n < 8 && (x >> (8 * n)))
        n++;
    out[0] = (uint8_t)n;
    for (size_t i = 0; i < n; i++)
        out[1 + i] = (uint8_t)(x >> (8 * (n - 1 - i)));
    return n + 1;
}

/* cSHAKE prefix: bytepad(encode_string("") || encode_string(custom), rate). */
static void s_cshake_init(ryx_keccak_sponge *sponge, unsigned int rate, const uint8_t *custom, size_t custom_len)
{
    if (custom_len == 0) {
        ryx_keccak_sponge_init(sponge, rate, RYX_KECCAK_SUFFIX_SHAKE);
        return;
    }
    ryx_keccak_sponge_init(sponge, rate, RYX_KECCAK_SUFFIX_CSHAKE);
    uint8_t enc[9];
    ryx_keccak_sponge_absorb(sponge, enc, s_left_encode(enc, rate));
    ryx_keccak_sponge_absorb(sponge, enc, s_left_encode(enc, 0)); /* the empty function name */
    ryx_keccak_sponge_absorb(sponge, enc, s_left_encode(enc, (uint64_t)custom_len * 8));
    ryx_keccak_sponge_absorb(sponge, custom, custom_len);
    /* Zeros up to the end of the block: the sponge counts the bytes of its current block, so
     * this needs no division by the rate (cSHAKE runs inside signing). */
    static const uint8_t zeros[RYX_KECCAK_STATE_BYTES] = {0};
    if (sponge->pos)
        ryx_keccak_sponge_absorb(sponge, zeros, rate - sponge->pos);
}

void ryx_cshake128_init(ryx_keccak_sponge *sponge, const uint8_t *custom, size_t custom_len)
{
    s_cshake_init(sponge, RYX_SHAKE128_RATE, custom, custom_len);
}

void ryx_cshake256_init(ryx_keccak_sponge *sponge, const uint8_t *custom, size_t custom_len)
{
    s_cshake_init(sponge, RYX_SHAKE256_RATE, custom, custom_len);
}

void ryx_cshake128(uint8_t *out, size_t out_len, const uint8_t *custom, size_t custom_len, const uint8_t *in,
                   size_t len)
{
    ryx_keccak_sponge s;
    ryx_cshake128_init(&s, custom, custom_len);
    ryx_keccak_sponge_absorb(&s, in, len);
    ryx_keccak_sponge_squeeze(&s, out, out_len);
}

void ryx_cshake256(uint8_t *out, size_t out_len, const uint8_t *custom, size_t custom_len, const uint8_t *in,
                   size_t len)
{
    ryx_keccak_sponge s;
    ryx_cshake256_init(&s, custom, custom_len);
    ryx_keccak_sponge_absorb(&s, in, len);
    ryx_keccak_sponge_squeeze(&s, out, out_len);
}
