/* Growable byte string. */
#include "ryx_string.h"

#include "ryx_common.h"
#include "ryx_strfuncs.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps a heap buffer with its length and capacity in a small holder, and edits the bytes in
// place. Appends, prepends, single characters, code points and formatted text all end in
// ryx_string_insert_len, which asks s_source where the bytes come from, s_grow for room, and then
// shifts the tail. Overwriting and resizing use s_grow too. Growing may move the buffer, so a
// saved `str` pointer can go stale while the holder's address stays the same. Between calls
// capacity stays above len, which leaves a slot for the closing zero byte.
#define LOG_TAG "ryx_string"

namespace {

/* Smallest power of two that is at least n; 0 when there is none. */
size_t s_pow2_at_least(size_t n)
{
    size_t p = 1;
    while (p < n) {
        // Doubling past this point would wrap to 0 and the loop would never end.
        if (p > SIZE_MAX / 2)
            return 0;
        p *= 2;
    }
    return p;
}

/* Makes room for `add` more bytes and the zero byte after them. */
bool s_grow(ryx_string *string, size_t add)
{
    // Rejects sums where len + add + 1 would wrap around, so the additions below are exact.
    if (add > SIZE_MAX - 1 - string->len) {
        ryx_log_alloc_error();
        return false;
    }
    // Strictly less, because the zero byte needs a slot too: with len 5 and capacity 8, adding 2
    // fits, while adding 3 needs 9 bytes and grows to 16.
    if (string->len + add < string->capacity)
        return true;
    size_t capacity = s_pow2_at_least(string->len + add + 1);
    // The result goes to a local first: when realloc fails the old buffer is still valid, and the
    // string keeps its content and capacity.
    char *str = capacity ? (char *)realloc(string->str, capacity) : nullptr;
    if (!str) {
        ryx_log_alloc_error();
        return false;
    }
    string->str = str;
    string->capacity = capacity;
    return true;
}

/* Where the bytes of an insert or overwrite come from: `n` bytes of `text`
 * (len < 0: up to its zero byte), which may lie in the string's own buffer at
 * `offset` (own is then true; the caller refetches them after growing, since
 * the buffer may move). False when own bytes would run past the content. */
struct source {
    bool own = false;
    size_t offset = 0;
    size_t n = 0;
};

// Fills src for later use by the caller; it must run before s_grow, while text still points into
// the current buffer.
bool s_source(const ryx_string *string, const char *text, ssize_t len, source *src)
{
    // Compared as integers, since ordering pointers into unrelated objects is not defined by the
    // language.
    uintptr_t base = (uintptr_t)string->str, at = (uintptr_t)text;
    // Tested against capacity, not len, so a pointer into the unused space behind the content
    // counts as own and can be refused below.
    src->own = at >= base && at < base + string->capacity;
    src->offset = src->own ? at - base : 0;
    if (len >= 0)
        src->n = (size_t)len;
    else
        src->n = src->own ? strnlen(text, string->capacity - src->offset) : strlen(text);
    // With len 5, offset 3 and n 3 the range would end at 6, past the content, so it is refused; n
    // 2 is accepted.
    if (src->own && src->offset + src->n > string->len) {
        ryx_log_sanity_error();
        return false;
    }
    return true;
}

/* Formats and puts the text at pos (-1: the end); with replace, the text
 * becomes the whole content. Formatting comes first, so arguments may point
 * into the string itself. */
ryx_string *s_put_vprintf(ryx_string *string, ssize_t pos, bool replace, const char *format, va_list args)
{
    if (!string || !format) {
        ryx_log_sanity_error();
        return string;
    }
    char *text = nullptr;
    int n = vasprintf(&text, format, args);
    if (n < 0)
        return string;
    // Emptied only after formatting has succeeded, so a failed format keeps the old content. An
    // empty result still clears it, although the insert below then does nothing.
    if (replace)
        ryx_string_truncate(string, 0);
    ryx_string_insert_len(string, pos, text, n);
    free(text);
    return string;
}

// Runs over len bytes, so zero bytes inside the content do not stop it. The cast to unsigned char
// is needed because toupper and tolower are undefined for negative values other than EOF.
ryx_string *s_map_bytes(ryx_string *string, int (*map)(int))
{
    if (!string) {
        ryx_log_sanity_error();
        return string;
    }
    for (size_t i = 0; i < string->len; i++)
        string->str[i] = (char)map((unsigned char)string->str[i]);
    return string;
}

} // namespace

ryx_string *ryx_string_sized_new(size_t size)
{
    // One byte more for the zero byte: size 0 is raised to 2 and gives capacity 4, size 5 gives 8.
    size_t capacity = s_pow2_at_least((size < 2 ? 2 : size) + 1);
    ryx_string *string = capacity ? (ryx_string *)calloc(1, sizeof(ryx_string)) : nullptr;
    char *str = string ? (char *)malloc(capacity) : nullptr;
    if (!str) {
        // Reached when either allocation failed; free accepts the null holder, and calloc has
        // already set len to 0 for the success path.
        free(string);
        ryx_log_alloc_error();
        return nullptr;
    }
    str[0] = '\0';
    string->str = str;
    string->capacity = capacity;
    return string;
}

