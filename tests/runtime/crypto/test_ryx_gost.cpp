// Kuznyechik and Magma (RFC 7801, RFC 8891) and the GOST R 34.13-2015 modes (appendix A).
#include "crypto_test_util.h"
#include "gost/ryx_gost_modes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ryx_test;

namespace {

// The 32 key bytes are also the first two Kuznyechik round keys, which the round key test relies
// on.
const char *const kKuznKey = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";
// Four 16-byte blocks, enough for feedback to pass through a two-block register and come out
// again.
const char *const kKuznPlain = "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"
                               "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011";
// Two blocks long, so the modes that take it whole run with a register twice the block size. The
// length tests also pass prefixes of it.
const char *const kKuznIv = "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819";
const char *const kMagmaKey = "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
// Four blocks of 8 bytes for Magma.
const char *const kMagmaPlain = "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41";

// Collects labels in call order and is shared by the whole program, so a test must clear it before
// the calls it wants to examine.
std::vector<std::string> s_printed;
// Ignores the bytes and keeps only the label, which is enough to show which function printed and
// in what order.
void recordBytes(const char *label, const uint8_t *, size_t)
{
    s_printed.push_back(label);
}

// Runs one 16-byte transform without a print function, into a buffer separate from its input. A
// failure is recorded with EXPECT because the function returns a value.
Bytes chain(int (*fn)(const uint8_t *, uint8_t *, printout), const std::string &hex)
{
    const Bytes in = hexBytes(hex);
    Bytes out(16);
    EXPECT_EQ(fn(in.data(), out.data(), nullptr), 0);
    return out;
}

} // namespace

TEST(RyxGostKuznyechik, TransformsOfTheStandardsExamples)
{
    // S, R and L chains of RFC 7801 section 5.1.
    const char *s[] = {"ffeeddccbbaa99881122334455667700", "b66cd8887d38e8d77765aeea0c9a7efc",
                       "559d8dd7bd06cbfe7e7b262523280d39", "0c3322fed531e4630d80ef5c5a81c50b",
                       "23ae65633f842d29c5df529c13f5acda"};
    // Each R step moves the bytes one place to the right and puts a new one in front: in the first
    // step 01 goes from position 14 to 15 and 94 appears at position 0.
    const char *r[] = {"00000000000000000000000000000100", "94000000000000000000000000000001",
                       "a5940000000000000000000000000000", "64a59400000000000000000000000000",
                       "0d64a594000000000000000000000000"};
    const char *l[] = {"64a59400000000000000000000000000", "d456584dd0e3e84cc3166e4b7fa2890d",
                       "79d26221b87b584cd42fbc4ffea5de9a", "0e93691a0cfc60408b7b68f66b513c13",
                       "e6a8094fee0aa204fd97bcb0b44b8580"};
    // Five strings make four steps. Each step is checked forwards and backwards, so a forward
    // transform and its inverse that share the same mistake still fail against the strings.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(toHex(chain(funcS, s[i])), s[i + 1]);
        EXPECT_EQ(toHex(chain(funcReverseS, s[i + 1])), s[i]);
        EXPECT_EQ(toHex(chain(funcR, r[i])), r[i + 1]);
        EXPECT_EQ(toHex(chain(funcReverseR, r[i + 1])), r[i]);
        EXPECT_EQ(toHex(chain(funcL, l[i])), l[i + 1]);
        EXPECT_EQ(toHex(chain(funcReverseL, l[i + 1])), l[i]);
    }
    uint8_t c[16];
    // The constants are numbered from 1, as in the standard; the first and the eighth are
    // compared.
    ASSERT_EQ(funcC(1, c, nullptr), 0);
    EXPECT_EQ(toHex(c, 16), "6ea276726c487ab85d27bd10dd849401");
    ASSERT_EQ(funcC(8, c, nullptr), 0);
    EXPECT_EQ(toHex(c, 16), "f6593616e6055689adfba18027aa2a08");
}

