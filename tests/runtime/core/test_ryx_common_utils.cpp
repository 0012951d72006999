// Fixed-size texts, hex helpers, hex dump, shell commands, wake-up pipe, vector I/O.
#include "log_capture.h"
#include "ryx_common_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

// Calls small C helpers with boundary values and compares the exact text, bytes or status they
// give. Number, error and address texts are read from the s member of the result, while hex dumps
// and command output are heap text that the test frees. The command tests run real shells, and one
// forks so that only the child is replaced. The wake-up test pairs a select in a second thread
// with repeated sends, and the last test closes its pipe to provoke an errno.
TEST(RyxCommonUtils, DecimalAndErrorTexts)
{
    EXPECT_STREQ(ryx_itoa_(INT64_MIN).s, "-9223372036854775808");
    // A sign and 19 digits. The lowest value has no positive counterpart in 64 bits, so the digits
    // cannot come from simply negating it.
    EXPECT_EQ(strlen(ryx_itoa_(INT64_MIN).s), 20u);
    EXPECT_STREQ(ryx_itoa_(INT64_MAX).s, "9223372036854775807");
    EXPECT_STREQ(ryx_itoa_(0).s, "0");
    EXPECT_STREQ(ryx_utoa_(UINT64_MAX).s, "18446744073709551615");
    EXPECT_STREQ(ryx_strerror_(ENOENT).s, strerror(ENOENT));
    EXPECT_STREQ(ryx_strerror_(EPERM).s, "Operation not permitted");
    EXPECT_STREQ(ryx_strerror_(123456).s, "Unknown error code 123456");
    EXPECT_STREQ(ryx_strerror_(-1).s, "Unknown error code -1");
    // The code must stay 64 bits wide: cut to 32 bits, 1 << 40 would become 0.
    EXPECT_STREQ(ryx_strerror_(1LL << 40).s, "Unknown error code 1099511627776");
}

TEST(RyxCommonUtils, NodeAddressRoundTrip)
{
    uint64_t addr = 0;
    // Each group is 16 bits with the highest first, so 0001 ends up in the top two bytes.
    ryx_digit_from_string2("0001::0002::0003::0004", &addr, sizeof(addr));
    EXPECT_EQ(addr, 0x0001000200030004ull);
    EXPECT_STREQ(ryx_stream_node_addr_to_str_static_(addr).s, "0001::0002::0003::0004");
    EXPECT_STREQ(ryx_stream_node_addr_to_str_static_(0xDEADBEEF0000FFFFull).s, "DEAD::BEEF::0000::FFFF");
    // Reading takes lower case and short groups such as "0"; writing gives four upper-case digits
    // a group.
    ryx_digit_from_string2("dead::beef::0::ffff", &addr, sizeof(addr));
    EXPECT_EQ(addr, 0xDEADBEEF0000FFFFull);
    ryx_digit_from_string2("0x10", &addr, sizeof(addr));   // the prefix reads a plain number
    EXPECT_EQ(addr, 16u);
}

TEST(RyxCommonUtils, DigitFromStringLittleEndian)
{
    uint8_t out[10];
    memset(out, 0xAA, sizeof(out));
    // The lowest byte comes first, and the rest of the 0xAA filler must be cleared up to the given
    // size.
    ryx_digit_from_string("0x1234", out, sizeof(out));
    const uint8_t hex_expect[10] = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(out, hex_expect, 10), 0);
    // 4660 is 0x1234 in decimal, so both notations must give the same two bytes.
    ryx_digit_from_string("4660", out, 2);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    // The number is wider than the target, so only three bytes are stored. out[2] was 0 before,
    // which makes its 0xFF proof of the write.
    ryx_digit_from_string("0XFFFFFFFFFFFFFFFF", out, 3);
    EXPECT_EQ(out[2], 0xFF);
    memset(out, 0xAA, sizeof(out));
    ryx_digit_from_string(nullptr, out, sizeof(out));
    EXPECT_EQ(out[0], 0xAA);
}

