/* Kuznyechik and Magma, GOST R 34.12-2015 sections 4 and 5. */
#include "gost/ryx_gost_cipher.h"

#include <array>
#include <cstring>
#include <string.h>

namespace {

/* The substitution pi of Kuznyechik (section 4.1.1). */
const uint8_t kPi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240, 219, 147, 46,
    153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,
    139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,  235, 52,
    44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,
    191, 114, 19,  71,  156, 183, 93,  135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158,
    178, 177, 50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169,
    62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188, 220, 232,
    40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,  7,   88,  179, 64,  134, 172,
    29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225, 27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144,
    202, 216, 133, 97,  32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,  89,  166,
    116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182};

// Inverts the substitution by swapping index and value: kPi[0] is 252, so r[252] becomes 0. Every
// slot is filled because kPi is a permutation.
std::array<uint8_t, 256> s_reverse_pi()
{
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; i++)
        r[kPi[i]] = uint8_t(i);
    return r;
}

// Filled during start-up from kPi, which is constant data and ready before any initialiser runs.
const std::array<uint8_t, 256> kReversePi = s_reverse_pi();

/* Coefficients of the linear register for bytes 0..15. */
const uint8_t kLVec[16] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};

/* Products in GF(2^8) modulo x^8 + x^7 + x^6 + x + 1, one 64 KiB table built once. */
struct mult_table {
    // Indexed by the two factors. The product is commutative, so the order of the indices does not
    // matter.
    uint8_t v[256][256];
    mult_table()
    {
        for (int a = 0; a < 256; a++)
            for (int b = 0; b < 256; b++) {
                // Shift-and-add multiplication: x runs through a, 2a, 4a and so on, and is added
                // wherever b has a bit. For a = 2 and b = 128, seven doublings take x to 0x100,
                // which reduces to 0xc3, and that is the product.
                unsigned x = unsigned(a), y = unsigned(b), r = 0;
                while (y) {
                    // Addition in this field is XOR, so no carry passes between bits.
                    if (y & 1)
                        r ^= x;
                    x <<= 1;
                    // 0x1c3 is the polynomial named above written as bits. Its top bit cancels the
                    // 0x100, so x fits in 8 bits again.
                    if (x & 0x100)
                        x ^= 0x1c3;
                    y >>= 1;
                }
                v[a][b] = uint8_t(r);
            }
    }
};

// Only read after construction, so threads can share it without a lock.
const mult_table multTable;

/* A Kuznyechik block as two words holding its 16 bytes in memory order. */
struct block128 {
    // The words are only XORed with each other, which works in any byte order. Code that needs a
    // single byte must go through s_byte.
    uint64_t w[2];
};

// memcpy accepts a pointer of any alignment. Loading and storing both use the host's order, so a
// round trip leaves the bytes where they were.
inline block128 s_load128(const uint8_t *b)
{
    block128 x;
    memcpy(x.w, b, 16);
    return x;
}

inline void s_store128(uint8_t *b, const block128 &x)
{
    memcpy(b, x.w, 16);
}

inline block128 s_xor128(const block128 &a, const block128 &b)
{
    return block128{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1]}};
}

/* Byte j (0..7) of a word in memory order. */
inline unsigned s_byte(uint64_t w, int j)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On such a host byte 0 is the lowest: memory 01 02 03 .. loads as ..030201, and j = 1 shifts
    // by 8 to give 02.
    return unsigned(w >> (8 * j)) & 0xff;
#else
    // Here byte 0 is the highest, so j = 0 shifts by 56 and j = 7 by 0.
    return unsigned(w >> (56 - 8 * j)) & 0xff;
#endif
}

/* Tables computed once per process from kPi and the product table, both linear steps
 * folded per byte position: ls[j][b] = L(block with pi(b) at byte j, zeros elsewhere),
 * il[j][b] = L^-1(block with pi^-1(b) at byte j). L(S(x)) is then the XOR of ls[j][x_j]
 * over the 16 bytes, L^-1(S^-1(x)) that of il[j][x_j]. c holds the constants C_1..C_32. */
