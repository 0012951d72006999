/* AES-256 kernel: lookup tables built at compile time from GF(2^8) arithmetic (FIPS 197
 * section 4 and 5), one table lookup per byte and round. On x86-64 CPUs with the AES
 * instructions the schedule and the rounds run on them instead, chosen at run time: no
 * table is then indexed by secret bytes (a cache-timing leak), and CBC decryption works
 * on four blocks at once. The tables stay the portable path (armhf, CPUs without AES). */
#include "iaes/ryx_aes256.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RYX_AES_NI 1
#include <wmmintrin.h>
#else
#define RYX_AES_NI 0
#endif

namespace {

using table = std::array<uint32_t, 256>;

constexpr uint8_t xtime(uint8_t a)
{
    return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int s)
{
    return uint8_t((x << s) | (x >> (8 - s)));
}

/* S-box: multiplicative inverse (0 maps to 0), then the affine transform with 0x63. */
constexpr std::array<uint8_t, 256> make_sbox()
{
    /* Powers of the generator 3 give the inverses: 3^k * 3^(255-k) = 1. */
    std::array<uint8_t, 256> pow{}, log{}, s{};
    uint8_t p = 1;
    for (int k = 0; k < 255; k++) {
        pow[k] = p;
        log[p] = uint8_t(k);
        p = gmul(p, 3);
    }
    for (int x = 0; x < 256; x++) {
        const uint8_t inv = x ? pow[(255 - log[x]) % 255] : 0;
        s[x] = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> c_sbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inv_sbox()
{
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; x++)
        s[c_sbox[x]] = uint8_t(x);
    return s;
}

constexpr std::array<uint8_t, 256> c_inv_sbox = make_inv_sbox();

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

constexpr uint32_t ror(uint32_t w, int s)
{
    return (w >> s) | (w << (32 - s));
}

/* Column of MixColumns (2, 1, 1, 3) or InvMixColumns (14, 9, 13, 11) times the S-box
 * output, rotated right by 8 * rot bits; rot 4 stands for the bare S-box byte in every
 * position (the last round). */
constexpr table make_table(bool inverse, int rot)
{
    table t{};
    for (int x = 0; x < 256; x++) {
        const uint8_t s = inverse ? c_inv_sbox[x] : c_sbox[x];
        uint32_t w = 0;
        if (rot == 4)
            w = word(s, s, s, s);
        else if (!inverse)
            w = word(gmul(s, 2), s, s, gmul(s, 3));
        else
            w = word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
        t[x] = rot == 0 || rot == 4 ? w : ror(w, 8 * rot);
    }
    return t;
}

constexpr table h_te0 = make_table(false, 0), h_te1 = make_table(false, 1), h_te2 = make_table(false, 2),
                h_te3 = make_table(false, 3), h_te4 = make_table(false, 4);
constexpr table h_td0 = make_table(true, 0), h_td1 = make_table(true, 1), h_td2 = make_table(true, 2),
                h_td3 = make_table(true, 3), h_td4 = make_table(true, 4);

constexpr std::array<uint32_t, 7> make_rcon()
{
    std::array<uint32_t, 7> r{};
    uint8_t c = 1;
    for (auto &v : r) {
        v = uint32_t(c) << 24;
        c = xtime(c);
    }
    return r;
}

constexpr std::array<uint32_t, 7> rcon = make_rcon();

static_assert(c_sbox[0] == 0x63 && c_sbox[0x53] == 0xed, "S-box of FIPS 197 figure 7");
static_assert(h_te0[0] == 0xc66363a5u && h_td0[0] == 0x51f4a750u, "first table words");

/* Big-endian words through one 32-bit access each (byte-wise stores get merged into a
 * vector built on the stack). */
inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void store32(uint8_t *p, uint32_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, sizeof(v));
}

inline void store128(uint8_t *p, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    store32(p, w0);
    store32(p + 4, w1);
    store32(p + 8, w2);
    store32(p + 12, w3);
}

inline uint32_t sub_word(uint32_t w)
{
    return (h_te4[w >> 24] & 0xff000000u) ^ (h_te4[(w >> 16) & 0xff] & 0x00ff0000u) ^
           (h_te4[(w >> 8) & 0xff] & 0x0000ff00u) ^ (h_te4[w & 0xff] & 0x000000ffu);
}

/* The round tables t1..t3 are t0 rotated right by 8, 16, 24 bits. Each entry of a doubled
 * table holds the t0 word twice; on a little-endian machine the 32 bits read k bytes into
 * it are that word rotated right by 8 * k, so one 2 KiB table and one base register serve
 * all four lookups of a column. */
using doubled = std::array<uint64_t, 256>;

constexpr doubled make_doubled(const table &t)
{
    doubled d{};
    for (int x = 0; x < 256; x++)
        d[x] = uint64_t(t[x]) << 32 | t[x];
    return d;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr doubled h_te_doubled = make_doubled(h_te0), h_td_doubled = make_doubled(h_td0);

template <const table &t0>
inline const unsigned char *s_round_base()
{
    return reinterpret_cast<const unsigned char *>((&t0 == &h_te0 ? h_te_doubled : h_td_doubled).data());
}

template <int k>
inline uint32_t s_rotated(const unsigned char *base, uint32_t x)
{
    uint32_t v;
    memcpy(&v, base + k + 8 * size_t(x), sizeof(v));
    return v;
}

/* One output column: byte k of it comes from input column k of (a, b, c, d). */
template <const table &t0, const table &t1, const table &t2, const table &t3>
inline uint32_t s_column(const unsigned char *base, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k)
{
    return s_rotated<0>(base, a >> 24) ^ s_rotated<1>(base, (b >> 16) & 0xff) ^
           s_rotated<2>(base, (c >> 8) & 0xff) ^ s_rotated<3>(base, d & 0xff) ^ k;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define RYX_AES_ROUND_ASM 1
/* The lookups of one state word (in a register with a high byte) into the columns its
 * bytes feed: bits 0-7 and 8-15 straight from the low and high byte registers, then the
 * upper half shifted down in place for the other two, so five instructions take the word
 * apart and none copies it. A round is 46 instructions this way; GCC's code for the C
 * round below took 57, and CBC encryption waits for every one of them. */
#define RYX_AES_SPREAD(s, top, second, third, low)                                                                     \
    "movzbl %b[" s "], %%esi\n\t"                                                                                     \
    "movzbl %h[" s "], %%edi\n\t"                                                                                     \
    "xorl 3(%[base],%%rsi,8), %[" low "]\n\t"                                                                         \
    "xorl 2(%[base],%%rdi,8), %[" third "]\n\t"                                                                       \
    "shrl $16, %k[" s "]\n\t"                                                                                         \
    "movzbl %b[" s "], %%esi\n\t"                                                                                     \
    "movzbl %h[" s "], %%edi\n\t"                                                                                     \
    "xorl 1(%[base],%%rsi,8), %[" second "]\n\t"                                                                      \
    "xorl (%[base],%%rdi,8), %[" top "]\n\t"

/* One full round on the doubled table, each column started from its round-key word. */
#define RYX_AES_ROUND(spreads)                                                                                         \
    __asm__("movl (%[rk]), %[t0]\n\t"                                                                                 \
            "movl 4(%[rk]), %[t1]\n\t"                                                                                \
            "movl 8(%[rk]), %[t2]\n\t"                                                                                \
            "movl 12(%[rk]), %[t3]\n\t" spreads "movl %[t0], %k[s0]\n\t"                                              \
            "movl %[t1], %k[s1]\n\t"                                                                                  \
            "movl %[t2], %k[s2]\n\t"                                                                                  \
            "movl %[t3], %k[s3]"                                                                                       \
            : [s0] "+a"(s0), [s1] "+b"(s1), [s2] "+c"(s2), [s3] "+d"(s3), [t0] "=&r"(t0), [t1] "=&r"(t1),            \
              [t2] "=&r"(t2), [t3] "=&r"(t3)                                                                           \
            : [base] "r"(base), [rk] "r"(rk), "m"(*reinterpret_cast<const uint32_t(*)[4]>(rk)),                        \
              "m"(*reinterpret_cast<const unsigned char(*)[2048]>(base))                                               \
            : "rsi", "rdi", "cc")

/* Output column j takes byte k of input column j + k (cipher) or j - k (inverse). */
template <bool inverse>
__attribute__((always_inline)) inline void s_round_asm(const unsigned char *base, const uint32_t *rk, uint32_t &s0,
                                                       uint32_t &s1, uint32_t &s2, uint32_t &s3)
{
    uint32_t t0, t1, t2, t3;
    if (inverse)
        RYX_AES_ROUND(RYX_AES_SPREAD("s0", "t0", "t1", "t2", "t3") RYX_AES_SPREAD("s1", "t1", "t2", "t3", "t0")
                          RYX_AES_SPREAD("s2", "t2", "t3", "t0", "t1") RYX_AES_SPREAD("s3", "t3", "t0", "t1", "t2"));
    else
        RYX_AES_ROUND(RYX_AES_SPREAD("s0", "t0", "t3", "t2", "t1") RYX_AES_SPREAD("s1", "t1", "t0", "t3", "t2")
                          RYX_AES_SPREAD("s2", "t2", "t1", "t0", "t3") RYX_AES_SPREAD("s3", "t3", "t2", "t1", "t0"));
}
#endif
#else
template <const table &t0>
inline const unsigned char *s_round_base()
{
    return nullptr;
}

/* One output column: byte k of it comes from input column k of (a, b, c, d). */
template <const table &t0, const table &t1, const table &t2, const table &t3>
inline uint32_t s_column(const unsigned char *, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k)
{
    return t0[a >> 24] ^ t1[(b >> 16) & 0xff] ^ t2[(c >> 8) & 0xff] ^ t3[d & 0xff] ^ k;
}
#endif

inline uint32_t s_last_column(const table &t4, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k)
{
    return ((t4[a >> 24] & 0xff000000u) ^ (t4[(b >> 16) & 0xff] & 0x00ff0000u) ^ (t4[(c >> 8) & 0xff] & 0x0000ff00u) ^
            (t4[d & 0xff] & 0x000000ffu)) ^
           k;
}

/* 14 rounds over the four state columns, kept in scalar words (an array here is turned
 * into vector packing and a stack round trip per round). Column i of a round takes byte k
 * of column i + k * step: step 1 is the cipher's ShiftRows, step 3 the inverse's. */
template <bool inverse, const table &T0, const table &T1, const table &T2, const table &T3, const table &T4>
__attribute__((always_inline)) inline void s_crypt_words(const uint32_t *rk, uint32_t &w0, uint32_t &w1, uint32_t &w2, uint32_t &w3)
{
    uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
    const unsigned char *base = s_round_base<T0>();
    for (int r = 1; r < 14; r++) {
        /* Keeps the compiler from holding base + 1, + 2, + 3 in three more registers. */
        __asm__("" : "+r"(base));
        rk += 4;
#ifdef RYX_AES_ROUND_ASM
        s_round_asm<inverse>(base, rk, s0, s1, s2, s3);
#else
        const uint32_t t0 = s_column<T0, T1, T2, T3>(base, s0, inverse ? s3 : s1, s2, inverse ? s1 : s3, rk[0]);
        const uint32_t t1 = s_column<T0, T1, T2, T3>(base, s1, inverse ? s0 : s2, s3, inverse ? s2 : s0, rk[1]);
        const uint32_t t2 = s_column<T0, T1, T2, T3>(base, s2, inverse ? s1 : s3, s0, inverse ? s3 : s1, rk[2]);
        const uint32_t t3 = s_column<T0, T1, T2, T3>(base, s3, inverse ? s2 : s0, s1, inverse ? s0 : s2, rk[3]);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
#endif
    }
    rk += 4;
    w0 = s_last_column(T4, s0, inverse ? s3 : s1, s2, inverse ? s1 : s3, rk[0]);
    w1 = s_last_column(T4, s1, inverse ? s0 : s2, s3, inverse ? s2 : s0, rk[1]);
    w2 = s_last_column(T4, s2, inverse ? s1 : s3, s0, inverse ? s3 : s1, rk[2]);
    w3 = s_last_column(T4, s3, inverse ? s2 : s0, s1, inverse ? s0 : s2, rk[3]);
}

inline void s_encrypt_words(const uint32_t *rk, uint32_t &w0, uint32_t &w1, uint32_t &w2, uint32_t &w3)
{
    s_crypt_words<false, h_te0, h_te1, h_te2, h_te3, h_te4>(rk, w0, w1, w2, w3);
}

inline void s_decrypt_words(const uint32_t *rk, uint32_t &w0, uint32_t &w1, uint32_t &w2, uint32_t &w3)
{
    s_crypt_words<true, h_td0, h_td1, h_td2, h_td3, h_td4>(rk, w0, w1, w2, w3);
}

#if RYX_AES_NI
#define RYX_AESNI_FN __attribute__((target("aes,sse2")))

/* The AES-NI form of a schedule: round key r is the 16 bytes at rk + 4 * r, in order. */

/* Each word of k XORed with all the words below it, then t: four words of the schedule's
 * w[i] = w[i - 8] ^ w[i - 1] at once, t carrying the substituted word that starts them. */
RYX_AESNI_FN inline __m128i s_ni_mix(__m128i k, __m128i t)
{
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    k = _mm_xor_si128(k, _mm_slli_si128(k, 8));
    return _mm_xor_si128(k, t);
}

/* Round keys 2..14, each from the two before it. aeskeygenassist gives RotWord(SubWord(w))
 * in its last word and SubWord(w) in the one below (its own round constant left at zero,
 * so that the constant can change in a loop). */
RYX_AESNI_FN void s_ni_expand(const uint32_t key_words[8], __m128i k[15])
{
    const uint32_t *w = key_words;
    k[0] = _mm_set_epi32(int(__builtin_bswap32(w[3])), int(__builtin_bswap32(w[2])), int(__builtin_bswap32(w[1])),
                         int(__builtin_bswap32(w[0])));
    k[1] = _mm_set_epi32(int(__builtin_bswap32(w[7])), int(__builtin_bswap32(w[6])), int(__builtin_bswap32(w[5])),
                         int(__builtin_bswap32(w[4])));
    int rcon = 1;
    for (int i = 2; i < 15; i += 2, rcon <<= 1) {
        const __m128i rot = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], 0), 0xff);
        k[i] = s_ni_mix(k[i - 2], _mm_xor_si128(rot, _mm_set1_epi32(rcon)));
        if (i + 1 < 15)
            k[i + 1] = s_ni_mix(k[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i], 0), 0xaa));
    }
}

