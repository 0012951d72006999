// Base64 codecs: RFC 4648 vectors, Python's base64 module over many lengths in both
// alphabets and the unpadded form, where decoding stops, unknown alphabet types.
#include "log_capture.h"
#include "python_oracle.h"
#include "ryx_base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using ryx_test::LogCapture;

namespace {

// Checks two Base64 families against fixed vectors and against Python's base64 module. encode and
// decode wrap the ryx_enc functions, which take the alphabet as a type and return the length
// written; the B64_ functions have a sizing call of their own and work without padding. In the
// comparison run the inputs go to Python in one call as hex lines, and line i of the answer
// belongs to input i. Further tests fix where decoding stops, how null buffers and unknown types
// are answered, and who frees the heap texts.
std::string encode(const std::string &in, ryx_enc_data_type type)
{
    std::string out(RYX_ENC_BASE64_ENCODE_SIZE(in.size()) + 8, '#');
    out.resize(ryx_enc_base64_encode(in.data(), in.size(), &out[0], type));
    return out;
}

std::string decode(const std::string &in, ryx_enc_data_type type)
{
    // Eight spare bytes and the '#' filler make a wrong length visible: after the cut to the
    // returned count, a character too many or too few spoils the comparison.
    std::string out(RYX_ENC_BASE64_DECODE_SIZE(in.size()) + 8, '#');
    out.resize(ryx_enc_base64_decode(in.data(), in.size(), &out[0], type));
    return out;
}

// Prints three fields for each input: standard, URL-safe, and URL-safe without padding. An empty
// field is written as "-", because split() on the input and the split at blanks on the answer both
// rely on fields that hold something.
const char kPythonBase64[] = R"(
import base64, sys
for line in sys.stdin.read().split():
    b = bytes.fromhex(line) if line != '-' else b''
    s = base64.b64encode(b).decode()
    u = base64.urlsafe_b64encode(b).decode()
    print(s or '-', u or '-', u.rstrip('=') or '-')
)";

} // namespace

TEST(RyxBase64, Rfc4648VectorsInBothAlphabets)
{
    // None of these encodings contains character 62 or 63, the two places where the alphabets
    // differ, so one expected text serves both.
    const struct {
        const char *plain, *encoded;
    } rows[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.plain);
        for (ryx_enc_data_type type : {RYX_ENC_DATA_TYPE_B64, RYX_ENC_DATA_TYPE_B64_URLSAFE}) {
            EXPECT_EQ(encode(row.plain, type), row.encoded);
            EXPECT_EQ(decode(row.encoded, type), row.plain);
        }
    }
}

