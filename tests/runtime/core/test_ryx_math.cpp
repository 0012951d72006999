// Big numbers: scanning and printing round trips at the edges of 64, 128 and 256 bits,
// the scientific and decimal forms with their refusals, rounding and arithmetic against
// Python's integers and decimal module (half-up).
#include "log_capture.h"
#include "python_oracle.h"
#include "ryx_math.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using ryx_test::LogCapture;

namespace {

// Writes the limbs from highest to lowest at a fixed 16 digits each, 64 in all plus the
// terminator. The fixed width is what lets equal text stand for equal value.
std::string hex256(uint256_t v)
{
    char buf[65];
    snprintf(buf, sizeof(buf), "%016" PRIx64 "%016" PRIx64 "%016" PRIx64 "%016" PRIx64, v.hi.hi, v.hi.lo, v.lo.hi,
             v.lo.lo);
    return buf;
}

// Takes hex as Python prints it, without leading zeros, and pads it to 64 digits so that each limb
// sits at a fixed offset: "1f" becomes 62 zeros and "1f", which gives v.lo.lo = 31. The text must
// not exceed 64 digits, or the unsigned padding length would wrap around.
uint256_t from_hex256(const std::string &hex)
{
    const std::string h = std::string(64 - hex.size(), '0') + hex;
    uint256_t v;
    v.hi.hi = strtoull(h.substr(0, 16).c_str(), nullptr, 16);
    v.hi.lo = strtoull(h.substr(16, 16).c_str(), nullptr, 16);
    v.lo.hi = strtoull(h.substr(32, 16).c_str(), nullptr, 16);
    v.lo.lo = strtoull(h.substr(48, 16).c_str(), nullptr, 16);
    return v;
}

} // namespace

// Found by argument lookup for the global record type.
bool operator==(uint256_t a, uint256_t b)
{
    // Comparing the fixed-width texts covers all four limbs.
    return hex256(a) == hex256(b);
}

// gtest uses this operator to show both values when an EXPECT_EQ fails; without it the failure
// would show raw bytes.
std::ostream &operator<<(std::ostream &os, uint256_t v)
{
    return os << "0x" << hex256(v);
}

