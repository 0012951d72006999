/* Small utilities of the runtime layer. */
#include "ryx_common_utils.h"

#include "ryx_common.h"
#include "ryx_string.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

// Converts numbers, error codes and bytes to text and back, runs shell commands and wakes a
// blocked select(). Both number readers end in the same little-endian store, and both command
// runners share one opener and one drain-and-close step. The state that outlives a call is the
// wake-up pipe: get_select_breaker() creates it, and send_select_break() fails until that has
// happened. Short texts come back by value in fixed structs; dumps and command output are heap
// copies the caller must free.
#define LOG_TAG "ryx_common"

namespace {

const char s_hex_digits[] = "0123456789ABCDEF";

constexpr size_t kCmdLineMax = 4096;   /* first line of a command: 4095 characters */
// A row is 60 columns of offset and hex, 16 characters, 3 spaces and the line feed.
constexpr size_t kDumpRow = 80;
constexpr size_t kDumpCharColumn = 60;

/* A digit that is no hex digit counts as 0. */
int s_hex_value(char c)
{
    int v = ryx_hex_digit_value(c);
    return v < 0 ? 0 : v;
}

// On an empty text the first test fails at the terminator, so text[1] is not read past the end.
bool s_has_hex_prefix(const char *text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// With size 4 the value 0x0102 becomes 02 01 00 00. A smaller size drops the high bytes; the limit
// of 8 also keeps the shift below 64 bits, where it would be undefined.
void s_store_le(uint64_t value, void *out, size_t size)
{
    uint8_t *bytes = (uint8_t *)out;
    memset(bytes, 0, size);
    for (size_t i = 0; i < size && i < 8; i++)
        bytes[i] = (uint8_t)(value >> (8 * i));
}

/* Reads the rest of a command's output and closes it; the wait status. */
int s_drain_and_close(FILE *fp)
{
    char scratch[kCmdLineMax];
    // Closing the pipe while the command still writes could end it with SIGPIPE and change its
    // status, so the output is read to the end first.
    while (fread(scratch, 1, sizeof(scratch), fp) > 0) {
    }
    return pclose(fp);
}

FILE *s_open_command(const char *command)
{
    if (!command) {
        ryx_log_sanity_error();
        return nullptr;
    }
    /* "e": the pipe is not inherited by commands other threads start. */
    FILE *fp = popen(command, "re");
    // popen() succeeds once the shell is started; a command the shell cannot find shows up later,
    // in the wait status.
    if (!fp)
        log_it(RYX_LOG_ERROR, "Cmd execution error: '%s'", strerror(errno));
    return fp;
}

// Guards the creation of the pipe; send_select_break() reads the two descriptors without it, hence
// the atomics.
std::mutex s_breaker_lock;
std::atomic<int> s_breaker_read{-1};
std::atomic<int> s_breaker_write{-1};

} // namespace

int ryx_hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

ryx_decimal_text ryx_itoa_(int64_t value)
{
    ryx_decimal_text t;
    // The longest results, -9223372036854775808 and 18446744073709551615, have 20 characters and
    // fill the 21-byte text with their terminator.
    snprintf(t.s, sizeof(t.s), "%" PRId64, value);
    return t;
}

ryx_decimal_text ryx_utoa_(uint64_t value)
{
    ryx_decimal_text t;
    snprintf(t.s, sizeof(t.s), "%" PRIu64, value);
    return t;
}

ryx_error_text ryx_strerror_(int64_t errnum)
{
    ryx_error_text t;
    // The range test comes first because the cast to int would otherwise turn a large number into
    // some other, possibly known, error.
    if (errnum >= INT_MIN && errnum <= INT_MAX && strerrorname_np((int)errnum)) {
        /* The GNU strerror_r may return a static text instead of filling ours. */
        const char *text = strerror_r((int)errnum, t.s, sizeof(t.s));
        if (text != t.s)
            snprintf(t.s, sizeof(t.s), "%s", text);
    } else {
        snprintf(t.s, sizeof(t.s), "Unknown error code %lld", (long long)errnum);
    }
    return t;
}

ryx_node_addr_text ryx_stream_node_addr_to_str_static_(uint64_t addr)
{
    ryx_node_addr_text t;
    // Four groups of 4 digits and three "::" make 22 characters, plus the terminator.
    snprintf(t.s, sizeof(t.s), "%04hX::%04hX::%04hX::%04hX", (unsigned short)(addr >> 48),
             (unsigned short)(addr >> 32), (unsigned short)(addr >> 16), (unsigned short)addr);
    return t;
}

size_t ryx_bin2hex(char *out, const void *bytes, size_t n)
{
    if (!out || !bytes)
        return 0;
    const uint8_t *in = (const uint8_t *)bytes;
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = s_hex_digits[in[i] >> 4];
        out[2 * i + 1] = s_hex_digits[in[i] & 15];
    }
    // out needs room for 2 * n + 1 bytes.
    out[2 * n] = '\0';
    return n;
}

