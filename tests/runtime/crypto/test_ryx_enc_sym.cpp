// Symmetric key types OAES, BF_CBC, BF_OFB, GOST_OFB, KUZN_OFB and SEED_OFB: published
// vectors, cross-checks against OpenSSL, the registry's generic calls and refused input.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto_test_util.h"
#include "gost/ryx_gost_cipher.h"
#include "log_capture.h"
#include "ryx_rand_seam.h"
#include "sym/ryx_enc_sym.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/seed.h>

#include <cstring>
#include <random>

using namespace ryx_test;

namespace {

// The lengths sit on and around block edges: empty, one byte, 16 with a neighbour on each side,
// 1000 (whole 8-byte blocks, but half a 16-byte block left over) and 65536, which needs the third
// byte of BF_CBC's little-endian length field.
const size_t c_lengths[] = {0, 1, 15, 16, 17, 1000, 65536};

// Keeps the low byte of each draw. With a fixed generator seed the bytes repeat on every run, so
// adding or reordering calls in a test changes everything drawn after them.
Bytes randomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

// Draws 32 bytes of kex first, then 16 of seed, and asks for a 32-byte key. The type may hold
// another size: the Blowfish types keep a whole schedule instead.
KeyPtr generated(int type, std::mt19937 &rng)
{
    const Bytes kex = randomBytes(rng, 32), seed = randomBytes(rng, 16);
    return KeyPtr(ryx_enc_key_new_generate(type, kex.data(), kex.size(), seed.data(), seed.size(), 32));
}

// A key of the type holding the given raw key bytes (or Blowfish schedule).
KeyPtr withKey(int type, const Bytes &bytes)
{
    KeyPtr k(ryx_enc_key_new(type));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // refused load is reported here, but the key is still handed back.
    EXPECT_EQ(ryx_enc_key_deserialize_priv_key(k.get(), bytes.data(), bytes.size()), 0);
    return k;
}

// The Blowfish key types store the expanded BF_KEY itself as their private key, so the raw bytes
// of the struct are what withKey has to load. They are valid only for the OpenSSL build and byte
// order that made them.
Bytes bfSchedule(const Bytes &key)
{
    BF_KEY ks;
    BF_set_key(&ks, int(key.size()), key.data());
    return Bytes((uint8_t *)&ks, (uint8_t *)&ks + sizeof(ks));
}

// Sizes the buffer for at least one byte of text plus 64 spare, then shrinks it to the count
// encrypt_fast returns. A refused encryption returns 0 and so comes back as an empty result, which
// the tests check for.
Bytes encryptFast(ryx_enc_key_t *k, const Bytes &text)
{
    Bytes out(ryx_enc_key_get_enc_size(k->type, text.size() ? text.size() : 1) + 64);
    out.resize(k->encrypt_fast(k, text.data(), text.size(), out.data(), out.size()));
    return out;
}

// The message is longer than its text by at least the vector, so a buffer of the message's size is
// enough. An empty result stands for both a refusal and an empty text; tests that must tell them
// apart look at the log.
Bytes decryptFast(ryx_enc_key_t *k, const Bytes &msg)
{
    Bytes out(msg.size());
    out.resize(k->decrypt_fast(k, msg.data(), msg.size(), out.data(), out.size()));
    return out;
}

// Reports failure through its non-zero result and leaves the buffer untouched, so an encryption
// that ignored the result would send out an unfilled vector.
int s_failing_source(void *, size_t, void *)
{
    return 1;
}

} // namespace

