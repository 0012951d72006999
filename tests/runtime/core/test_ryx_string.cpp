// Growable string: growth, inserting its own bytes, erasing, UTF-8 forms, printf family.
#include "log_capture.h"
#include "ryx_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the string's invariants at each call: a zero byte sits at str[len], and len stays below
// capacity so that this terminator has room. The copy is taken by length, not up to the first zero
// byte, so embedded zeros reach the comparison.
std::string content(const ryx_string *s)
{
    EXPECT_EQ(s->str[s->len], '\0');
    EXPECT_LT(s->len, s->capacity);
    return std::string(s->str, s->len);
}

// A string whose capacity is as small as its text allows, so that any insert grows it.
ryx_string *tight(const std::string &text)
{
    // Size 0 gives capacity 4, and appending then grows it just far enough. For the seven bytes
    // "abcdefg" that is 8, so one more byte would reach the capacity and force growth.
    ryx_string *s = ryx_string_sized_new(0);
    ryx_string_append_len(s, text.data(), (ssize_t)text.size());
    return s;
}

// Owns one string and frees it together with its bytes when the scope ends. Keep a single guard
// per string, since a copied guard would free the same pointer twice.
struct StringGuard {
    ryx_string *s;
    explicit StringGuard(ryx_string *p) : s(p) {}
    ~StringGuard() { ryx_string_free(s, 1); }
};

} // namespace

TEST(RyxString, CapacityGrowsToPowersOfTwo)
{
    StringGuard abc(ryx_string_new("abc"));
    EXPECT_EQ(abc.s->capacity, 8u);
    ryx_string_append(abc.s, "defg");   // 7 bytes: still below 8
    EXPECT_EQ(abc.s->capacity, 8u);
    ryx_string_append_c(abc.s, 'h');   // 8 would reach the capacity
    EXPECT_EQ(abc.s->capacity, 16u);
    EXPECT_EQ(content(abc.s), "abcdefgh");

    // 3 + 5 = 8 bytes equal the old capacity and leave no room for the terminator, so a bulk
    // append must double it just as the single character above did.
    StringGuard five(ryx_string_new("abc"));
    ryx_string_append_len(five.s, "12345", 5);
    EXPECT_EQ(five.s->capacity, 16u);

    // The expected capacities fit a request of text length plus two: "a" asks for 3 and gets 4,
    // "ab" asks for 4 and gets 8, "abcdef" asks for 8 and gets 16. A null text acts like an empty
    // one.
    struct {
        const char *text;
        size_t capacity;
    } news[] = {{nullptr, 4}, {"", 4}, {"a", 4}, {"ab", 8}, {"abcdef", 16}};
    for (auto &c : news) {
        StringGuard s(ryx_string_new(c.text));
        EXPECT_EQ(s.s->capacity, c.capacity) << (c.text ? c.text : "(none)");
        EXPECT_EQ(content(s.s), c.text ? c.text : "");
    }
    // The capacity is the smallest power of two strictly above the requested size, and at least 4:
    // 3 still fits in 4, while 4 needs 8.
    struct {
        size_t size, capacity;
    } sized[] = {{0, 4}, {2, 4}, {3, 4}, {4, 8}, {7, 8}, {8, 16}};
    for (auto &c : sized) {
        StringGuard s(ryx_string_sized_new(c.size));
        EXPECT_EQ(s.s->capacity, c.capacity) << c.size;
    }
}

TEST(RyxString, NewLenKeepsZeroBytes)
{
    StringGuard s(ryx_string_new_len("a\0b\0c", 5));
    EXPECT_EQ(content(s.s), std::string("a\0b\0c", 5));
    // A length of -1 means the text is measured up to its terminator.
    StringGuard whole(ryx_string_new_len("xyz", -1));
    EXPECT_EQ(content(whole.s), "xyz");
}

TEST(RyxString, InsertsItsOwnBytesAnywhere)
{
    StringGuard abc(ryx_string_new("abc"));
    // The source "bc" starts right at the insert position, so opening the gap shifts the very
    // bytes being copied. The five resulting bytes still fit in capacity 8.
    ryx_string_insert_len(abc.s, 1, abc.s->str + 1, 2);
    EXPECT_EQ(content(abc.s), "abcbc");

    // Every slice of the string's own bytes at every position, with and
    // without the buffer moving, against std::string.
    const std::string base = "abcdefg";
    for (bool grows : {false, true}) {
        for (size_t off = 0; off <= base.size(); off++) {
            for (size_t n = 0; off + n <= base.size(); n++) {
                for (size_t pos = 0; pos <= base.size(); pos++) {
                    // At most 7 + 7 = 14 bytes result, so capacity 64 keeps the buffer in place,
                    // while the tight string must grow for any n above zero.
                    ryx_string *s = grows ? tight(base) : ryx_string_sized_new(64);
                    if (!grows)
                        ryx_string_append(s, base.c_str());
                    // The source pointer is computed before the call, so it refers to the old
                    // buffer even when the insert reallocates it.
                    ryx_string_insert_len(s, (ssize_t)pos, s->str + off, (ssize_t)n);
                    std::string expect = base;
                    expect.insert(pos, base.substr(off, n));
                    EXPECT_EQ(content(s), expect) << "off " << off << " n " << n << " pos " << pos;
                    ryx_string_free(s, 1);
                }
            }
        }
    }
}