namespace {

// Copies a text the caller owns and frees it, so a one-line comparison does not leak. Null becomes
// "(null)", which makes a failed call show up as a mismatch and not as a crash. Pass it just those
// results that must be freed: the pointers from ryx_uint256_to_char() are not.
std::string take(char *s)
{
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

// Values of every magnitude: a random number of random bits.
std::vector<uint256_t> sample_values(size_t n)
{
    // The fixed seed gives the same values in each run, and a longer sample starts with the values
    // of a shorter one. ArithmeticEqualsPythonIntegers relies on that to pair its operands.
    std::mt19937_64 rng(11);
    std::vector<uint256_t> out;
    for (size_t i = 0; i < n; i++) {
        uint64_t w[4] = {rng(), rng(), rng(), rng()};
        // 0 to 256 bits inclusive, so both zero and full-width values can occur.
        const unsigned bits = unsigned(rng() % 257);
        // Cuts the value down to its lowest bits, limb by limb. With bits = 100, limb 0 stays
        // whole, limb 1 keeps 100 - 64 = 36 bits and limbs 2 and 3 become 0. The mask is reached
        // for 1 to 63 remaining bits, so the shift never gets to 64, which would be undefined.
        for (unsigned k = 0; k < 4; k++) {
            const unsigned lo = 64 * k;
            if (bits <= lo)
                w[k] = 0;
            else if (bits < lo + 64)
                w[k] &= (1ULL << (bits - lo)) - 1;
        }
        uint256_t v;
        v.lo.lo = w[0], v.lo.hi = w[1], v.hi.lo = w[2], v.hi.hi = w[3];
        out.push_back(v);
    }
    return out;
}

// Each input line gives one output line in the same order, which is how the tests match answers to
// questions. N prints an integer and its value with 18 decimals, trailing zeros dropped but one
// digit kept: 10**18 gives "1.0". R leaves a text alone if it has no point or no surplus digits,
// and otherwise rounds half up. M and A add a flag for results past 256 bits, S drops the bits
// shifted out, D gives quotient and remainder. The precision of 400 digits keeps Decimal itself
// from rounding.
const char kPythonNumbers[] = R"(
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 400
M = 1 << 256
for line in sys.stdin.read().splitlines():
    f = line.split()
    if f[0] == 'N':
        n = int(f[1], 16)
        d = f"{n // 10**18}.{n % 10**18:018d}".rstrip('0')
        print(n, d + '0' if d.endswith('.') else d)
    elif f[0] == 'R':
        t, k = f[1], int(f[2])
        if '.' not in t or k >= 18 or len(t.split('.')[1]) <= k:
            print(t)
        else:
            q = Decimal(t).quantize(Decimal(1).scaleb(-k), rounding=ROUND_HALF_UP)
            print(format(q, 'f'))
    elif f[0] == 'M':
        p = int(f[1], 16) * int(f[2], 16)
        print(format(p % M, 'x'), int(p >= M))
    elif f[0] == 'A':
        t = int(f[1], 16) + int(f[2], 16)
        print(format(t % M, 'x'), int(t >= M))
    elif f[0] == 'S':
        print(format((int(f[1], 16) << int(f[2])) % M, 'x'))
    elif f[0] == 'D':
        a, b = int(f[1], 16), int(f[2], 16)
        print(format(a // b, 'x'), format(a % b, 'x'))
)";

// Mind the order in these initializers: the 256-bit record starts with its high half, but each
// 128-bit half starts with its low limb. So {0, 1} as the second half is 2^64, not 1.
const uint256_t kOne = {{0, 0}, {1, 0}};
const uint256_t k2pow64 = {{0, 0}, {0, 1}};
const uint256_t k2pow128m1 = {{0, 0}, {UINT64_MAX, UINT64_MAX}};

} // namespace

// The values sit where a limb fills up or the next one starts: 0, 1, 2^64, 2^128 - 1 and 2^256 -
// 1. Each is printed by both printers and scanned back.
TEST(RyxMath, IntegerTextsRoundTripAtTheEdges)
{
    const struct {
        uint256_t value;
        const char *text;
    } rows[] = {
        {uint256_0, "0"},
        {kOne, "1"},
        {k2pow64, "18446744073709551616"},
        {k2pow128m1, "340282366920938463463374607431768211455"},
        {uint256_max, "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_STREQ(ryx_uint256_to_char(row.value, nullptr), row.text);
        EXPECT_EQ(ryx_uint256_scan_uninteger(row.text), row.value);
        // This printer returns a string the caller must free, hence take(); the one two lines up
        // returns a pointer that is not freed.
        EXPECT_EQ(take(ryx_uint256_uninteger_to_char(row.value)), row.text);
    }
    const uint128_t max128 = {UINT64_MAX, UINT64_MAX};
    const uint128_t v = ryx_uint128_scan_uninteger("340282366920938463463374607431768211455");
    EXPECT_TRUE(v.lo == max128.lo && v.hi == max128.hi);
    EXPECT_EQ(take(ryx_uint128_uninteger_to_char(max128)), "340282366920938463463374607431768211455");
    EXPECT_EQ(take(ryx_uint128_uninteger_to_char(uint128_0)), "0");
}

// The numbers are 2^256 and 2^128, one above the largest value of each type. A refusal returns 0,
// which is also a valid number, so the log line is what tells the two apart.
TEST(RyxMath, OverflowByOneIsRefused)
{
    LogCapture log;
    EXPECT_EQ(ryx_uint256_scan_uninteger(
                  "115792089237316195423570985008687907853269984665640564039457584007913129639936"),
              uint256_0);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ERR] [ryx_math_convert] Too big number "
        "'115792089237316195423570985008687907853269984665640564039457584007913129639936', max number is "
        "'115792089237316195423570985008687907853269984665640564039457584007913129639935'")));
    const uint128_t v = ryx_uint128_scan_uninteger("340282366920938463463374607431768211456");
    EXPECT_TRUE(v.lo == 0 && v.hi == 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_math_convert] Input number is too big")));
    // Its value is just 1, but it has 79 digits. The length check counts leading zeros too and
    // refuses the text before its value matters.
    const std::string text79 = std::string(78, '0') + "1";
    // Cleared so that the whole log can be compared below, which also rules out extra messages.
    log.clear();
    EXPECT_EQ(ryx_uint256_scan_uninteger(text79.c_str()), uint256_0);
    EXPECT_EQ(log.lines(), QStringList(QStringLiteral("[ERR] [ryx_math_convert] Too many digits in `%1` (79 > 78)")
                                           .arg(QString::fromStdString(text79))));
}