TEST(RyxCommonUtils, HexConversions)
{
    char text[8];
    const uint8_t bytes[] = {0x0A, 0xFF};
    // The result counts input bytes, not the four characters written.
    EXPECT_EQ(ryx_bin2hex(text, bytes, 2), 2u);
    EXPECT_STREQ(text, "0AFF");
    EXPECT_EQ(ryx_bin2hex(nullptr, bytes, 2), 0u);

    // With an odd count the first digit is a byte of its own: "abc" gives 0x0A, 0xBC. The return
    // value is the digit count passed in, not the bytes written, and a negative count comes
    // straight back.
    struct {
        const char *hex;
        ssize_t n;
        std::string bytes;
        ssize_t ret;
    } cases[] = {
        {"abc", 3, std::string("\x0A\xBC", 2), 3},
        {"0aFF", 4, std::string("\x0A\xFF", 2), 4},
        {"f", 1, std::string("\x0F", 1), 1},
        {"1234", 2, std::string("\x12", 1), 2},
        {"", 0, "", 0},
        {"12", -2, "", -2},
    };
    for (auto &c : cases) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(ryx_hex2bin(out, c.hex, c.n), c.ret) << c.hex;
        EXPECT_EQ(std::string((char *)out, c.bytes.size()), c.bytes) << c.hex;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.hex;   // nothing written past the bytes
    }
    uint8_t out[2];
    EXPECT_EQ(ryx_hex2bin(out, nullptr, 2), 0);
}

