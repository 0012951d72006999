// Text helpers, vectors and UTF-16 conversion; splitting and decoding against Python.
#include "log_capture.h"
#include "ryx_strfuncs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs a Python script and returns its standard output parsed as JSON.
QJsonArray python_cases(const char *script)
{
    QProcess py;
    // -I runs Python isolated from environment variables and user packages, which could otherwise
    // change what the script imports.
    py.start(QStringLiteral("python3"), {QStringLiteral("-I"), QStringLiteral("-c"), QString::fromUtf8(script)});
    EXPECT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // Output that is not valid JSON becomes an empty array here, so callers check the number of
    // cases before looping over them.
    return QJsonDocument::fromJson(py.readAllStandardOutput()).array();
}

std::vector<std::string> to_vector(char **v)
{
    std::vector<std::string> out;
    // A null vector and a vector without texts both come out empty, so tests that care about the
    // difference compare the pointer itself.
    for (; v && *v; v++)
        out.emplace_back(*v);
    return out;
}

// A vector of new texts, as the library would hand out.
char **make_vector(std::initializer_list<const char *> texts)
{
    // calloc and the one extra slot supply the closing null pointer. Vector and texts are separate
    // heap blocks, so ryx_strfreev can release them.
    char **v = (char **)calloc(texts.size() + 1, sizeof(char *));
    size_t i = 0;
    for (const char *t : texts)
        v[i++] = strdup(t);
    return v;
}

std::string hex(const char *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // Plain char may be signed: without the cast, byte 0xF0 could shift to a negative index
        // instead of 15, the digit 'f'.
        out += digits[(unsigned char)bytes[i] >> 4];
        out += digits[(unsigned char)bytes[i] & 15];
    }
    return out;
}

} // namespace

TEST(RyxStrfuncs, SplitDocumentedCases)
{
    // max counts the cuts, not the pieces: 1 gives two pieces, and the rest keeps its delimiters.
    // Zero and negative values mean no limit. Matching runs from the left without overlap, so
    // "a::b:::c" is cut at 1 and at 4, which leaves ":c". An empty text still gives one empty
    // piece.
    struct {
        const char *text, *delimiter;
        int max;
        std::vector<std::string> expect;
    } cases[] = {
        {"a,b,,c", ",", 0, {"a", "b", "", "c"}},
        {"a,b,,c", ",", 1, {"a", "b,,c"}},
        {"a,b,,c", ",", -3, {"a", "b", "", "c"}},
        {"", ",", 0, {""}},
        {"abc", ",", 0, {"abc"}},
        {",", ",", 0, {"", ""}},
        {"a::b:::c", "::", 0, {"a", "b", ":c"}},
    };
    for (auto &c : cases) {
        char **v = ryx_strsplit(c.text, c.delimiter, c.max);
        EXPECT_EQ(to_vector(v), c.expect) << c.text << " / " << c.delimiter << " / " << c.max;
        ryx_strfreev(v);
    }
}

TEST(RyxStrfuncs, SplitMatchesPythonWithMaximum)
{
    // Python's str.split(sep, maxsplit) on random texts; our max <= 0 means no limit.
    const QJsonArray cases = python_cases(R"(
import json, random
r = random.Random(7)
out = []
for i in range(600):
    text = ''.join(r.choice('ab,,;') for _ in range(r.randint(0, 14)))
    sep = r.choice([',', ',,', 'ab', ';', 'a,b', 'bb', 'a'])
    mx = r.choice([-1, 0, 1, 2, 3, 5])
    out.append({'text': text, 'sep': sep, 'max': mx, 'expect': text.split(sep, mx if mx > 0 else -1)})
print(json.dumps(out))
)");
    // Without this check a script that failed would leave no cases, and the loop would pass
    // without testing anything.
    ASSERT_EQ(cases.size(), 600);
    for (const QJsonValue &value : cases) {
        const QJsonObject c = value.toObject();
        // The byte arrays are named so that the pointers from constData() stay valid through the
        // call and the failure message.
        const QByteArray text = c[QStringLiteral("text")].toString().toUtf8();
        const QByteArray sep = c[QStringLiteral("sep")].toString().toUtf8();
        std::vector<std::string> expect;
        for (const QJsonValue &piece : c[QStringLiteral("expect")].toArray())
            expect.push_back(piece.toString().toStdString());
        char **v = ryx_strsplit(text.constData(), sep.constData(), c[QStringLiteral("max")].toInt());
        EXPECT_EQ(to_vector(v), expect) << text.constData() << " / " << sep.constData();
        ryx_strfreev(v);
    }
}