// Only decryption is compared with the published values: encryption picks a fresh vector for each
// message, so it could not reproduce a given ciphertext. The first Blowfish text has 29 bytes,
// three blocks and a 5-byte tail, which covers a partly used keystream block.
TEST(RyxEncSym, PublishedOfbVectorsThroughTheKeyTypes)
{
    // SEED OFB-128 (OpenSSL's evpciph_seed.txt, from pyca/cryptography) and Blowfish OFB64
    // (Eric Young's chaining vector and the EVP BF-OFB set): the message is iv || ciphertext.
    const struct {
        int type;
        Bytes key;
        const char *iv, *pt, *ct;
    } cases[] = {
        {RYX_ENC_KEY_TYPE_SEED_OFB, hexBytes("d7d57bd847154af9722a8df096e61a42"), "fdde201c91e401d9723868c2a612b77a",
         "81883f22165282ba6a442a8dd2a768d4", "78aa827fca58956065e1dc0ce17bfb80"},
        {RYX_ENC_KEY_TYPE_SEED_OFB, hexBytes("c9f4ce21b4c7daaa4f93e292dc605bc5"), "5e5a8cf2808c720e01c1ed92d470a45d",
         "8e19c5cacd015a662e7f40cdecadbf79a68081c06d9544b41c2dd248e77633b4",
         "814d987a07282f950fa9a6559e5443f0826243a630458327e5c20440d2a50a0d"},
        {RYX_ENC_KEY_TYPE_BF_OFB, bfSchedule(hexBytes("0123456789ABCDEFF0E1D2C3B4A59687")), "FEDCBA9876543210",
         "37363534333231204e6f77206973207468652074696d6520666f722000",
         "E73214A2822139CA62B343CC5B65587310DD908D0C241B2263C2CF80DA"},
        {RYX_ENC_KEY_TYPE_BF_OFB, bfSchedule(hexBytes("0001020304050607")), "0101010101010101",
         "0f0e0c0d0b0a09080706050403020100", "27be8331cdc52dc61724029d302b9358"},
    };
    for (const auto &c : cases) {
        KeyPtr k = withKey(c.type, c.key);
        Bytes msg = hexBytes(c.iv);
        const Bytes ct = hexBytes(c.ct);
        msg.insert(msg.end(), ct.begin(), ct.end());
        EXPECT_EQ(toHex(decryptFast(k.get(), msg)), toHex(hexBytes(c.pt))) << c.ct;
    }
}

