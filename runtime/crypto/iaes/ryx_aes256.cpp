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
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; x++) {
        uint8_t inv = 0;
        for (int y = 1; y < 256 && x; y++)
            if (gmul(uint8_t(x), uint8_t(y)) == 1)
                inv = uint8_t(y);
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

inline uint32_t load32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void store32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t sub_word(uint32_t w)
{
    return (h_te4[w >> 24] & 0xff000000u) ^ (h_te4[(w >> 16) & 0xff] & 0x00ff0000u) ^
           (h_te4[(w >> 8) & 0xff] & 0x0000ff00u) ^ (h_te4[w & 0xff] & 0x000000ffu);
}

/* 14 rounds over the state columns; column i of a round takes byte k of column
 * i + k * step (step 1 for the cipher's ShiftRows, 3 for the inverse). */
template <int step, const table &t0, const table &t1, const table &t2, const table &t3, const table &t4>
inline void s_crypt_block(const uint32_t *rk, const uint8_t in[16], uint8_t out[16])
{
    uint32_t s[4], t[4];
    for (int i = 0; i < 4; i++)
        s[i] = load32(in + 4 * i) ^ rk[i];
    for (int r = 1; r < 14; r++) {
        rk += 4;
        for (int i = 0; i < 4; i++)
            t[i] = t0[s[i] >> 24] ^ t1[(s[(i + step) & 3] >> 16) & 0xff] ^ t2[(s[(i + 2 * step) & 3] >> 8) & 0xff] ^
                   t3[s[(i + 3 * step) & 3] & 0xff] ^ rk[i];
        memcpy(s, t, sizeof(s));
    }
    rk += 4;
    for (int i = 0; i < 4; i++)
        store32(out + 4 * i, (t4[s[i] >> 24] & 0xff000000u) ^ (t4[(s[(i + step) & 3] >> 16) & 0xff] & 0x00ff0000u) ^
                                 (t4[(s[(i + 2 * step) & 3] >> 8) & 0xff] & 0x0000ff00u) ^
                                 (t4[s[(i + 3 * step) & 3] & 0xff] & 0x000000ffu) ^ rk[i]);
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
    s_crypt_block<1, h_te0, h_te1, h_te2, h_te3, h_te4>(schedule->rk, in, out);
}

void ryx_aes256_decrypt_block(const ryx_aes256_schedule *schedule, const uint8_t in[16], uint8_t out[16])
{
    s_crypt_block<3, h_td0, h_td1, h_td2, h_td3, h_td4>(schedule->rk, in, out);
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
    for (size_t off = 0; off + 16 <= size; off += 16) {
        for (int j = 0; j < 16; j++)
            chain[j] ^= in[off + j];
        ryx_aes256_encrypt_block(&schedule, chain, chain);
        memcpy(out + off, chain, 16);
    }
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
    uint8_t chain[16], block[16];
    memcpy(chain, iv, 16);
    for (size_t off = 0; off + 16 <= size; off += 16) {
        memcpy(block, in + off, 16); /* in and out may be the same buffer */
        ryx_aes256_decrypt_block(&schedule, block, out + off);
        for (int j = 0; j < 16; j++)
            out[off + j] ^= chain[j];
        memcpy(chain, block, 16);
    }
    explicit_bzero(words, sizeof(words));
    explicit_bzero(&schedule, sizeof(schedule));
    return size;
}

size_t iaes_calc_block128_size(size_t n)
{
    return 16 * ((n + 1) / 16 + 1);
}

} // extern "C"