TEST(RyxStrfuncs, SplitRefusesEmptyOrMissingArguments)
{
    ryx_test::LogCapture log;
    EXPECT_EQ(ryx_strsplit("abc", "", 0), nullptr);
    EXPECT_EQ(ryx_strsplit(nullptr, ",", 0), nullptr);
    EXPECT_EQ(ryx_strsplit("abc", nullptr, 0), nullptr);
    // One warning for each of the three refused calls.
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 3);
}

TEST(RyxStrfuncs, JoinVectorsAndArguments)
{
    char **v = make_vector({"a", "b", "c"});
    char *joined = ryx_strjoinv("-", v);
    EXPECT_STREQ(joined, "a-b-c");
    free(joined);
    // A null separator joins the texts with nothing in between. The result is a new text for the
    // caller to free, and v stays usable.
    joined = ryx_strjoinv(nullptr, v);
    EXPECT_STREQ(joined, "abc");
    free(joined);
    ryx_strfreev(v);
    // A vector without texts joins to an allocated empty text, whereas a null vector, tested
    // below, is refused with a null result and a warning.
    char *empty_vector[] = {nullptr};
    joined = ryx_strjoinv("-", empty_vector);
    EXPECT_STREQ(joined, "");
    free(joined);
    // The null pointer ends the arguments. An empty text before it still counts as a piece, hence
    // the two separators in a row.
    joined = ryx_strjoin(", ", "x", "", "z", (char *)nullptr);
    EXPECT_STREQ(joined, "x, , z");
    free(joined);
    joined = ryx_strjoin("+", (char *)nullptr);
    EXPECT_STREQ(joined, "");
    free(joined);
    ryx_test::LogCapture log;
    EXPECT_EQ(ryx_strjoinv("-", nullptr), nullptr);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 1);
}

TEST(RyxStrfuncs, VectorFindCountCopy)
{
    char **v = make_vector({"one", "two", "three"});
    // The result is the vector's own pointer, not a copy, so it must not be freed separately. The
    // whole text has to match: "tw" does not find "two".
    EXPECT_EQ(ryx_str_find(v, "two"), v[1]);
    EXPECT_EQ(ryx_str_find(v, "tw"), nullptr);
    EXPECT_EQ(ryx_str_countv(v), 3u);
    EXPECT_EQ(ryx_str_countv(nullptr), 0u);
    char **copy = ryx_strdupv(v);
    // The texts are duplicated as well as the array, which is why both vectors are freed in full
    // below.
    EXPECT_NE(copy[0], v[0]);
    EXPECT_EQ(to_vector(copy), to_vector(v));
    EXPECT_EQ(ryx_strdupv(nullptr), nullptr);
    ryx_strfreev(copy);
    ryx_strfreev(v);
    ryx_strfreev(nullptr);
}