// SEED keeps its schedule beside the key bytes; new bytes loaded into the same key, or
// written over its buffer directly, must be what the next message uses.
TEST(RyxEncSym, SeedMessagesFollowTheKeysCurrentBytes)
{
    // Each message below starts with its own 16-byte vector: msg1 carries one block of ciphertext
    // and msg2 two. A schedule left over from the other key would give a different text.
    const Bytes key1 = hexBytes("d7d57bd847154af9722a8df096e61a42"), key2 = hexBytes("c9f4ce21b4c7daaa4f93e292dc605bc5");
    const Bytes msg1 = hexBytes("fdde201c91e401d9723868c2a612b77a78aa827fca58956065e1dc0ce17bfb80");
    const Bytes msg2 = hexBytes("5e5a8cf2808c720e01c1ed92d470a45d814d987a07282f950fa9a6559e5443f0826243a630458327e5c2"
                                "0440d2a50a0d");
    const std::string pt1 = "81883f22165282ba6a442a8dd2a768d4",
                      pt2 = "8e19c5cacd015a662e7f40cdecadbf79a68081c06d9544b41c2dd248e77633b4";
    KeyPtr k = withKey(RYX_ENC_KEY_TYPE_SEED_OFB, key1);
    EXPECT_EQ(toHex(decryptFast(k.get(), msg1)), pt1);
    ASSERT_EQ(ryx_enc_key_deserialize_priv_key(k.get(), key2.data(), key2.size()), 0);
    EXPECT_EQ(toHex(decryptFast(k.get(), msg2)), pt2);
    // The sizes must agree before the memcpy, which otherwise would write past the key's buffer or
    // leave old bytes at its end.
    ASSERT_EQ(k->private_key_size, key1.size());
    // No library call announces this change, so decryption can only get it right by working from
    // the bytes present when the message arrives, not from a schedule marked current at load time.
    memcpy(k->private_key, key1.data(), key1.size());
    EXPECT_EQ(toHex(decryptFast(k.get(), msg1)), pt1);
    // The duplicate needs a working schedule of its own for the key bytes now in the buffer, which
    // are key1 again after the direct write.
    KeyPtr copy(ryx_enc_key_dup(k.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(toHex(decryptFast(copy.get(), msg1)), pt1);
}

// Takes the vector from the front of a real message, rebuilds the keystream one block at a time
// with the bare cipher and compares the result with the rest of the message.
TEST(RyxEncSym, GostOfbIsTheChainOfBlockEncryptions)
{
    // With register and segment one block, OFB is Y1 = E(iv), Y2 = E(Y1), ...; E is checked
    // against RFC 7801 / RFC 8891 elsewhere.
    std::mt19937 rng(3413);
    for (int type : {RYX_ENC_KEY_TYPE_GOST_OFB, RYX_ENC_KEY_TYPE_KUZN_OFB}) {
        const size_t n = type == RYX_ENC_KEY_TYPE_GOST_OFB ? 8 : 16;
        KeyPtr k = generated(type, rng);
        // Three whole blocks and a 5-byte tail: 29 bytes for GOST_OFB and 53 for KUZN_OFB. The
        // feedback is thus used more than once and the last keystream block only in part.
        const Bytes text = randomBytes(rng, 3 * n + 5);
        const Bytes msg = encryptFast(k.get(), text);
        ASSERT_EQ(msg.size(), text.size() + n);
        uint8_t rk[160];
        // Ten round keys of 16 bytes fill the 160. They are expanded for both types, but only
        // Encrypt_14 reads them; Encrypt_89 takes the 32 key bytes directly.
        ExpandKey((const uint8_t *)k->private_key, rk, nullptr);
        Bytes y(msg.begin(), msg.begin() + long(n)), expected;
        while (expected.size() < text.size()) {
            Bytes next(n);
            if (n == 8)
                Encrypt_89(y.data(), next.data(), (const uint8_t *)k->private_key, nullptr, nullptr);
            else
                Encrypt_14(y.data(), next.data(), rk, nullptr, nullptr);
            // The size of expected doubles as the position in the text, so the second condition
            // stops the XOR in the middle of a block once the tail is used up.
            for (size_t i = 0; i < n && expected.size() < text.size(); i++)
                expected.push_back(text[expected.size()] ^ next[i]);
            // The cipher's output is fed back, not the ciphertext; feeding back the ciphertext
            // would make this CFB, and the results would part from the second block on.
            y = next;
        }
        EXPECT_EQ(toHex(msg.data() + n, text.size()), toHex(expected)) << type;
    }
}

TEST(RyxEncSym, DerivedKeysAreTheSha3SpongeOfKexAndSeed)
{
    const Bytes kex = {'s', 'h', 'a', 'r', 'e', 'd'}, seed = {'n', 'o', 'n', 'c', 'e'};
    // The hash input is kex followed directly by seed, with no separator or length between them.
    Bytes both = kex;
    both.insert(both.end(), seed.begin(), seed.end());
    Bytes sha(32);
    EVP_Digest(both.data(), both.size(), sha.data(), nullptr, EVP_sha3_256(), nullptr);
    for (int type : {RYX_ENC_KEY_TYPE_GOST_OFB, RYX_ENC_KEY_TYPE_KUZN_OFB, RYX_ENC_KEY_TYPE_SEED_OFB}) {
        KeyPtr k(ryx_enc_key_new_generate(type, kex.data(), kex.size(), seed.data(), seed.size(), 32));
        ASSERT_NE(k, nullptr);
        // The comparison covers private_key_size bytes, so a type with a key shorter than the
        // 32-byte digest must hold the digest's leading bytes.
        EXPECT_EQ(toHex((uint8_t *)k->private_key, k->private_key_size), toHex(sha.data(), k->private_key_size));
        EXPECT_GT(k->last_used_time, 1700000000);
    }
    LogCapture log;
    // Asking for 8 bytes logs an error, yet the key is still made, with SEED's full 16 bytes.
    // Callers therefore cannot take a non-null key as proof that the requested size was accepted.
    KeyPtr seedKey(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SEED_OFB, kex.data(), kex.size(), nullptr, 0, 8));
    EXPECT_EQ(seedKey->private_key_size, 16u);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_enc_seed] seed key cannot be less than SEED_KEY_LENGTH bytes.")));
    KeyPtr bf(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_BF_CBC, kex.data(), kex.size(), nullptr, 0, 0));
    // The requested size of 0 has no effect here, because the key is a BF_KEY: 18 + 1024 words of
    // 4 bytes make 4168.
    EXPECT_EQ(bf->private_key_size, 4168u);
}