TEST(RyxCommonUtils, IsHexStringAnswersZeroForHex)
{
    // 0 means that only hex digits were seen, 1 that something else was, and -1 that there was
    // nothing to check. The scan ends at n or at the NUL: "12g" passes with n = 2, and n = 100
    // does not read past "ABCdef09".
    struct {
        const char *text;
        size_t n;
        int expect;
    } cases[] = {
        {"12g", 2, 0}, {"12g", 3, 1}, {"", 5, 0}, {"ABCdef09", 100, 0}, {"0x12", 4, 1},
        {"ab", 0, -1}, {nullptr, 3, -1}, {" 1", 2, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(ryx_is_hex_string(c.text, c.n), c.expect) << (c.text ? c.text : "(none)") << " " << c.n;
}

TEST(RyxCommonUtils, DumpHexRows)
{
    uint8_t bytes[17];
    for (int i = 0; i < 16; i++)
        bytes[i] = (uint8_t)('A' + i);
    // 0x00, 0x7F and, in the second row, 0xC3 are not printable ASCII and must appear as '.'.
    bytes[3] = 0x00;
    bytes[4] = 0x7F;
    bytes[16] = 0xC3;
    char *dump = ryx_dump_hex(bytes, sizeof(bytes));
    ASSERT_NE(dump, nullptr);
    // Two rows of 80 characters and the terminating NUL.
    ASSERT_EQ(strlen(dump) + 1, 161u);
    const std::string row0 = std::string("  +0000:  41 42 43 00 7F 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ")
                             + std::string(2, ' ') + "ABC..FGHIJKLMNOP" + std::string(3, ' ') + "\n";
    const std::string row1 = std::string("  +0010:  C3 ") + std::string(47, ' ') + "." + std::string(18, ' ') + "\n";
    ASSERT_EQ(row0.size(), 80u);
    ASSERT_EQ(row1.size(), 80u);
    EXPECT_EQ(std::string(dump), row0 + row1);
    free(dump);
    EXPECT_EQ(ryx_dump_hex(bytes, 0), nullptr);
    EXPECT_EQ(ryx_dump_hex(nullptr, 4), nullptr);
    // Offsets past four digits keep the hex out of the character column.
    std::string big(0x10010, 'z');
    dump = ryx_dump_hex((const uint8_t *)big.data(), big.size());
    ASSERT_NE(dump, nullptr);
    // At 80 characters a row, row 0x1000 starts the bytes at offset 0x10000. Its fifth offset
    // digit moves the hex one place right, while the characters still begin at column 60.
    const std::string last(dump + 0x1000 * 80, 80);
    EXPECT_EQ(last.substr(0, 14), "  +10000:  7A ");
    EXPECT_EQ(last.substr(58, 22), "  zzzzzzzzzzzzzzzz   \n");
    free(dump);
}

TEST(RyxCommonUtils, ExecWithRetStoresFirstLineAndStatus)
{
    char *out = nullptr;
    EXPECT_EQ(exec_with_ret(&out, "printf 'one\\ntwo\\n'"), 0);
    EXPECT_STREQ(out, "one");
    free(out);
    // The return value is a wait status, not the exit code, so it has to be taken apart with the W
    // macros.
    int status = exec_with_ret(&out, "echo failing; exit 3");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_STREQ(out, "failing");
    free(out);
    EXPECT_EQ(exec_with_ret(nullptr, "true"), 0);
    // Output far past one pipe's buffer: the status is the command's own, not a broken pipe.
    status = exec_with_ret(&out, "head -c 300000 /dev/zero | tr '\\0' 'a'; echo; exit 4");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // The kept line ends at 4095 of the 300000 characters, yet exit code 4 shows that the command
    // ran to its end.
    EXPECT_EQ(strlen(out), 4095u);
    free(out);
}

TEST(RyxCommonUtils, ExecMultistringCollectsWholeOutput)
{
    // One final newline is removed, not all of them: two at the end leave one.
    char *out = exec_with_ret_multistring("printf 'a\\nb\\n\\n'");
    EXPECT_STREQ(out, "a\nb\n");
    free(out);
    out = exec_with_ret_multistring("head -c 10000 /dev/zero | tr '\\0' 'q'");
    EXPECT_EQ(strlen(out), 10000u);
    free(out);
    // No output gives an empty string that must still be freed, not null.
    out = exec_with_ret_multistring("true");
    EXPECT_STREQ(out, "");
    free(out);
}

TEST(RyxCommonUtils, ExecSilentReplacesTheProcess)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        exec_silent("exit 7");
        // Reached only if exec_silent returns. _exit ends the child without running the test
        // program's exit handlers a second time.
        _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(RyxCommonUtils, SelectBreakerWakesSelect)
{
    const int fd = get_select_breaker();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(get_select_breaker(), fd);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        // The five-second limit lets the thread end even if no wake-up arrives, so join cannot
        // hang.
        timeval limit{5, 0};
        woke = select(fd + 1, &set, nullptr, nullptr, &limit) == 1;
    });
    // The byte is taken back after 1 ms; a waiter that was not scheduled in
    // time sleeps on, so break until it has woken.
    for (int i = 0; i < 100 && !woke; i++) {
        EXPECT_EQ(send_select_break(), 0);
        std::this_thread::sleep_for(20ms);
    }
    waiter.join();
    EXPECT_TRUE(woke);
    // Nothing is left in the pipe.
    char byte;
    // The read must come back with -1 at once, which needs a non-blocking descriptor; a blocking
    // one would wait here for a byte.
    EXPECT_EQ(read(fd, &byte, 1), -1);
}

TEST(RyxCommonUtils, VectorIoReportsErrno)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char a[] = "ab", b[] = "cde";
    iovec out[2] = {{a, 2}, {b, 3}};
    int err = -1;
    EXPECT_EQ(ryx_writev(fds[1], nullptr, out, 2, &err), 5);
    EXPECT_EQ(err, 0);
    char x[3] = {}, y[2] = {};
    // The bytes were written as 2 + 3 and are read as 3 + 2: a pipe keeps their order, not the
    // borders between buffers.
    iovec in[2] = {{x, 3}, {y, 2}};
    EXPECT_EQ(ryx_readv(fds[0], in, 2, &err), 5);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::string(x, 3) + std::string(y, 2), "abcde");
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(ryx_readv(fds[0], in, 2, &err), -1);
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(ryx_writev(fds[1], nullptr, out, 2, &err), -1);
    EXPECT_EQ(err, EBADF);
    // The errno output is optional; failure still shows in the return value.
    EXPECT_EQ(ryx_writev(fds[1], nullptr, out, 2, nullptr), -1);
}