TEST(RyxStrfuncs, AppendVectorMovesNonEmptyTexts)
{
    char **dest = make_vector({"x"});
    char **src = make_vector({"a", "", "b"});
    // count works both ways: going in it limits how many texts are taken, with 0 for all, and
    // coming out it holds the total in dest. Here that is 1 + 2 = 3, since the empty text is not
    // appended.
    size_t count = 0;
    // The result replaces dest, because growing the array may move it.
    dest = ryx_str_appv(dest, src, &count);
    EXPECT_EQ(to_vector(dest), (std::vector<std::string>{"x", "a", "b"}));
    EXPECT_EQ(count, 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(src[i], nullptr) << i;   // every taken slot is cleared
    // The texts now belong to dest, so just the array of src is released.
    free(src);

    // A count limits how many are taken; the rest stays in src.
    src = make_vector({"c", "d", "e"});
    // Two may be taken, so the returned total is 3 + 2 = 5 and "e" remains the caller's to free.
    count = 2;
    dest = ryx_str_appv(dest, src, &count);
    EXPECT_EQ(to_vector(dest), (std::vector<std::string>{"x", "a", "b", "c", "d"}));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(src[0], nullptr);
    EXPECT_STREQ(src[2], "e");
    free(src[2]);
    free(src);

    // Nothing to take: dest unchanged, its count reported.
    char *nothing[] = {nullptr};
    // The same pointer must come back, so the vector is not rebuilt when there is nothing to add.
    EXPECT_EQ(ryx_str_appv(dest, nothing, &count), dest);
    EXPECT_EQ(count, 5u);
    ryx_strfreev(dest);

    // Into no vector at all.
    src = make_vector({"p"});
    char **fresh = ryx_str_appv(nullptr, src, nullptr);
    EXPECT_EQ(to_vector(fresh), (std::vector<std::string>{"p"}));
    ryx_strfreev(fresh);
    free(src);
}

TEST(RyxStrfuncs, NoneSafeBasics)
{
    EXPECT_EQ(ryx_strlen(nullptr), 0u);
    EXPECT_EQ(ryx_strlen("abc"), 3u);
    // Two null texts do not count as equal. The -1 marks a missing argument and says nothing about
    // order.
    EXPECT_EQ(ryx_strcmp(nullptr, nullptr), -1);
    EXPECT_EQ(ryx_strcmp("a", nullptr), -1);
    EXPECT_EQ(ryx_strcmp("a", "a"), 0);
    EXPECT_LT(ryx_strcmp("a", "b"), 0);
    // The texts first differ at index 2, just beyond the two characters compared.
    EXPECT_EQ(ryx_strncmp("abc", "abd", 2), 0);
    EXPECT_EQ(ryx_strncmp(nullptr, "abd", 2), -1);
    EXPECT_EQ(ryx_strdup(nullptr), nullptr);
    char *f = ryx_strdup_printf("%s=%d", "k", 5);
    EXPECT_STREQ(f, "k=5");
    free(f);
}

TEST(RyxStrfuncs, CopiesReturnTheirZeroByte)
{
    char buf[16];
    memset(buf, 'X', sizeof(buf));
    char *end = ryx_strncpy(buf, "0123456789", 4);
    // The returned pointer is the place of the zero byte, where a following copy can continue. The
    // buffer needs n + 1 bytes: four characters fill 0 to 3 and the zero goes to 4.
    EXPECT_EQ(end, buf + 4);
    // The explicit length of 5 brings the zero byte into the comparison.
    EXPECT_EQ(std::string(buf, 5), std::string("0123\0", 5));
    EXPECT_EQ(buf[5], 'X');   // n + 1 bytes in all
    memset(buf, 'X', sizeof(buf));
    end = ryx_strncpy(buf, "ab", 8);
    EXPECT_EQ(end, buf + 2);
    // The standard strncpy would fill the rest up to n with zeros; this one leaves it alone.
    EXPECT_EQ(buf[3], 'X');   // stops after the zero byte
    end = ryx_stpcpy(buf, "hello");
    EXPECT_EQ(end, buf + 5);
    EXPECT_STREQ(buf, "hello");
    ryx_test::LogCapture log;
    EXPECT_EQ(ryx_stpcpy(nullptr, "x"), nullptr);
    EXPECT_EQ(ryx_strncpy(buf, nullptr, 2), nullptr);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 2);
}

TEST(RyxStrfuncs, Strcat2GrowsNoneOrText)
{
    char *text = ryx_strcat2(nullptr, "ab");
    EXPECT_STREQ(text, "ab");
    // The old pointer is handed over and replaced by the result, since the text may move when it
    // grows.
    text = ryx_strcat2(text, "cd");
    EXPECT_STREQ(text, "abcd");
    // With nothing to add, the same pointer comes back and the text stays valid.
    EXPECT_EQ(ryx_strcat2(text, ""), text);
    EXPECT_EQ(ryx_strcat2(text, nullptr), text);
    EXPECT_EQ(ryx_strcat2(nullptr, nullptr), nullptr);
    free(text);
}

TEST(RyxStrfuncs, StrstrLenBounds)
{
    const char *hay = "hello world";
    // The whole match must lie inside length: "world" covers bytes 6 to 10, so 11 finds it and 10
    // does not. A length of -1 searches up to the zero byte, and an empty needle matches at 0.
    struct {
        ssize_t length;
        const char *needle;
        ssize_t at;   // -1: none
    } cases[] = {
        {-1, "world", 6}, {11, "world", 6}, {10, "world", -1}, {5, "lo", 3}, {4, "lo", -1},
        {3, "", 0},       {2, "hel", -1},   {100, "d", 10},    {0, "h", -1},
        {5, "hello", 0},  {-1, "hello world", 0},
    };
    for (auto &c : cases) {
        char *got = ryx_strstr_len(hay, c.length, c.needle);
        // The result points into hay, so subtracting hay gives the index to compare.
        EXPECT_EQ(got ? got - hay : -1, c.at) << c.length << " " << c.needle;
    }
    // The search stops at the zero byte even when length runs past it.
    const char bytes[] = "ab\0cd";
    EXPECT_EQ(ryx_strstr_len(bytes, 5, "cd"), nullptr);
}

