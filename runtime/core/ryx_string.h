/* Growable byte string: `str` always ends with a zero byte after `len` bytes
 * (which may themselves hold zero bytes).
 *
 * Capacity grows to the smallest power of two above the new length. Functions
 * return the string unless said otherwise; a position or length of -1 means
 * "at the end" / "up to the zero byte". Argument faults are logged and leave
 * the string unchanged. */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ryx_string {
    char *str;
    size_t len;
    size_t capacity;
} ryx_string;

ryx_string *ryx_string_new(const char *text);
/* `len` bytes of text (len < 0: up to its zero byte). */
ryx_string *ryx_string_new_len(const char *text, ssize_t len);
ryx_string *ryx_string_sized_new(size_t size);
/* Releases the holder; with free_text also the bytes (returns NULL), otherwise
 * returns the bytes, which the caller then owns. */
char *ryx_string_free(ryx_string *string, int free_text);

ryx_string *ryx_string_assign(ryx_string *string, const char *text);
/* Inserts len bytes of text at pos; text may lie inside the string itself. */
ryx_string *ryx_string_insert_len(ryx_string *string, ssize_t pos, const char *text, ssize_t len);
ryx_string *ryx_string_insert(ryx_string *string, ssize_t pos, const char *text);
ryx_string *ryx_string_append(ryx_string *string, const char *text);
ryx_string *ryx_string_append_len(ryx_string *string, const char *text, ssize_t len);
ryx_string *ryx_string_prepend(ryx_string *string, const char *text);
ryx_string *ryx_string_prepend_len(ryx_string *string, const char *text, ssize_t len);
ryx_string *ryx_string_insert_c(ryx_string *string, ssize_t pos, char c);
ryx_string *ryx_string_append_c(ryx_string *string, char c);
ryx_string *ryx_string_prepend_c(ryx_string *string, char c);
/* The code point's UTF-8 form (1 to 6 bytes). */
ryx_string *ryx_string_insert_unichar(ryx_string *string, ssize_t pos, uint32_t code_point);
ryx_string *ryx_string_append_unichar(ryx_string *string, uint32_t code_point);
ryx_string *ryx_string_prepend_unichar(ryx_string *string, uint32_t code_point);

/* Writes over the content from pos, extending the string past its end. */
ryx_string *ryx_string_overwrite_len(ryx_string *string, size_t pos, const char *text, ssize_t len);
ryx_string *ryx_string_overwrite(ryx_string *string, size_t pos, const char *text);
/* Removes len bytes from pos (len < 0: to the end). */
ryx_string *ryx_string_erase(ryx_string *string, ssize_t pos, ssize_t len);
ryx_string *ryx_string_truncate(ryx_string *string, size_t len);
/* Sets the length (new bytes undefined), growing the capacity when needed. */
ryx_string *ryx_string_set_size(ryx_string *string, size_t len);

ryx_string *ryx_string_up(ryx_string *string);
ryx_string *ryx_string_down(ryx_string *string);
/* 1 when lengths and bytes are equal, else 0. */
int ryx_string_equal(const ryx_string *a, const ryx_string *b);
/* h = h * 31 + byte over the unsigned bytes, starting at 0. */
uint32_t ryx_string_hash(const ryx_string *string);

ryx_string *ryx_string_append_printf(ryx_string *string, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
ryx_string *ryx_string_append_vprintf(ryx_string *string, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
ryx_string *ryx_string_prepend_printf(ryx_string *string, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
ryx_string *ryx_string_prepend_vprintf(ryx_string *string, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
/* Replaces the content; the arguments may refer to the string's own bytes. */
ryx_string *ryx_string_printf(ryx_string *string, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
ryx_string *ryx_string_vprintf(ryx_string *string, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

#ifdef __cplusplus
}
#endif