RYX_AESNI_FN void s_ni_expand_enc(const uint32_t key_words[8], uint32_t *rk)
{
    __m128i k[15];
    s_ni_expand(key_words, k);
    for (int r = 0; r < 15; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rk + 4 * r), k[r]);
    explicit_bzero(k, sizeof(k));
}

/* The equivalent inverse cipher's keys: reversed, InvMixColumns on all but the ends. */
RYX_AESNI_FN void s_ni_expand_dec(const uint32_t key_words[8], uint32_t *rk)
{
    __m128i k[15];
    s_ni_expand(key_words, k);
    for (int r = 0; r < 15; r++) {
        const __m128i v = r == 0 || r == 14 ? k[14 - r] : _mm_aesimc_si128(k[14 - r]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rk + 4 * r), v);
    }
    explicit_bzero(k, sizeof(k));
}

/* The round keys into an aligned array, so that the rounds can take them as operands. */
RYX_AESNI_FN inline void s_ni_keys(const uint32_t *rk, __m128i k[15])
{
    for (int r = 0; r < 15; r++)
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + 4 * r));
}

/* Rounds 1..14 of a block that already holds the first round key. */
RYX_AESNI_FN inline __m128i s_ni_enc_rounds(const __m128i k[15], __m128i x)
{
#pragma GCC unroll 13
    for (int r = 1; r < 14; r++)
        x = _mm_aesenc_si128(x, k[r]);
    return _mm_aesenclast_si128(x, k[14]);
}

