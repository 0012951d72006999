// AES-256 kernel and the IAES key type, checked against FIPS 197, SP 800-38A and OpenSSL,
// on the table path and, where the CPU has them, on the AES instructions.
#include "crypto_test_util.h"
#include "iaes/ryx_aes256.h"
#include "iaes/ryx_enc_iaes.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

using namespace ryx_test;

namespace {

// Reference cipher. Padding is switched off, so the input must be whole blocks and the output has
// the same length; tests add the type's own padding with padded() first, or pass hand-made blocks
// to get endings that the type would never write.
Bytes evpCbc(bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// Reference for SHAKE, whose output length is free: the XOF form of the final call yields exactly
// n bytes.
Bytes evpShake(const EVP_MD *md, const Bytes &in, size_t n)
{
    Bytes out(n);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinalXOF(ctx, out.data(), n);
    EVP_MD_CTX_free(ctx);
    return out;
}

// The type's padding: tail, 0x10 fillers, final count byte.
Bytes padded(const Bytes &text)
{
    Bytes p = text;
    const size_t r = text.size() % 16;
    // Between 1 and 16 bytes are added, so a text of whole blocks gains a full extra block. Ten
    // bytes gain 10 10 10 10 10 06 in hex; an empty text becomes sixteen bytes of 0x10, where the
    // count happens to equal the filler.
    p.insert(p.end(), 16 - r, 0x10);
    p.back() = uint8_t(16 - r);
    return p;
}

Bytes randomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

// Writes the 32-byte key and the 16-byte vector straight into the buffers that ryx_enc_key_new has
// set up, bypassing key generation. That lets a test hand the same key and vector to OpenSSL.
KeyPtr iaesKey(const Bytes &key, const Bytes &iv)
{
    KeyPtr k(ryx_enc_key_new(RYX_ENC_KEY_TYPE_IAES));
    memcpy(k->private_key, key.data(), 32);
    memcpy(k->inheritor, iv.data(), 16);
    return k;
}

Bytes encrypt(ryx_enc_key_t *key, const Bytes &text)
{
    // Padding adds at most 16 bytes, so this room is enough for any text. A refused call returns 0
    // and gives an empty result.
    Bytes out(text.size() + 16);
    const size_t n = key->encrypt_fast(key, text.data(), text.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

// The kernel's paths on this machine: the tables always, AES-NI where the CPU has it.
struct Path {
    const char *name;
    bool table;
};

std::vector<Path> paths()
{
    std::vector<Path> p{{"table", true}};
    // An earlier forced table would hide AES-NI from the query, so the choice goes back to the CPU
    // first. Calling paths() therefore changes global state and belongs before a UsePath, not
    // inside its lifetime.
    ryx_aes256_force_table(0);
    if (ryx_aes256_uses_aesni())
        p.push_back({"AES-NI", false});
    return p;
}

// Chooses a path for the schedules expanded while it lives.
class UsePath
{
public:
    // The trace adds the path's name to every failure reported while the object lives.
    explicit UsePath(const Path &p) : m_trace(__FILE__, __LINE__, p.name) { ryx_aes256_force_table(p.table); }
    // Goes back to the CPU's own choice, not to whatever was set before, so an inner UsePath would
    // cancel an outer one. The tests keep their lifetimes one after another.
    ~UsePath() { ryx_aes256_force_table(0); }

private:
    testing::ScopedTrace m_trace;
};

} // namespace

TEST(RyxAes256, AesNiIsChosenWhereTheCpuHasIt)
{
#if defined(__x86_64__)
    EXPECT_EQ(ryx_aes256_uses_aesni(), __builtin_cpu_supports("aes") ? 1 : 0);
#else
    EXPECT_EQ(ryx_aes256_uses_aesni(), 0);
#endif
    // Forcing the table must win even on a CPU with AES instructions. The setting is global, so it
    // is undone before the next test.
    ryx_aes256_force_table(1);
    EXPECT_EQ(ryx_aes256_uses_aesni(), 0);
    ryx_aes256_force_table(0);
}

TEST(RyxAes256, PublishedBlockAndCbcVectors)
{
    for (const Path &path : paths()) {
        UsePath use(path);
        // FIPS 197 appendix C.3.
        const Bytes key = counting(32), pt = hexBytes("00112233445566778899aabbccddeeff");
        uint32_t words[8];
        ryx_aes256_key_words(key.data(), words);
        uint8_t ct[16], back[16];
        // The encryption kernel takes the eight key words and needs no schedule from the caller.
        // The decryption kernel takes a 60-word schedule, which is 15 round keys of four words for
        // the 14 rounds of AES-256, so Key_Shedule_for_decrypT has to run first.
        AES256_enc_cernelT(pt.data(), ct, words);
        EXPECT_EQ(toHex(ct, 16), "8ea2b7ca516745bfeafc49904b496089");
        uint32_t schedule[60];
        Key_Shedule_for_decrypT(words, schedule);
        AES256_dec_cernelT(ct, back, schedule);
        EXPECT_EQ(toHex(back, 16), toHex(pt));

        // SP 800-38A F.2.5 / F.2.6, CBC-AES256.
        const Bytes k2 = hexBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        const Bytes iv = counting(16);
        const Bytes p2 = hexBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const std::string c2 = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                               "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
        // Kept to show that neither CBC call changes the caller's key bytes.
        const Bytes keyCopy = k2;
        Bytes out(64);
        EXPECT_EQ(IAES_256_CBC_encrypt(p2.data(), out.data(), iv.data(), 64, k2.data()), 64u);
        EXPECT_EQ(toHex(out), c2);
        // Input and output are the same buffer. Each ciphertext block is also the chain value for
        // the next one, so the code has to keep it before writing the plaintext over it.
        EXPECT_EQ(IAES_256_CBC_decrypt(out.data(), out.data(), iv.data(), 64, k2.data()), 64u); // in place
        EXPECT_EQ(out, p2);
        EXPECT_EQ(k2, keyCopy);
    }
}

// Both expansions give the same round keys (the AES-NI form reverses each word's bytes),
// for the cipher and for the equivalent inverse cipher.
TEST(RyxAes256, BothPathsExpandTheSameSchedule)
{
    const std::vector<Path> all = paths();
    if (all.size() < 2)
        GTEST_SKIP() << "no AES instructions on this CPU";
    std::mt19937 rng(256);
    for (int i = 0; i < 8; i++) {
        const Bytes key = randomBytes(rng, 32);
        uint32_t words[8];
        ryx_aes256_key_words(key.data(), words);
        // Index 0 holds the encryption schedule and index 1 the decryption schedule, for each
        // path. The path is read at expansion, so force_table has to come before each pair of
        // expand calls.
        ryx_aes256_schedule table[2], ni[2];
        ryx_aes256_force_table(1);
        ryx_aes256_expand_enc(words, &table[0]);
        ryx_aes256_expand_dec(words, &table[1]);
        ryx_aes256_force_table(0);
        ryx_aes256_expand_enc(words, &ni[0]);
        ryx_aes256_expand_dec(words, &ni[1]);
        for (int d = 0; d < 2; d++) {
            // The aesni field records which form a schedule has. Checking it first proves that two
            // different expansions are being compared, not one with itself.
            ASSERT_EQ(table[d].aesni, 0u);
            ASSERT_EQ(ni[d].aesni, 1u);
            // Brings the AES-NI form into the table's word order so that all 240 bytes can be
            // compared. It changes the schedule in place, after which it no longer fits the AES-NI
            // code.
            swap_endian(ni[d].rk, RYX_AES256_SCHEDULE_WORDS);
            EXPECT_EQ(Bytes((uint8_t *)ni[d].rk, (uint8_t *)(ni[d].rk + 60)),
                      Bytes((uint8_t *)table[d].rk, (uint8_t *)(table[d].rk + 60)))
                << (d ? "decryption" : "encryption") << " key " << toHex(key);
        }
        // The schedule handed out as words is the table form on either path.
        uint32_t words_table[60], words_ni[60];
        ryx_aes256_force_table(1);
        Key_Shedule_for_decrypT(words, words_table);
        ryx_aes256_force_table(0);
        Key_Shedule_for_decrypT(words, words_ni);
        EXPECT_EQ(memcmp(words_table, words_ni, sizeof(words_ni)), 0) << toHex(key);
    }
}

// A schedule runs on the path it was expanded for, whatever is chosen when it is used.
TEST(RyxAes256, ScheduleKeepsThePathItWasExpandedFor)
{
    const std::vector<Path> all = paths();
    if (all.size() < 2)
        GTEST_SKIP() << "no AES instructions on this CPU";
    std::mt19937 rng(4);
    const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16), text = randomBytes(rng, 160);
    uint32_t words[8];
    ryx_aes256_key_words(key.data(), words);
    for (const Path &expandedOn : all) {
        // Both schedules are declared outside the inner scope so that they outlive the UsePath
        // under which they are expanded.
        ryx_aes256_schedule enc, dec;
        {
            UsePath use(expandedOn);
            ryx_aes256_expand_enc(words, &enc);
            ryx_aes256_expand_dec(words, &dec);
        }
        // With two paths this makes four pairs, two of them crossed. The 160 bytes are ten blocks:
        // two steps of four and two blocks left over.
        for (const Path &usedOn : all) {
            UsePath use(usedOn);
            Bytes out(text.size()), chain = iv;
            ryx_aes256_cbc_encrypt_blocks(&enc, chain.data(), text.data(), out.data(), text.size() / 16);
            EXPECT_EQ(out, evpCbc(true, key, iv, text)) << expandedOn.name;
            // Encryption has advanced the chain to the last ciphertext block, so decryption must
            // start again from the vector.
            chain = iv;
            ryx_aes256_cbc_decrypt_blocks(&dec, chain.data(), out.data(), out.data(), out.size() / 16);
            EXPECT_EQ(out, text) << expandedOn.name;
        }
    }
}

// Whole-block CBC over lengths around the four-block steps of AES-NI decryption and a
// long message, in two calls that carry the chain, in place for decryption.
TEST(RyxAes256, BothPathsMatchOpenSslCbcOverManyLengths)
{
    std::mt19937 rng(38);
    std::vector<size_t> lengths;
    // Counts 0 to 19 cover every remainder after zero to four steps of four blocks, as 19 = 4 * 4
    // + 3. The long message also ends in a remainder: 1027 = 4 * 256 + 3.
    for (size_t blocks = 0; blocks <= 19; blocks++)
        lengths.push_back(blocks);
    lengths.push_back(1027);
    for (const Path &path : paths()) {
        UsePath use(path);
        for (size_t blocks : lengths) {
            const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16), text = randomBytes(rng, 16 * blocks);
            const Bytes want = evpCbc(true, key, iv, text);
            uint32_t words[8];
            ryx_aes256_key_words(key.data(), words);
            ryx_aes256_schedule enc, dec;
            ryx_aes256_expand_enc(words, &enc);
            ryx_aes256_expand_dec(words, &dec);
            // Encryption splits at cut and decryption at blocks - cut, so the two break at
            // different places. For 19 blocks cut is 6: encryption runs 6 + 13 and decryption 13 +
            // 6. Below three blocks cut is 0, which also tests that a call with no blocks leaves
            // the chain alone.
            const size_t cut = blocks / 3;
            Bytes out(text.size()), chain = iv;
            ryx_aes256_cbc_encrypt_blocks(&enc, chain.data(), text.data(), out.data(), cut);
            ryx_aes256_cbc_encrypt_blocks(&enc, chain.data(), text.data() + 16 * cut, out.data() + 16 * cut,
                                          blocks - cut);
            ASSERT_EQ(toHex(out), toHex(want)) << blocks << " blocks";
            // After the calls the chain holds the last ciphertext block, ready for a further call;
            // with no blocks at all it is still the vector.
            EXPECT_EQ(toHex(chain), blocks ? toHex(out.data() + out.size() - 16, 16) : toHex(iv)) << blocks;
            chain = iv;
            ryx_aes256_cbc_decrypt_blocks(&dec, chain.data(), out.data(), out.data(), blocks - cut);
            // The first call has already overwritten the ciphertext block before this part with
            // plaintext. Only the chain still carries it, so a chain left stale would spoil the
            // first block here.
            ryx_aes256_cbc_decrypt_blocks(&dec, chain.data(), out.data() + 16 * (blocks - cut),
                                          out.data() + 16 * (blocks - cut), cut);
            ASSERT_EQ(out, text) << blocks << " blocks";
            if (blocks) {
                uint8_t one[16], back[16];
                ryx_aes256_encrypt_block(&enc, text.data(), one);
                ryx_aes256_decrypt_block(&dec, one, back);
                const Bytes first(text.begin(), text.begin() + 16);
                // CBC with a zero vector XORs nothing into the first block, so OpenSSL's result
                // equals the bare block cipher.
                EXPECT_EQ(toHex(one, 16), toHex(evpCbc(true, key, Bytes(16, 0), first)));
                EXPECT_EQ(toHex(back, 16), toHex(text.data(), 16));
            }
        }
    }
}

TEST(RyxAes256, SmallHelpers)
{
    uint32_t w[2] = {0x01020304u, 0xa0b0c0d0u};
    swap_endian(w, 2);
    EXPECT_EQ(w[0], 0x04030201u);
    EXPECT_EQ(w[1], 0xd0c0b0a0u);
    // The size already moves up at 15, where 32 is expected, while
    // ryx_enc_iaes256_calc_encode_size gives 16 for the same length. The two helpers are not
    // interchangeable.
    for (auto c : {std::pair<size_t, size_t>{0, 16}, {14, 16}, {15, 32}, {16, 32}, {31, 48}})
        EXPECT_EQ(iaes_calc_block128_size(c.first), c.second) << c.first;
}

TEST(RyxEncIaes, MatchesOpenSslCbcWithTheTypesPadding)
{
    for (const Path &path : paths()) {
        UsePath use(path);
        // Seeded inside the loop, so both paths see the same keys, vectors and texts.
        std::mt19937 rng(1197);
        // The lengths sit on both sides of a block edge: 15 needs one byte of padding, 16 a whole
        // extra block, and 17 fifteen bytes.
        for (size_t n : {0, 1, 15, 16, 17, 1000, 65536}) {
            const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16), text = randomBytes(rng, n);
            KeyPtr k = iaesKey(key, iv);
            const Bytes ct = encrypt(k.get(), text);
            ASSERT_EQ(ct, evpCbc(true, key, iv, padded(text))) << n;
            // The allocating forms agree, and the vector is not advanced between calls.
            void *buf = nullptr;
            // This form allocates the output itself and returns its length. It runs after
            // encrypt_fast on the same key, so equal output shows that the stored vector was not
            // moved.
            const size_t m = k->encrypt(k.get(), text.data(), text.size(), &buf);
            EXPECT_EQ(takeBuffer(buf, m), ct) << n;
            // decrypt_fast wants room for the whole ciphertext, although the text is shorter; the
            // returned length then cuts off the padding.
            Bytes back(ct.size());
            const size_t got = k->decrypt_fast(k.get(), ct.data(), ct.size(), back.data(), back.size());
            back.resize(got);
            EXPECT_EQ(back, text) << n;
            EXPECT_EQ(evpCbc(false, key, iv, ct), padded(text)) << n;
        }
    }
}