// Runs both families of calls for each type: encrypt_fast and decrypt_fast, which fill the
// caller's buffer, and encrypt and decrypt, which hand back a buffer of their own through a
// pointer.
TEST(RyxEncSym, RoundTripsThroughTheGenericCallsForEveryType)
{
    std::mt19937 rng(105);
    for (int type : {1, 2, 3, 4, 5, 7}) {
        KeyPtr k = generated(type, rng);
        ASSERT_NE(k, nullptr) << type;
        // OAES keys cannot be duplicated, so copy stays null for them and the check through the
        // copy is skipped.
        KeyPtr copy(type == RYX_ENC_KEY_TYPE_OAES ? nullptr : ryx_enc_key_dup(k.get()));
        for (size_t n : c_lengths) {
            SCOPED_TRACE(testing::Message() << ryx_enc_get_type_name(type) << " " << n);
            const Bytes text = randomBytes(rng, n);
            const Bytes msg = encryptFast(k.get(), text);
            if (n == 0 && type == RYX_ENC_KEY_TYPE_KUZN_OFB) {
                EXPECT_TRUE(msg.empty()); // the type refuses empty texts
                continue;
            }
            // The size announced for a text must be exact, not just an upper bound.
            ASSERT_EQ(msg.size(), ryx_enc_key_row(type)->calc_encode_size(n)) << "encoded size";
            EXPECT_EQ(decryptFast(k.get(), msg), text);
            if (copy) {
                EXPECT_EQ(decryptFast(copy.get(), msg), text);
            }
            // The allocating calls are left out for empty texts, which BF_CBC's encrypt refuses.
            if (!n)
                continue;
            void *buf = nullptr;
            const size_t m = k->encrypt(k.get(), text.data(), n, &buf);
            const Bytes again = takeBuffer(buf, m);
            EXPECT_NE(again, msg); // a fresh vector per message
            // The first buffer has been handed to takeBuffer, so the pointer is cleared before
            // decrypt stores another one in it.
            buf = nullptr;
            const size_t back = k->decrypt(k.get(), again.data(), again.size(), &buf);
            EXPECT_EQ(takeBuffer(buf, back), text);
        }
    }
}

TEST(RyxEncSym, OpenSslReadsTheBlowfishAndSeedMessages)
{
    std::mt19937 rng(4269);
    for (size_t n : c_lengths) {
        SCOPED_TRACE(n);
        const Bytes text = randomBytes(rng, n);
        KeyPtr ofb = generated(RYX_ENC_KEY_TYPE_BF_OFB, rng), seed = generated(RYX_ENC_KEY_TYPE_SEED_OFB, rng);
        KeyPtr cbc = generated(RYX_ENC_KEY_TYPE_BF_CBC, rng);
        for (ryx_enc_key_t *k : {ofb.get(), seed.get()}) {
            const Bytes msg = encryptFast(k, text);
            // Comparing pointers tells which of the two keys is in hand: Blowfish messages start
            // with an 8-byte vector, SEED messages with 16 bytes.
            const size_t iv = k == ofb.get() ? 8 : 16;
            // The vector is copied because OpenSSL updates it while it works. The output has at
            // least one byte, so its pointer is valid for an empty text too; the resize below
            // restores the true length.
            Bytes vector(msg.begin(), msg.begin() + long(iv)), plain(n ? n : 1);
            int num = 0;
            if (k == ofb.get()) {
                BF_ofb64_encrypt(msg.data() + 8, plain.data(), long(n), (const BF_KEY *)k->private_key,
                                 vector.data(), &num);
            } else {
                // A SEED key holds raw key bytes and needs expanding first, whereas the Blowfish
                // key above is used directly as a schedule.
                SEED_KEY_SCHEDULE ks;
                SEED_set_key((const uint8_t *)k->private_key, &ks);
                SEED_ofb128_encrypt(msg.data() + 16, plain.data(), n, &ks, vector.data(), &num);
            }
            plain.resize(n);
            EXPECT_EQ(plain, text);
        }
        // BF_CBC: OpenSSL's CBC gives the text, its length (little-endian), 0x10 fillers
        // and the filler count.
        if (!n)
            continue;
        const Bytes msg = encryptFast(cbc.get(), text);
        Bytes vector(msg.begin(), msg.begin() + 8), framed(msg.size() - 8);
        BF_cbc_encrypt(msg.data() + 8, framed.data(), long(framed.size()), (const BF_KEY *)cbc->private_key,
                       vector.data(), BF_DECRYPT);
        Bytes expected = text;
        // Chosen so that text, 4 length bytes, c fillers and the count byte fill whole 8-byte
        // blocks. For n = 1, c is 10 % 8 = 2 and 1 + 4 + 2 + 1 = 8; for n = 16, c is 11 % 8 = 3
        // and the total is 24.
        const size_t c = (3 + 8 - n % 8) % 8;
        for (int i = 0; i < 4; i++)
            expected.push_back(uint8_t(n >> (8 * i)));
        expected.insert(expected.end(), c, 0x10);
        expected.push_back(uint8_t(c));
        EXPECT_EQ(framed, expected);
    }
}

