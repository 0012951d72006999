// Base58: Bitcoin's published vectors, leading zero bytes, invalid characters, long
// inputs (heap scratch) and the hex text conversions.
#include "ryx_base58.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the Base58 encoder and decoder through small wrappers that own the buffers, so that tests
// can compare plain strings and byte vectors. b58 sizes its buffer with the encode macro and
// expects a NUL at the returned length. unb58 goes the other way and takes a returned length of 0
// as a refusal. The hex conversions hand back heap text, which take copies and frees. Published
// vectors run both ways first; leading zeros, foreign characters, long inputs, the fixed-size hash
// text and the length caps follow.
std::string b58(const Bytes &in)
{
    std::string out(RYX_ENC_BASE58_ENCODE_SIZE(in.size()), '#');
    const size_t n = ryx_enc_base58_encode(in.data(), in.size(), &out[0]);
    EXPECT_EQ(out[n], '\0');
    out.resize(n);
    return out;
}

// The decoded bytes, or "invalid" as a marker when decoding returns 0.
Bytes unb58(const std::string &text, bool *valid = nullptr)
{
    // The 0xEE filler lets the check below prove that the decoder itself wrote the zero byte; a
    // buffer that started out zeroed would pass anyway.
    Bytes out(RYX_ENC_BASE58_DECODE_SIZE(text.size()), 0xEE);
    const size_t n = ryx_enc_base58_decode(text.c_str(), out.data());
    if (valid)
        *valid = n != 0;
    // Only a successful decode promises the zero byte. With n = 0 the filler may still be in
    // place.
    if (n) {
        EXPECT_EQ(out[n], 0) << "a zero byte follows the decoded bytes";
    }
    out.resize(n);
    return out;
}

Bytes from_hex(const std::string &hex)
{
    const QByteArray b = QByteArray::fromHex(QByteArray::fromStdString(hex));
    return Bytes(b.begin(), b.end());
}

// Upper case, because the expected texts are compared character by character: 0x1F gives d[1] and
// d[15], so "1F".
std::string to_upper_hex(const Bytes &b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b)
        s += d[v >> 4], s += d[v & 15];
    return s;
}

// Takes ownership of s: the text is copied, then freed. A null result becomes "(null)", so a
// failed conversion can be compared like any other text, and free accepts the null pointer.
std::string take(char *s)
{
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

} // namespace

TEST(RyxBase58, PublishedVectorsBothWays)
{
    std::ifstream file(RYX_CORE_VECTORS "/base58.txt");
    ASSERT_TRUE(file.good());
    int rows = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string hex, text;
        fields >> hex >> text;
        // "-" stands for an empty field, since >> splits at blanks and could not read one.
        if (hex == "-")
            hex.clear();
        if (text == "-")
            text.clear();
        SCOPED_TRACE(line);
        const Bytes bytes = from_hex(hex);
        EXPECT_EQ(b58(bytes), text);
        // The empty row is checked in one direction only, as a decoded length of 0 also means
        // refusal.
        if (!bytes.empty()) {
            EXPECT_EQ(unb58(text), bytes);
        }
        rows++;
    }
    // Without the count, a file whose rows were all skipped would pass with nothing compared.
    EXPECT_EQ(rows, 12);
}

TEST(RyxBase58, LeadingZeroBytesBecomeOnes)
{
    // Each leading zero byte becomes one '1', the digit for 0. The rest is a number in base 58,
    // where 1 is written '2', hence "112".
    EXPECT_EQ(b58({0, 0, 1}), "112");
    EXPECT_EQ(unb58("112"), Bytes({0, 0, 1}));
    EXPECT_EQ(unb58("1"), Bytes({0}));
    EXPECT_EQ(b58({}), "");
    EXPECT_EQ(b58({0}), "1");
}

TEST(RyxBase58, InvalidCharactersFailTheDecode)
{
    for (const char *text : {"0", "2O3", "I", "abl", "2g\xC3\xA9", "2g ", "+"}) {
        bool valid = true;
        unb58(text, &valid);
        EXPECT_FALSE(valid) << text;
    }
}