struct fast_tables {
    block128 ls[16][256];
    block128 il[16][256];
    block128 c[32];
};

// Declared ahead because s_fill_tables needs the register steps, which are defined further down.
void s_r(const uint8_t *in, uint8_t *out);
void s_reverse_r(const uint8_t *in, uint8_t *out);

// For each byte position, finds the image of the unit vector under L and L^-1, then scales it by
// each of the 256 substituted values. This takes 16 register runs per direction instead of 4096.
void s_fill_tables(fast_tables &t)
{
    for (int j = 0; j < 16; j++) {
        /* L and L^-1 of the unit vector at j, by the register itself; every other entry is
         * a multiple of them (both are linear over GF(2^8)). */
        uint8_t unit[16] = {0}, l[16], il[16];
        unit[j] = 1;
        memcpy(l, unit, 16);
        memcpy(il, unit, 16);
        // L is sixteen steps of R, and L^-1 sixteen reverse steps. Both step functions accept the
        // same array as input and output.
        for (int i = 0; i < 16; i++) {
            s_r(l, l);
            s_reverse_r(il, il);
        }
        for (int b = 0; b < 256; b++) {
            uint8_t e[16], d[16];
            for (int i = 0; i < 16; i++) {
                // The scalar is pi(b), not b, which is how the substitution gets folded in. The
                // entry for b = 0 is therefore 252 times the image and not zero, so a lookup
                // cannot skip zero bytes.
                e[i] = multTable.v[kPi[b]][l[i]];
                d[i] = multTable.v[kReversePi[b]][il[i]];
            }
            t.ls[j][b] = s_load128(e);
            t.il[j][b] = s_load128(d);
        }
    }
    // c[i] holds C_(i+1), that is L of a block whose last byte is i + 1 and whose others are zero.
    // Users of the array must subtract 1 from the constant's number.
    for (int i = 0; i < 32; i++) {
        uint8_t v[16] = {0};
        v[15] = uint8_t(i + 1);
        for (int k = 0; k < 16; k++)
            s_r(v, v);
        t.c[i] = s_load128(v);
    }
}

/* Filled in place, never on a thread's stack (128 KiB); kept for the life of the process. */
const fast_tables &s_tables()
{
    // The language runs a local static's initialiser once even when several threads arrive
    // together; the others wait. The first caller pays for the computation.
    static const fast_tables *const tables = [] {
        fast_tables *t = new fast_tables;
        s_fill_tables(*t);
        return t;
    }();
    return *tables;
}

/* XOR over the bytes of x of table[j][x_j]. */
inline block128 s_lookup(const block128 (*table)[256], const block128 &x)
{
    // The result is built in locals and returned by value, so a caller may assign it to the block
    // it passed in.
    uint64_t a = 0, b = 0;
    for (int j = 0; j < 8; j++) {
        const block128 &e = table[j][s_byte(x.w[0], j)];
        a ^= e.w[0];
        b ^= e.w[1];
    }
    // The second word holds bytes 8..15, so its tables start at index 8.
    for (int j = 0; j < 8; j++) {
        const block128 &e = table[8 + j][s_byte(x.w[1], j)];
        a ^= e.w[0];
        b ^= e.w[1];
    }
    return block128{{a, b}};
}

/* L alone (sbox pi^-1, tables ls) or L^-1 alone (sbox pi, tables il): the substitution
 * folded into the tables is undone first. */
block128 s_linear_only(const uint8_t *sbox, const block128 (*table)[256], const block128 &x)
{
    // A byte of 252 becomes 0 through kReversePi, and entry 0 of ls was built from pi(0) = 252, so
    // the lookup applies L to the original byte. The sbox and the table must be paired this way
    // round, or the substitution does not cancel.
    uint8_t b[16];
    s_store128(b, x);
    for (int i = 0; i < 16; i++)
        b[i] = sbox[b[i]];
    return s_lookup(table, s_load128(b));
}

inline block128 s_fast_l(const fast_tables &t, const block128 &x)
{
    return s_linear_only(kReversePi.data(), t.ls, x);
}