TEST(RyxGostKuznyechik, RoundKeysAndBlock)
{
    uint8_t rk[160];
    const Bytes key = hexBytes(kKuznKey);
    ASSERT_EQ(ExpandKey(key.data(), rk, nullptr), 0);
    // The first two of the ten round keys are the two halves of the key, unchanged.
    EXPECT_EQ(toHex(rk, 32), kKuznKey);
    EXPECT_EQ(toHex(rk + 32, 16), "db31485315694343228d6aef8cc78c44");
    // The tenth and last round key starts at 9 * 16 = 144. It depends on the whole expansion, so a
    // slip in an earlier step shows up here.
    EXPECT_EQ(toHex(rk + 144, 16), "72e9dd7416bcf45b755dbaa88e4a4043");
    const Bytes pt = hexBytes("1122334455667700ffeeddccbbaa9988");
    uint8_t ct[16], back[16];
    ASSERT_EQ(Encrypt_14(pt.data(), ct, rk, nullptr, nullptr), 0);
    EXPECT_EQ(toHex(ct, 16), "7f679d90bebc24305a468d42b9d4edcd");
    ASSERT_EQ(Decrypt_14(ct, back, rk, nullptr, nullptr), 0);
    EXPECT_EQ(toHex(back, 16), toHex(pt));
}

TEST(RyxGostMagma, TransformsAndBlock)
{
    // Four T steps, each starting from the result of the one before, on whole 32-bit words.
    const uint32_t t[] = {0xfdb97531u, 0x2a196f34u, 0xebd9f03au, 0xb039bb3du, 0x68695433u};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(funcT(t[i], nullptr), t[i + 1]);
    // G adds the two words modulo 2^32, substitutes and rotates left by 11. Both sums here pass
    // 2^32: 0xfedcba98 + 0x87654321 leaves 0x8641fdb9 once the carry is dropped.
    EXPECT_EQ(funcG(0xfedcba98u, 0x87654321u, nullptr), 0xfdcbc20cu);
    EXPECT_EQ(funcG(0x7e791a4bu, 0xc76549ecu, nullptr), 0x9791c849u);
    uint32_t a1 = 0xfedcba98u, a0 = 0x76543210u;
    // Works in place on both halves: a1 takes the old a0, and a0 becomes G of the old a0 and the
    // round key, XORed with the old a1.
    ASSERT_EQ(Round(&a1, &a0, 0xffeeddccu, nullptr), 0);
    EXPECT_EQ(a1, 0x76543210u);
    EXPECT_EQ(a0, 0x28da3b14u);
    const Bytes key = hexBytes(kMagmaKey), pt = hexBytes("fedcba9876543210");
    uint8_t ct[8], back[8];
    // Magma takes the 32-byte key itself and needs no expansion beforehand, unlike Encrypt_14,
    // which reads the 160 bytes from ExpandKey.
    ASSERT_EQ(Encrypt_89(pt.data(), ct, key.data(), nullptr, nullptr), 0);
    EXPECT_EQ(toHex(ct, 8), "4ee901e5c2d8ca3d");
    ASSERT_EQ(Decrypt_89(ct, back, key.data(), nullptr, nullptr), 0);
    EXPECT_EQ(toHex(back, 8), toHex(pt));
}