TEST(RyxBase64, EqualsPythonBase64ForEveryLengthAndAlphabet)
{
    // Lengths 0 to 99 and two long ones, with bytes that reach characters 62 and 63.
    std::vector<std::string> inputs;
    // A fixed seed gives the same bytes on each run with the same C library, so a failing length
    // can be run again.
    srand(7);
    // Neighbouring lengths cover the three padding cases: 33 is divisible by 3 and needs no '=',
    // 32 needs one and 31 needs two.
    for (size_t len : std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 31, 32, 33, 47, 48, 49, 50,
                                          63, 64, 65, 97, 98, 99, 4096, 5001}) {
        std::string b(len, '\0');
        for (char &c : b)
            c = char(rand() & 0xFF);
        // These 24 bits split into the values 62, 63, 63, 62, so the text is "+//+" in one
        // alphabet and "-__-" in the other, whatever the random bytes contain.
        if (len == 3)
            b = "\xFB\xFF\xFE";
        inputs.push_back(b);
    }
    QByteArray feed;
    // An empty input sent as a blank line would vanish in split(), and the later answers would
    // shift against their inputs.
    for (const std::string &b : inputs)
        feed += (b.empty() ? QByteArray("-") : QByteArray(b.data(), int(b.size())).toHex()) + "\n";
    const QStringList lines = ryx_test::runPython(kPythonBase64, feed);
    ASSERT_EQ(lines.size(), int(inputs.size()));
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string &b = inputs[i];
        const QStringList f = lines[int(i)].split(QLatin1Char(' '));
        ASSERT_EQ(f.size(), 3);
        // Turning "-" back into an empty text is unambiguous: even one byte encodes to two
        // characters, so no real field is a lone "-".
        auto field = [&](int k) { return f[k] == QLatin1String("-") ? std::string() : f[k].toStdString(); };
        SCOPED_TRACE(b.size());
        EXPECT_EQ(encode(b, RYX_ENC_DATA_TYPE_B64), field(0));
        EXPECT_EQ(encode(b, RYX_ENC_DATA_TYPE_B64_URLSAFE), field(1));
        EXPECT_EQ(decode(field(0), RYX_ENC_DATA_TYPE_B64), b);
        EXPECT_EQ(decode(field(1), RYX_ENC_DATA_TYPE_B64_URLSAFE), b);

        const std::string unpadded = field(2);
        // The second argument picks the direction: 1 asks for room to encode, 0 for room to
        // decode.
        std::string out(B64_GetSize(b.size(), 1), '#');
        const size_t n = B64_Encode(reinterpret_cast<const uint8_t *>(b.data()), b.size(), &out[0]);
        ASSERT_LE(n, out.size());
        EXPECT_EQ(out.substr(0, n), unpadded);
        std::string back(B64_GetSize(unpadded.size(), 0), '#');
        const size_t m = B64_Decode(unpadded.data(), unpadded.size(), reinterpret_cast<uint8_t *>(&back[0]));
        ASSERT_LE(m, back.size());
        EXPECT_EQ(back.substr(0, m), b);
        // The unpadded decoder takes the standard alphabet too.
        std::string standard = field(0);
        // For an empty text find_last_not_of gives npos, and npos + 1 wraps to 0, so erase(0) is
        // still valid. "Zg==" has its last other character at index 1 and is cut to "Zg".
        standard.erase(standard.find_last_not_of('=') + 1);
        // back can be reused, since both unpadded texts have the same number of characters.
        const size_t k = B64_Decode(standard.data(), standard.size(), reinterpret_cast<uint8_t *>(&back[0]));
        EXPECT_EQ(back.substr(0, k), b);
    }
}

TEST(RyxBase64, DecodingStopsAtPaddingOrAForeignCharacter)
{
    // Decoding gives back the bytes read before the stop and no separate error. A cut-off last
    // group still counts: two characters give one byte and three give two, but a single one has
    // six bits, too few for a byte.
    const struct {
        const char *text;
        ryx_enc_data_type type;
        const char *plain;
    } rows[] = {
        {"Zg==", RYX_ENC_DATA_TYPE_B64, "f"},
        {"Zm=v", RYX_ENC_DATA_TYPE_B64, "f"},             // third character "=": one byte
        {"Zm9vYmFy", RYX_ENC_DATA_TYPE_B64, "foobar"},
        {"Zm9v-_8=", RYX_ENC_DATA_TYPE_B64, "foo"},       // URL-safe characters end a standard text
        {"Zm9v+/8=", RYX_ENC_DATA_TYPE_B64_URLSAFE, "foo"}, // and standard ones a URL-safe text
        {"Zm9vY", RYX_ENC_DATA_TYPE_B64, "foo"},          // one leftover character gives nothing
        {"Zm9vYm", RYX_ENC_DATA_TYPE_B64, "foob"},
        {"Zm9vYmF", RYX_ENC_DATA_TYPE_B64, "fooba"},
        {"Zm9v\nYmFy", RYX_ENC_DATA_TYPE_B64, "foo"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decode(row.text, row.type), row.plain);
    }
    // The characters stand for 62, 63 and 60. Their 18 bits give 0xFB and 0xFF, and the last two
    // bits are dropped.
    EXPECT_EQ(decode("+/8=", RYX_ENC_DATA_TYPE_B64), "\xFB\xFF");
    EXPECT_EQ(decode("-_8=", RYX_ENC_DATA_TYPE_B64_URLSAFE), "\xFB\xFF");
    char out[8];
    EXPECT_EQ(ryx_enc_base64_decode("Zm9v", 0, out, RYX_ENC_DATA_TYPE_B64), 0u);
    EXPECT_EQ(ryx_enc_base64_decode("Zm9v", 4, nullptr, RYX_ENC_DATA_TYPE_B64), 0u);
    EXPECT_EQ(ryx_enc_base64_encode("foo", 3, nullptr, RYX_ENC_DATA_TYPE_B64), 0u);
}