inline block128 s_fast_reverse_l(const fast_tables &t, const block128 &x)
{
    return s_linear_only(kPi, t.il, x);
}

// Needs 32 key bytes and room for 160 bytes of round keys. The first two round keys are the master
// key itself; each group of eight rounds yields the next pair.
void s_fast_expand(const uint8_t *key, uint8_t *round_keys)
{
    const fast_tables &t = s_tables();
    block128 a = s_load128(key), b = s_load128(key + 16);
    memcpy(round_keys, key, 32);
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 8; i++) {
            // This is LSX of a with the constant, XORed with the other half. The index runs from 0
            // to 31: j = 1 and i = 2 read c[10], which is C_11.
            const block128 next = s_xor128(s_lookup(t.ls, s_xor128(a, t.c[8 * j + i])), b);
            b = a;
            a = next;
        }
        // The pairs land at offsets 32 and 48 for j = 0, up to 128 and 144 for j = 3.
        s_store128(round_keys + 32 * (j + 1), a);
        s_store128(round_keys + 32 * (j + 1) + 16, b);
    }
    // At this point a and b equal the last two round keys. explicit_bzero is used because a
    // compiler may drop a plain memset of variables that are not read again.
    explicit_bzero(&a, sizeof(a));
    explicit_bzero(&b, sizeof(b));
}

void s_fast_encrypt(const uint8_t *in, uint8_t *out, const uint8_t *round_keys)
{
    const fast_tables &t = s_tables();
    block128 x = s_load128(in);
    // Nine rounds use K1..K9 at offsets 0..128. The tenth key, at 144, is only XORed in, with no
    // substitution or linear step after it.
    for (int i = 0; i < 9; i++)
        x = s_lookup(t.ls, s_xor128(x, s_load128(round_keys + 16 * i)));
    s_store128(out, s_xor128(x, s_load128(round_keys + 144)));
}

/* u = L^-1(x XOR K10); u = L^-1(S^-1(u)) XOR L^-1(K_i) for K9..K2; S^-1(u) XOR K1. */
void s_fast_decrypt(const uint8_t *in, uint8_t *out, const uint8_t *round_keys)
{
    const fast_tables &t = s_tables();
    // L^-1 is linear, so L^-1(u XOR K) equals L^-1(u) XOR L^-1(K). That lets the loop below do
    // S^-1 and L^-1 of the state in one lookup, at the price of transforming each round key as
    // well.
    block128 u = s_fast_reverse_l(t, s_xor128(s_load128(in), s_load128(round_keys + 144)));
    // Goes from offset 128, which is K9, down to 16, which is K2. K1 is left for the last step.
    for (int i = 8; i > 0; i--)
        u = s_xor128(s_lookup(t.il, u), s_fast_reverse_l(t, s_load128(round_keys + 16 * i)));
    // The last S^-1 has no L^-1 behind it, so the combined table does not fit and the bytes are
    // substituted one by one. Writing to out comes after the last read of in, so the two may be
    // the same buffer.
    uint8_t b[16];
    s_store128(b, u);
    for (int i = 0; i < 16; i++)
        out[i] = kReversePi[b[i]] ^ round_keys[i];
}

/* Magma substitution rows (section 5.1.1); row i maps bits 4i..4i+3. */
const uint8_t p[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
};

/* Byte offsets of the round keys: K1..K8 three times then K8..K1, and the reverse. */
const uint8_t kEncRoundKey[32] = {0, 4, 8, 12, 16, 20, 24, 28, 0,  4,  8,  12, 16, 20, 24, 28,
                                  0, 4, 8, 12, 16, 20, 24, 28, 28, 24, 20, 16, 12, 8,  4,  0};
// Decryption runs the same network with the key order reversed. Encryption goes up three times and
// down once, so this goes up once and down three times.
const uint8_t kDecRoundKey[32] = {0,  4,  8,  12, 16, 20, 24, 28, 28, 24, 20, 16, 12, 8, 4, 0,
                                  28, 24, 20, 16, 12, 8,  4,  0,  28, 24, 20, 16, 12, 8, 4, 0};