RYX_AESNI_FN inline __m128i s_ni_dec_rounds(const __m128i k[15], __m128i x)
{
#pragma GCC unroll 13
    for (int r = 1; r < 14; r++)
        x = _mm_aesdec_si128(x, k[r]);
    return _mm_aesdeclast_si128(x, k[14]);
}

RYX_AESNI_FN void s_ni_block(const uint32_t *rk, bool decrypt, const uint8_t in[16], uint8_t out[16])
{
    __m128i k[15];
    s_ni_keys(rk, k);
    const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), k[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), decrypt ? s_ni_dec_rounds(k, x) : s_ni_enc_rounds(k, x));
    explicit_bzero(k, sizeof(k));
}

RYX_AESNI_FN void s_ni_cbc_encrypt(const uint32_t *rk, uint8_t chain[16], const uint8_t *in, uint8_t *out,
                                   size_t blocks)
{
    __m128i k[15];
    s_ni_keys(rk, k);
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chain));
    for (size_t i = 0; i < blocks; i++, in += 16, out += 16) {
        /* The text and the first round key meet while the previous block is in flight. */
        const __m128i p = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), k[0]);
        c = s_ni_enc_rounds(k, _mm_xor_si128(c, p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), c);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), c);
    explicit_bzero(k, sizeof(k));
}