// The scientific form needs a point, and the exponent must cover the digits after it: "1.25e2" is
// 125, but "1.25e1" would be 12.5 and is refused. "9.9e77" has 78 digits, which is allowed, yet it
// lies above the maximum of about 1.16e77. The empty text counts as 0 without a message.
TEST(RyxMath, ScientificAndMalformedIntegerTexts)
{
    const struct {
        const char *text;
        const char *value; // decimal value, or the expected log line
    } rows[] = {
        {"1.5e+3", "1500"},
        {"1.5E3", "1500"},
        {"1.25e2", "125"},
        {"", "0"},
        {"1.25e1", "[ERR] [ryx_math_convert] Invalid number format with exponent 1 and number count after dot 2"},
        {"15e3", "[ERR] [ryx_math_convert] Invalid number format with exponent 3"},
        {"1.5e0", "[ERR] [ryx_math_convert] Invalid exponent e0"},
        {"1.5e+x", "[ERR] [ryx_math_convert] Invalid exponent e+x"},
        {"1.5e100", "[ERR] [ryx_math_convert] Too long number for 256 bit: `1.5e100` (7 > 78)"},
        {"12a", "[WRN] [ryx_math_convert] Incorrect input number"},
        {"-1", "[WRN] [ryx_math_convert] Incorrect input number"},
        {"9.9e77", "[ERR] [ryx_math_convert] Too big number '9.9e77', max number is "
                   "'115792089237316195423570985008687907853269984665640564039457584007913129639935'"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        LogCapture log;
        const uint256_t v = ryx_uint256_scan_uninteger(row.text);
        // A value that starts with '[' is a log line, so this row must be refused with 0 and
        // exactly that message. Otherwise it is the number, and the log must stay empty.
        if (row.value[0] == '[') {
            EXPECT_EQ(v, uint256_0);
            EXPECT_EQ(log.lines(), QStringList(QString::fromUtf8(row.value)));
        } else {
            EXPECT_STREQ(ryx_uint256_to_char(v, nullptr), row.value);
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
    LogCapture log;
    EXPECT_EQ(ryx_uint256_scan_uninteger(nullptr), uint256_0);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_math_convert] NULL as an argument")));
}

// A decimal text is stored as an integer scaled by 10^18, so "1.5" becomes 1500000000000000000 and
// 18 digits after the point are the finest step. The point is required here: "15" is refused,
// although the 128-bit scanner accepts it.
TEST(RyxMath, DecimalTextsScanAndPrint)
{
    const struct {
        const char *text;
        const char *integer; // the stored integer, or the expected log line
    } rows[] = {
        {"1.5", "1500000000000000000"},
        {"0.000000000000000001", "1"},
        {"0.0", "0"},
        {"1.0000000000000000001", "[WRN] [ryx_math_convert] Incorrect balance format of '1.0000000000000000001' - too "
                                  "much precision"},
        {"15", "[WRN] [ryx_math_convert] Incorrect balance format of '15' - no precision mark"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        LogCapture log;
        const uint256_t v = ryx_uint256_scan_decimal(row.text);
        if (row.integer[0] == '[') {
            EXPECT_EQ(log.lines(), QStringList(QString::fromUtf8(row.integer)));
            EXPECT_EQ(v, uint256_0);
        } else {
            EXPECT_STREQ(ryx_uint256_to_char(v, nullptr), row.integer);
        }
    }
    // 78 digits, a point and one more digit make 80 characters, one above the limit of 79, which
    // is 78 digits and a point.
    const std::string long_text = std::string(78, '1') + ".5";
    LogCapture log;
    EXPECT_EQ(ryx_uint256_scan_decimal(long_text.c_str()), uint256_0);
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_math_convert] Incorrect balance format of '%1' - too long "
                                            "(80 > 79)")
                                 .arg(QString::fromStdString(long_text))));

    char *decimal = nullptr;
    // The second argument receives the decimal form of the same value. Like the returned integer
    // text, it is not freed here.
    ryx_uint256_to_char(kOne, &decimal);
    EXPECT_STREQ(decimal, "0.000000000000000001");
    // The argument counts whole units, not the smallest step: 1 is stored as 10^18 and prints as
    // "1.0".
    EXPECT_EQ(take(ryx_uint256_decimal_to_char(ryx_uint256_decimal_from_uint64(1))), "1.0");
    EXPECT_EQ(take(ryx_uint256_decimal_to_char(uint256_0)), "0.0");
    EXPECT_DOUBLE_EQ(ryx_uint256_decimal_to_double(ryx_uint256_scan_decimal("2.25")), 2.25);
    // The product with 10^18 is far beyond 64 bits, so this fails if the scaling is done in a
    // 64-bit type.
    EXPECT_EQ(ryx_uint256_decimal_from_uint64(UINT64_MAX),
              ryx_uint256_scan_uninteger("18446744073709551615000000000000000000"));
}