// Passes a null in a different role from call to call: operand, key, output or input. Each call
// must answer -1 without touching the missing buffer.
TEST(RyxGostCipher, MissingPointersAnswerMinusOneAndPrintTheError)
{
    uint8_t b[16] = {0}, rk[160] = {0};
    s_printed.clear();
    EXPECT_EQ(funcX(b, nullptr, b, recordBytes), -1);
    EXPECT_EQ(ExpandKey(nullptr, rk, recordBytes), -1);
    EXPECT_EQ(Encrypt_14(b, nullptr, rk, recordBytes, nullptr), -1);
    EXPECT_EQ(Encrypt_89(b, b, nullptr, recordBytes, nullptr), -1);
    EXPECT_EQ(Decrypt_89(nullptr, b, rk, recordBytes, nullptr), -1);
    // This refusal has no print function either. It must still answer -1, and it adds no label,
    // which is why six calls leave five entries in the list.
    EXPECT_EQ(Decrypt_14(b, b, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(s_printed, (std::vector<std::string>{"funcX: internal error!", "ExpandKey: internal error!",
                                                   "Encrypt_14: internal error!", "Encrypt_89: internal error!",
                                                   "Decrypt_89: internal error!"}));
    // X works in place, and a present print function sees the operands.
    uint8_t a[16], k[16];
    memset(a, 0x0f, 16);
    memset(k, 0xf1, 16);
    // Drops the error labels above, so the next comparison sees only the labels of the successful
    // call.
    s_printed.clear();
    // The output is the first operand: 0f XOR f1 gives fe in each byte.
    ASSERT_EQ(funcX(a, k, a, recordBytes), 0);
    EXPECT_EQ(toHex(a, 16), "fefefefefefefefefefefefefefefefe");
    EXPECT_EQ(s_printed, (std::vector<std::string>{"funcX: a: ", "funcX: b: ", "funcX: result: "}));
}

// Prints nothing, but being non-null is what selects the stepwise path; passing nullptr instead
// would compare the tables with themselves.
static void silentBytes(const char *, const uint8_t *, size_t) {}
// The counterpart for the functions that print 32-bit words, such as funcT and Magma's rounds.
static void silentWords(const char *, const uint32_t *, size_t) {}

// Without a print function the ciphers run on tables computed from the standard's ones;
// with one they go step by step (L and L^-1 as 16 register steps here). Block i holds
// byte (i + 17 j) at position j, so every byte value meets every position of the tables.
TEST(RyxGostCipher, TablePathsAgreeWithTheStepwiseTransforms)
{
    uint8_t key[32], rk[160], rkStep[160];
    // The odd step of 29 makes the 32 key bytes all different: 3c, 59, 76 and so on, modulo 256.
    for (int j = 0; j < 32; j++)
        key[j] = uint8_t(0x3c + 29 * j);
    ASSERT_EQ(ExpandKey(key, rk, nullptr), 0);
    // Both expansions must agree before anything else runs, because the block functions below all
    // use rk; their differences can then come only from the blocks themselves.
    ASSERT_EQ(ExpandKey(key, rkStep, silentBytes), 0);
    ASSERT_EQ(toHex(rk, 160), toHex(rkStep, 160));
    using run_fn = void (*)(const uint8_t *x, const uint8_t *key, const uint8_t *rk, uint8_t *out, bool stepwise);
    // The lambdas capture nothing and so convert to plain function pointers. They share one
    // signature and ignore the key form they do not need; n is the number of output bytes to
    // compare.
    const struct {
        const char *what;
        size_t n;
        run_fn run;
    } paths[] = {
        {"LSX", 16, [](const uint8_t *x, const uint8_t *, const uint8_t *, uint8_t *out, bool stepwise) {
             // A zero key turns the X step into a no-op, so this compares S and L alone.
             const uint8_t zero[16] = {0};
             funcLSX(x, zero, out, stepwise ? silentBytes : nullptr);
         }},
        {"reverse LSX", 16, [](const uint8_t *x, const uint8_t *, const uint8_t *, uint8_t *out, bool stepwise) {
             const uint8_t zero[16] = {0};
             funcReverseLSX(x, zero, out, stepwise ? silentBytes : nullptr);
         }},
        {"Encrypt_14", 16, [](const uint8_t *x, const uint8_t *, const uint8_t *rk, uint8_t *out, bool stepwise) {
             Encrypt_14(x, out, rk, stepwise ? silentBytes : nullptr, nullptr);
         }},
        {"Decrypt_14", 16, [](const uint8_t *x, const uint8_t *, const uint8_t *rk, uint8_t *out, bool stepwise) {
             Decrypt_14(x, out, rk, stepwise ? silentBytes : nullptr, nullptr);
         }},
        {"Encrypt_89", 8, [](const uint8_t *x, const uint8_t *key, const uint8_t *, uint8_t *out, bool stepwise) {
             // Magma's stepwise path is chosen here by the word printer, the last argument, while
             // the byte printer stays null.
             Encrypt_89(x, out, key, nullptr, stepwise ? silentWords : nullptr);
         }},
        {"Decrypt_89", 8, [](const uint8_t *x, const uint8_t *key, const uint8_t *, uint8_t *out, bool stepwise) {
             Decrypt_89(x, out, key, nullptr, stepwise ? silentWords : nullptr);
         }},
    };
    for (int i = 0; i < 256; i++) {
        uint8_t x[16], l[16], step[16], fast[16], slow[16];
        // For i = 250 and j = 1 the sum is 267 and wraps to 11. At a fixed position, i from 0 to
        // 255 passes through each byte value exactly once.
        for (int j = 0; j < 16; j++)
            x[j] = uint8_t(i + 17 * j);
        memcpy(step, x, 16);
        // L is the register step R applied 16 times, so the table result is checked against the
        // definition. R runs in place here, with the same buffer as input and output.
        for (int k = 0; k < 16; k++)
            funcR(step, step, nullptr);
        ASSERT_EQ(funcL(x, l, nullptr), 0);
        ASSERT_EQ(toHex(l, 16), toHex(step, 16)) << i;
        memcpy(step, x, 16);
        for (int k = 0; k < 16; k++)
            funcReverseR(step, step, nullptr);
        ASSERT_EQ(funcReverseL(x, l, nullptr), 0);
        ASSERT_EQ(toHex(l, 16), toHex(step, 16)) << i;
        for (const auto &c : paths) {
            c.run(x, key, rk, fast, false);
            c.run(x, key, rk, slow, true);
            ASSERT_EQ(toHex(fast, c.n), toHex(slow, c.n)) << c.what << " " << i;
        }
        uint32_t word;
        // Loads the word in the machine's own byte order. Both paths get the same word, so the
        // comparison holds on either order.
        memcpy(&word, x, 4);
        ASSERT_EQ(funcT(word, nullptr), funcT(word, silentWords)) << i;
        ASSERT_EQ(funcG(word, 0x9e3779b9u, nullptr), funcG(word, 0x9e3779b9u, silentWords)) << i;
    }
    // Covers the 32 constants that Kuznyechik's key expansion uses.
    for (uint8_t c = 1; c <= 32; c++) {
        uint8_t fast[16], slow[16];
        funcC(c, fast, nullptr);
        funcC(c, slow, silentBytes);
        ASSERT_EQ(toHex(fast, 16), toHex(slow, 16)) << int(c);
    }
}

TEST(RyxGostModes, AppendixExamplesForBothCiphers)
{
    struct cipher {
        // The CBC vector has a field of its own because Magma's example uses three blocks there
        // but two for OFB and CFB. The CTR vector is half a block: 8 bytes for Kuznyechik, 4 for
        // Magma.
        const char *key, *plain, *ecb, *ctrIv, *ctr, *iv, *ofb, *cbcIv, *cbc, *cfb, *mac;
        // The two ciphers differ only in their init functions. After init the context knows its
        // cipher, and the same encrypt, decrypt and free calls serve both. The inits do not agree
        // on argument order: CTR takes the vector before the context, OFB and CFB after it.
        int (*ecbInit)(const uint8_t *, ryx_gost_ecb_ctx *, printout, printout_uint32);
        int (*cbcInit)(const uint8_t *, ryx_gost_cbc_ctx *, const uint8_t *, size_t, printout, printout_uint32);
        int (*ctrInit)(const uint8_t *, const uint8_t *, size_t, ryx_gost_ctr_ctx *, printout, printout_uint32);
        int (*ofbInit)(const uint8_t *, ryx_gost_ofb_ctx *, size_t, const uint8_t *, size_t, printout,
                       printout_uint32);
        int (*cfbInit)(const uint8_t *, ryx_gost_cfb_ctx *, size_t, const uint8_t *, size_t, printout,
                       printout_uint32);
        int (*macInit)(const uint8_t *, size_t, ryx_gost_imit_ctx *, printout, printout_uint32);
        // Block size in bytes, also used below as the segment length and the full MAC length.
        size_t n;
    };
    const cipher ciphers[] = {
        {kKuznKey, kKuznPlain,
         "7f679d90bebc24305a468d42b9d4edcdb429912c6e0032f9285452d76718d08b"
         "f0ca33549d247ceef3f5a5313bd4b157d0b09ccde830b9eb3a02c4c5aa8ada98",
         "1234567890abcef0",
         "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4"
         "a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cbab6d1c6d15820bdba73",
         kKuznIv,
         "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf"
         "66a257ac3ca0b8b1c80fe7fc10288a13203ebbc066138660a0292243f6903150",
         kKuznIv,
         "689972d4a085fa4d90e52e3d6d7dcc272826e661b478eca6af1e8e448d5ea5ac"
         "fe7babf1e91999e85640e8b0f49d90d0167688065a895c631a2d9a1560b63970",
         "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf"
         "79f2a8eb5cc68d38842d264e97a238b54ffebecd4e922de6c75bd9dd44fbf4d1",
         "336f4d296059fbe34ddeb35b37749c67", init_ecb_14, init_cbc_14, init_ctr_14, init_ofb_14, init_cfb_14,
         init_imit_14, 16},
        {kMagmaKey, kMagmaPlain, "2b073f0494f372a0de70e715d3556e4811d8d9e9eacfbc1e7c68260996c67efb", "12345678",
         "4e98110c97b7b93c3e250d93d6e85d69136d868807b2dbef568eb680ab52a12d", "1234567890abcdef234567890abcdef1",
         "db37e0e266903c830d46644c1f9a089ca0f83062430e327ec824efb8bd4fdb05",
         "1234567890abcdef234567890abcdef134567890abcdef12",
         "96d1b05eea683919aff76129abb937b95058b4a1c4bc001920b78b1a7cd7e667",
         "db37e0e266903c830d46644c1f9a089c24bdd2035315d38bbcc0321421075505", "154e72102030c5bb", init_ecb_89,
         init_cbc_89, init_ctr_89, init_ofb_89, init_cfb_89, init_imit_89, 8},
    };
    for (const cipher &c : ciphers) {
        SCOPED_TRACE(c.n);
        const Bytes key = hexBytes(c.key), pt = hexBytes(c.plain), iv = hexBytes(c.iv), cbcIv = hexBytes(c.cbcIv);
        const Bytes ctrIv = hexBytes(c.ctrIv);
        Bytes out(pt.size()), back(pt.size());

        ryx_gost_ecb_ctx ecb;
        ASSERT_EQ(c.ecbInit(key.data(), &ecb, nullptr, nullptr), 0);
        ASSERT_EQ(encrypt_ecb(&ecb, pt.data(), out.data(), pt.size()), 0);
        EXPECT_EQ(toHex(out), c.ecb);
        ASSERT_EQ(decrypt_ecb(&ecb, out.data(), back.data(), out.size()), 0);
        EXPECT_EQ(back, pt);
        // A length that is not a whole number of blocks is refused, since ECB adds no padding
        // itself.
        EXPECT_EQ(encrypt_ecb(&ecb, pt.data(), out.data(), c.n - 1), -1);
        free_ecb(&ecb);

        ryx_gost_cbc_ctx cbc;
        // The vector is two blocks for Kuznyechik and three for Magma, so a block is chained to
        // the ciphertext that many blocks back: Kuznyechik's third block is XORed with its first
        // ciphertext block, not its second.
        ASSERT_EQ(c.cbcInit(key.data(), &cbc, cbcIv.data(), cbcIv.size(), nullptr, nullptr), 0);
        ASSERT_EQ(encrypt_cbc(&cbc, pt.data(), out.data(), pt.size()), 0);
        EXPECT_EQ(toHex(out), c.cbc);
        ASSERT_EQ(decrypt_cbc(&cbc, out.data(), back.data(), out.size()), 0); // restarts from the IV
        EXPECT_EQ(back, pt);
        free_cbc(&cbc);

        ryx_gost_ctr_ctx ctr;
        ASSERT_EQ(c.ctrInit(key.data(), ctrIv.data(), c.n, &ctr, nullptr, nullptr), 0);
        // Two calls of whole segments continue the counter.
        ASSERT_EQ(crypt_ctr(&ctr, pt.data(), out.data(), c.n), 0);
        ASSERT_EQ(crypt_ctr(&ctr, pt.data() + c.n, out.data() + c.n, pt.size() - c.n), 0);
        EXPECT_EQ(toHex(out), c.ctr);
        free_ctr(&ctr);

        ryx_gost_ofb_ctx ofb;
        // With a two-block register the first two keystream blocks come from the vector alone.
        // That is why the expected OFB and CFB texts begin with the same two blocks and part at
        // the third.
        ASSERT_EQ(c.ofbInit(key.data(), &ofb, c.n, iv.data(), iv.size(), nullptr, nullptr), 0);
        ASSERT_EQ(crypt_ofb(&ofb, pt.data(), out.data(), pt.size()), 0);
        EXPECT_EQ(toHex(out), c.ofb);
        free_ofb(&ofb);

        ryx_gost_cfb_ctx cfb;
        ASSERT_EQ(c.cfbInit(key.data(), &cfb, c.n, iv.data(), iv.size(), nullptr, nullptr), 0);
        ASSERT_EQ(encrypt_cfb(&cfb, pt.data(), out.data(), pt.size()), 0);
        EXPECT_EQ(toHex(out), c.cfb);
        free_cfb(&cfb);
        // Encryption has moved the register on, so decryption starts from a newly initialised
        // context holding the original vector.
        ASSERT_EQ(c.cfbInit(key.data(), &cfb, c.n, iv.data(), iv.size(), nullptr, nullptr), 0);
        // The ciphertext feeds the register, so working in place requires it to be taken up before
        // the plaintext overwrites it.
        ASSERT_EQ(decrypt_cfb(&cfb, out.data(), out.data(), out.size()), 0); // in place
        EXPECT_EQ(out, pt);
        free_cfb(&cfb);

        // The MAC in one call, and streamed in pieces shorter than a block.
        for (size_t piece : {pt.size(), size_t(1), size_t(3), c.n + 1}) {
            // Each way of cutting the text gets a fresh context, and the tag must come out the
            // same. Pieces of c.n + 1 bytes straddle block ends at a different offset each time.
            ryx_gost_imit_ctx mac;
            ASSERT_EQ(c.macInit(key.data(), c.n, &mac, nullptr, nullptr), 0);
            for (size_t off = 0; off < pt.size(); off += piece)
                ASSERT_EQ(imit(&mac, pt.data() + off, std::min(piece, pt.size() - off)), 0);
            uint8_t tag[16];
            // The last block gets a subkey mixed in before it is encrypted. While streaming, a
            // full block therefore has to wait until more data arrives or done_imit declares it
            // the last.
            ASSERT_EQ(done_imit(&mac, tag), 0);
            // The tag buffer has room for the larger block; for Magma only the first 8 bytes are
            // compared.
            EXPECT_EQ(toHex(tag, c.n), c.mac) << piece;
            free_imit(&mac);
        }
    }
}

TEST(RyxGostModes, LengthRulesAndTheShortLastSegment)
{
    const Bytes key = hexBytes(kKuznKey), iv = hexBytes(kKuznIv);
    ryx_gost_ofb_ctx ofb;
    // The segment must be between 1 and the 16-byte block, and the vector a whole number of
    // blocks: 17 and 0 break the first rule, a vector of 24 bytes the second.
    EXPECT_EQ(init_ofb_14(key.data(), &ofb, 17, iv.data(), 32, nullptr, nullptr), -1);
    EXPECT_EQ(init_ofb_14(key.data(), &ofb, 16, iv.data(), 24, nullptr, nullptr), -1);
    EXPECT_EQ(init_ofb_14(key.data(), &ofb, 0, iv.data(), 16, nullptr, nullptr), -1);
    ASSERT_EQ(init_ofb_14(key.data(), &ofb, 16, iv.data(), 16, nullptr, nullptr), 0);
    uint8_t in[20] = {0}, out[20];
    EXPECT_EQ(crypt_ofb(&ofb, in, out, 20), 0); // one segment and a 4-byte tail
    // A short segment ends the stream. The rest of its keystream block is not carried over, so
    // even a whole segment is refused afterwards.
    EXPECT_EQ(crypt_ofb(&ofb, in, out, 16), -1);
    free_ofb(&ofb);

    ryx_gost_ctr_ctx ctr;
    // Magma's block is 8 bytes, so a segment of 9 is too long; below, a 12-byte CBC vector is not
    // a whole number of blocks and a 9-byte MAC is longer than one.
    EXPECT_EQ(init_ctr_89(hexBytes(kMagmaKey).data(), iv.data(), 9, &ctr, nullptr, nullptr), -1);
    ryx_gost_cbc_ctx cbc;
    EXPECT_EQ(init_cbc_89(hexBytes(kMagmaKey).data(), &cbc, iv.data(), 12, nullptr, nullptr), -1);
    ryx_gost_imit_ctx mac;
    EXPECT_EQ(init_imit_89(hexBytes(kMagmaKey).data(), 9, &mac, nullptr, nullptr), -1);
    ASSERT_EQ(init_imit_89(hexBytes(kMagmaKey).data(), 4, &mac, nullptr, nullptr), 0);
    // An empty piece is refused, but the context stays usable: the text that follows still gives
    // the right tag.
    EXPECT_EQ(imit(&mac, in, 0), -1);
    const Bytes pt = hexBytes(kMagmaPlain);
    ASSERT_EQ(imit(&mac, pt.data(), pt.size()), 0);
    uint8_t tag[4];
    ASSERT_EQ(done_imit(&mac, tag), 0);
    // A shorter MAC is the front of the full one: these are the first 4 bytes of 154e72102030c5bb.
    EXPECT_EQ(toHex(tag, 4), "154e7210");
    free_imit(&mac);
}

TEST(RyxGostModes, PaddingAddsOneToNBytesAndOnlyRealPaddingIsRemoved)
{
    uint8_t buf[48];
    memset(buf, 0x41, sizeof(buf));
    // A text that already fills its block gets a whole block of padding, so 16 becomes 32 and the
    // buffer needs room beyond the text. Without it, a text ending in 80 could not be told from a
    // padded one.
    EXPECT_EQ(padd(buf, 16, 16), 32);
    EXPECT_EQ(toHex(buf + 16, 16), "80000000000000000000000000000000");
    EXPECT_EQ(padd(buf, 3, 8), 8);
    EXPECT_EQ(toHex(buf, 8), "4141418000000000");
    // A length of 0 is refused rather than padded to a full block.
    EXPECT_EQ(padd(buf, 0, 16), -1);
    // Removal walks back over zeros and must then meet 80. A lone 80 leaves length 0; 4180004300
    // stops at 43 and never reaches its 80; all zeros have no marker. The answer -1 keeps these
    // apart from a valid length of 0.
    const struct {
        const char *hex;
        int length;
    } cases[] = {{"4142800000000000", 2},   {"4180", 1},     {"80", 0},   {"4142", -1},
                 {"4142000000000000", -1},  {"4180004300", -1}, {"000000", -1}};
    for (const auto &c : cases) {
        const Bytes b = hexBytes(c.hex);
        EXPECT_EQ(unpadd(b.data(), b.size()), c.length) << c.hex;
    }
    // Padding then removing gives the length back for every tail length.
    for (size_t n = 1; n <= 17; n++) {
        // The longest text, 17 bytes, is padded to 32, which fits.
        uint8_t data[48];
        memset(data, 0x80, n); // data bytes that look like padding must stay
        // With n = 1 the data is 80 80 followed by zeros. Only the last 80 is the marker, so the
        // length comes back as 1.
        const int padded = padd(data, n, 16);
        EXPECT_EQ(unpadd(data, size_t(padded)), int(n)) << n;
    }
}
