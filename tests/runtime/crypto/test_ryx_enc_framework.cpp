// Framework start and the generic encode/decode with an IAES key: sizes of the Base64
// forms, round trips in both alphabets, the text checked with Python's base64 module, and
// the calls that are refused.
#include "crypto_test_util.h"
#include "ryx_enc.h"
#include "ryx_sign.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace ryx_test;

namespace {

// The key material is fixed, so each call builds the same key and vector. The initialisers set
// only the leading bytes; the rest of both arrays is zero.
KeyPtr iaesKey()
{
    static const uint8_t kex[32] = {7, 6, 5, 4, 3, 2, 1}, seed[16] = {1, 2, 3};
    return KeyPtr(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_IAES, kex, sizeof(kex), seed, sizeof(seed), 32));
}

// Python's base64 decoding of the text, as hex (empty when python3 fails).
std::string pythonB64Hex(const std::string &text, bool urlsafe)
{
    // The text sits between single quotes in a shell command. Neither Base64 alphabet contains a
    // single quote, so it arrives as one argument; arbitrary text might not.
    const std::string cmd = std::string("python3 -c 'import base64,sys; print(base64.") +
                            (urlsafe ? "urlsafe_b64decode" : "b64decode") + "(sys.argv[1]).hex())' '" + text + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return {};
    char line[4096] = {};
    // The result must be read before pclose ends the stream. If Python fails it prints nothing to
    // stdout, so fgets returns null and the caller's size check fails on an empty string.
    const bool ok = fgets(line, sizeof(line), p) != nullptr;
    pclose(p);
    std::string s = ok ? line : "";
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

const Bytes kPlain = {'t', 'e', 'n', ' ', 'b', 'y', 't', 'e', 's', '!'};

} // namespace

TEST(RyxEncFramework, InitAnswersZeroAndKeepsSha3Default)
{
    EXPECT_EQ(ryx_enc_init(), 0);
    EXPECT_FALSE(ryx_enc_debug_more());
    ryx_enc_deinit();
}

TEST(RyxEncFramework, Base64FormsRoundTripAndMatchPython)
{
    KeyPtr key = iaesKey();
    ASSERT_TRUE(key);
    for (ryx_enc_data_type type : {RYX_ENC_DATA_TYPE_B64, RYX_ENC_DATA_TYPE_B64_URLSAFE}) {
        SCOPED_TRACE(int(type));
        // The key type pads 10 bytes to one 16-byte block, and Base64 turns 16 bytes into 4 * 6 =
        // 24 characters. No terminator is counted, which is why text has exactly 24 bytes and s is
        // built with an explicit length.
        ASSERT_EQ(ryx_enc_code_out_size(key.get(), kPlain.size(), type), 24u);
        char text[24];
        const size_t n = ryx_enc_code(key.get(), kPlain.data(), kPlain.size(), text, sizeof(text), type);
        ASSERT_EQ(n, 24u);
        const std::string s(text, n);
        // Python reads the text back into the 16 ciphertext bytes, which decrypt raw.
        const Bytes raw = hexBytes(pythonB64Hex(s, type == RYX_ENC_DATA_TYPE_B64_URLSAFE));
        ASSERT_EQ(raw.size(), 16u) << s;
        uint8_t plain[32] = {};
        EXPECT_EQ(ryx_enc_decode(key.get(), raw.data(), raw.size(), plain, sizeof(plain), RYX_ENC_DATA_TYPE_RAW),
                  kPlain.size());
        EXPECT_EQ(memcmp(plain, kPlain.data(), kPlain.size()), 0);

        // Decoding needs room for 24 / 4 * 3 = 18 bytes, more than the 10 that come out.
        // RefusedCallsAnswerZero shows that 17 is refused.
        uint8_t back[18] = {};
        ASSERT_EQ(ryx_enc_decode(key.get(), text, n, back, sizeof(back), type), kPlain.size());
        EXPECT_EQ(memcmp(back, kPlain.data(), kPlain.size()), 0);
    }
}

TEST(RyxEncFramework, RefusedCallsAnswerZero)
{
    KeyPtr key = iaesKey();
    KeyPtr falcon(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_FALCON, nullptr, 0, "s", 1, 0));
    ASSERT_TRUE(key && falcon);
    char out[64];
    struct Case {
        const char *name;
        ryx_enc_key_t *key;
        const void *in;
        size_t capacity;
        int type;
    };
    // Each row spoils one thing in a call that would otherwise work. Type 1 needs 24 characters
    // and type 0 needs 16 bytes, so 23 and 15 are each one short.
    const Case cases[] = {
        {"no key", nullptr, kPlain.data(), sizeof(out), 1},
        {"no input", key.get(), nullptr, sizeof(out), 1},
        {"capacity one short", key.get(), kPlain.data(), 23, 1},
        {"raw capacity one short", key.get(), kPlain.data(), 15, 0},
        {"unknown form", key.get(), kPlain.data(), sizeof(out), 7},
        {"signature key", falcon.get(), kPlain.data(), sizeof(out), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ryx_enc_code(c.key, c.in, kPlain.size(), out, c.capacity, (ryx_enc_data_type)c.type), 0u)
            << c.name;
    // A valid text comes first, so that the zeros below can only come from the capacity, the form
    // or the key.
    char text[24];
    ASSERT_EQ(ryx_enc_code(key.get(), kPlain.data(), kPlain.size(), text, sizeof(text), RYX_ENC_DATA_TYPE_B64), 24u);
    uint8_t back[32];
    EXPECT_EQ(ryx_enc_decode(key.get(), text, sizeof(text), back, 17, RYX_ENC_DATA_TYPE_B64), 0u);
    EXPECT_EQ(ryx_enc_decode(key.get(), text, sizeof(text), back, sizeof(back), (ryx_enc_data_type)9), 0u);
    EXPECT_EQ(ryx_enc_decode(falcon.get(), text, sizeof(text), back, sizeof(back), RYX_ENC_DATA_TYPE_B64), 0u);
}