/* Magma's substitution and rotation per byte of the word, computed once per process:
 * g(a) = rotl11(t(a)) is the XOR of g[k][byte k of a]. */
struct magma_tables {
    // One table per byte of the word, each covering two rows of p.
    uint32_t g[4][256];
};

// Byte k holds nibbles 2k and 2k + 1, so rows p[2k] and p[2k + 1] serve its low and high half.
magma_tables s_build_magma()
{
    magma_tables t;
    for (int k = 0; k < 4; k++)
        for (int b = 0; b < 256; b++) {
            // For k = 0 and b = 0 the rows give 12 and 6, so v is 0x6c and the rotation below
            // makes it 0x36000.
            const uint32_t v = (uint32_t(p[2 * k][b & 15]) | uint32_t(p[2 * k + 1][b >> 4]) << 4) << (8 * k);
            // The four bytes occupy separate bits, so rotating each part here and joining them
            // later equals rotating the whole word.
            t.g[k][b] = (v << 11) | (v >> 21);
        }
    return t;
}

// The tables are built on the first call, which the language makes safe for several threads at
// once, and are only read afterwards.
const magma_tables &s_magma()
{
    static const magma_tables tables = s_build_magma();
    return tables;
}

// The table parts do not overlap in any bit, so XOR joins them just as OR would. The last index
// needs no mask, as the shift leaves only 8 bits.
inline uint32_t s_fast_g(const magma_tables &t, uint32_t a)
{
    return t.g[0][a & 0xff] ^ t.g[1][(a >> 8) & 0xff] ^ t.g[2][(a >> 16) & 0xff] ^ t.g[3][a >> 24];
}

// The callback receives a null pointer with length 0 for an error, so it must not read bytes
// without looking at the length. The result is -1 with or without a callback.
int s_fail(printout print, const char *label)
{
    if (print)
        print(label, nullptr, 0);
    return -1;
}

// A null callback means silence. The public functions also test for null to choose the table path,
// so passing a callback changes how a result is computed but not the result.
void s_show(printout print, const char *label, const uint8_t *bytes, size_t n)
{
    if (print)
        print(label, bytes, n);
}

void s_word(printout_uint32 print, const char *label, uint32_t w)
{
    // The pointer refers to a by-value parameter, so the callback may use it only during the call.
    if (print)
        print(label, &w, 1);
}