TEST(RyxString, InsertAndOverwriteGuards)
{
    ryx_test::LogCapture log;
    StringGuard s(ryx_string_new("abc"));
    ryx_string_insert_len(s.s, 4, "x", 1);         // position past the end
    ryx_string_insert_len(s.s, 0, nullptr, 2);     // no text
    // Offset 2 plus 5 bytes ends at 7, past the length of 3, so the insert is refused rather than
    // shortened.
    ryx_string_insert_len(s.s, 0, s.s->str + 2, 5); // own bytes running past the content
    ryx_string_overwrite(s.s, 4, "x");
    EXPECT_EQ(content(s.s), "abc");
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 4);
    ryx_string_insert_len(s.s, 0, nullptr, 0);     // nothing to do, nothing logged
    EXPECT_EQ(log.lines().size(), 4);
}

TEST(RyxString, InsertVariants)
{
    StringGuard s(ryx_string_new("mid"));
    ryx_string_prepend(s.s, "<");
    ryx_string_append(s.s, ">");
    ryx_string_insert(s.s, 1, "[");
    // Position -1 means the end, so "<[mid>" becomes "<[mid>!".
    ryx_string_insert_c(s.s, -1, '!');
    ryx_string_prepend_c(s.s, '^');
    ryx_string_append_len(s.s, "xyz", 2);
    ryx_string_prepend_len(s.s, "123", 1);
    EXPECT_EQ(content(s.s), "1^<[mid>!xy");
    // The eleven bytes so far become twelve: an appended zero byte counts as content.
    ryx_string_append_c(s.s, '\0');
    EXPECT_EQ(s.s->len, 12u);
}

TEST(RyxString, UnicharForms)
{
    // The rows sit on both sides of the points where the encoding gets longer, such as 0x7F with
    // one byte and 0x80 with two. Values above 0x10FFFF use the old extended scheme of up to six
    // bytes and are not rejected.
    struct {
        uint32_t cp;
        const char *utf8;
    } cases[] = {
        {0x24, "\x24"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"}, {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"}, {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"}, {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (auto &c : cases) {
        StringGuard s(ryx_string_new("ab"));
        ryx_string_append_unichar(s.s, c.cp);
        EXPECT_EQ(content(s.s), std::string("ab") + c.utf8) << std::hex << c.cp;
        ryx_string_prepend_unichar(s.s, c.cp);
        // The string now begins with the encoded character and "a", so its encoded length plus one
        // is the position between "a" and "b": 4 for the three bytes of 0x20AC.
        ryx_string_insert_unichar(s.s, (ssize_t)strlen(c.utf8) + 1, c.cp);
        EXPECT_EQ(content(s.s), std::string(c.utf8) + "a" + c.utf8 + "b" + c.utf8) << std::hex << c.cp;
    }
    // Zero is one byte too.
    StringGuard z(ryx_string_new("a"));
    ryx_string_append_unichar(z.s, 0);
    EXPECT_EQ(content(z.s), std::string("a\0", 2));
}

TEST(RyxString, OverwriteExtendsPastEnd)
{
    StringGuard s(ryx_string_new("abcd"));
    ryx_string_overwrite(s.s, 1, "XY");
    EXPECT_EQ(content(s.s), "aXYd");
    // Replaces "d" and runs on past the end: 3 + 9 gives a new length of 12.
    ryx_string_overwrite(s.s, 3, "123456789");
    EXPECT_EQ(content(s.s), "aXY123456789");
    // A position equal to the length is allowed and acts as an append; just one of the two given
    // bytes is taken.
    ryx_string_overwrite_len(s.s, 12, "!?", 1);
    EXPECT_EQ(content(s.s), "aXY123456789!");
    ryx_string_overwrite_len(s.s, 0, s.s->str + 3, 3);   // own bytes
    EXPECT_EQ(content(s.s), "123123456789!");
}

TEST(RyxString, EraseCasesAndGuards)
{
    // A length of -1 erases to the end. Position 4, the end itself, is valid, but 5 is refused
    // even with nothing to erase, and 2 + 3 = 5 is refused rather than clamped to the four bytes
    // present.
    struct {
        ssize_t pos, len;
        const char *expect;
        bool warns;
    } cases[] = {
        {1, 2, "ad", false}, {2, -1, "ab", false}, {0, 4, "", false}, {4, 0, "abcd", false},
        {4, -1, "abcd", false}, {-1, 1, "abcd", true}, {5, 0, "abcd", true}, {2, 3, "abcd", true},
    };
    for (auto &c : cases) {
        // A new capture for each row keeps the warning count from including earlier rows.
        ryx_test::LogCapture log;
        StringGuard s(ryx_string_new("abcd"));
        ryx_string_erase(s.s, c.pos, c.len);
        EXPECT_EQ(content(s.s), c.expect) << c.pos << "," << c.len;
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), c.warns ? 1 : 0) << c.pos << "," << c.len;
    }
}