// Unlike the 256-bit printer, which shortens to "1.0", this one writes all 18 digits after the
// point. Its scanner also takes a text without a point, so "15" means 15 whole units.
TEST(RyxMath, Uint128DecimalsKeepTheirZeros)
{
    const uint128_t one = ryx_uint128_scan_decimal("1.0");
    EXPECT_EQ(take(ryx_uint128_decimal_to_char(one)), "1.000000000000000000");
    EXPECT_EQ(take(ryx_uint128_decimal_to_char(uint128_t{5, 0})), "0.000000000000000005");
    const uint128_t fifteen = ryx_uint128_scan_decimal("15");
    EXPECT_EQ(take(ryx_uint128_decimal_to_char(fifteen)), "15.000000000000000000");
    // Started after the accepted texts. The three refusals that follow must leave these three
    // lines, in this order and with nothing between them.
    LogCapture log;
    const uint128_t bad = ryx_uint128_scan_decimal("1.0000000000000000001");
    EXPECT_TRUE(bad.lo == 0 && bad.hi == 0);
    // 22 digits without a point, which this scanner refuses with a message of its own; the 41
    // digits of the next call meet the plain length limit instead.
    ryx_uint128_scan_decimal("1234567890123456789012");
    ryx_uint128_scan_decimal(std::string(41, '1').c_str());
    EXPECT_EQ(log.lines(), QStringList({QStringLiteral("[WRN] [ryx_math_convert] Incorrect balance format - too much "
                                                       "precision"),
                                        QStringLiteral("[WRN] [ryx_math_convert] Incorrect balance format - too long "
                                                       "with point"),
                                        QStringLiteral("[WRN] [ryx_math_convert] Incorrect balance format - too long")}));
}

