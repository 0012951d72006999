// CRC-64/GO-ISO against its published check value and Python's crcmod.
#include "run_tool.h"
#include "ryx_crc64.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>
#include <vector>

// The nine digits are the usual check input for CRC algorithms, so this one match pins down
// polynomial, bit order, start value and final inversion together.
TEST(RyxCrc64, CheckValueOfDigits)
{
    EXPECT_EQ(crc64("123456789", 9), 0xB90956C775A41001ULL);
    EXPECT_EQ(ryx_crc64_init(), 0);
}

TEST(RyxCrc64, EmptyInputIsZero)
{
    // The register starts as all ones and is inverted at the end, so with no bytes the result is
    // ~(~0) = 0. A null pointer is accepted when the length is 0.
    EXPECT_EQ(crc64("", 0), 0ULL);
    EXPECT_EQ(crc64(nullptr, 0), 0ULL);
}

TEST(RyxCrc64, UpdateInPiecesEqualsWhole)
{
    std::vector<unsigned char> data(1000);
    std::mt19937 gen(7);
    for (auto &b : data)
        b = static_cast<unsigned char>(gen());
    const uint64_t whole = crc64(data.data(), data.size());
    for (size_t cut : {0, 1, 7, 8, 9, 500, 999, 1000}) {
        // crc64_update works on the raw register: the caller starts it at ~0, hands it on
        // unchanged and inverts once, after the last piece. Cuts 0 and 1000 make one piece empty,
        // which must leave the register as it was.
        uint64_t crc = crc64_update(~0ULL, data.data(), cut);
        crc = ~crc64_update(crc, data.data() + cut, data.size() - cut);
        EXPECT_EQ(crc, whole) << cut;
    }
}

// Lengths around the 8-byte steps and odd start offsets, each checked by crcmod.
TEST(RyxCrc64, RandomBuffersMatchCrcmod)
{
    std::mt19937 gen(2026);
    std::vector<unsigned char> pool(70000);
    for (auto &b : pool)
        b = static_cast<unsigned char>(gen());
    struct Case {
        size_t offset, len;
    };
    std::vector<Case> cases;
    for (size_t len = 0; len <= 40; len++)
        cases.push_back({len % 8, len});
    for (int i = 0; i < 40; i++)
        cases.push_back({gen() % 16, gen() % 65536});

    QByteArray input;
    // Length 0 gives a blank line, which the script turns into empty bytes, so output and cases
    // stay in step.
    for (const Case &c : cases)
        input += QByteArray(reinterpret_cast<const char *>(pool.data() + c.offset), int(c.len)).toHex() + "\n";
    // crcmod XORs initCrc with xorOut to get the starting register, so 0 here means all ones.
    const QString script = QStringLiteral(
        "import sys, crcmod\n"
        "f = crcmod.mkCrcFun(0x1000000000000001B, initCrc=0, rev=True, xorOut=0xFFFFFFFFFFFFFFFF)\n"
        "for line in sys.stdin:\n"
        "    print('%016X' % f(bytes.fromhex(line.strip())))\n");
    const auto result = ryx_test::runTool(ryx_test::python3(), {QStringLiteral("-c"), script}, input);
    ASSERT_EQ(result.exit_code, 0) << result.err.constData();
    const QList<QByteArray> expected = result.out.trimmed().split('\n');
    ASSERT_EQ(size_t(expected.size()), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const uint64_t crc = crc64(pool.data() + cases[i].offset, cases[i].len);
        EXPECT_EQ(QByteArray::number(qulonglong(crc), 16).toUpper().rightJustified(16, '0'), expected[int(i)])
            << "offset " << cases[i].offset << " length " << cases[i].len;
    }
}

// The carry-less multiply path (x86-64 with PCLMULQDQ) and the portable one agree with the
// bit-by-bit definition over lengths around the 64-byte blocks and every start offset.
TEST(RyxCrc64, BothPathsMatchBitwiseDefinition)
{
    const auto bitwise = [](const unsigned char *p, size_t n) {
        uint64_t crc = ~0ULL;
        for (size_t i = 0; i < n; i++) {
            crc ^= p[i];
            // 0xD8 in the top byte is the polynomial's 0x1B with its bits reversed, because this
            // form shifts right and takes the lowest bit first.
            for (int bit = 0; bit < 8; bit++)
                crc = (crc & 1) ? (crc >> 1) ^ 0xD800000000000000ULL : crc >> 1;
        }
        return ~crc;
    };
    std::mt19937 gen(31);
    std::vector<unsigned char> pool(4096 + 16);
    for (auto &b : pool)
        b = static_cast<unsigned char>(gen());
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 400; len++)
        lengths.push_back(len);
    for (size_t len : {1023, 1024, 1025, 2047, 4096})
        lengths.push_back(len);
    // Offsets step by 3 up to length 400 and by 5 beyond it. The furthest read ends at 15 + 4096 =
    // 4111, inside the 4112 bytes of the pool.
    for (size_t len : lengths)
        for (size_t offset = 0; offset < 16; offset += len > 400 ? 5 : 3) {
            const unsigned char *p = pool.data() + offset;
            const uint64_t want = bitwise(p, len);
            ASSERT_EQ(crc64(p, len), want) << "offset " << offset << " length " << len;
            ASSERT_EQ(~ryx_crc64_update_portable(~0ULL, p, len), want) << "offset " << offset << " length " << len;
        }
#if defined(__x86_64__)
    // Equal results cannot show which path ran, so the choice itself is checked where the
    // processor has both features.
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"))
        EXPECT_EQ(ryx_crc64_uses_clmul(), 1);
#else
    EXPECT_EQ(ryx_crc64_uses_clmul(), 0);
#endif
}