TEST(RyxBase64, UnknownAlphabetTypeLogsAnErrorAndWritesNothing)
{
    LogCapture log;
    char out[16] = "untouched";
    // Neither 3 nor 0 may match an alphabet. The text already in out shows whether a call wrote
    // before it refused.
    EXPECT_EQ(ryx_enc_base64_encode("foo", 3, out, ryx_enc_data_type(3)), 0u);
    EXPECT_EQ(ryx_enc_base64_decode("Zm9v", 4, out, ryx_enc_data_type(0)), 0u);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(log.lines(), QStringList({QStringLiteral("[ERR] [ryx_enc_base64] Unknown base64 standard"),
                                        QStringLiteral("[ERR] [ryx_enc_base64] Unknown base64 standard")}));
}

TEST(RyxBase64, StrdupFormsUseStandardOutAndUrlSafeIn)
{
    char *enc = ryx_enc_strdup_to_base64("\xFB\xFF");
    ASSERT_TRUE(enc);
    EXPECT_STREQ(enc, "+/8=");
    free(enc);
    char *dec = ryx_enc_strdup_from_base64("Zm9v-_8=");
    ASSERT_TRUE(dec);
    EXPECT_STREQ(dec, "foo\xFB\xFF");
    free(dec);
    // '+' is foreign to the URL-safe alphabet used here, so only the first group, "foo", is
    // decoded.
    dec = ryx_enc_strdup_from_base64("Zm9v+/8=");
    ASSERT_TRUE(dec);
    EXPECT_STREQ(dec, "foo");
    free(dec);
    EXPECT_EQ(ryx_enc_strdup_from_base64(nullptr), nullptr);
    EXPECT_EQ(ryx_enc_strdup_from_base64(""), nullptr);
    // A text that yields no bytes gives null, the same answer as a null or empty input, and not an
    // empty string.
    EXPECT_EQ(ryx_enc_strdup_from_base64("Z"), nullptr);
}

TEST(RyxBase64, UnpaddedFamilySizesAndSingleCharacters)
{
    // These sizes are room to reserve, not lengths written: one byte needs two characters without
    // padding, yet the call asks for 6.
    const struct {
        size_t n;
        int encoding;
        size_t size;
    } rows[] = {{0, 1, 0}, {1, 1, 6}, {2, 1, 7}, {3, 1, 4}, {4, 1, 10}, {0, 0, 0},
                {2, 0, 4}, {3, 0, 5}, {4, 0, 3}, {5, 0, 6}, {6, 0, 7}};
    for (const auto &row : rows)
        EXPECT_EQ(B64_GetSize(row.n, row.encoding), row.size) << row.n << " " << row.encoding;
    EXPECT_EQ(B64_EncodeByte(62), '-');
    // Only the low six bits count: 63 + 64 = 127, and 127 & 63 is 63 again.
    EXPECT_EQ(B64_EncodeByte(63 + 64), '_');
    EXPECT_EQ(B64_DecodeByte('+'), 62);
    EXPECT_EQ(B64_DecodeByte('/'), 63);
    EXPECT_EQ(B64_DecodeByte('9'), 61);
    EXPECT_EQ(B64_DecodeByte('a'), 26);
    uint8_t out[4] = {0};
    // 'g' is 32, binary 100000; moved up two places it is 0x80. Unlike ryx_enc_base64_decode, this
    // decoder returns a byte for a lone character.
    EXPECT_EQ(B64_Decode("g", 1, out), 1u);
    EXPECT_EQ(out[0], 0x80) << "a lone character keeps its six bits at the top";
}