// All questions go to Python in one run: 300 N lines first, then the R lines. Answer i belongs to
// value i, and answer values.size() + i to rounding i.
TEST(RyxMath, PrintingAndRoundingEqualPythonDecimal)
{
    const std::vector<uint256_t> values = sample_values(300);
    QByteArray feed;
    for (uint256_t v : values)
        feed += "N " + QByteArray::fromStdString(hex256(v)) + "\n";
    // Rounding of every printed decimal text to several digit counts, and of hand-picked texts.
    std::vector<std::pair<std::string, unsigned>> rounds;
    for (size_t i = 0; i < values.size(); i++) {
        char *decimal = nullptr;
        ryx_uint256_to_char(values[i], &decimal);
        // Digit counts run from 0 to 18, and 18 must leave the text as it is. The pair copies the
        // text at once, so it does not matter how long the returned pointer stays valid.
        rounds.emplace_back(decimal, unsigned(i % 19));
    }
    // Chosen for their carries and ties: "9.99" to one digit grows to "10.0", "99.995" to two
    // digits becomes "100.00", and "0.45" gives "0.5" at one digit but "0" at none. Twelve texts
    // with six digit counts add 72 roundings.
    for (const char *t : {"1.2345", "9.99", "1.5", "1.4", "0.95", "99.995", "0.0000000000000000005", "19.9999999",
                          "5", "0.5", "0.45", "999999.9999"})
        for (unsigned k : {0u, 1u, 2u, 3u, 17u, 18u})
            rounds.emplace_back(t, k);
    for (const auto &r : rounds)
        feed += "R " + QByteArray::fromStdString(r.first) + " " + QByteArray::number(r.second) + "\n";

    const QStringList lines = ryx_test::runPython(kPythonNumbers, feed);
    // Fatal on a mismatch, because the loops below index the answers by position.
    ASSERT_EQ(size_t(lines.size()), values.size() + rounds.size());
    for (size_t i = 0; i < values.size(); i++) {
        const QStringList f = lines[int(i)].split(QLatin1Char(' '));
        char *decimal = nullptr;
        const char *integer = ryx_uint256_to_char(values[i], &decimal);
        EXPECT_EQ(QString::fromLatin1(integer), f[0]);
        EXPECT_EQ(QString::fromLatin1(decimal), f[1]);
        EXPECT_EQ(ryx_uint256_scan_uninteger(integer), values[i]);
        // Even the largest value can make this round trip: 60 digits, the point and 18 digits are
        // 79 characters, just what the decimal scanner accepts.
        EXPECT_EQ(ryx_uint256_scan_decimal(decimal), values[i]);
    }
    for (size_t i = 0; i < rounds.size(); i++) {
        SCOPED_TRACE(rounds[i].first + " to " + std::to_string(rounds[i].second));
        const char *r = ryx_uint256_char_to_round_char(rounds[i].first.c_str(), rounds[i].second, false);
        // A null result ends the test here, before it could be read as a text.
        ASSERT_TRUE(r);
        EXPECT_EQ(QString::fromLatin1(r), lines[int(values.size() + i)]);
    }
}

TEST(RyxMath, RoundingRefusesTextsLongerThanItsBuffer)
{
    // 79 characters that carry into a new leading digit still fit.
    const std::string nines = std::string(60, '9') + "." + std::string(18, '9');
    // Pins the length to the exact limit, since the refusal below depends on one more character
    // being too many.
    ASSERT_EQ(nines.size(), 79u);
    // The carry runs through all 60 nines and adds a digit: 1, sixty zeros and ".00". Rounding to
    // 0 digits, as in the next check, must drop the point as well.
    EXPECT_EQ(std::string(ryx_uint256_char_to_round_char(nines.c_str(), 2, false)),
              "1" + std::string(60, '0') + ".00");
    EXPECT_EQ(std::string(ryx_uint256_char_to_round_char(nines.c_str(), 0, false)), "1" + std::string(60, '0'));
    LogCapture log;
    // 80 characters: refused with null and one log line, not cut to fit.
    EXPECT_EQ(ryx_uint256_char_to_round_char((nines + "9").c_str(), 2, false), nullptr);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_EQ(ryx_uint256_char_to_round_char(nullptr, 2, false), nullptr);
    // The stored value goes straight to rounded text here. The dropped digit is a 5, so half up
    // gives 1.235, where rounding half to even would give 1.234.
    EXPECT_STREQ(ryx_uint256_decimal_to_round_char(ryx_uint256_scan_decimal("1.2345"), 3, false), "1.235");
}