// NULL and empty text both give an empty string. Otherwise the buffer is sized beforehand, so the
// append does not reallocate: "abc" asks for 5 and gets capacity 8.
ryx_string *ryx_string_new(const char *text)
{
    if (!text || !*text)
        return ryx_string_sized_new(2);
    size_t len = strlen(text);
    ryx_string *string = ryx_string_sized_new(len + 2);
    return string ? ryx_string_append_len(string, text, (ssize_t)len) : nullptr;
}

ryx_string *ryx_string_new_len(const char *text, ssize_t len)
{
    if (len < 0)
        return ryx_string_new(text);
    // NULL with length 0 passes and gives an empty string, since the insert accepts that pair as
    // well.
    if (!text && len > 0) {
        ryx_log_sanity_error();
        return nullptr;
    }
    ryx_string *string = ryx_string_sized_new((size_t)len);
    return string ? ryx_string_append_len(string, text, len) : nullptr;
}

char *ryx_string_free(ryx_string *string, int free_text)
{
    if (!string) {
        ryx_log_sanity_error();
        return nullptr;
    }
    char *str = string->str;
    free(string);
    if (free_text) {
        free(str);
        return nullptr;
    }
    return str;
}

ryx_string *ryx_string_assign(ryx_string *string, const char *text)
{
    if (!string || !text) {
        ryx_log_sanity_error();
        return string;
    }
    // Assigning the string's own start changes nothing, and content behind an inner zero byte is
    // kept too.
    if (text == string->str)
        return string;
    source src;
    if (!s_source(string, text, -1, &src))
        return string;
    if (src.own) {
        /* A tail of our own bytes: move it to the front. */
        memmove(string->str, text, src.n);
        // For "hello" and text at offset 2, "llo" moves to the front and the length becomes 3.
        // Truncating first would put a zero byte over the bytes still to be moved.
        return ryx_string_truncate(string, src.n);
    }
    ryx_string_truncate(string, 0);
    return ryx_string_append(string, text);
}

ryx_string *ryx_string_insert_len(ryx_string *string, ssize_t pos, const char *text, ssize_t len)
{
    if (!string || (!text && len != 0)) {
        ryx_log_sanity_error();
        return string;
    }
    // Comes before the position check, so an empty insert is accepted at whatever position.
    if (len == 0)
        return string;
    if (pos < 0)
        pos = (ssize_t)string->len;
    if ((size_t)pos > string->len) {
        ryx_log_sanity_error();
        return string;
    }
    source src;
    if (!s_source(string, text, len, &src))
        return string;
    size_t n = src.n, at = (size_t)pos, offset = src.offset;
    if (!s_grow(string, n))
        return string;
    char *str = string->str;
    // Opens a gap of n bytes at the insert position; the old zero byte is not moved but written
    // anew at the end.
    memmove(str + at + n, str + at, string->len - at);
    if (!src.own) {
        memcpy(str + at, text, n);
    } else {
        /* Own bytes before pos stayed where they were; those from pos on moved by n. */
        size_t before = offset < at ? at - offset : 0;
        // `before` counts source bytes in front of the gap. Inserting 3 bytes from offset 1 of
        // "abcdef" at 2 gives before 1: "b" is copied from 1, "cd" from 1 + 1 + 3 = 5, and the
        // result is "abbcdcdef".
        if (before > n)
            before = n;
        memcpy(str + at, str + offset, before);
        memcpy(str + at + before, str + offset + before + n, n - before);
    }
    string->len += n;
    str[string->len] = '\0';
    return string;
}

ryx_string *ryx_string_insert(ryx_string *string, ssize_t pos, const char *text)
{
    return ryx_string_insert_len(string, pos, text, -1);
}

ryx_string *ryx_string_append(ryx_string *string, const char *text)
{
    return ryx_string_insert_len(string, -1, text, -1);
}

ryx_string *ryx_string_append_len(ryx_string *string, const char *text, ssize_t len)
{
    return ryx_string_insert_len(string, -1, text, len);
}

ryx_string *ryx_string_prepend(ryx_string *string, const char *text)
{
    return ryx_string_insert_len(string, 0, text, -1);
}

ryx_string *ryx_string_prepend_len(ryx_string *string, const char *text, ssize_t len)
{
    return ryx_string_insert_len(string, 0, text, len);
}

ryx_string *ryx_string_insert_c(ryx_string *string, ssize_t pos, char c)
{
    // The explicit length 1 lets a zero byte be inserted like other characters.
    return ryx_string_insert_len(string, pos, &c, 1);
}

ryx_string *ryx_string_append_c(ryx_string *string, char c)
{
    return ryx_string_insert_len(string, -1, &c, 1);
}

ryx_string *ryx_string_prepend_c(ryx_string *string, char c)
{
    return ryx_string_insert_len(string, 0, &c, 1);
}