/* Blocks are independent when decrypting: four go through the rounds side by side. All
 * four ciphertexts are read before any output is written (in and out may be one buffer). */
RYX_AESNI_FN void s_ni_cbc_decrypt(const uint32_t *rk, uint8_t chain[16], const uint8_t *in, uint8_t *out,
                                   size_t blocks)
{
    __m128i k[15];
    s_ni_keys(rk, k);
    const __m128i *src = reinterpret_cast<const __m128i *>(in);
    __m128i *dst = reinterpret_cast<__m128i *>(out);
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chain));
    for (; blocks >= 4; blocks -= 4, src += 4, dst += 4) {
        const __m128i c0 = _mm_loadu_si128(src), c1 = _mm_loadu_si128(src + 1), c2 = _mm_loadu_si128(src + 2),
                      c3 = _mm_loadu_si128(src + 3);
        __m128i x0 = _mm_xor_si128(c0, k[0]), x1 = _mm_xor_si128(c1, k[0]), x2 = _mm_xor_si128(c2, k[0]),
                x3 = _mm_xor_si128(c3, k[0]);
#pragma GCC unroll 13
        for (int r = 1; r < 14; r++) {
            x0 = _mm_aesdec_si128(x0, k[r]);
            x1 = _mm_aesdec_si128(x1, k[r]);
            x2 = _mm_aesdec_si128(x2, k[r]);
            x3 = _mm_aesdec_si128(x3, k[r]);
        }
        _mm_storeu_si128(dst, _mm_aesdeclast_si128(x0, _mm_xor_si128(k[14], prev)));
        _mm_storeu_si128(dst + 1, _mm_aesdeclast_si128(x1, _mm_xor_si128(k[14], c0)));
        _mm_storeu_si128(dst + 2, _mm_aesdeclast_si128(x2, _mm_xor_si128(k[14], c1)));
        _mm_storeu_si128(dst + 3, _mm_aesdeclast_si128(x3, _mm_xor_si128(k[14], c2)));
        prev = c3;
    }
    for (; blocks; blocks--, src++, dst++) {
        const __m128i c = _mm_loadu_si128(src);
        _mm_storeu_si128(dst, _mm_xor_si128(s_ni_dec_rounds(k, _mm_xor_si128(c, k[0])), prev));
        prev = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), prev);
    explicit_bzero(k, sizeof(k));
}