TEST(RyxMath, ArithmeticEqualsPythonIntegers)
{
    std::vector<uint256_t> a = sample_values(200);
    std::vector<uint256_t> b = sample_values(201);
    // Both samples come from the same seed, so without this every a[i] would equal b[i]. Dropping
    // the first value pairs each number with its successor in the sequence.
    b.erase(b.begin());
    // Limbs of all ones carry through every 64-bit half of the products and sums.
    const uint256_t all_ones = {{UINT64_MAX, UINT64_MAX}, {UINT64_MAX, UINT64_MAX}};
    const uint256_t halves = {{0xFFFFFFFF00000000ULL, 0xFFFFFFFFULL}, {0xFFFFFFFF00000000ULL, 0xFFFFFFFFULL}};
    const std::vector<std::pair<uint256_t, uint256_t>> carrying = {
        {all_ones, all_ones}, {all_ones, kOne}, {k2pow128m1, k2pow128m1}, {k2pow128m1, kOne},
        {halves, halves}, {halves, all_ones}, {k2pow64, k2pow128m1}};
    // Both lists are extended at the front in step, so the pairs stay aligned; the last pair of
    // the table ends up at index 0.
    for (const auto &pair : carrying) {
        a.insert(a.begin(), pair.first);
        b.insert(b.begin(), pair.second);
    }
    QByteArray feed;
    std::vector<int> shifts;
    for (size_t i = 0; i < a.size(); i++) {
        const QByteArray ha = QByteArray::fromStdString(hex256(a[i])), hb = QByteArray::fromStdString(hex256(b[i]));
        // 37 is odd and so shares no factor with 256, which makes the first 256 shifts all
        // different: 0, 37, 74 and on to 222, then 259 - 256 = 3. With 207 pairs none repeats, and
        // shifts within a limb and across limbs both occur.
        shifts.push_back(int((i * 37) % 256));
        feed += "M " + ha + " " + hb + "\n";
        feed += "A " + ha + " " + hb + "\n";
        feed += "S " + ha + " " + QByteArray::number(shifts.back()) + "\n";
        // Python would stop with an error on a zero divisor, so such a pair sends three lines and
        // not four. The reading loop must use the same condition, or each later answer would be
        // matched to the wrong question.
        if (!(b[i] == uint256_0))
            feed += "D " + ha + " " + hb + "\n";
    }
    const QStringList lines = ryx_test::runPython(kPythonNumbers, feed);
    // Moves through the answers in the order they were asked: product, sum, shift, then quotient
    // and remainder. Any new operation must be added at the same place in both loops.
    int line = 0;
    for (size_t i = 0; i < a.size() && line < lines.size(); i++) {
        SCOPED_TRACE(hex256(a[i]) + " " + hex256(b[i]));
        uint256_t r;
        const QStringList m = lines[line++].split(QLatin1Char(' '));
        // The return value is the overflow flag, while r holds the product modulo 2^256 even when
        // it overflows. The sum below works the same way.
        EXPECT_EQ(MULT_256_256(a[i], b[i], &r), m[1].toInt());
        EXPECT_EQ(r, from_hex256(m[0].toStdString()));
        const QStringList sum = lines[line++].split(QLatin1Char(' '));
        EXPECT_EQ(ryx_uint256_sum(a[i], b[i], &r), sum[1].toInt());
        EXPECT_EQ(r, from_hex256(sum[0].toStdString()));
        LEFT_SHIFT_256(a[i], &r, shifts[i]);
        EXPECT_EQ(r, from_hex256(lines[line++].toStdString()));
        if (!(b[i] == uint256_0)) {
            const QStringList d = lines[line++].split(QLatin1Char(' '));
            uint256_t q, rem;
            ASSERT_EQ(ryx_uint256_div(a[i], b[i], &q, &rem), 0);
            EXPECT_EQ(q, from_hex256(d[0].toStdString()));
            EXPECT_EQ(rem, from_hex256(d[1].toStdString()));
        }
    }
    // The cursor must end on the last answer, so none was left unread.
    EXPECT_EQ(line, lines.size());
    uint256_t q;
    // Division by zero returns -1. A null remainder pointer is passed here, the main loop having
    // asked for both results.
    EXPECT_EQ(ryx_uint256_div(kOne, uint256_0, &q, nullptr), -1);
}

