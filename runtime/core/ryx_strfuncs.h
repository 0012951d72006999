/* Zero-terminated text helpers: none-safe copies and comparisons, joining and
 * splitting, text vectors, trimming, case changes and UTF-8 conversion.
 *
 * A text vector is an array of texts ended by NULL; the array and its texts
 * are owned together and released with ryx_strfreev. Results called "new" are
 * allocated and owned by the caller. ASCII white space here is tab, line
 * feed, form feed, carriage return and space. */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length; 0 for NULL. */
size_t ryx_strlen(const char *text);
/* Byte comparison; -1 when either text is NULL. */
int ryx_strcmp(const char *a, const char *b);
int ryx_strncmp(const char *a, const char *b, size_t n);
/* New copy; NULL for NULL. */
char *ryx_strdup(const char *text);
/* New formatted text; NULL when formatting fails. */
char *ryx_strdup_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *ryx_strdup_vprintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
/* Copies src with its zero byte; returns the position of that zero byte in dest. */
char *ryx_stpcpy(char *dest, const char *src);
/* Copies up to n characters, stopping after a zero byte; when n characters were
 * copied without one, writes a zero byte at dest[n] (dest holds n + 1 bytes).
 * Returns the position of the zero byte. */
char *ryx_strncpy(char *dest, const char *src, size_t n);
/* Enlarges text (which may be NULL; it is reallocated) and appends tail;
 * returns the enlarged text, or text unchanged on failure. */
char *ryx_strcat2(char *text, const char *tail);
/* First occurrence of needle within the first `length` bytes of haystack
 * (length < 0: the whole text); the search also stops at a zero byte. */
char *ryx_strstr_len(const char *haystack, ssize_t length, const char *needle);
/* New copy with every c replaced by r. */
char *ryx_str_replace_char(const char *text, char c, char r);
/* In place; return text. */
char *ryx_strreverse(char *text);
char *ryx_strchug(char *text);
char *ryx_strchomp(char *text);
/* New copy of the first n characters (n < 0: all), case-mapped by the locale. */
char *ryx_strup(const char *text, ssize_t n);
char *ryx_strdown(const char *text, ssize_t n);
/* 1 when every character is a letter, digit, '_' or '-' (the empty text too), else 0. */
int ryx_isstralnum(const char *text);
size_t ryx_str_symbol_count(const char *text, char c);
/* 1 when each of the n bytes lies between 33 and 126, else 0. */
int ryx_check_valid_password(const char *bytes, size_t n);

/* New vector of the pieces between occurrences of delimiter (a whole, non-empty
 * string). max > 0 uses only the first max occurrences (at most max + 1 pieces);
 * max <= 0 uses all. Empty pieces stay. */
char **ryx_strsplit(const char *text, const char *delimiter, int max);
/* New text of the elements with separator (NULL: none) between them. */
char *ryx_strjoinv(const char *separator, char **vector);
/* The same for texts given as arguments, ended by NULL. */
char *ryx_strjoin(const char *separator, ...) __attribute__((sentinel));
/* The element equal to text, or NULL. */
char *ryx_str_find(char **vector, const char *text);
/* Element count; 0 for NULL. */
size_t ryx_str_countv(char **vector);
/* Moves the texts of src (at most *count of them when count points to a
 * non-zero value) to the end of dest, which is reallocated and returned; empty
 * texts are released instead. Every slot taken from src becomes NULL; the
 * array of src stays with the caller. Stores dest's new element count in
 * *count when given. */
char **ryx_str_appv(char **dest, char **src, size_t *count);
/* New deep copy; NULL for NULL. */
char **ryx_strdupv(char **vector);
/* Releases the texts and the array; NULL is accepted. */
void ryx_strfreev(char **vector);

/* Writes the UTF-8 form of the code point (1 to 6 bytes, the original UTF-8
 * scheme up to 31 bits) to out when given; returns its byte count. */
int ryx_unichar_to_utf8(uint32_t code_point, char *out);
/* New zero-terminated UTF-8 text from `count` UTF-16 units in machine byte
 * order (count < 0: up to a 0 unit). Surrogate pairs combine; a lone low or
 * high surrogate fails (NULL). A high surrogate at the very end fails too,
 * unless items_read is given: the conversion then stops before it. items_read
 * gets the units consumed (on failure: the position of the failing unit),
 * items_written the bytes written (0 on failure). */
char *ryx_utf16_to_utf8(const uint16_t *units, ssize_t count, ssize_t *items_read, ssize_t *items_written);

#ifdef __cplusplus
}
#endif