// The first byte is the most significant on any host: 01 02 03 04 gives 0x01020304. store32 writes
// the same order back.
inline uint32_t load32(const uint8_t *b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

inline void store32(uint8_t *b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

/* 31 rounds G and the last G* with the key words picked by offsets, through the tables. */
void s_fast_crypt89(const uint8_t *in, uint8_t *out, const uint8_t *key, const uint8_t *offsets)
{
    const magma_tables &t = s_magma();
    // Both halves are read before anything is written, so in and out may be the same buffer.
    uint32_t a1 = load32(in), a0 = load32(in + 4);
    for (int i = 0; i < 31; i++) {
        // The unsigned sum wraps modulo 2^32, which is the key addition Magma uses.
        const uint32_t next = s_fast_g(t, a0 + load32(key + offsets[i])) ^ a1;
        a1 = a0;
        a0 = next;
    }
    // The last round changes a1 only and leaves the halves unswapped. Because of this, the same
    // routine decrypts when given the reversed key order.
    a1 ^= s_fast_g(t, a0 + load32(key + offsets[31]));
    store32(out, a1);
    store32(out + 4, a0);
}

/* One register step without the pointer checks: shared by R and L. */
void s_r(const uint8_t *in, uint8_t *out)
{
    // The new byte is the sum of all 16 bytes times their coefficients. It goes to the front, the
    // others move back by one, and byte 15 drops out.
    uint8_t x = 0;
    for (int i = 0; i < 16; i++)
        x ^= multTable.v[in[i]][kLVec[i]];
    // The shifted block is put together aside because in and out may be the same array, where
    // copying directly would overlap.
    uint8_t tmp[16];
    tmp[0] = x;
    memcpy(tmp + 1, in, 15);
    memcpy(out, tmp, 16);
}

void s_reverse_r(const uint8_t *in, uint8_t *out)
{
    // Recovers the byte that s_r dropped. Its coefficient is 1, so it equals the front byte XOR
    // the weighted sum of the other fifteen. Those now sit one place further on, hence in[i + 1]
    // with kLVec[i].
    uint8_t x = in[0];
    for (int i = 0; i < 15; i++)
        x ^= multTable.v[in[i + 1]][kLVec[i]];
    uint8_t tmp[16];
    memcpy(tmp, in + 1, 15);
    tmp[15] = x;
    memcpy(out, tmp, 16);
}

} // namespace

extern "C" {

// Each output byte depends only on the same position of the inputs, so out may be a or b. Needs 16
// bytes behind every pointer, and returns -1 without touching out when one is null.
int funcX(const uint8_t *a, const uint8_t *b, uint8_t *out, printout print)
{
    if (!a || !b || !out)
        return s_fail(print, "funcX: internal error!");
    s_show(print, "funcX: a: ", a, 16);
    s_show(print, "funcX: b: ", b, 16);
    for (int i = 0; i < 16; i++)
        out[i] = a[i] ^ b[i];
    s_show(print, "funcX: result: ", out, 16);
    return 0;
}

// Works in place, which funcLSX relies on when it passes the same array twice.
int funcS(const uint8_t *in, uint8_t *out, printout print)
{
    if (!in || !out)
        return s_fail(print, "funcS: internal error!");
    s_show(print, "funcS: input: ", in, 16);
    for (int i = 0; i < 16; i++)
        out[i] = kPi[in[i]];
    s_show(print, "funcS: output: ", out, 16);
    return 0;
}

int funcReverseS(const uint8_t *in, uint8_t *out, printout print)
{
    if (!in || !out)
        return s_fail(print, "funcReverseS: internal error!");
    s_show(print, "funcReverseS: input: ", in, 16);
    for (int i = 0; i < 16; i++)
        out[i] = kReversePi[in[i]];
    s_show(print, "funcReverseS: output: ", out, 16);
    return 0;
}

int funcR(const uint8_t *in, uint8_t *out, printout print)
{
    if (!in || !out)
        return s_fail(print, "funcR: internal error!");
    // Traced before the step, because the step overwrites the input when both pointers are the
    // same.
    s_show(print, "funcR: input: ", in, 16);
    s_r(in, out);
    s_show(print, "funcR: output: ", out, 16);
    return 0;
}

int funcReverseR(const uint8_t *in, uint8_t *out, printout print)
{
    if (!in || !out)
        return s_fail(print, "funcReverseR: internal error!");
    s_show(print, "funcReverseR: input: ", in, 16);
    s_reverse_r(in, out);
    s_show(print, "funcReverseR: output: ", out, 16);
    return 0;
}

// Takes the table path even with a callback, so a trace shows the input and output of L but not
// its sixteen register steps.
int funcL(const uint8_t *in, uint8_t *out, printout print)
{
    if (!in || !out)
        return s_fail(print, "funcL: internal error!");
    s_show(print, "funcL: input: ", in, 16);
    s_store128(out, s_fast_l(s_tables(), s_load128(in)));
    s_show(print, "funcL: output: ", out, 16);
    return 0;
}

int funcReverseL(const uint8_t *in, uint8_t *out, printout print)
{
    if (!in || !out)
        return s_fail(print, "funcReverseL: internal error!");
    s_show(print, "funcReverseL: input: ", in, 16);
    s_store128(out, s_fast_reverse_l(s_tables(), s_load128(in)));
    s_show(print, "funcReverseL: output: ", out, 16);
    return 0;
}

// The combined table covers S and L in one pass but has no intermediate values to show, so a
// callback switches to separate steps. Both ways give the same block, and out may be one of the
// inputs.
int funcLSX(const uint8_t *a, const uint8_t *b, uint8_t *out, printout print)
{
    if (!a || !b || !out)
        return s_fail(print, "funcLSX: internal error!");
    if (!print) {
        s_store128(out, s_lookup(s_tables().ls, s_xor128(s_load128(a), s_load128(b))));
        return 0;
    }
    uint8_t t[16];
    funcX(a, b, t, print);
    funcS(t, t, print);
    funcL(t, out, print);
    return 0;
}

int funcReverseLSX(const uint8_t *a, const uint8_t *b, uint8_t *out, printout print)
{
    if (!a || !b || !out)
        return s_fail(print, "funcReverseLSX: internal error!");
    if (!print) {
        uint8_t t[16];
        // The il table applies S^-1 before L^-1, but this function needs them the other way round.
        // It therefore uses L^-1 alone and substitutes byte by byte afterwards.
        s_store128(t, s_fast_reverse_l(s_tables(), s_xor128(s_load128(a), s_load128(b))));
        for (int i = 0; i < 16; i++)
            out[i] = kReversePi[t[i]];
        return 0;
    }
    uint8_t t[16];
    funcX(a, b, t, print);
    funcReverseL(t, t, print);
    funcReverseS(t, out, print);
    return 0;
}

int funcC(uint8_t number, uint8_t *out, printout print)
{
    if (!out)
        return s_fail(print, "funcC: internal error!");
    // The table holds constants 1..32 only. Other numbers, such as 0 or 33, and traced calls are
    // computed below; number 0 gives an all-zero block because L is linear.
    if (!print && number >= 1 && number <= 32) {
        s_store128(out, s_tables().c[number - 1]);
        return 0;
    }
    uint8_t v[16] = {0};
    v[15] = number;
    return funcL(v, out, print);
}

// One round of the key schedule: out1 gets LSX(key1, constant) XOR key2, and out2 gets the old
// key1.
int funcF(const uint8_t *key1, const uint8_t *key2, const uint8_t *constant, uint8_t *out1, uint8_t *out2,
          printout print)
{
    if (!key1 || !key2 || !constant || !out1 || !out2)
        return s_fail(print, "funcF: internal error!");
    s_show(print, "funcF: input key: ", key1, 16);
    s_show(print, "funcF: input key: ", key2, 16);
    s_show(print, "funcF: iterration const: ", constant, 16);
    uint8_t t[16], keep[16];
    // ExpandKey passes the same array as key1 and out1, so key1 is overwritten before out2 is
    // filled. key2 may likewise be out2, as it is read before out2 is written.
    memcpy(keep, key1, 16);
    funcLSX(key1, constant, t, print);
    funcX(t, key2, out1, print);
    memcpy(out2, keep, 16);
    s_show(print, "funcF: output key: ", out1, 16);
    s_show(print, "funcF: output key: ", out2, 16);
    return 0;
}

// Both paths fill the same 160 bytes. The keys must be made here before the block functions are
// called, since those take round keys and not the master key.
int ExpandKey(const uint8_t *key, uint8_t *round_keys, printout print)
{
    if (!key || !round_keys)
        return s_fail(print, "ExpandKey: internal error!");
    if (!print) {
        s_fast_expand(key, round_keys);
        return 0;
    }
    s_show(print, "ExpandKey: master key: ", key, 32);
    memcpy(round_keys, key, 32);
    uint8_t a[16], b[16], c[16];
    memcpy(a, key, 16);
    memcpy(b, key + 16, 16);
    for (int j = 0; j < 4; j++) {
        for (int i = 1; i <= 8; i++) {
            // The constant's number runs from 1 to 32: j = 3 and i = 8 ask for the last one. The
            // table path uses the same constants with an index that starts at 0.
            funcC(uint8_t(8 * j + i), c, print);
            funcF(a, b, c, a, b, print);
        }
        // These two copies put the newest half first, at offset 32 * (j + 1), and the older one
        // right behind it.
        memcpy(round_keys + 32 * (j + 1), a, 16);
        memcpy(round_keys + 32 * (j + 1) + 16, b, 16);
    }
    for (int i = 0; i < 10; i++)
        s_show(print, "ExpandKey: output key: ", round_keys + 16 * i, 16);
    // Both hold round keys at the end. c is not wiped because it holds only a public constant.
    explicit_bzero(a, sizeof(a));
    explicit_bzero(b, sizeof(b));
    return 0;
}

// Handles a single 16-byte block with round keys from ExpandKey. print_words is unused; the
// parameter list matches that of Encrypt_89.
int Encrypt_14(const uint8_t *plain, uint8_t *cipher, const uint8_t *round_keys, printout print_bytes,
               printout_uint32 print_words)
{
    (void)print_words;
    if (!plain || !cipher || !round_keys)
        return s_fail(print_bytes, "Encrypt_14: internal error!");
    if (!print_bytes) {
        s_fast_encrypt(plain, cipher, round_keys);
        return 0;
    }
    for (int i = 0; i < 10; i++)
        s_show(print_bytes, "Encrypt_14: key: ", round_keys + 16 * i, 16);
    s_show(print_bytes, "Encrypt_14: plain text: ", plain, 16);
    // The rounds work on a copy, so cipher is written only by the final XOR and may be the same
    // buffer as plain.
    uint8_t t[16];
    memcpy(t, plain, 16);
    for (int i = 0; i < 9; i++)
        funcLSX(t, round_keys + 16 * i, t, print_bytes);
    funcX(t, round_keys + 16 * 9, cipher, print_bytes);
    s_show(print_bytes, "Encrypt_14: chipher text: ", cipher, 16);
    return 0;
}

int Decrypt_14(const uint8_t *cipher, uint8_t *plain, const uint8_t *round_keys, printout print_bytes,
               printout_uint32 print_words)
{
    (void)print_words;
    if (!plain || !cipher || !round_keys)
        return s_fail(print_bytes, "Decrypt_14: internal error!");
    if (!print_bytes) {
        s_fast_decrypt(cipher, plain, round_keys);
        return 0;
    }
    s_show(print_bytes, "Decrypt_14: chipher text : ", cipher, 16);
    uint8_t t[16];
    memcpy(t, cipher, 16);
    // Undoes the rounds from K10 at offset 144 down to K2 at 16, each time removing the key before
    // L^-1 and S^-1. What remains is the first key addition, which the XOR with K1 removes.
    for (int i = 9; i > 0; i--)
        funcReverseLSX(t, round_keys + 16 * i, t, print_bytes);
    funcX(t, round_keys, plain, print_bytes);
    s_show(print_bytes, "Decrypt_14: plain text: ", plain, 16);
    return 0;
}

uint32_t funcT(uint32_t a, printout_uint32 print)
{
    if (!print) {
        // The tables hold substitution and rotation together, so the rotation left by 11 is taken
        // back here to leave the substitution alone.
        const uint32_t g = s_fast_g(s_magma(), a);
        return (g >> 11) | (g << 21);
    }
    s_word(print, "funcT: a: ", a);
    // Nibble i goes through row p[i] and back to its own place. An input of 0 picks the first
    // column and gives 0x1857cb6c.
    uint32_t r = 0;
    for (int i = 0; i < 8; i++)
        r |= uint32_t(p[i][(a >> (4 * i)) & 15]) << (4 * i);
    s_word(print, "funcT: output: ", r);
    return r;
}

// The sum of a and k wraps modulo 2^32 on both paths. Without a callback one table pass does both
// the substitution and the rotation.
uint32_t funcG(uint32_t a, uint32_t k, printout_uint32 print)
{
    if (!print)
        return s_fast_g(s_magma(), a + k);
    s_word(print, "funcG: a: ", a);
    s_word(print, "funcG: k: ", k);
    const uint32_t t = funcT(a + k, print);
    const uint32_t r = (t << 11) | (t >> 21);
    s_word(print, "funcG: output: ", r);
    return r;
}

int Round(uint32_t *a1, uint32_t *a0, uint32_t k, printout_uint32 print)
{
    if (!a1 || !a0) {
        if (print)
            print("Round: internal error!", nullptr, 0);
        return -1;
    }
    s_word(print, "Round: input a1: ", *a1);
    s_word(print, "Round: input a0: ", *a0);
    s_word(print, "Round: k: ", k);
    // Computed before either half is stored, because it needs the old values of both.
    const uint32_t next = funcG(*a0, k, print) ^ *a1;
    *a1 = *a0;
    *a0 = next;
    s_word(print, "Round: output a1: ", *a1);
    s_word(print, "Round: output a0: ", *a0);
    return 0;
}

// Differs from Round in leaving out the swap: a0 is only read and a1 takes the result. It must be
// the last round for decryption to mirror encryption.
int RoundShtrih(uint32_t *a1, uint32_t *a0, uint32_t k, printout_uint32 print)
{
    if (!a1 || !a0) {
        if (print)
            print("RoundShtrih: internal error!", nullptr, 0);
        return -1;
    }
    s_word(print, "RoundShtrih: input a1: ", *a1);
    s_word(print, "RoundShtrih: input a0: ", *a0);
    s_word(print, "RoundShtrih: k: ", k);
    *a1 = funcG(*a0, k, print) ^ *a1;
    s_word(print, "RoundShtrih: output a1: ", *a1);
    s_word(print, "RoundShtrih: output a0: ", *a0);
    return 0;
}

// The direction depends only on offsets, which must list 32 byte positions of round keys within
// the 32-byte key. The block has 8 bytes.
int CryptBlock(const uint8_t *in, uint8_t *out, const uint8_t *key, const uint8_t *offsets, printout_uint32 print)
{
    if (!in || !out || !key || !offsets) {
        if (print)
            print("CryptBlock: internal error!", nullptr, 0);
        return -1;
    }
    if (!print) {
        s_fast_crypt89(in, out, key, offsets);
        return 0;
    }
    // The traced path also loads both halves before it stores any, so in-place use works here as
    // well.
    uint32_t a1 = load32(in), a0 = load32(in + 4);
    s_word(print, "CryptBlock: input a1:", a1);
    s_word(print, "CryptBlock: input a0:", a0);
    for (int i = 0; i < 31; i++)
        Round(&a1, &a0, load32(key + offsets[i]), print);
    // Follows 31 full rounds, so it takes the entry at index 31 of the offsets.
    RoundShtrih(&a1, &a0, load32(key + offsets[31]), print);
    s_word(print, "CryptBlock: output a1:", a1);
    s_word(print, "CryptBlock: output a0:", a0);
    store32(out, a1);
    store32(out + 4, a0);
    return 0;
}

int EncryptBlock(const uint8_t *in, uint8_t *out, const uint8_t *key, printout_uint32 print)
{
    return CryptBlock(in, out, key, kEncRoundKey, print);
}

int DecryptBlock(const uint8_t *in, uint8_t *out, const uint8_t *key, printout_uint32 print)
{
    return CryptBlock(in, out, key, kDecRoundKey, print);
}

// Takes the 32-byte key directly. Magma's round keys are just its 4-byte pieces, so there is no
// expansion step as there is for Encrypt_14.
int Encrypt_89(const uint8_t *in, uint8_t *out, const uint8_t *key, printout print_bytes,
               printout_uint32 print_words)
{
    if (!in || !out || !key)
        return s_fail(print_bytes, "Encrypt_89: internal error!");
    s_show(print_bytes, "Encrypt_89: plain text: ", in, 8);
    // The result needs no test, because null pointers are the only failure and were excluded
    // above. print_words alone decides between the table path and the traced one, whatever
    // print_bytes is.
    EncryptBlock(in, out, key, print_words);
    s_show(print_bytes, "Encrypt_89: chipher text: ", out, 8);
    return 0;
}

int Decrypt_89(const uint8_t *in, uint8_t *out, const uint8_t *key, printout print_bytes,
               printout_uint32 print_words)
{
    if (!in || !out || !key)
        return s_fail(print_bytes, "Decrypt_89: internal error!");
    // Shown before the block is processed, since out may be the same buffer and would overwrite
    // it.
    s_show(print_bytes, "Decrypt_89: chipher text: ", in, 8);
    DecryptBlock(in, out, key, print_words);
    s_show(print_bytes, "Decrypt_89: plain text: ", out, 8);
    return 0;
}

} // extern "C"