TEST(RyxEncIaes, SizesOfTheEncoding)
{
    LogCapture log;
    const struct {
        // The last row is the largest length that still has an answer. SIZE_MAX - 16 is 15 modulo
        // 16, so one padding byte completes it to SIZE_MAX - 15.
        size_t n, enc;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {SIZE_MAX - 16, SIZE_MAX - 15}};
    for (const auto &c : cases) {
        // The generic size function is asked about 1 in place of 0, so this test fixes its answer
        // for lengths from 1 up only.
        EXPECT_EQ(ryx_enc_key_get_enc_size(RYX_ENC_KEY_TYPE_IAES, c.n ? c.n : 1), c.n ? c.enc : 16u) << c.n;
        EXPECT_EQ(ryx_enc_iaes256_calc_encode_size(c.n), c.enc) << c.n;
    }
    EXPECT_EQ(ryx_enc_iaes256_calc_encode_size(SIZE_MAX - 15), 0u); // n + 16 would wrap
    // The text length is unknown until the padding is decrypted, so the answer is an upper bound,
    // the ciphertext size itself.
    EXPECT_EQ(ryx_enc_key_get_dec_size(RYX_ENC_KEY_TYPE_IAES, 48), 48u);
    KeyPtr k = iaesKey(counting(32), counting(16));
    EXPECT_EQ(toHex(encrypt(k.get(), {})), toHex(evpCbc(true, counting(32), counting(16), Bytes(16, 0x10))));
    // Size queries stay silent, even the one that answers 0 for a length too large.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(RyxEncIaes, DecryptionRefusesBadInput)
{
    KeyPtr k = iaesKey(counting(32), counting(16));
    // Blocks whose decrypted last byte is 0xC8, 0x00 and 0x11.
    auto withLast = [&](uint8_t last) {
        Bytes block(16, 0x10);
        block[15] = last;
        return evpCbc(true, counting(32), counting(16), block);
    };
    // The expected lines also fix the order of the checks: a count is compared with the message
    // length first and with 1..16 after that. So 200 in a 16-byte message gives the length line,
    // while 0 passes that check and gives the range line.
    const struct {
        const char *what;
        Bytes in;
        size_t capacity;
        const char *line;
    } cases[] = {
        {"not whole blocks", Bytes(20), 32, "[ERR] [ryx_enc_aes] Bad in size"},
        {"room below the input", Bytes(32), 16, "[ERR] [ryx_enc_aes] buf_out_size < a_in_size"},
        {"count above the length", withLast(0xC8), 16,
         "[ ! ] [ryx_enc_aes] Padding size is 200 while whole message is just 16"},
        {"count zero", withLast(0x00), 16, "[ERR] [ryx_enc_aes] Padding size 0 is outside 1..16"},
        {"count seventeen", [&] {
             // Two blocks are needed here. In a single block, 17 would exceed the message length
             // of 16 and be reported by the other check.
             Bytes two(32, 0x10);
             two[31] = 17;
             return evpCbc(true, counting(32), counting(16), two);
         }(), 32, "[ERR] [ryx_enc_aes] Padding size 17 is outside 1..16"},
    };
    for (const auto &c : cases) {
        // A fresh capture for each case, so the comparison also proves that exactly one line is
        // logged.
        LogCapture log;
        Bytes out(c.capacity);
        EXPECT_EQ(k->decrypt_fast(k.get(), c.in.data(), c.in.size(), out.data(), out.size()), 0u) << c.what;
        EXPECT_EQ(log.lines(), QStringList{QString::fromLatin1(c.line)}) << c.what;
    }
    LogCapture log;
    // Starts as a non-null value, so the null check below shows that the failing call itself
    // clears the pointer.
    void *buf = reinterpret_cast<void *>(1);
    EXPECT_EQ(k->decrypt(k.get(), Bytes(20).data(), 20, &buf), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(log.lines().last(), QStringLiteral("[ERR] [ryx_enc_aes] Bad in data size"));
    // Fifteen bytes encrypt to 16, so a room of 15 is one byte short.
    Bytes small(15);
    EXPECT_EQ(k->encrypt_fast(k.get(), small.data(), 15, small.data(), 15), 0u);
    EXPECT_EQ(log.lines().last(),
              QStringLiteral("[ERR] [ryx_enc_aes] buf_out_size less than expected encrypt out size data"));
}

TEST(RyxEncIaes, GeneratedKeyIsShakeOfSeedAndKex)
{
    const Bytes seed = {'d', 'e', 'm', 'o'}, kex = {'o', 'r', 'g', '.', 't', 'e', 's', 't'};
    KeyPtr k(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_IAES, kex.data(), kex.size(), seed.data(), seed.size(), 0));
    ASSERT_NE(k, nullptr);
    // The seed goes before the kex in the hash, the reverse of their order in the generate call.
    // The vector comes from the seed alone, so keys with one seed and different kex share a
    // vector.
    Bytes both = seed;
    both.insert(both.end(), kex.begin(), kex.end());
    EXPECT_EQ(toHex((uint8_t *)k->private_key, 32), toHex(evpShake(EVP_shake256(), both, 32)));
    EXPECT_EQ(toHex((uint8_t *)k->inheritor, 16), toHex(evpShake(EVP_shake128(), seed, 16)));
    // Generation stamps the key with the current time in seconds since the epoch; the bound only
    // rules out zero or another unit.
    EXPECT_GT(k->last_used_time, 1700000000);

    // Without a seed the vector is SHAKE128 of nothing; the output is then plain
    // AES-256-CBC of the padded text under SHAKE256(text) and that vector.
    const Bytes text = {'s', 'e', 't', 't', 'i', 'n', 'g', 's'};
    KeyPtr fromText(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_IAES, text.data(), text.size(), nullptr, 0, 32));
    EXPECT_EQ(toHex((uint8_t *)fromText->inheritor, 16), "7f9c2ba4e88f827d616045507605853e");
    EXPECT_EQ(encrypt(fromText.get(), text),
              evpCbc(true, evpShake(EVP_shake256(), text, 32), hexBytes("7f9c2ba4e88f827d616045507605853e"),
                     padded(text)));
    // The vector stays fixed, so the same text under the same key encrypts to the same bytes each
    // time.
    EXPECT_EQ(encrypt(fromText.get(), text), encrypt(fromText.get(), text));
}