ssize_t ryx_hex2bin(void *out, const char *hex, ssize_t n)
{
    if (!out || !hex)
        return 0;
    if (n <= 0)
        return n;
    uint8_t *bytes = (uint8_t *)out;
    ssize_t i = 0;
    // "ABC" with n 3 gives the bytes 0A BC.
    if (n % 2)
        *bytes++ = (uint8_t)s_hex_value(hex[i++]);
    for (; i < n; i += 2)
        *bytes++ = (uint8_t)(s_hex_value(hex[i]) << 4 | s_hex_value(hex[i + 1]));
    return n;
}

int ryx_is_hex_string(const char *text, size_t n)
{
    if (!text || !n)
        return -1;
    for (size_t i = 0; i < n && text[i]; i++)
        if (ryx_hex_digit_value(text[i]) < 0)
            return 1;
    return 0;
}

void ryx_digit_from_string(const char *text, void *out, size_t size)
{
    if (!text || !out)
        return;
    // A number too large for 64 bits is clamped by strtoull() to the highest value.
    uint64_t value = s_has_hex_prefix(text) ? strtoull(text + 2, nullptr, 16) : strtoull(text, nullptr, 10);
    s_store_le(value, out, size);
}

void ryx_digit_from_string2(const char *text, void *out, size_t size)
{
    if (!text || !out)
        return;
    if (s_has_hex_prefix(text)) {
        ryx_digit_from_string(text, out, size);
        return;
    }
    // Groups that sscanf() does not reach stay 0, so "1::2" reads as 0x0001000200000000.
    unsigned short groups[4] = {0, 0, 0, 0};
    sscanf(text, "%hx::%hx::%hx::%hx", &groups[0], &groups[1], &groups[2], &groups[3]);
    uint64_t value = (uint64_t)groups[0] << 48 | (uint64_t)groups[1] << 32 | (uint64_t)groups[2] << 16 | groups[3];
    s_store_le(value, out, size);
}

char *ryx_dump_hex(const uint8_t *bytes, size_t n)
{
    if (!bytes || !n)
        return nullptr;
    // Rounds up without adding to n, which could overflow: 17 bytes take 2 rows.
    size_t rows = n / 16 + (n % 16 != 0);
    char *text = rows <= (SIZE_MAX - 1) / kDumpRow ? (char *)malloc(rows * kDumpRow + 1) : nullptr;
    if (!text) {
        log_it(RYX_LOG_CRITICAL, "Memory allocation error!");
        return nullptr;
    }
    for (size_t r = 0; r < rows; r++) {
        char *row = text + r * kDumpRow;
        // Blanks first, so a short last row keeps its character column aligned.
        memset(row, ' ', kDumpRow - 1);
        row[kDumpRow - 1] = '\n';
        char prefix[32];
        int len = snprintf(prefix, sizeof(prefix), "  +%04lx:  ", (unsigned long)(r * 16));
        // A four-digit offset takes 10 columns and 16 bytes then end at column 57. Longer offsets
        // shift the hex to the right, and from eight digits on the last pair no longer fits and is
        // left out.
        size_t col = len < 0 ? 0 : (size_t)len < kDumpCharColumn ? (size_t)len : kDumpCharColumn;
        memcpy(row, prefix, col);
        for (size_t i = 0; i < 16 && r * 16 + i < n; i++, col += 3) {
            uint8_t b = bytes[r * 16 + i];
            if (col + 2 <= kDumpCharColumn) {   /* hex never runs into the character column */
                row[col] = s_hex_digits[b >> 4];
                row[col + 1] = s_hex_digits[b & 15];
            }
            row[kDumpCharColumn + i] = b >= 0x20 && b < 0x7F ? (char)b : '.';
        }
    }
    text[rows * kDumpRow] = '\0';
    return text;
}

