/* GOST R 34.13-2015 modes over Kuznyechik and Magma, each init checked against the
 * standard's appendix A example (run once per process for each mode and cipher). */
#include "gost/ryx_gost_modes.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string.h>

namespace {

/* Appendix A.1 (Kuznyechik) and A.2 (Magma) example data. */
const uint8_t kSeltTestGost14MasterKeyData[32] = {
    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
    0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kSeltTestGost14PlainText[64] = {
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xee, 0xff, 0x0a,
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xee, 0xff, 0x0a, 0x00,
    0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xee, 0xff, 0x0a, 0x00, 0x11};
const uint8_t kSeltTestGost14EcbEncText[64] = {
    0x7f, 0x67, 0x9d, 0x90, 0xbe, 0xbc, 0x24, 0x30, 0x5a, 0x46, 0x8d, 0x42, 0xb9, 0xd4, 0xed, 0xcd,
    0xb4, 0x29, 0x91, 0x2c, 0x6e, 0x00, 0x32, 0xf9, 0x28, 0x54, 0x52, 0xd7, 0x67, 0x18, 0xd0, 0x8b,
    0xf0, 0xca, 0x33, 0x54, 0x9d, 0x24, 0x7c, 0xee, 0xf3, 0xf5, 0xa5, 0x31, 0x3b, 0xd4, 0xb1, 0x57,
    0xd0, 0xb0, 0x9c, 0xcd, 0xe8, 0x30, 0xb9, 0xeb, 0x3a, 0x02, 0xc4, 0xc5, 0xaa, 0x8a, 0xda, 0x98};
const uint8_t kSeltTestGost14CbcSV[32] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xce, 0xf0, 0xa1, 0xb2, 0xc3,
                                          0xd4, 0xe5, 0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78,
                                          0x89, 0x90, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
const uint8_t kSeltTestGost14CbcEncText[64] = {
    0x68, 0x99, 0x72, 0xd4, 0xa0, 0x85, 0xfa, 0x4d, 0x90, 0xe5, 0x2e, 0x3d, 0x6d, 0x7d, 0xcc, 0x27,
    0x28, 0x26, 0xe6, 0x61, 0xb4, 0x78, 0xec, 0xa6, 0xaf, 0x1e, 0x8e, 0x44, 0x8d, 0x5e, 0xa5, 0xac,
    0xfe, 0x7b, 0xab, 0xf1, 0xe9, 0x19, 0x99, 0xe8, 0x56, 0x40, 0xe8, 0xb0, 0xf4, 0x9d, 0x90, 0xd0,
    0x16, 0x76, 0x88, 0x06, 0x5a, 0x89, 0x5c, 0x63, 0x1a, 0x2d, 0x9a, 0x15, 0x60, 0xb6, 0x39, 0x70};
// Half a block: the CTR setup copies n / 2 bytes from here and leaves the lower half of the
// counter at zero.
const uint8_t kSeltTestGost14CtrSV[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xce, 0xf0};
const uint8_t kSeltTestGost14CtrEncText[64] = {
    0xf1, 0x95, 0xd8, 0xbe, 0xc1, 0x0e, 0xd1, 0xdb, 0xd5, 0x7b, 0x5f, 0xa2, 0x40, 0xbd, 0xa1, 0xb8,
    0x85, 0xee, 0xe7, 0x33, 0xf6, 0xa1, 0x3e, 0x5d, 0xf3, 0x3c, 0xe4, 0xb3, 0x3c, 0x45, 0xde, 0xe4,
    0xa5, 0xea, 0xe8, 0x8b, 0xe6, 0x35, 0x6e, 0xd3, 0xd5, 0xe8, 0x77, 0xf1, 0x35, 0x64, 0xa3, 0xa5,
    0xcb, 0x91, 0xfa, 0xb1, 0xf2, 0x0c, 0xba, 0xb6, 0xd1, 0xc6, 0xd1, 0x58, 0x20, 0xbd, 0xba, 0x73};
const uint8_t *const kSeltTestGost14OfbSV = kSeltTestGost14CbcSV;
const uint8_t kSeltTestGost14OfbEncText[64] = {
    0x81, 0x80, 0x0a, 0x59, 0xb1, 0x84, 0x2b, 0x24, 0xff, 0x1f, 0x79, 0x5e, 0x89, 0x7a, 0xbd, 0x95,
    0xed, 0x5b, 0x47, 0xa7, 0x04, 0x8c, 0xfa, 0xb4, 0x8f, 0xb5, 0x21, 0x36, 0x9d, 0x93, 0x26, 0xbf,
    0x66, 0xa2, 0x57, 0xac, 0x3c, 0xa0, 0xb8, 0xb1, 0xc8, 0x0f, 0xe7, 0xfc, 0x10, 0x28, 0x8a, 0x13,
    0x20, 0x3e, 0xbb, 0xc0, 0x66, 0x13, 0x86, 0x60, 0xa0, 0x29, 0x22, 0x43, 0xf6, 0x90, 0x31, 0x50};
const uint8_t *const kSeltTestGost14CfbSV = kSeltTestGost14CbcSV;
// The first 32 bytes equal those of the OFB text. With a 32-byte register the first two gammas
// come from the IV alone, so the kind of feedback first shows in the third block.
const uint8_t kSeltTestGost14CfbEncText[64] = {
    0x81, 0x80, 0x0a, 0x59, 0xb1, 0x84, 0x2b, 0x24, 0xff, 0x1f, 0x79, 0x5e, 0x89, 0x7a, 0xbd, 0x95,
    0xed, 0x5b, 0x47, 0xa7, 0x04, 0x8c, 0xfa, 0xb4, 0x8f, 0xb5, 0x21, 0x36, 0x9d, 0x93, 0x26, 0xbf,
    0x79, 0xf2, 0xa8, 0xeb, 0x5c, 0xc6, 0x8d, 0x38, 0x84, 0x2d, 0x26, 0x4e, 0x97, 0xa2, 0x38, 0xb5,
    0x4f, 0xfe, 0xbe, 0xcd, 0x4e, 0x92, 0x2d, 0xe6, 0xc7, 0x5b, 0xd9, 0xdd, 0x44, 0xfb, 0xf4, 0xd1};
// Eight bytes, half a Kuznyechik block, which is why the MAC check compares 8 bytes although it
// asks for a full block.
const uint8_t kSeltTestGost14ImitaValue[8] = {0x33, 0x6f, 0x4d, 0x29, 0x60, 0x59, 0xfb, 0xe3};

const uint8_t kSeltTestGost89MasterKeyData[32] = {
    0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
const uint8_t kSeltTestGost89PlainText[32] = {0x92, 0xde, 0xf0, 0x6b, 0x3c, 0x13, 0x0a, 0x59, 0xdb, 0x54, 0xc7,
                                              0x04, 0xf8, 0x18, 0x9d, 0x20, 0x4a, 0x98, 0xfb, 0x2e, 0x67, 0xa8,
                                              0x02, 0x4c, 0x89, 0x12, 0x40, 0x9b, 0x17, 0xb5, 0x7e, 0x41};
const uint8_t kSeltTestGost89EcbEncText[32] = {0x2b, 0x07, 0x3f, 0x04, 0x94, 0xf3, 0x72, 0xa0, 0xde, 0x70, 0xe7,
                                               0x15, 0xd3, 0x55, 0x6e, 0x48, 0x11, 0xd8, 0xd9, 0xe9, 0xea, 0xcf,
                                               0xbc, 0x1e, 0x7c, 0x68, 0x26, 0x09, 0x96, 0xc6, 0x7e, 0xfb};
const uint8_t kSeltTestGost89CbcSV[24] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef,
                                          0x23, 0x45, 0x67, 0x89, 0x0a, 0xbc, 0xde, 0xf1,
                                          0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef, 0x12};
const uint8_t kSeltTestGost89CbcEncText[32] = {0x96, 0xd1, 0xb0, 0x5e, 0xea, 0x68, 0x39, 0x19, 0xaf, 0xf7, 0x61,
                                               0x29, 0xab, 0xb9, 0x37, 0xb9, 0x50, 0x58, 0xb4, 0xa1, 0xc4, 0xbc,
                                               0x00, 0x19, 0x20, 0xb7, 0x8b, 0x1a, 0x7c, 0xd7, 0xe6, 0x67};
const uint8_t kSeltTestGost89CtrSV[4] = {0x12, 0x34, 0x56, 0x78};
const uint8_t kSeltTestGost89CtrEncText[32] = {0x4e, 0x98, 0x11, 0x0c, 0x97, 0xb7, 0xb9, 0x3c, 0x3e, 0x25, 0x0d,
                                               0x93, 0xd6, 0xe8, 0x5d, 0x69, 0x13, 0x6d, 0x86, 0x88, 0x07, 0xb2,
                                               0xdb, 0xef, 0x56, 0x8e, 0xb6, 0x80, 0xab, 0x52, 0xa1, 0x2d};
// The same 24 bytes as for CBC, of which the OFB and CFB checks take the first 16, since they set
// up a register of two blocks.
const uint8_t *const kSeltTestGost89OfbSV = kSeltTestGost89CbcSV;
const uint8_t kSeltTestGost89OfbEncText[32] = {0xdb, 0x37, 0xe0, 0xe2, 0x66, 0x90, 0x3c, 0x83, 0x0d, 0x46, 0x64,
                                               0x4c, 0x1f, 0x9a, 0x08, 0x9c, 0xa0, 0xf8, 0x30, 0x62, 0x43, 0x0e,
                                               0x32, 0x7e, 0xc8, 0x24, 0xef, 0xb8, 0xbd, 0x4f, 0xdb, 0x05};
const uint8_t *const kSeltTestGost89CfbSV = kSeltTestGost89CbcSV;
// As with Kuznyechik, this agrees with the OFB text for two blocks, here 16 bytes, and differs
// from the third on.
const uint8_t kSeltTestGost89CfbEncText[32] = {0xdb, 0x37, 0xe0, 0xe2, 0x66, 0x90, 0x3c, 0x83, 0x0d, 0x46, 0x64,
                                               0x4c, 0x1f, 0x9a, 0x08, 0x9c, 0x24, 0xbd, 0xd2, 0x03, 0x53, 0x15,
                                               0xd3, 0x8b, 0xbc, 0xc0, 0x32, 0x14, 0x21, 0x07, 0x55, 0x05};
const uint8_t kSeltTestGost89ImitaValue[8] = {0x15, 0x4e, 0x72, 0x10, 0x20, 0x30, 0xc5, 0xbb};

/* The example of one cipher. */
struct example {
    // Each pointer refers to one of the static arrays above, so an example owns nothing and
    // copying it is cheap.
    const uint8_t *key, *plain, *ecb, *cbc_sv, *cbc, *ctr_sv, *ctr, *ofb_sv, *ofb, *cfb_sv, *cfb, *imit;
    // length counts the bytes of the plaintext and of each expected ciphertext; cbc_m is the CBC
    // register size, which is three blocks for Magma (24) but two for Kuznyechik (32).
    size_t length, cbc_m;
};

// The pointers follow the field order of the struct, so an array placed one position off would
// still compile and show up as a failing example. The closing numbers are length and cbc_m.
const example s_example14 = {kSeltTestGost14MasterKeyData, kSeltTestGost14PlainText, kSeltTestGost14EcbEncText,
                             kSeltTestGost14CbcSV,         kSeltTestGost14CbcEncText, kSeltTestGost14CtrSV,
                             kSeltTestGost14CtrEncText,    kSeltTestGost14OfbSV,     kSeltTestGost14OfbEncText,
                             kSeltTestGost14CfbSV,         kSeltTestGost14CfbEncText, kSeltTestGost14ImitaValue,
                             64,                           32};
const example s_example89 = {kSeltTestGost89MasterKeyData, kSeltTestGost89PlainText, kSeltTestGost89EcbEncText,
                             kSeltTestGost89CbcSV,         kSeltTestGost89CbcEncText, kSeltTestGost89CtrSV,
                             kSeltTestGost89CtrEncText,    kSeltTestGost89OfbSV,     kSeltTestGost89OfbEncText,
                             kSeltTestGost89CfbSV,         kSeltTestGost89CfbEncText, kSeltTestGost89ImitaValue,
                             32,                           24};

/* The worked example of each mode and cipher runs once per process; its outcome is kept
 * for every later initialisation. */
enum { MODE_ECB, MODE_CBC, MODE_CTR, MODE_OFB, MODE_CFB, MODE_MAC, MODES };

// once guards the single run and ok holds its result. ok starts as false, so an example that has
// not succeeded counts as failed.
struct self_test {
    std::once_flag once;
    bool ok = false;
};

// First index 0 is Kuznyechik and 1 is Magma; MODES stays last in the enum because it sizes the
// second dimension.
self_test s_self_tests[2][MODES];

// Runs the check on the first request for this cipher and mode and answers later ones from the
// stored flag. A failure is therefore lasting: each later init of that pair fails until the
// process restarts.
template <typename Run>
bool s_example_passes(int cipher, int mode, Run run)
{
    self_test &t = s_self_tests[cipher == RYX_GOST_CIPHER_14 ? 0 : 1][mode];
    // call_once makes concurrent callers wait for the first run, so ok is settled before it is
    // read. The check must build its context with the setup functions and not with the init
    // functions, which would enter the same once_flag again and deadlock.
    std::call_once(t.once, [&] { t.ok = run(); });
    return t.ok;
}

const example &s_example(int cipher)
{
    return cipher == RYX_GOST_CIPHER_14 ? s_example14 : s_example89;
}

// Fills the part that the modes share: block size, the two cipher functions and the key material.
// A cipher value other than RYX_GOST_CIPHER_14 is handled as Magma. The key is 32 bytes in both
// cases.
int s_cipher_init(ryx_gost_cipher_ctx *c, int cipher, const uint8_t *key, printout pb, printout_uint32 pw)
{
    if (!c || !key)
        return -1;
    memset(c, 0, sizeof(*c));
    c->cipher = cipher;
    c->print_bytes = pb;
    c->print_words = pw;
    if (cipher == RYX_GOST_CIPHER_14) {
        c->n = RYX_GOST14_BLOCK;
        c->encrypt = Encrypt_14;
        c->decrypt = Decrypt_14;
        // Kuznyechik works from 160 bytes of round keys, expanded here once so that each block can
        // use them directly.
        return ExpandKey(key, c->keys, pb);
    }
    c->n = RYX_GOST89_BLOCK;
    c->encrypt = Encrypt_89;
    c->decrypt = Decrypt_89;
    // Magma takes the raw key, because its rounds pick their subkeys from it by offset; keys thus
    // holds different content for each cipher.
    memcpy(c->keys, key, RYX_GOST_KEY);
    return 0;
}

// The single route from the modes to a block cipher. Both ciphers share one signature, so the
// modes depend on n alone and need no branch on the cipher.
int s_block(const ryx_gost_cipher_ctx *c, bool decrypt, const uint8_t *in, uint8_t *out)
{
    return (decrypt ? c->decrypt : c->encrypt)(in, out, c->keys, c->print_bytes, c->print_words);
}

void s_wipe_free(uint8_t *buffer, size_t n)
{
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
    // be freed.
    explicit_bzero(buffer, n);
    free(buffer);
}

// Works byte by byte at equal indices, so out may be the same buffer as a or b; done_imit relies
// on this.
void s_xor(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        out[i] = a[i] ^ b[i];
}

/* Runs fn on the example into a scratch buffer and compares with the expected bytes. */
template <typename F>
bool s_matches(const example &e, const uint8_t *expected, F fn)
{
    // Sized for the longer example, 64 bytes; a longer one would need a larger buffer here.
    uint8_t out[64];
    if (fn(out) != 0)
        return false;
    const bool same = memcmp(out, expected, e.length) == 0;
    explicit_bzero(out, sizeof(out));
    return same;
}

/* ---- ECB ---- */

int s_ecb(ryx_gost_ecb_ctx *ctx, bool decrypt, const uint8_t *in, uint8_t *out, size_t length)
{
    // There is no padding at this level: the length must be a non-zero multiple of the block, and
    // a caller with other data applies padd first.
    if (!ctx || !in || !out || !length || length % ctx->c.n)
        return -1;
    // Blocks are independent, so nothing carries over between calls. If a block fails, the output
    // of the earlier ones has already been written.
    for (size_t off = 0; off < length; off += ctx->c.n)
        if (s_block(&ctx->c, decrypt, in + off, out + off) != 0)
            return -1;
    return 0;
}

int s_init_ecb(int cipher, const uint8_t *key, ryx_gost_ecb_ctx *ctx, printout pb, printout_uint32 pw)
{
    // The lambda captures cipher by value and runs, if at all, before s_example_passes returns.
    // The check covers encryption.
    const bool ok = s_example_passes(cipher, MODE_ECB, [cipher] {
        const example &e = s_example(cipher);
        ryx_gost_ecb_ctx test;
        const bool same = s_cipher_init(&test.c, cipher, e.key, nullptr, nullptr) == 0 &&
                          s_matches(e, e.ecb, [&](uint8_t *out) { return s_ecb(&test, false, e.plain, out, e.length); });
        free_ecb(&test);
        return same;
    });
    // A null ctx is passed on as null so that s_cipher_init rejects it, instead of forming a
    // member address from it.
    if (!ok || s_cipher_init(ctx ? &ctx->c : nullptr, cipher, key, pb, pw) != 0)
        return -1;
    return 0;
}

/* ---- CBC ---- */

int s_cbc_setup(int cipher, const uint8_t *key, ryx_gost_cbc_ctx *ctx, const uint8_t *iv, size_t m, printout pb,
                printout_uint32 pw)
{
    if (!ctx || !iv)
        return -1;
    memset(ctx, 0, sizeof(*ctx));
    // s_cipher_init has to come first, since it sets the c.n by which m is then divided.
    if (s_cipher_init(&ctx->c, cipher, key, pb, pw) != 0 || !m || m % ctx->c.n)
        return -1;
    ctx->iv = (uint8_t *)malloc(m);
    ctx->reg = (uint8_t *)malloc(m);
    // The context was zeroed above, so free_cbc sees null for a buffer that was not obtained and
    // releases just the other one.
    if (!ctx->iv || !ctx->reg) {
        free_cbc(ctx);
        return -1;
    }
    // The IV is copied, so the caller's array need not outlive this call. reg is left unfilled
    // because s_cbc loads it at the start of each message.
    memcpy(ctx->iv, iv, m);
    ctx->m = m;
    return 0;
}

// Chains through a register of m bytes instead of a single block. With n = 16 and m = 32 the
// register starts as IV1 || IV2: block 1 is mixed with IV1, block 2 with IV2 and block 3 with
// ciphertext block 1.
int s_cbc(ryx_gost_cbc_ctx *ctx, bool decrypt, const uint8_t *in, uint8_t *out, size_t length)
{
    // The reg test must precede the division: a context zeroed by free_cbc has c.n equal to 0 but
    // also a null reg, so it is refused before the remainder is taken.
    if (!ctx || !ctx->reg || !in || !out || !length || length % ctx->c.n)
        return -1;
    const size_t n = ctx->c.n, m = ctx->m;
    // Reloading the IV makes each call a complete message of its own. Data split over two calls
    // does not give the same result as one call.
    memcpy(ctx->reg, ctx->iv, m);
    uint8_t block[RYX_GOST14_BLOCK], cipher_block[RYX_GOST14_BLOCK];
    for (size_t off = 0; off < length; off += n) {
        if (decrypt) {
            // The ciphertext is saved before out is written, because the register needs it
            // afterwards and out may be the same buffer as in.
            memcpy(cipher_block, in + off, n);
            if (s_block(&ctx->c, true, cipher_block, block) != 0)
                return -1;
            s_xor(out + off, block, ctx->reg, n);
        } else {
            // Just the first n bytes of the register take part; the rest wait for later blocks.
            s_xor(block, in + off, ctx->reg, n);
            if (s_block(&ctx->c, false, block, cipher_block) != 0)
                return -1;
            memcpy(out + off, cipher_block, n);
        }
        /* R = LSB_{m-n}(R) || C */
        memmove(ctx->reg, ctx->reg + n, m - n);
        // In both directions cipher_block holds the ciphertext, so encryption and decryption
        // advance the register identically. When m equals n the move above is of zero bytes and
        // this is ordinary CBC.
        memcpy(ctx->reg + m - n, cipher_block, n);
    }
    return 0;
}

int s_init_cbc(int cipher, const uint8_t *key, ryx_gost_cbc_ctx *ctx, const uint8_t *iv, size_t m, printout pb,
               printout_uint32 pw)
{
    const bool ok = s_example_passes(cipher, MODE_CBC, [cipher] {
        const example &e = s_example(cipher);
        ryx_gost_cbc_ctx test;
        // Each direction starts from the IV because s_cbc reloads it, so one context serves for
        // both checks.
        const bool same =
            s_cbc_setup(cipher, e.key, &test, e.cbc_sv, e.cbc_m, nullptr, nullptr) == 0 &&
            s_matches(e, e.cbc, [&](uint8_t *out) { return s_cbc(&test, false, e.plain, out, e.length); }) &&
            s_matches(e, e.plain, [&](uint8_t *out) { return s_cbc(&test, true, e.cbc, out, e.length); });
        free_cbc(&test);
        return same;
    });
    // On this path ctx has not been written at all, not even zeroed.
    if (!ok)
        return -1;
    return s_cbc_setup(cipher, key, ctx, iv, m, pb, pw);
}

/* ---- CTR ---- */

int s_ctr_setup(int cipher, const uint8_t *key, const uint8_t *iv, size_t s, ryx_gost_ctr_ctx *ctx, printout pb,
                printout_uint32 pw)
{
    if (!ctx || !iv)
        return -1;
    memset(ctx, 0, sizeof(*ctx));
    if (s_cipher_init(&ctx->c, cipher, key, pb, pw) != 0 || !s || s > ctx->c.n)
        return -1;
    // The IV takes the upper half; the lower half is zero from the memset and counts the segments.
    memcpy(ctx->counter, iv, ctx->c.n / 2);
    // s is set last. After a failed setup it is still 0, which crypt_ctr takes as a context that
    // cannot be used.
    ctx->s = s;
    return 0;
}

int s_init_ctr(int cipher, const uint8_t *key, const uint8_t *iv, size_t s, ryx_gost_ctr_ctx *ctx, printout pb,
               printout_uint32 pw)
{
    const bool ok = s_example_passes(cipher, MODE_CTR, [cipher] {
        const example &e = s_example(cipher);
        ryx_gost_ctr_ctx test;
        const bool same =
            s_ctr_setup(cipher, e.key, e.ctr_sv, e.length / 4, &test, nullptr, nullptr) == 0 &&
            s_matches(e, e.ctr, [&](uint8_t *out) { return crypt_ctr(&test, e.plain, out, e.length); });
        free_ctr(&test);
        return same;
    });
    if (!ok)
        return -1;
    return s_ctr_setup(cipher, key, iv, s, ctx, pb, pw);
}

/* ---- OFB and CFB ---- */

int s_ofb_setup(int cipher, const uint8_t *key, ryx_gost_ofb_ctx *ctx, size_t s, const uint8_t *iv, size_t m,
                printout pb, printout_uint32 pw)
{
    if (!ctx || !iv)
        return -1;
    memset(ctx, 0, sizeof(*ctx));
    if (s_cipher_init(&ctx->c, cipher, key, pb, pw) != 0 || !s || s > ctx->c.n || !m || m % ctx->c.n)
        return -1;
    // A small register lives inside the context and a larger one on the heap. In the first case
    // reg points into ctx itself, so a context must not be copied or moved by assignment: the copy
    // would still use the register of the original.
    ctx->reg = m <= sizeof(ctx->reg_inline) ? ctx->reg_inline : (uint8_t *)malloc(m);
    if (!ctx->reg)
        return -1;
    memcpy(ctx->reg, iv, m);
    ctx->m = m;
    ctx->s = s;
    return 0;
}

/* One pass of OFB (feedback of the gamma) or CFB (feedback of the ciphertext). */
int s_stream(ryx_gost_ofb_ctx *ctx, bool cfb, bool decrypt, const uint8_t *in, uint8_t *out, size_t length)
{
    // s doubles as the sign of a live stream: it is 0 after a short segment, a failed setup or
    // free_ofb.
    if (!ctx || !ctx->reg || !in || !out || !ctx->s)
        return -1;
    const size_t n = ctx->c.n, m = ctx->m;
    size_t off = 0;
    while (off < length) {
        const size_t seg = length - off < ctx->s ? length - off : ctx->s;
        if (s_block(&ctx->c, false, ctx->reg, ctx->gamma) != 0)
            return -1;
        uint8_t fed[RYX_GOST14_BLOCK];
        // When decrypting, the ciphertext is the input; it is saved before the XOR, which would
        // overwrite it if in and out are the same buffer.
        if (cfb && decrypt)
            memcpy(fed, in + off, seg);
        s_xor(out + off, in + off, ctx->gamma, seg);
        if (cfb && !decrypt)
            memcpy(fed, out + off, seg);
        if (cfb) {
            // CFB shifts by the segment. With m = 32 and s = 4, bytes 4 to 31 move to the front
            // and the 4 ciphertext bytes fill the end. seg <= s <= n <= m keeps m - seg from
            // wrapping.
            memmove(ctx->reg, ctx->reg + seg, m - seg);
            memcpy(ctx->reg + m - seg, fed, seg);
        } else {
            // OFB shifts by a full block and feeds back the whole gamma, even when s is smaller
            // and part of it was not used for output.
            memmove(ctx->reg, ctx->reg + n, m - n);
            memcpy(ctx->reg + m - n, ctx->gamma, n);
        }
        off += seg;
        if (seg < ctx->s)
            ctx->s = 0; /* a short segment ends the stream */
    }
    return 0;
}

int s_init_ofb(int cipher, bool cfb, const uint8_t *key, ryx_gost_ofb_ctx *ctx, size_t s, const uint8_t *iv,
               size_t m, printout pb, printout_uint32 pw)
{
    const bool ok = s_example_passes(cipher, cfb ? MODE_CFB : MODE_OFB, [cipher, cfb] {
        const example &e = s_example(cipher);
        const size_t n = cipher == RYX_GOST_CIPHER_14 ? RYX_GOST14_BLOCK : RYX_GOST89_BLOCK;
        ryx_gost_ofb_ctx test;
        // For OFB one direction is enough, as encryption and decryption are the same operation.
        bool same = s_ofb_setup(cipher, e.key, &test, n, cfb ? e.cfb_sv : e.ofb_sv, 2 * n, nullptr, nullptr) == 0 &&
                    s_matches(e, cfb ? e.cfb : e.ofb,
                              [&](uint8_t *out) { return s_stream(&test, cfb, false, e.plain, out, e.length); });
        free_ofb(&test);
        if (same && cfb) {
            // Encryption has advanced the register, so decryption needs a fresh setup from the IV
            // before it can be checked.
            same = s_ofb_setup(cipher, e.key, &test, n, e.cfb_sv, 2 * n, nullptr, nullptr) == 0 &&
                   s_matches(e, e.plain,
                             [&](uint8_t *out) { return s_stream(&test, true, true, e.cfb, out, e.length); });
            free_ofb(&test);
        }
        return same;
    });
    if (!ok)
        return -1;
    return s_ofb_setup(cipher, key, ctx, s, iv, m, pb, pw);
}

/* ---- MAC ---- */

/* x << 1, XOR b when the top bit of x was set. */
void s_subkey(const uint8_t *x, uint8_t *out, uint8_t b, size_t n)
{
    const bool top = x[0] & 0x80;
    for (size_t i = 0; i < n; i++)
        out[i] = uint8_t(x[i] << 1 | (i + 1 < n ? x[i + 1] >> 7 : 0));
    if (top)
        out[n - 1] ^= b;
}

// s is the length of the MAC in bytes, 1 to n. The memset also gives the chain its zero start and
// marks the held block as empty.
int s_imit_setup(int cipher, const uint8_t *key, size_t s, ryx_gost_imit_ctx *ctx, printout pb, printout_uint32 pw)
{
    if (!ctx)
        return -1;
    memset(ctx, 0, sizeof(*ctx));
    if (s_cipher_init(&ctx->c, cipher, key, pb, pw) != 0 || !s || s > ctx->c.n)
        return -1;
    const size_t n = ctx->c.n;
    // The reduction constant depends on the block size: 0x87 for 128 bits and 0x1b for 64.
    const uint8_t b = cipher == RYX_GOST_CIPHER_14 ? 0x87 : 0x1b;
    uint8_t zero[RYX_GOST14_BLOCK] = {0}, r[RYX_GOST14_BLOCK];
    if (s_block(&ctx->c, false, zero, r) != 0)
        return -1;
    // Both subkeys derive from the encrypted zero block: k1 is that block doubled once, for a
    // complete last block, and k2 is doubled twice, for a padded one.
    s_subkey(r, ctx->k1, b, n);
    s_subkey(ctx->k1, ctx->k2, b, n);
    explicit_bzero(r, sizeof(r));
    ctx->s = s;
    return 0;
}

int s_init_imit(int cipher, const uint8_t *key, size_t s, ryx_gost_imit_ctx *ctx, printout pb, printout_uint32 pw)
{
    const bool ok = s_example_passes(cipher, MODE_MAC, [cipher] {
        const example &e = s_example(cipher);
        const size_t n = cipher == RYX_GOST_CIPHER_14 ? RYX_GOST14_BLOCK : RYX_GOST89_BLOCK;
        ryx_gost_imit_ctx test;
        uint8_t mac[RYX_GOST14_BLOCK];
        // Asks for the full block as MAC, hence the block-sized buffer, and runs the public imit
        // and done_imit on the test context.
        const bool same = s_imit_setup(cipher, e.key, n, &test, nullptr, nullptr) == 0 &&
                          imit(&test, e.plain, e.length) == 0 && done_imit(&test, mac) == 0 &&
                          memcmp(mac, e.imit, 8) == 0;
        free_imit(&test);
        return same;
    });
    if (!ok)
        return -1;
    return s_imit_setup(cipher, key, s, ctx, pb, pw);
}

} // namespace

extern "C" {

int init_ecb_14(const uint8_t *key, ryx_gost_ecb_ctx *ctx, printout pb, printout_uint32 pw)
{
    return s_init_ecb(RYX_GOST_CIPHER_14, key, ctx, pb, pw);
}

int init_ecb_89(const uint8_t *key, ryx_gost_ecb_ctx *ctx, printout pb, printout_uint32 pw)
{
    return s_init_ecb(RYX_GOST_CIPHER_89, key, ctx, pb, pw);
}

// Writes exactly length bytes, as ECB adds neither an IV nor padding to the output.
int encrypt_ecb(ryx_gost_ecb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return s_ecb(ctx, false, in, out, length);
}

int decrypt_ecb(ryx_gost_ecb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return s_ecb(ctx, true, in, out, length);
}

void free_ecb(ryx_gost_ecb_ctx *ctx)
{
    if (ctx)
        explicit_bzero(ctx, sizeof(*ctx));
}

int init_cbc_14(const uint8_t *key, ryx_gost_cbc_ctx *ctx, const uint8_t *iv, size_t m, printout pb,
                printout_uint32 pw)
{
    return s_init_cbc(RYX_GOST_CIPHER_14, key, ctx, iv, m, pb, pw);
}

int init_cbc_89(const uint8_t *key, ryx_gost_cbc_ctx *ctx, const uint8_t *iv, size_t m, printout pb,
                printout_uint32 pw)
{
    return s_init_cbc(RYX_GOST_CIPHER_89, key, ctx, iv, m, pb, pw);
}

int encrypt_cbc(ryx_gost_cbc_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return s_cbc(ctx, false, in, out, length);
}

int decrypt_cbc(ryx_gost_cbc_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return s_cbc(ctx, true, in, out, length);
}

// Accepts null, a context whose setup failed after zeroing it, and one already freed, because the
// final wipe resets both pointers.
void free_cbc(ryx_gost_cbc_ctx *ctx)
{
    if (!ctx)
        return;
    if (ctx->iv)
        s_wipe_free(ctx->iv, ctx->m);
    if (ctx->reg)
        s_wipe_free(ctx->reg, ctx->m);
    explicit_bzero(ctx, sizeof(*ctx));
}

int init_ctr_14(const uint8_t *key, const uint8_t *iv, size_t s, ryx_gost_ctr_ctx *ctx, printout pb,
                printout_uint32 pw)
{
    return s_init_ctr(RYX_GOST_CIPHER_14, key, iv, s, ctx, pb, pw);
}

int init_ctr_89(const uint8_t *key, const uint8_t *iv, size_t s, ryx_gost_ctr_ctx *ctx, printout pb,
                printout_uint32 pw)
{
    return s_init_ctr(RYX_GOST_CIPHER_89, key, iv, s, ctx, pb, pw);
}

// Serves both directions, as XOR with the same gamma undoes itself. The counter persists between
// calls, so a stream may be split at multiples of s. With s = 16, a call of 40 bytes uses segments
// of 16, 16 and 8, and the next call returns -1.
int crypt_ctr(ryx_gost_ctr_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    if (!ctx || !in || !out || !ctx->s)
        return -1;
    const size_t n = ctx->c.n;
    size_t off = 0;
    while (off < length) {
        const size_t seg = length - off < ctx->s ? length - off : ctx->s;
        if (s_block(&ctx->c, false, ctx->counter, ctx->gamma) != 0)
            return -1;
        s_xor(out + off, in + off, ctx->gamma, seg);
        // Adds one to the counter as a big-endian number: a byte that wraps to 0 carries into the
        // one on its left, so 00 ff becomes 01 00. The step is one per segment, whatever s is, and
        // a carry can run on into the IV half.
        for (size_t i = n; i-- > 0;)
            if (++ctx->counter[i])
                break;
        off += seg;
        // After a short segment the rest of that gamma is discarded, so continuing would no longer
        // match a message processed in one piece; zeroing s blocks further calls.
        if (seg < ctx->s)
            ctx->s = 0;
    }
    return 0;
}

void free_ctr(ryx_gost_ctr_ctx *ctx)
{
    if (ctx)
        explicit_bzero(ctx, sizeof(*ctx));
}

int init_ofb_14(const uint8_t *key, ryx_gost_ofb_ctx *ctx, size_t s, const uint8_t *iv, size_t m, printout pb,
                printout_uint32 pw)
{
    return s_init_ofb(RYX_GOST_CIPHER_14, false, key, ctx, s, iv, m, pb, pw);
}

int init_ofb_89(const uint8_t *key, ryx_gost_ofb_ctx *ctx, size_t s, const uint8_t *iv, size_t m, printout pb,
                printout_uint32 pw)
{
    return s_init_ofb(RYX_GOST_CIPHER_89, false, key, ctx, s, iv, m, pb, pw);
}

int crypt_ofb(ryx_gost_ofb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return s_stream(ctx, false, false, in, out, length);
}

int encrypt_ofb(ryx_gost_ofb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return crypt_ofb(ctx, in, out, length);
}

int decrypt_ofb(ryx_gost_ofb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return crypt_ofb(ctx, in, out, length);
}

void free_ofb(ryx_gost_ofb_ctx *ctx)
{
    if (!ctx)
        return;
    // The inline register is part of the context and must not go to free; the wipe below covers
    // it.
    if (ctx->reg && ctx->reg != ctx->reg_inline)
        s_wipe_free(ctx->reg, ctx->m);
    explicit_bzero(ctx, sizeof(*ctx));
}

int init_cfb_14(const uint8_t *key, ryx_gost_cfb_ctx *ctx, size_t s, const uint8_t *iv, size_t m, printout pb,
                printout_uint32 pw)
{
    return s_init_ofb(RYX_GOST_CIPHER_14, true, key, ctx, s, iv, m, pb, pw);
}

int init_cfb_89(const uint8_t *key, ryx_gost_cfb_ctx *ctx, size_t s, const uint8_t *iv, size_t m, printout pb,
                printout_uint32 pw)
{
    return s_init_ofb(RYX_GOST_CIPHER_89, true, key, ctx, s, iv, m, pb, pw);
}

int encrypt_cfb(ryx_gost_cfb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return s_stream(ctx, true, false, in, out, length);
}

int decrypt_cfb(ryx_gost_cfb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length)
{
    return s_stream(ctx, true, true, in, out, length);
}

// CFB contexts are built by the same setup as OFB ones, so the same inline or heap register has to
// be released.
void free_cfb(ryx_gost_cfb_ctx *ctx)
{
    free_ofb(ctx);
}

int init_imit_14(const uint8_t *key, size_t s, ryx_gost_imit_ctx *ctx, printout pb, printout_uint32 pw)
{
    return s_init_imit(RYX_GOST_CIPHER_14, key, s, ctx, pb, pw);
}

int init_imit_89(const uint8_t *key, size_t s, ryx_gost_imit_ctx *ctx, printout pb, printout_uint32 pw)
{
    return s_init_imit(RYX_GOST_CIPHER_89, key, s, ctx, pb, pw);
}

// Takes the message in pieces of any non-zero size. With n = 16, a 40-byte piece folds two blocks
// into the chain and holds 8 bytes; a 32-byte piece folds one and holds the other.
int imit(ryx_gost_imit_ctx *ctx, const uint8_t *data, size_t length)
{
    if (!ctx || !data || !length || !ctx->s)
        return -1;
    const size_t n = ctx->c.n;
    while (length) {
        /* The held block is folded in only once more data follows it: the last block
         * gets its subkey in done_imit. */
        if (ctx->last_size == n) {
            uint8_t x[RYX_GOST14_BLOCK];
            s_xor(x, ctx->chain, ctx->last, n);
            if (s_block(&ctx->c, false, x, ctx->chain) != 0)
                return -1;
            ctx->last_size = 0;
        }
        // Takes no more than the free room in the held block. That room is never 0 here, since a
        // full block was emptied just above, so the loop always advances.
        const size_t take = length < n - ctx->last_size ? length : n - ctx->last_size;
        memcpy(ctx->last + ctx->last_size, data, take);
        ctx->last_size += take;
        data += take;
        length -= take;
    }
    return 0;
}

// Finishes on a local copy and leaves the context unchanged, so a second call yields the same MAC.
// mac must have room for s bytes. Without any imit call the result is the MAC of the empty
// message.
int done_imit(ryx_gost_imit_ctx *ctx, uint8_t *mac)
{
    if (!ctx || !mac || !ctx->s)
        return -1;
    const size_t n = ctx->c.n;
    uint8_t x[RYX_GOST14_BLOCK], out[RYX_GOST14_BLOCK];
    memcpy(x, ctx->last, ctx->last_size);
    const uint8_t *k = ctx->k1;
    if (ctx->last_size < n) {
        if (ctx->last_size) {
            // For a partial block the padded total is exactly n: with 5 bytes held and n = 16, 5 +
            // 16 - 5 = 16, so x is not overrun.
            padd(x, ctx->last_size, n);
        } else {
            // An empty message is padded by hand because padd rejects length 0.
            memset(x, 0, n);
            x[0] = 0x80;
        }
        // The separate subkey keeps a padded message from sharing its MAC with a full block that
        // happens to end in the same padding bytes.
        k = ctx->k2;
    }
    s_xor(x, x, ctx->chain, n);
    s_xor(x, x, k, n);
    if (s_block(&ctx->c, false, x, out) != 0)
        return -1;
    // A shorter MAC is the leading s bytes of the full one.
    memcpy(mac, out, ctx->s);
    explicit_bzero(out, sizeof(out));
    return 0;
}

void free_imit(ryx_gost_imit_ctx *ctx)
{
    if (ctx)
        explicit_bzero(ctx, sizeof(*ctx));
}

// Appends 0x80 and zeros in place and returns the new length. At least one byte is added: with n =
// 16, 20 becomes 32, and 32 becomes 48. The buffer therefore needs room for up to length + n
// bytes.
int padd(uint8_t *buffer, size_t length, size_t n)
{
    // The upper bound keeps the total within int, the return type that also carries -1.
    if (!buffer || !length || !n || length > (size_t)INT_MAX - n)
        return -1;
    const size_t total = length + n - length % n;
    buffer[length] = 0x80;
    memset(buffer + length + 1, 0, total - length - 1);
    return (int)total;
}

// Returns the length without padding and changes nothing in data. Since the marker is the last
// non-zero byte, zeros that belong to the message stay: 41 00 80 00 gives 2.
int unpadd(const uint8_t *data, size_t length)
{
    if (!data || !length || length > (size_t)INT_MAX)
        return -1;
    size_t i = length;
    while (i > 0 && data[i - 1] == 0x00)
        i--;
    // Data that is all zeros, or whose last non-zero byte is not 0x80, has no padding of this
    // form.
    if (i == 0 || data[i - 1] != 0x80)
        return -1;
    return (int)(i - 1);
}

} // extern "C"