TEST(RyxStrfuncs, TrimReverseReplaceCase)
{
    // These functions edit the text in place, so the tests pass writable arrays; a string literal
    // must not be modified.
    char a[] = " \t\n\f\rtext \r\n";
    EXPECT_STREQ(ryx_strchomp(ryx_strchug(a)), "text");
    char vt[] = "\vx";
    EXPECT_STREQ(ryx_strchug(vt), "\vx");   // vertical tab is not white space here
    char vt2[] = "x\v";
    EXPECT_STREQ(ryx_strchomp(vt2), "x\v");
    char blank[] = "   ";
    EXPECT_STREQ(ryx_strchug(blank), "");
    char r[] = "abcd";
    EXPECT_STREQ(ryx_strreverse(r), "dcba");
    // Even and odd lengths are both tried: with three characters the middle one stays where it is.
    char r1[] = "abc";
    EXPECT_STREQ(ryx_strreverse(r1), "cba");
    char *rep = ryx_str_replace_char("a.b.c", '.', '/');
    EXPECT_STREQ(rep, "a/b/c");
    free(rep);
    // The length limits the result as well: it holds just the first five characters. This makes a
    // new text, so a literal is fine as input.
    char *up = ryx_strup("Hello, World", 5);
    EXPECT_STREQ(up, "HELLO");
    free(up);
    char *down = ryx_strdown("Hello, World", -1);
    EXPECT_STREQ(down, "hello, world");
    free(down);
    // A length beyond the end stops at the zero byte.
    down = ryx_strdown("AB", 10);
    EXPECT_STREQ(down, "ab");
    free(down);
}

TEST(RyxStrfuncs, CharacterClassChecks)
{
    EXPECT_EQ(ryx_isstralnum("abc_DEF-123"), 1);
    // An empty text passes, as it holds no character that could be refused.
    EXPECT_EQ(ryx_isstralnum(""), 1);
    EXPECT_EQ(ryx_isstralnum("a b"), 0);
    EXPECT_EQ(ryx_isstralnum("a.b"), 0);
    EXPECT_EQ(ryx_str_symbol_count("a,b,,c", ','), 3u);
    EXPECT_EQ(ryx_str_symbol_count("", ','), 0u);
    // '~' is 0x7E, the last printable ASCII character; 0x7F and the bytes above it are refused
    // below, as are the space and the tab.
    EXPECT_EQ(ryx_check_valid_password("Secr3t!~", 8), 1);
    EXPECT_EQ(ryx_check_valid_password("has space", 9), 0);
    EXPECT_EQ(ryx_check_valid_password("tab\t", 4), 0);
    EXPECT_EQ(ryx_check_valid_password("\x7f", 1), 0);
    EXPECT_EQ(ryx_check_valid_password("\xc3\xa9", 2), 0);
    EXPECT_EQ(ryx_check_valid_password("ab\0cd", 5), 0);   // the n bytes, not the text
}

TEST(RyxStrfuncs, Utf16DocumentedPair)
{
    // A surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in UTF-8.
    // read counts 16-bit units and written counts bytes without the closing zero, hence 2 and 4.
    const uint16_t units[] = {0xD83D, 0xDE00};
    ssize_t read = -1, written = -1;
    char *text = ryx_utf16_to_utf8(units, 2, &read, &written);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "\xF0\x9F\x98\x80");
    EXPECT_EQ(read, 2);
    EXPECT_EQ(written, 4);
    free(text);
}