int exec_with_ret(char **out, const char *command)
{
    FILE *fp = s_open_command(command);
    if (!fp)
        return 255;
    // Starts empty, so a command without output yields an empty text rather than NULL.
    char line[kCmdLineMax] = "";
    if (fgets(line, sizeof(line), fp)) {
        size_t len = strlen(line);
        if (len && line[len - 1] == '\n')
            line[len - 1] = '\0';
    }
    // Reached only when the command was started; after a result of 255 *out is untouched.
    if (out) {
        *out = strdup(line);
        if (!*out)
            ryx_log_alloc_error();
    }
    return s_drain_and_close(fp);
}

char *exec_with_ret_multistring(const char *command)
{
    ryx_string *output = ryx_string_new(nullptr);
    if (!output)
        return nullptr;
    FILE *fp = s_open_command(command);
    if (fp) {
        char chunk[kCmdLineMax];
        size_t got;
        // Collects by byte count, not by line, so the output may have any length. The exit status
        // is not reported.
        while ((got = fread(chunk, 1, sizeof(chunk), fp)) > 0)
            ryx_string_append_len(output, chunk, (ssize_t)got);
        s_drain_and_close(fp);
        if (output->len && output->str[output->len - 1] == '\n')
            ryx_string_truncate(output, output->len - 1);
    }
    return ryx_string_free(output, 0);
}

int exec_silent(const char *command)
{
    if (!command) {
        ryx_log_sanity_error();
        return -1;
    }
    // On success execl() does not return, so reaching the next line means failure.
    execl("/bin/sh", "sh", "-c", command, (char *)nullptr);
    return -1;
}

int get_select_breaker(void)
{
    std::lock_guard<std::mutex> lock(s_breaker_lock);
    if (s_breaker_read < 0) {
        /* Non-blocking, so a break whose byte someone else took fails instead of hanging. */
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        // The write end is stored first: whoever sees a valid read end without the lock also finds
        // the write end set.
        s_breaker_write = fds[1];
        s_breaker_read = fds[0];
    }
    return s_breaker_read;
}

int send_select_break(void)
{
    int rd = s_breaker_read, wr = s_breaker_write;
    if (rd < 0 || wr < 0)
        return -1;
    char byte = 0;
    if (write(wr, &byte, 1) != 1)
        return -1;
    // Gives the waiting thread time to see the pipe readable before the byte is taken back; left
    // in place, the byte would wake every later select() too.
    usleep(1000);
    byte = 1;
    if (read(rd, &byte, 1) != 1)
        return -1;
    return byte == 0 ? 0 : -1;
}

ssize_t ryx_readv(int fd, const struct iovec *vectors, int count, int *err)
{
    ssize_t res = readv(fd, vectors, count);
    // errno is copied at once, before another call can change it. A short transfer is returned as
    // it is, without a retry.
    if (err)
        *err = res == -1 ? errno : 0;
    return res;
}

ssize_t ryx_writev(int fd, const void *, const struct iovec *vectors, int count, int *err)
{
    ssize_t res = writev(fd, vectors, count);
    if (err)
        *err = res == -1 ? errno : 0;
    return res;
}