// Decrypts with the bytes passed to ryx_enc_oaes_key_generate, which shows that OAES uses them as
// the AES key unchanged, unlike the types that hash kex and seed.
TEST(RyxEncSym, OaesMessagesAreAesCbcInTheContainer)
{
    KeyPtr k(ryx_enc_key_new(RYX_ENC_KEY_TYPE_OAES));
    const Bytes key = counting(32);
    ASSERT_EQ(ryx_enc_oaes_key_generate(k.get(), key.data(), 32, counting(16).data(), 16, 32), 0);
    for (const char *text : {"abc", "0123456789abcdef"}) {
        const Bytes t(text, text + strlen(text));
        const Bytes msg = encryptFast(k.get(), t);
        const bool padded = t.size() % 16;
        // The header's byte 8 is the padding flag: 1 for the 3-byte text, 0 for the 16-byte one,
        // which fills its block and gets no padding.
        EXPECT_EQ(toHex(msg.data(), 16), padded ? "4f414553010202000100000000000000"
                                                : "4f414553010202000000000000000000");
        // The ciphertext follows a 16-byte header and a 16-byte vector.
        Bytes plain(msg.size() - 32);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), msg.data() + 16);
        // The fillers are not the padding OpenSSL expects. With its padding on, EVP_DecryptUpdate
        // would also hold back the last block; with it off, all whole blocks arrive in one call
        // and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int got = 0;
        EVP_DecryptUpdate(ctx, plain.data(), &got, msg.data() + 32, int(plain.size()));
        EVP_CIPHER_CTX_free(ctx);
        Bytes expected = t;
        // Fillers count up from 1 to the block's end, so "abc" is followed by 01 to 0d.
        for (uint8_t i = 1; expected.size() % 16; i++)
            expected.push_back(i);
        EXPECT_EQ(plain, expected) << text;
    }
}

TEST(RyxEncSym, EncodedSizes)
{
    // Type 2 adds an 8-byte vector to text plus 5 framing bytes rounded up to 8: 3 bytes give 8 +
    // 8 = 16, while 4 give 8 + 16 = 24. Type 1 adds 32 to the text rounded up to 16, so 17 gives
    // 64. The others add just their vector.
    const struct {
        int type;
        size_t n, size;
    } cases[] = {{2, 3, 16},  {2, 4, 24},  {2, 8, 24},  {2, 11, 24}, {2, 12, 32}, {1, 1, 48},  {1, 16, 48},
                 {1, 17, 64}, {3, 5, 13},  {4, 1, 9},   {5, 1, 17},  {7, 20, 36}};
    for (const auto &c : cases)
        EXPECT_EQ(ryx_enc_key_get_enc_size(c.type, c.n), c.size) << c.type << " " << c.n;
    EXPECT_EQ(ryx_enc_oaes_calc_encode_size(0), 32u);
    // An upper bound, the message less its vector: the real text length of a BF_CBC message is
    // known only after decryption.
    EXPECT_EQ(ryx_enc_key_get_dec_size(2, 24), 16u);
    EXPECT_EQ(ryx_enc_key_get_dec_size(7, 36), 20u);
    LogCapture log;
    EXPECT_EQ(ryx_enc_key_get_dec_size(4, 8), 0u);
    EXPECT_EQ(ryx_enc_key_get_dec_size(2, 16), 0u);
    EXPECT_EQ(log.lines(),
              (QStringList{"[ERR] [ryx_enc_gost] gost_ofb decryption size_in ct with iv must be more than kBlockLen89 "
                           "bytes",
                           "[ERR] [ryx_enc_blowfish] blowfish_cbc decryption size_in ct with iv must be more than 2*8 "
                           "bytes"}));
}