bool s_cpu_has_aes()
{
    static const bool has = __builtin_cpu_supports("aes");
    return has;
}
#endif

std::atomic<bool> s_force_table{false};

/* The table path's expansion into big-endian words. */
void s_expand_enc_table(const uint32_t key_words[8], uint32_t *rk)
{
    memcpy(rk, key_words, 8 * sizeof(uint32_t));
    for (unsigned i = 8; i < RYX_AES256_SCHEDULE_WORDS; i++) {
        uint32_t t = rk[i - 1];
        if (i % 8 == 0)
            t = sub_word(ror(t, 24)) ^ rcon[i / 8 - 1];
        else if (i % 8 == 4)
            t = sub_word(t);
        rk[i] = rk[i - 8] ^ t;
    }
}

void s_expand_dec_table(const uint32_t key_words[8], uint32_t *rk)
{
    uint32_t enc[RYX_AES256_SCHEDULE_WORDS];
    s_expand_enc_table(key_words, enc);
    /* Round keys in reverse order, InvMixColumns on all but the first and the last. */
    for (int r = 0; r <= 14; r++)
        memcpy(rk + 4 * r, enc + 4 * (14 - r), 4 * sizeof(uint32_t));
    for (int i = 4; i < 56; i++) {
        const uint32_t w = rk[i];
        rk[i] = h_td0[c_sbox[w >> 24]] ^ h_td1[c_sbox[(w >> 16) & 0xff]] ^ h_td2[c_sbox[(w >> 8) & 0xff]] ^
                h_td3[c_sbox[w & 0xff]];
    }
    explicit_bzero(enc, sizeof(enc));
}

