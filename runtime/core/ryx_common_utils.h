/* Small utilities of the runtime layer: fixed-size text forms of numbers and
 * error numbers, hexadecimal conversion, shell commands, a select() wake-up
 * pipe, and vector reads and writes that report the error number. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed-size texts returned by value; no allocation. */
typedef struct ryx_decimal_text {
    char s[21];
} ryx_decimal_text;

typedef struct ryx_error_text {
    char s[256];
} ryx_error_text;

typedef struct ryx_node_addr_text {
    char s[23];
} ryx_node_addr_text;

ryx_decimal_text ryx_itoa_(int64_t value);
ryx_decimal_text ryx_utoa_(uint64_t value);
/* The system's text for the error number, or "Unknown error code N". */
ryx_error_text ryx_strerror_(int64_t errnum);
/* "XXXX::XXXX::XXXX::XXXX": the four 16-bit groups from the highest down. */
ryx_node_addr_text ryx_stream_node_addr_to_str_static_(uint64_t addr);

/* Value 0-15 of one hex digit of either case; -1 for any other character. */
int ryx_hex_digit_value(char c);

/* Writes 2 * n upper-case hex digits and a zero byte to out; returns n (0 when
 * out or bytes is NULL). */
size_t ryx_bin2hex(char *out, const void *bytes, size_t n);
/* Converts n hex digits of either case into (n + 1) / 2 bytes; with odd n the
 * first digit alone makes the first byte. Characters that are no hex digit
 * count as 0. Returns n (0 when out or hex is NULL, n itself when n <= 0). */
ssize_t ryx_hex2bin(void *out, const char *hex, ssize_t n);
/* NOTE the inverted result: 0 when the first n characters (all of them when
 * the text is shorter; the empty text too) are hex digits, 1 when not, -1 for
 * a NULL text or n 0. */
int ryx_is_hex_string(const char *text, size_t n);
/* Reads an unsigned 64-bit number (hexadecimal after "0x"/"0X", decimal
 * otherwise), zero-fills size bytes of out and stores its first min(size, 8)
 * bytes little-endian. A NULL text leaves out untouched. */
void ryx_digit_from_string(const char *text, void *out, size_t size);
/* The same, except that text without the prefix is read as four hex groups
 * "XXXX::XXXX::XXXX::XXXX", the first being the highest 16 bits. */
void ryx_digit_from_string2(const char *text, void *out, size_t size);
/* New hex dump: one 80-character row (line feed included) per 16 bytes,
 * offset, hex bytes and, from column 60, the printable characters. NULL for
 * no bytes. */
char *ryx_dump_hex(const uint8_t *bytes, size_t n);

/* Runs the command through /bin/sh and stores a new copy of the first line of
 * its output (at most 4095 characters, without its line feed) in *out when out
 * is given. The rest of the output is read and dropped. Returns the wait
 * status as pclose reports it, 255 when the command cannot be started. */
int exec_with_ret(char **out, const char *command);
/* Runs the command the same way and returns a new text of its whole output
 * without the final line feed; an empty text when it cannot be started. */
char *exec_with_ret_multistring(const char *command);
/* Replaces the process by /bin/sh -c command; returns -1 only on failure. */
int exec_silent(const char *command);

/* Read end of the process-wide wake-up pipe (made on first use), -1 on failure. */
int get_select_breaker(void);
/* Wakes a select() on the breaker: writes a zero byte, waits 1 ms and reads a
 * byte back. 0 when that byte is 0, -1 otherwise or when any step fails. */
int send_select_break(void);

/* readv / writev that store errno in *err (when given) after a result of -1
 * and 0 otherwise. The second argument of ryx_writev is not used. */
ssize_t ryx_readv(int fd, const struct iovec *vectors, int count, int *err);
ssize_t ryx_writev(int fd, const void *unused, const struct iovec *vectors, int count, int *err);

#ifdef __cplusplus
}
#endif