TEST(RyxEncSym, RefusedMessages)
{
    std::mt19937 rng(7);
    KeyPtr seed = generated(RYX_ENC_KEY_TYPE_SEED_OFB, rng), kuzn = generated(RYX_ENC_KEY_TYPE_KUZN_OFB, rng);
    KeyPtr cbc = generated(RYX_ENC_KEY_TYPE_BF_CBC, rng), oaes(ryx_enc_key_new(RYX_ENC_KEY_TYPE_OAES));
    ASSERT_EQ(ryx_enc_oaes_key_generate(oaes.get(), counting(32).data(), 32, nullptr, 0, 32), 0);

    // Blowfish CBC messages whose framing lies: made with OpenSSL from the key's schedule.
    auto bfMessage = [&](const Bytes &framed) {
        // BF_cbc_encrypt overwrites the vector it is given, so the message keeps a separate copy
        // of the original. The framed bytes must come in whole 8-byte blocks.
        Bytes msg(8, 0x5a), iv(8, 0x5a), body(framed.size());
        BF_cbc_encrypt(framed.data(), body.data(), long(framed.size()), (const BF_KEY *)cbc->private_key, iv.data(),
                       BF_ENCRYPT);
        msg.insert(msg.end(), body.begin(), body.end());
        return msg;
    };
    Bytes oaesMsg = encryptFast(oaes.get(), Bytes{1, 2, 3});
    Bytes badMagic = oaesMsg;
    badMagic[0] = 'X';
    // The padded flag on a whole-block text ending in 05 that is not preceded by 01 .. 04.
    Bytes whole(16, 0x41);
    whole[15] = 5;
    Bytes wholeText = encryptFast(oaes.get(), whole);
    // Byte 8 is the padding flag. Setting it makes decryption check the tail, where 05 claims five
    // fillers but the four bytes before it are 41.
    wholeText[8] = 1;
    // Each BF_CBC frame breaks one rule. 03 00 00 00 08 has the right length but a count over 7;
    // c8 claims 200 bytes of text; 02 claims two where a count of 0 leaves exactly three.
    const struct {
        const char *what;
        ryx_enc_key_t *key;
        Bytes msg;
        // Null where the log is not compared.
        const char *line;
    } cases[] = {
        {"SEED of a bare vector", seed.get(), Bytes(16), nullptr},
        {"KUZN of a bare vector", kuzn.get(), Bytes(16),
         "[ERR] [ryx_enc_gost] kuzn_ofb fast_decryption too small a_in_size"},
        {"BF_CBC count above 7", cbc.get(), bfMessage(hexBytes("4142430300000008")),
         "[ERR] [ryx_enc_blowfish] blowfish_cbc decryption bad count byte 8"},
        {"BF_CBC length past the data", cbc.get(), bfMessage(hexBytes("414243c800000000")),
         "[WRN] [ryx_enc_blowfish] blowfish_cbc decryption out size 200 too big"},
        {"BF_CBC length short of the data", cbc.get(), bfMessage(hexBytes("4142430200000000")),
         "[WRN] [ryx_enc_blowfish] blowfish_cbc decryption out size 2 too big"},
        {"BF_CBC not whole blocks", cbc.get(), Bytes(20),
         "[ERR] [ryx_enc_blowfish] blowfish_cbc fast_decryption too small buf_out_size or not 8*k"},
        {"OAES header", oaes.get(), badMagic, "[ERR] [ryx_enc_oaes] OAES header refused"},
        {"OAES padding", oaes.get(), wholeText, "[ERR] [ryx_enc_oaes] OAES padding refused"},
        {"OAES short", oaes.get(), Bytes(31), "[ERR] [ryx_enc_oaes] OAES message of 31 bytes refused"},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so the exact comparison also fails on extra lines.
        LogCapture log;
        EXPECT_EQ(decryptFast(c.key, c.msg).size(), 0u) << c.what;
        if (c.line) {
            EXPECT_EQ(log.lines(), QStringList{QString::fromLatin1(c.line)}) << c.what;
        }
    }
    LogCapture log;
    // Starts as a non-null value, so the check below proves that a refused decrypt clears the
    // pointer and leaves the caller nothing to free.
    void *buf = reinterpret_cast<void *>(1);
    EXPECT_EQ(seed->decrypt(seed.get(), Bytes(16).data(), 16, &buf), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(log.lines().last(),
              QStringLiteral("[ERR] [ryx_enc_seed] seed_ofb decryption ct with iv must be more than SEED_BLOCK_SIZE "
                             "bytes"));
    EXPECT_EQ(cbc->encrypt(cbc.get(), nullptr, 0, &buf), 0u);
    EXPECT_EQ(log.lines().last(), QStringLiteral("[ERR] [ryx_enc_blowfish] blowfish_cbc encryption pt cannot be 0 bytes"));
}

TEST(RyxEncSym, FailedRandomnessGivesNoMessage)
{
    std::mt19937 rng(11);
    KeyPtr gost = generated(RYX_ENC_KEY_TYPE_GOST_OFB, rng), cbc = generated(RYX_ENC_KEY_TYPE_BF_CBC, rng);
    KeyPtr oaes(ryx_enc_key_new(RYX_ENC_KEY_TYPE_OAES));
    ASSERT_EQ(ryx_enc_oaes_key_generate(oaes.get(), counting(16).data(), 16, nullptr, 0, 16), 0);
    LogCapture log;
    // The source is shared by everything that draws random bytes, so it has to be restored before
    // the test ends. The checks in between are EXPECTs, which do not return early and skip the
    // restore.
    ryx_random_set_source(s_failing_source, nullptr);
    const Bytes text = counting(10);
    EXPECT_TRUE(encryptFast(gost.get(), text).empty());
    EXPECT_TRUE(encryptFast(cbc.get(), text).empty());
    EXPECT_TRUE(encryptFast(oaes.get(), text).empty());
    ryx_random_set_source(nullptr, nullptr);
    EXPECT_EQ(log.lines(), (QStringList{"[ERR] [ryx_enc_gost] failed to get kBlockLen89 bytes iv gost ofb",
                                        "[ERR] [ryx_enc_blowfish] failed to get BF_BLOCK bytes iv blowfish cbc",
                                        "[ERR] [ryx_enc_oaes] failed to get 16 bytes iv oaes"}));
    // With the normal source back, the same key works again: 8 bytes of vector and 10 of text.
    EXPECT_EQ(encryptFast(gost.get(), text).size(), 18u);
}

TEST(RyxEncSym, SerialisedKeysOfWrongSizesAreRefused)
{
    std::mt19937 rng(12);
    LogCapture log;
    for (int type : {2, 3, 4, 5, 7}) {
        KeyPtr k = generated(type, rng);
        size_t n = 0;
        uint8_t *raw = ryx_enc_key_serialize(k.get(), &n);
        Bytes blob = takeBuffer(raw, n);
        KeyPtr back(ryx_enc_key_deserialize(blob.data(), blob.size()));
        ASSERT_NE(back, nullptr) << type;
        EXPECT_EQ(back->type, type);
        EXPECT_STREQ(ryx_enc_get_type_name(back->type), ryx_enc_get_type_name(type));
        // One byte less of private key (header and total adjusted): refused.
        Bytes shorter(blob.begin(), blob.end() - 1);
        // The first 8 bytes hold the total size and the next 8 the private key's size. Both are
        // lowered to match the shortened blob, so it is consistent in itself and only the type's
        // own key size can give it away.
        const uint64_t total = shorter.size(), p = k->private_key_size - 1;
        memcpy(shorter.data(), &total, 8);
        memcpy(shorter.data() + 8, &p, 8);
        EXPECT_EQ(ryx_enc_key_deserialize(shorter.data(), shorter.size()), nullptr) << type;
    }
    KeyPtr oaes(ryx_enc_key_new(RYX_ENC_KEY_TYPE_OAES));
    // Duplicating an OAES key fails with the message about loading from bytes, so callers must
    // expect null from ryx_enc_key_dup for this type.
    EXPECT_EQ(ryx_enc_key_dup(oaes.get()), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_enc_key] Keys of type OAES can't be loaded from bytes")));
}