TEST(RyxBase58, LongInputsRoundTrip)
{
    // Past the stack scratch room, with leading zeros and all-0xFF bytes.
    srand(3);
    for (size_t len : {1, 31, 32, 33, 300, 1000, 2500}) {
        Bytes b(len);
        for (uint8_t &v : b)
            v = uint8_t(rand());
        // A zero first byte forces a leading '1' at every length; at length 1 the whole text is
        // "1".
        b[0] = 0;
        SCOPED_TRACE(len);
        const std::string text = b58(b);
        EXPECT_EQ(text[0], '1');
        EXPECT_EQ(unb58(text), b);
        Bytes ff(len, 0xFF);
        EXPECT_EQ(unb58(b58(ff)), ff);
    }
}

TEST(RyxBase58, HashTextIsZeroFilled)
{
    const uint8_t zero[32] = {0};
    ryx_enc_base58_hash_str_t s = ryx_enc_base58_encode_hash_to_str_static_(zero);
    EXPECT_EQ(std::string(s.s), std::string(32, '1'));
    for (size_t i = 32; i < sizeof(s.s); i++)
        EXPECT_EQ(s.s[i], 0);
    uint8_t ff[32];
    memset(ff, 0xFF, sizeof(ff));
    s = ryx_enc_base58_encode_hash_to_str_static_(ff);
    EXPECT_EQ(std::string(s.s), b58(Bytes(ff, ff + 32)));
    // 32 bytes of 0xFF need 44 characters (256 bits at about 5.86 bits each), so index 44 must
    // hold the terminator.
    EXPECT_EQ(s.s[44], 0);
}

TEST(RyxBase58, HexTextConversions)
{
    Bytes key(32);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = uint8_t(i * 37 + 1);
    const std::string text = b58(key);
    EXPECT_EQ(take(ryx_enc_base58_to_hex_str_from_str(text.c_str())), "0x" + to_upper_hex(key));
    EXPECT_EQ(take(ryx_enc_base58_from_hex_str_to_str(("0x" + to_upper_hex(key)).c_str())), text);
    EXPECT_EQ(take(ryx_enc_base58_from_hex_str_to_str("0x00eb15231dfceb60925886b67d065299925915aeb172c06647")),
              "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L");

    EXPECT_EQ(take(ryx_enc_base58_to_hex_str_from_str(b58(Bytes(12, 7)).c_str())), "(null)") << "12 bytes";
    // Valid Base58 is not enough here: "2g" is 1 * 58 + 39 = 97, a single byte, and is refused
    // like the 12-byte value above.
    EXPECT_EQ(take(ryx_enc_base58_to_hex_str_from_str("2g")), "(null)");
    EXPECT_EQ(take(ryx_enc_base58_to_hex_str_from_str("0OIl0OIl0OIl")), "(null)");
    EXPECT_EQ(take(ryx_enc_base58_from_hex_str_to_str("0x")), "(null)");
    EXPECT_EQ(take(ryx_enc_base58_from_hex_str_to_str("ab12")), "(null)");
    EXPECT_EQ(take(ryx_enc_base58_from_hex_str_to_str("0x12zz")), "(null)") << "not hex";
    EXPECT_EQ(take(ryx_enc_base58_from_hex_str_to_str("0x1")), "2") << "an odd first digit is a byte";
}

TEST(RyxBase58, OverlongTextFormsAreRefused)
{
    // '2' is a valid digit, so the length alone can cause the refusal.
    const std::string text(RYX_ENC_BASE58_MAX_TEXT + 1, '2');
    EXPECT_EQ(ryx_enc_base58_to_hex_str_from_str(text.c_str()), nullptr);
    const std::string hex = "0x" + std::string(RYX_ENC_BASE58_MAX_HEX - 1, 'A');
    EXPECT_EQ(ryx_enc_base58_from_hex_str_to_str(hex.c_str()), nullptr);
}

TEST(RyxBase58, DecodeTakesTextsUpToItsCapOnly)
{
    // At the cap a text still decodes; one character more is refused before any work.
    std::string text(RYX_ENC_BASE58_MAX_DECODE, 'z');
    // Sized for the longer text as well, so the second call has a large enough buffer whatever it
    // does.
    std::vector<uint8_t> out(RYX_ENC_BASE58_DECODE_SIZE(text.size() + 1));
    EXPECT_GT(ryx_enc_base58_decode(text.c_str(), out.data()), 0u);
    text += 'z';
    EXPECT_EQ(ryx_enc_base58_decode(text.c_str(), out.data()), 0u);
}