TEST(RyxEncIaes, SerialisedKeyRoundTripAndTampering)
{
    LogCapture log;
    // Key and vector get different contents, so parts that were swapped or shifted in the blob
    // would show.
    KeyPtr k = iaesKey(counting(32, 0x40), counting(16, 0x80));
    k->last_used_time = 1765000000;
    size_t n = 0;
    uint8_t *raw = ryx_enc_key_serialize(k.get(), &n);
    const Bytes blob = takeBuffer(raw, n);
    // A 44-byte header, then 32 bytes of private key, no public key and 16 bytes of inheritor: 44
    // + 32 + 0 + 16 = 92.
    ASSERT_EQ(blob.size(), 92u);
    // The header starts with four little-endian 64-bit numbers: the total 0x5c = 92, then the
    // private, public and inheritor sizes. The last-used time follows, also in eight bytes:
    // 40c33369 reads as 0x6933c340 = 1765000000. Four more bytes end the header.
    EXPECT_EQ(toHex(blob.data(), 44), "5c00000000000000" "2000000000000000" "0000000000000000" "1000000000000000"
                                      "40c3336900000000" "00000000");
    KeyPtr back(ryx_enc_key_deserialize(blob.data(), blob.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, RYX_ENC_KEY_TYPE_IAES);
    EXPECT_EQ(toHex((uint8_t *)back->private_key, 32), toHex(counting(32, 0x40)));
    EXPECT_EQ(toHex((uint8_t *)back->inheritor, back->inheritor_size), toHex(counting(16, 0x80)));
    EXPECT_EQ(back->last_used_time, 1765000000);
    // The blob has no function pointers, so reading it must set them again from the key type.
    EXPECT_EQ(back->encrypt_fast, k->encrypt_fast);

    // Parts of other sizes than 32 / none / 16 are refused.
    auto blobWith = [](uint64_t p, uint64_t q, uint64_t i) {
        Bytes b(44 + p + q + i, 0);
        const uint64_t fields[4] = {b.size(), p, q, i};
        memcpy(b.data(), fields, sizeof(fields));
        return b;
    };
    // Each row differs from 32, 0, 16 in one number, by one too few, one too many or a missing
    // part.
    const uint64_t sizes[][3] = {{31, 0, 16}, {33, 0, 16}, {32, 0, 15}, {32, 0, 17}, {32, 1, 16}, {0, 0, 16},
                                 {32, 0, 0}};
    for (const auto &s : sizes) {
        const Bytes b = blobWith(s[0], s[1], s[2]);
        EXPECT_EQ(ryx_enc_key_deserialize(b.data(), b.size()), nullptr) << s[0] << " " << s[1] << " " << s[2];
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_enc_key] Wrong private key size 31 for IAES enc key")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_enc_key] Wrong inheritor size 17 for IAES enc key")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_enc_key] Wrong public key size 1 for IAES enc key")));
    // The counter-check: the same builder with the right sizes is accepted, so the refusals above
    // come from the sizes and not from how the blob is made.
    const Bytes ok = blobWith(32, 0, 16);
    KeyPtr zero(ryx_enc_key_deserialize(ok.data(), ok.size()));
    EXPECT_NE(zero, nullptr);
    const Bytes short31 = counting(31);
    // Setting the private key alone keeps the same size rule, and reports a wrong length with -1
    // where the blob reader returns null.
    EXPECT_EQ(ryx_enc_key_deserialize_priv_key(k.get(), short31.data(), 31), -1);
}