ryx_string *ryx_string_insert_unichar(ryx_string *string, ssize_t pos, uint32_t code_point)
{
    char utf8[6];
    int n = ryx_unichar_to_utf8(code_point, utf8);
    // utf8 has no closing zero byte, so the count must be passed along; six bytes hold the longest
    // form.
    return ryx_string_insert_len(string, pos, utf8, n);
}

ryx_string *ryx_string_append_unichar(ryx_string *string, uint32_t code_point)
{
    return ryx_string_insert_unichar(string, -1, code_point);
}

ryx_string *ryx_string_prepend_unichar(ryx_string *string, uint32_t code_point)
{
    return ryx_string_insert_unichar(string, 0, code_point);
}

ryx_string *ryx_string_overwrite_len(ryx_string *string, size_t pos, const char *text, ssize_t len)
{
    if (!string || !text || pos > string->len) {
        ryx_log_sanity_error();
        return string;
    }
    source src;
    if (!s_source(string, text, len, &src))
        return string;
    size_t n = src.n;
    if (n == 0)
        return string;
    // With len 5, pos 3 and n 4 the end is 7: two bytes are grown, two old ones replaced. pos may
    // equal len, which makes this an append.
    size_t end = pos + n;
    if (end > string->len && !s_grow(string, end - string->len))
        return string;
    // Own bytes are found again by offset because growing may have moved the buffer, and memmove
    // is needed since source and target may overlap.
    memmove(string->str + pos, src.own ? string->str + src.offset : text, n);
    if (end > string->len) {
        string->len = end;
        string->str[end] = '\0';
    }
    return string;
}

ryx_string *ryx_string_overwrite(ryx_string *string, size_t pos, const char *text)
{
    return ryx_string_overwrite_len(string, pos, text, -1);
}

ryx_string *ryx_string_erase(ryx_string *string, ssize_t pos, ssize_t len)
{
    if (!string || pos < 0 || (size_t)pos > string->len) {
        ryx_log_sanity_error();
        return string;
    }
    size_t at = (size_t)pos, rest = string->len - at;
    if (len < 0)
        len = (ssize_t)rest;
    if ((size_t)len > rest) {
        ryx_log_sanity_error();
        return string;
    }
    // Closes the gap with the bytes behind it; the capacity is kept for later growth.
    memmove(string->str + at, string->str + at + len, rest - len);
    string->len -= len;
    string->str[string->len] = '\0';
    return string;
}

ryx_string *ryx_string_truncate(ryx_string *string, size_t len)
{
    if (!string) {
        ryx_log_sanity_error();
        return string;
    }
    // A len at or above the current one is ignored, so this never lengthens the string.
    if (len < string->len) {
        string->len = len;
        string->str[len] = '\0';
    }
    return string;
}

ryx_string *ryx_string_set_size(ryx_string *string, size_t len)
{
    if (!string) {
        ryx_log_sanity_error();
        return string;
    }
    // Shrinking needs no room. When growing fails the old length stays, so a caller has to check
    // len before filling the new bytes.
    if (len > string->len && !s_grow(string, len - string->len))
        return string;
    string->len = len;
    string->str[len] = '\0';
    return string;
}

ryx_string *ryx_string_up(ryx_string *string)
{
    return s_map_bytes(string, toupper);
}

ryx_string *ryx_string_down(ryx_string *string)
{
    return s_map_bytes(string, tolower);
}

int ryx_string_equal(const ryx_string *a, const ryx_string *b)
{
    if (!a || !b) {
        ryx_log_sanity_error();
        return 0;
    }
    // Lengths are compared first, so memcmp stays within both contents and inner zero bytes count
    // as data.
    return a->len == b->len && memcmp(a->str, b->str, a->len) == 0;
}

uint32_t ryx_string_hash(const ryx_string *string)
{
    if (!string) {
        ryx_log_sanity_error();
        return 0;
    }
    // Unsigned arithmetic wraps modulo 2^32. "ab" gives 97 * 31 + 98 = 3105, and an empty string
    // gives 0.
    uint32_t h = 0;
    for (size_t i = 0; i < string->len; i++)
        h = h * 31 + (unsigned char)string->str[i];
    return h;
}

ryx_string *ryx_string_append_vprintf(ryx_string *string, const char *format, va_list args)
{
    return s_put_vprintf(string, -1, false, format, args);
}

ryx_string *ryx_string_prepend_vprintf(ryx_string *string, const char *format, va_list args)
{
    return s_put_vprintf(string, 0, false, format, args);
}

ryx_string *ryx_string_vprintf(ryx_string *string, const char *format, va_list args)
{
    // With replace set the content is empty by the time of the insert, so -1 puts the text at
    // position 0.
    return s_put_vprintf(string, -1, true, format, args);
}

ryx_string *ryx_string_append_printf(ryx_string *string, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    s_put_vprintf(string, -1, false, format, args);
    va_end(args);
    return string;
}

ryx_string *ryx_string_prepend_printf(ryx_string *string, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    s_put_vprintf(string, 0, false, format, args);
    va_end(args);
    return string;
}

ryx_string *ryx_string_printf(ryx_string *string, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    s_put_vprintf(string, -1, true, format, args);
    va_end(args);
    return string;
}
