/* AES-256 kernel: lookup tables built at compile time from GF(2^8) arithmetic (FIPS 197
 * section 4 and 5), one table lookup per byte and round. */
#include "iaes/ryx_aes256.h"

#include <array>
#include <cstring>
#include <string.h>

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
        const uint32_t t0 = s_column<T0, T1, T2, T3>(base, s0, inverse ? s3 : s1, s2, inverse ? s1 : s3, rk[0]);
        const uint32_t t1 = s_column<T0, T1, T2, T3>(base, s1, inverse ? s0 : s2, s3, inverse ? s2 : s0, rk[1]);
        const uint32_t t2 = s_column<T0, T1, T2, T3>(base, s2, inverse ? s1 : s3, s0, inverse ? s3 : s1, rk[2]);
        const uint32_t t3 = s_column<T0, T1, T2, T3>(base, s3, inverse ? s2 : s0, s1, inverse ? s0 : s2, rk[3]);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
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

} // namespace

extern "C" {

void ryx_aes256_key_words(const uint8_t key[32], uint32_t words[8])
{
    for (int i = 0; i < 8; i++)
        words[i] = load32(key + 4 * i);
}

void ryx_aes256_expand_enc(const uint32_t key_words[8], ryx_aes256_schedule *schedule)
{
    uint32_t *rk = schedule->rk;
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

void ryx_aes256_expand_dec(const uint32_t key_words[8], ryx_aes256_schedule *schedule)
{
    ryx_aes256_schedule enc;
    ryx_aes256_expand_enc(key_words, &enc);
    uint32_t *rk = schedule->rk;
    /* Round keys in reverse order, InvMixColumns on all but the first and the last. */
    for (int r = 0; r <= 14; r++)
        memcpy(rk + 4 * r, enc.rk + 4 * (14 - r), 4 * sizeof(uint32_t));
    for (int i = 4; i < 56; i++) {
        const uint32_t w = rk[i];
        rk[i] = h_td0[c_sbox[w >> 24]] ^ h_td1[c_sbox[(w >> 16) & 0xff]] ^ h_td2[c_sbox[(w >> 8) & 0xff]] ^
                h_td3[c_sbox[w & 0xff]];
    }
    explicit_bzero(&enc, sizeof(enc));
}

void ryx_aes256_encrypt_block(const ryx_aes256_schedule *schedule, const uint8_t in[16], uint8_t out[16])
{
    uint32_t w0 = load32(in), w1 = load32(in + 4), w2 = load32(in + 8), w3 = load32(in + 12);
    s_encrypt_words(schedule->rk, w0, w1, w2, w3);
    store128(out, w0, w1, w2, w3);
}

void ryx_aes256_decrypt_block(const ryx_aes256_schedule *schedule, const uint8_t in[16], uint8_t out[16])
{
    uint32_t w0 = load32(in), w1 = load32(in + 4), w2 = load32(in + 8), w3 = load32(in + 12);
    s_decrypt_words(schedule->rk, w0, w1, w2, w3);
    store128(out, w0, w1, w2, w3);
}

void ryx_aes256_cbc_encrypt_blocks(const ryx_aes256_schedule *schedule, uint8_t chain[16], const uint8_t *in,
                                   uint8_t *out, size_t blocks)
{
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

void Key_Shedule_for_decrypT(const uint32_t key_words[8], uint32_t schedule[60])
{
    ryx_aes256_schedule dec;
    ryx_aes256_expand_dec(key_words, &dec);
    memcpy(schedule, dec.rk, sizeof(dec.rk));
    explicit_bzero(&dec, sizeof(dec));
}

void AES256_dec_cernelT(const uint8_t in[16], uint8_t out[16], const uint32_t schedule[60])
{
    ryx_aes256_schedule dec;
    memcpy(dec.rk, schedule, sizeof(dec.rk));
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