// Narrowing a value that is too big logs an error but still returns its low part: 2^64 gives 0,
// and {7, 1}, which is 2^64 + 7, gives 7. The caller cannot see the loss in the result. The value
// 1 fits and adds no line, so three messages come from four calls.
TEST(RyxMath, NarrowingAndIdParsing)
{
    LogCapture log;
    EXPECT_EQ(ryx_uint256_to_uint64(k2pow64), 0u);
    EXPECT_EQ(ryx_uint256_to_uint128(uint256_max).lo, UINT64_MAX);
    EXPECT_EQ(ryx_uint128_to_uint64(uint128_t{7, 1}), 7u);
    EXPECT_EQ(ryx_uint256_to_uint64(kOne), 1u);
    EXPECT_EQ(log.lines(), QStringList({QStringLiteral("[ERR] [ryx_math_convert] Can't convert balance to uint64_t. "
                                                       "It's too big."),
                                        QStringLiteral("[ERR] [ryx_math_convert] Can't convert to uint128_t. It's too "
                                                       "big."),
                                        QStringLiteral("[ERR] [ryx_math_convert] Can't convert balance to uint64_t. "
                                                       "It's too big.")}));
    uint64_t id = 0;
    // Hex digits are accepted in both cases after "0x", and a text without that prefix is read as
    // decimal; all three forms give 31.
    EXPECT_EQ(ryx_id_uint64_parse("0x1F", &id), 0);
    EXPECT_EQ(id, 31u);
    EXPECT_EQ(ryx_id_uint64_parse("0x1f", &id), 0);
    EXPECT_EQ(id, 31u);
    EXPECT_EQ(ryx_id_uint64_parse("31", &id), 0);
    EXPECT_EQ(id, 31u);
    EXPECT_EQ(ryx_id_uint64_parse("0xFFFFFFFFFFFFFFFF", &id), 0);
    EXPECT_EQ(id, UINT64_MAX);
    log.clear();
    EXPECT_EQ(ryx_id_uint64_parse("abc", &id), -1);
    EXPECT_EQ(log.lines(),
              QStringList(QStringLiteral("[ERR] [ryx_math_convert] Can't recognize 'abc' string as 64-bit id, hex or dec")));
}

TEST(RyxMath, IdParserRefusesWhatIsNotWhollyAnId)
{
    struct Row {
        const char *text;
        bool ok;
        uint64_t id;
    } rows[] = {
        {"0xZZ", false, 0},                   // read as decimal 0 by "%llu"
        {"-1", false, 0},                     // wrapped to 2^64 - 1
        {"0x", false, 0},
        {"", false, 0},
        {"12abc", false, 0},
        {"0x1FG", false, 0},
        {"0x1FFFFFFFFFFFFFFFF", false, 0},    // 17 digits: the 17th was dropped
        {"18446744073709551616", false, 0},   // 2^64
        {"18446744073709551615", true, UINT64_MAX},
        {"0x00000000000000aB", true, 0xAB},
        {"0", true, 0},
    };
    for (const Row &row : rows) {
        // A value no row expects. After a refusal it must still be there, which shows that the
        // parser does not write to its output unless the whole text is valid.
        uint64_t id = 77;
        EXPECT_EQ(ryx_id_uint64_parse(row.text, &id), row.ok ? 0 : -1) << row.text;
        EXPECT_EQ(id, row.ok ? row.id : 77u) << row.text;
    }
}

// The two printers must not share a buffer: the 256-bit text is still held when the 128-bit one is
// made, and it is compared only afterwards. Just the second result belongs to the caller and is
// freed.
TEST(RyxMath, IntegerTextHeldWhile128BitTextIsMade)
{
    const char *held = ryx_uint256_to_char(uint256_t{{0, 0}, {12345, 0}}, nullptr);
    char *other = ryx_uint128_uninteger_to_char(uint128_t{999, 0});
    EXPECT_STREQ(held, "12345");
    EXPECT_STREQ(other, "999");
    free(other);
}