/* Expands on the path chosen now and marks the schedule with it. */
void s_expand(const uint32_t key_words[8], bool decrypt, ryx_aes256_schedule *schedule)
{
    schedule->aesni = uint32_t(ryx_aes256_uses_aesni());
#if RYX_AES_NI
    if (schedule->aesni) {
        (decrypt ? s_ni_expand_dec : s_ni_expand_enc)(key_words, schedule->rk);
        return;
    }
#endif
    (decrypt ? s_expand_dec_table : s_expand_enc_table)(key_words, schedule->rk);
}

} // namespace

extern "C" {

int ryx_aes256_uses_aesni(void)
{
#if RYX_AES_NI
    return s_cpu_has_aes() && !s_force_table.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

void ryx_aes256_force_table(int on)
{
    s_force_table.store(on != 0, std::memory_order_relaxed);
}

void ryx_aes256_key_words(const uint8_t key[32], uint32_t words[8])
{
    for (int i = 0; i < 8; i++)
        words[i] = load32(key + 4 * i);
}

void ryx_aes256_expand_enc(const uint32_t key_words[8], ryx_aes256_schedule *schedule)
{
    s_expand(key_words, false, schedule);
}

void ryx_aes256_expand_dec(const uint32_t key_words[8], ryx_aes256_schedule *schedule)
{
    s_expand(key_words, true, schedule);
}

void ryx_aes256_encrypt_block(const ryx_aes256_schedule *schedule, const uint8_t in[16], uint8_t out[16])
{
#if RYX_AES_NI
    if (schedule->aesni) {
        s_ni_block(schedule->rk, false, in, out);
        return;
    }
#endif
    uint32_t w0 = load32(in), w1 = load32(in + 4), w2 = load32(in + 8), w3 = load32(in + 12);
    s_encrypt_words(schedule->rk, w0, w1, w2, w3);
    store128(out, w0, w1, w2, w3);
}

void ryx_aes256_decrypt_block(const ryx_aes256_schedule *schedule, const uint8_t in[16], uint8_t out[16])
{
#if RYX_AES_NI
    if (schedule->aesni) {
        s_ni_block(schedule->rk, true, in, out);
        return;
    }
#endif
    uint32_t w0 = load32(in), w1 = load32(in + 4), w2 = load32(in + 8), w3 = load32(in + 12);
    s_decrypt_words(schedule->rk, w0, w1, w2, w3);
    store128(out, w0, w1, w2, w3);
}

void ryx_aes256_cbc_encrypt_blocks(const ryx_aes256_schedule *schedule, uint8_t chain[16], const uint8_t *in,
                                   uint8_t *out, size_t blocks)
{
#if RYX_AES_NI
    if (schedule->aesni) {
        s_ni_cbc_encrypt(schedule->rk, chain, in, out, blocks);
        return;
    }
#endif
    uint32_t c0 = load32(chain), c1 = load32(chain + 4), c2 = load32(chain + 8), c3 = load32(chain + 12);
    for (size_t i = 0; i < blocks; i++, in += 16, out += 16) {
        c0 ^= load32(in);
        c1 ^= load32(in + 4);
        c2 ^= load32(in + 8);
        c3 ^= load32(in + 12);
        s_encrypt_words(schedule->rk, c0, c1, c2, c3);
        store128(out, c0, c1, c2, c3);
    }
    store128(chain, c0, c1, c2, c3);
}

void ryx_aes256_cbc_decrypt_blocks(const ryx_aes256_schedule *schedule, uint8_t chain[16], const uint8_t *in,
                                   uint8_t *out, size_t blocks)
{
#if RYX_AES_NI
    if (schedule->aesni) {
        s_ni_cbc_decrypt(schedule->rk, chain, in, out, blocks);
        return;
    }
#endif
    for (size_t i = 0; i < blocks; i++, in += 16, out += 16) {
        uint32_t w0 = load32(in), w1 = load32(in + 4), w2 = load32(in + 8), w3 = load32(in + 12);
        s_decrypt_words(schedule->rk, w0, w1, w2, w3);
        /* The previous and this ciphertext block are read again from memory rather than
         * held through the rounds, where they would push round values to the stack. This
         * block is read before the output is written: in and out may be one buffer. */
        __asm__("" : : : "memory");
        const uint32_t x0 = load32(in), x1 = load32(in + 4), x2 = load32(in + 8), x3 = load32(in + 12);
        w0 ^= load32(chain);
        w1 ^= load32(chain + 4);
        w2 ^= load32(chain + 8);
        w3 ^= load32(chain + 12);
        store128(chain, x0, x1, x2, x3);
        store128(out, w0, w1, w2, w3);
    }
}

void AES256_enc_cernelT(const uint8_t in[16], uint8_t out[16], const uint32_t key_words[8])
{
    ryx_aes256_schedule schedule;
    ryx_aes256_expand_enc(key_words, &schedule);
    ryx_aes256_encrypt_block(&schedule, in, out);
    explicit_bzero(&schedule, sizeof(schedule));
}

/* These two hand the schedule over as big-endian words, the table path's form; the AES-NI
 * form holds the same round keys with each word's bytes reversed. */
void Key_Shedule_for_decrypT(const uint32_t key_words[8], uint32_t schedule[60])
{
    ryx_aes256_schedule dec;
    ryx_aes256_expand_dec(key_words, &dec);
    if (dec.aesni)
        swap_endian(dec.rk, RYX_AES256_SCHEDULE_WORDS);
    memcpy(schedule, dec.rk, sizeof(dec.rk));
    explicit_bzero(&dec, sizeof(dec));
}

void AES256_dec_cernelT(const uint8_t in[16], uint8_t out[16], const uint32_t schedule[60])
{
    ryx_aes256_schedule dec;
    memcpy(dec.rk, schedule, sizeof(dec.rk));
    dec.aesni = uint32_t(ryx_aes256_uses_aesni());
    if (dec.aesni)
        swap_endian(dec.rk, RYX_AES256_SCHEDULE_WORDS);
    ryx_aes256_decrypt_block(&dec, in, out);
    explicit_bzero(&dec, sizeof(dec));
}

void swap_endian(uint32_t *words, size_t count)
{
    for (size_t i = 0; i < count; i++)
        words[i] = __builtin_bswap32(words[i]);
}

size_t IAES_256_CBC_encrypt(const uint8_t *in, uint8_t *out, const uint8_t iv[16], size_t size, const uint8_t key[32])
{
    uint32_t words[8];
    ryx_aes256_schedule schedule;
    ryx_aes256_key_words(key, words);
    ryx_aes256_expand_enc(words, &schedule);
    uint8_t chain[16];
    memcpy(chain, iv, 16);
    ryx_aes256_cbc_encrypt_blocks(&schedule, chain, in, out, size / 16);
    explicit_bzero(words, sizeof(words));
    explicit_bzero(&schedule, sizeof(schedule));
    return size;
}

size_t IAES_256_CBC_decrypt(const uint8_t *in, uint8_t *out, const uint8_t iv[16], size_t size, const uint8_t key[32])
{
    uint32_t words[8];
    ryx_aes256_schedule schedule;
    ryx_aes256_key_words(key, words);
    ryx_aes256_expand_dec(words, &schedule);
    uint8_t chain[16];
    memcpy(chain, iv, 16);
    ryx_aes256_cbc_decrypt_blocks(&schedule, chain, in, out, size / 16);
    explicit_bzero(words, sizeof(words));
    explicit_bzero(&schedule, sizeof(schedule));
    return size;
}

size_t iaes_calc_block128_size(size_t n)
{
    return 16 * ((n + 1) / 16 + 1);
}

} // extern "C"