TEST(RyxStrfuncs, Utf16MatchesPythonDecoder)
{
    // Python's strict UTF-16 decoder over random units rich in surrogates: the
    // whole input (a high surrogate at the end fails) and, with the read count
    // asked for, the incremental decoder (which stops before it).
    const QJsonArray cases = python_cases(R"(
import codecs, json, random, struct, sys
r = random.Random(11)
decode = codecs.utf_16_le_decode if sys.byteorder == 'little' else codecs.utf_16_be_decode
pool = [0x41, 0x7f, 0x80, 0x7ff, 0x800, 0x20ac, 0xd7ff, 0xe000, 0xfffe, 0xffff,
        0xd800, 0xdbff, 0xdc00, 0xdfff, 0xd83d, 0xde00, 0xd834, 0xdd1e]
out = []
for i in range(2000):
    units = [r.choice(pool) for _ in range(r.randint(0, 9))]
    data = struct.pack('=%dH' % len(units), *units)
    c = {'units': units}
    try:
        c['whole'] = decode(data, 'strict', True)[0].encode('utf-8').hex()
    except UnicodeDecodeError as e:
        c['whole_fail'] = e.start // 2
    try:
        text, used = decode(data, 'strict', False)
        c['partial'] = text.encode('utf-8').hex()
        c['partial_read'] = used // 2
    except UnicodeDecodeError as e:
        c['partial_fail'] = e.start // 2
    out.append(c)
print(json.dumps(out))
)");
    // The pool of units holds no 0, because the converter would stop there while Python would go
    // on. Python reports byte offsets, so the script halves them to get units.
    ASSERT_EQ(cases.size(), 2000);
    int failures = 0;
    for (const QJsonValue &value : cases) {
        const QJsonObject c = value.toObject();
        std::vector<uint16_t> units;
        for (const QJsonValue &u : c[QStringLiteral("units")].toArray())
            units.push_back((uint16_t)u.toInt());
        const std::string where = QJsonDocument(c[QStringLiteral("units")].toArray()).toJson(QJsonDocument::Compact).toStdString();

        // Whole input, no read count; then the same units ended by a 0 unit.
        units.push_back(0);
        // Both counts must give the same result: the exact size without the added 0, and -1, which
        // relies on that 0 to find the end.
        for (ssize_t count : {(ssize_t)units.size() - 1, (ssize_t)-1}) {
            char *text = ryx_utf16_to_utf8(units.data(), count, nullptr, nullptr);
            if (c.contains(QStringLiteral("whole"))) {
                ASSERT_NE(text, nullptr) << where;
                EXPECT_EQ(hex(text, strlen(text)), c[QStringLiteral("whole")].toString().toStdString()) << where;
            } else {
                EXPECT_EQ(text, nullptr) << where;
                // Counted once for each of the two counts, so a failing case adds 2.
                failures++;
            }
            free(text);
        }
        // With the read count.
        ssize_t read = -1, written = -1;
        // Asking for the read count makes an unfinished pair at the end acceptable. For 0x41,
        // 0xD83D the calls above fail, while this one returns "A" with read 1 and written 1.
        char *text = ryx_utf16_to_utf8(units.data(), (ssize_t)units.size() - 1, &read, &written);
        if (c.contains(QStringLiteral("partial"))) {
            ASSERT_NE(text, nullptr) << where;
            EXPECT_EQ(hex(text, (size_t)written), c[QStringLiteral("partial")].toString().toStdString()) << where;
            EXPECT_EQ((ssize_t)strlen(text), written);
            EXPECT_EQ(read, c[QStringLiteral("partial_read")].toInt()) << where;
        } else {
            EXPECT_EQ(text, nullptr) << where;
            // On failure read gives the index of the offending unit: for 0x41, 0xDC00 it is 1, the
            // lone low surrogate.
            EXPECT_EQ(read, c[QStringLiteral("partial_fail")].toInt()) << where;
            EXPECT_EQ(written, 0);
        }
        free(text);
    }
    // More than 100 counted failures are more than 50 failing cases, since each adds two.
    EXPECT_GT(failures, 100);   // the table really holds lone surrogates
}

TEST(RyxStrfuncs, Utf16StopsAtCountAndZeroUnit)
{
    // The unit after the 0 must not appear in the result when the count is -1.
    const uint16_t units[] = {0x61, 0x62, 0, 0x63};
    char *text = ryx_utf16_to_utf8(units, -1, nullptr, nullptr);
    EXPECT_STREQ(text, "ab");
    free(text);
    text = ryx_utf16_to_utf8(units, 1, nullptr, nullptr);
    EXPECT_STREQ(text, "a");
    free(text);
    ssize_t written = -1;
    // A count of zero gives an allocated empty text; a null result is kept for failures.
    text = ryx_utf16_to_utf8(units, 0, nullptr, &written);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(written, 0);
    free(text);
}