TEST(RyxString, TruncateSetSizeAssign)
{
    StringGuard s(ryx_string_new("abcdef"));
    // Truncating to more than the current length leaves the string alone; it never extends it.
    ryx_string_truncate(s.s, 10);
    EXPECT_EQ(content(s.s), "abcdef");
    ryx_string_truncate(s.s, 2);
    EXPECT_EQ(content(s.s), "ab");
    // Growing from 2 to 40 bytes needs capacity 64. The test checks the terminator but not the
    // bytes in between.
    ryx_string_set_size(s.s, 40);
    EXPECT_EQ(s.s->len, 40u);
    EXPECT_EQ(s.s->capacity, 64u);
    EXPECT_EQ(s.s->str[40], '\0');
    ryx_string_assign(s.s, "hello world");
    EXPECT_EQ(content(s.s), "hello world");
    ryx_string_assign(s.s, s.s->str);              // its own bytes: unchanged
    EXPECT_EQ(content(s.s), "hello world");
    // Source and destination overlap in one buffer: the five bytes from offset 6 must arrive at
    // the front intact.
    ryx_string_assign(s.s, s.s->str + 6);          // its own tail
    EXPECT_EQ(content(s.s), "world");
}

TEST(RyxString, CaseEqualHash)
{
    // The two differ only after the zero byte, so a comparison that stopped there would wrongly
    // call them equal.
    StringGuard a(ryx_string_new_len("Ab1\0z", 5)), b(ryx_string_new_len("Ab1\0y", 5));
    EXPECT_EQ(ryx_string_equal(a.s, b.s), 0);
    ryx_string_up(a.s);
    EXPECT_EQ(content(a.s), std::string("AB1\0Z", 5));
    ryx_string_down(a.s);
    EXPECT_EQ(content(a.s), std::string("ab1\0z", 5));
    StringGuard c(ryx_string_new_len("ab1\0z", 5));
    EXPECT_EQ(ryx_string_equal(a.s, c.s), 1);
    StringGuard d(ryx_string_new("ab1"));
    EXPECT_EQ(ryx_string_equal(a.s, d.s), 0);

    // Each step multiplies the hash by 31 and adds the next byte, so "ab" gives 97 * 31 + 98 =
    // 3105. The 0xff row requires bytes to be taken as unsigned: 255, not -1.
    struct {
        const char *text;
        size_t len;
        uint32_t hash;
    } hashes[] = {
        {"", 0, 0}, {"\xff", 1, 255}, {"ab", 2, 97 * 31 + 98},
        // Java's String.hashCode of "hello world" (same rule, 32-bit wrap-around).
        {"hello world", 11, 1794106052u},
    };
    for (auto &h : hashes) {
        StringGuard s(ryx_string_new_len(h.text, (ssize_t)h.len));
        EXPECT_EQ(ryx_string_hash(s.s), h.hash) << h.text;
    }
}

TEST(RyxString, PrintfFamily)
{
    StringGuard s(ryx_string_new("x"));
    ryx_string_append_printf(s.s, "-%d-%s", 42, "forty-two plus a long tail to force growth");
    EXPECT_EQ(content(s.s), "x-42-forty-two plus a long tail to force growth");
    ryx_string_prepend_printf(s.s, "%03u:", 7u);
    EXPECT_EQ(content(s.s).substr(0, 7), "007:x-4");
    // The result must be formatted before the old content is overwritten, because the argument
    // points into the same buffer.
    ryx_string_printf(s.s, "<%s>", s.s->str);      // the argument is the old content
    EXPECT_EQ(content(s.s), "<007:x-42-forty-two plus a long tail to force growth>");
    ryx_string_printf(s.s, "%s", "");
    EXPECT_EQ(content(s.s), "");
}

TEST(RyxString, FreeHandsOverTheBytes)
{
    ryx_string *s = ryx_string_new("keep");
    // With 0 the bytes outlive the string and pass to the caller, who releases them with free();
    // with 1 they go too and null is returned.
    char *bytes = ryx_string_free(s, 0);
    EXPECT_STREQ(bytes, "keep");
    free(bytes);
    EXPECT_EQ(ryx_string_free(ryx_string_new("drop"), 1), nullptr);
    // Starts capturing just before the null call, which must log one warning and return null.
    ryx_test::LogCapture log;
    EXPECT_EQ(ryx_string_free(nullptr, 1), nullptr);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 1);
}
