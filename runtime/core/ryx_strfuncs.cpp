/* Zero-terminated text helpers. */
#include "ryx_strfuncs.h"

#include "ryx_common.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Copies, searches, splits, joins and edits zero-terminated text and NULL-terminated vectors of
// texts, and converts UTF-16 to UTF-8. New texts belong to the caller and are released with free,
// new vectors with ryx_strfreev; the in-place helpers return the pointer they were given. Vectors
// start out in s_vector_new with all entries NULL, which lets ryx_strfreev release one that was
// only partly filled. The UTF-16 conversion walks its input twice, first to check and measure,
// then to write. No state is kept between calls.
#define LOG_TAG "ryx_strfunc"

namespace {

// Leaves out the vertical tab, which isspace accepts, and does not depend on the locale.
bool s_is_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char *s_case_copy(const char *text, ssize_t n, int (*map)(int))
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // A negative n takes the whole text. Otherwise strnlen stops at n, so the text need not be
    // terminated.
    size_t len = n < 0 ? strlen(text) : strnlen(text, (size_t)n);
    char *copy = (char *)malloc(len + 1);
    if (!copy) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // toupper and tolower are defined only for unsigned char values and EOF, so a negative char
    // has to be cast first.
    for (size_t i = 0; i < len; i++)
        copy[i] = (char)map((unsigned char)text[i]);
    copy[len] = '\0';
    return copy;
}

/* New vector with room for n texts and the ending NULL, all NULL. */
char **s_vector_new(size_t n)
{
    char **vector = (char **)calloc(n + 1, sizeof(char *));
    if (!vector)
        ryx_log_alloc_error();
    return vector;
}

char *s_strndup(const char *text, size_t n)
{
    char *copy = strndup(text, n);
    if (!copy)
        ryx_log_alloc_error();
    return copy;
}

bool s_is_high(uint16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool s_is_low(uint16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

/* One pass over UTF-16 units: counts (and, with out, writes) the UTF-8 bytes.
 * Returns false on a lone surrogate; *consumed gets the units taken or the
 * position of the failing unit. */
bool s_utf16_walk(const uint16_t *units, ssize_t count, bool stop_before_partial, char *out,
                  size_t *consumed, size_t *written)
{
    size_t i = 0, len = 0;
    // With a count, a zero unit is ordinary data and becomes one zero byte; with a negative count
    // it ends the text.
    auto at_end = [&](size_t k) { return count < 0 ? units[k] == 0 : k >= (size_t)count; };
    bool ok = true;
    while (!at_end(i)) {
        uint32_t cp = units[i];
        size_t step = 1;
        if (s_is_high(units[i])) {
            if (at_end(i + 1)) {
                ok = stop_before_partial;
                break;
            }
            if (!s_is_low(units[i + 1])) {
                ok = false;
                break;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in
            // UTF-8.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            step = 2;
        } else if (s_is_low(units[i])) {
            ok = false;
            break;
        }
        len += (size_t)ryx_unichar_to_utf8(cp, out ? out + len : nullptr);
        i += step;
    }
    *consumed = i;
    *written = len;
    return ok;
}

} // namespace

size_t ryx_strlen(const char *text)
{
    return text ? strlen(text) : 0;
}

int ryx_strcmp(const char *a, const char *b)
{
    // A null on either side gives -1, even when both are null, so two null texts do not compare as
    // equal.
    return a && b ? strcmp(a, b) : -1;
}

int ryx_strncmp(const char *a, const char *b, size_t n)
{
    return a && b ? strncmp(a, b, n) : -1;
}

char *ryx_strdup(const char *text)
{
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy)
        ryx_log_alloc_error();
    return copy;
}

char *ryx_strdup_vprintf(const char *format, va_list args)
{
    if (!format) {
        ryx_log_sanity_error();
        return nullptr;
    }
    char *text = nullptr;
    // vasprintf leaves text undefined on failure, so the return value decides.
    return vasprintf(&text, format, args) < 0 ? nullptr : text;
}

char *ryx_strdup_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = ryx_strdup_vprintf(format, args);
    va_end(args);
    return text;
}

char *ryx_stpcpy(char *dest, const char *src)
{
    if (!dest || !src) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return stpcpy(dest, src);
}

char *ryx_strncpy(char *dest, const char *src, size_t n)
{
    if (!dest || !src) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // dest needs room for n + 1 bytes, as the terminator follows n copied characters. With n 3,
    // "abcdef" becomes "abc" and the result points at its terminator. Unlike strncpy, a short src
    // is not padded with zeros.
    for (size_t i = 0; i < n; i++) {
        dest[i] = src[i];
        if (!src[i])
            return dest + i;
    }
    dest[n] = '\0';
    return dest + n;
}

char *ryx_strcat2(char *text, const char *tail)
{
    if (!tail || !*tail)
        return text;
    size_t head_len = text ? strlen(text) : 0, tail_len = strlen(tail);
    // text must be null or come from malloc, and the old pointer is invalid after success. On
    // failure realloc leaves the block alone, so the unchanged text goes back to the caller and is
    // not lost.
    char *joined = (char *)realloc(text, head_len + tail_len + 1);
    if (!joined) {
        ryx_log_alloc_error();
        return text;
    }
    memcpy(joined + head_len, tail, tail_len + 1);
    return joined;
}

char *ryx_strstr_len(const char *haystack, ssize_t length, const char *needle)
{
    if (!haystack || !needle) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (length < 0)
        return (char *)strstr(haystack, needle);
    size_t needle_len = strlen(needle);
    if (!needle_len)
        return (char *)haystack;
    // A match must lie wholly within the first length bytes: in "abcdef" with length 4, "de" is
    // not found.
    size_t hay_len = strnlen(haystack, (size_t)length);
    if (needle_len > hay_len)
        return nullptr;
    return (char *)memmem(haystack, hay_len, needle, needle_len);
}

char *ryx_str_replace_char(const char *text, char c, char r)
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    char *copy = ryx_strdup(text);
    for (char *p = copy; p && *p; p++)
        if (*p == c)
            *p = r;
    return copy;
}

char *ryx_strreverse(char *text)
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    size_t len = strlen(text);
    for (size_t i = 0; i < len / 2; i++) {
        char t = text[i];
        text[i] = text[len - 1 - i];
        text[len - 1 - i] = t;
    }
    return text;
}

char *ryx_strchug(char *text)
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    size_t skip = 0;
    while (text[skip] && s_is_space(text[skip]))
        skip++;
    // Source and destination overlap, hence memmove. The text keeps its start address, so an
    // allocated one can still be freed through it.
    memmove(text, text + skip, strlen(text + skip) + 1);
    return text;
}

char *ryx_strchomp(char *text)
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    size_t len = strlen(text);
    while (len && s_is_space(text[len - 1]))
        text[--len] = '\0';
    return text;
}

char *ryx_strup(const char *text, ssize_t n)
{
    return s_case_copy(text, n, toupper);
}

char *ryx_strdown(const char *text, ssize_t n)
{
    return s_case_copy(text, n, tolower);
}

// Accepts '_' and '-' besides letters and digits; an empty text passes.
int ryx_isstralnum(const char *text)
{
    if (!text)
        return 0;
    for (; *text; text++)
        if (!isalnum((unsigned char)*text) && *text != '_' && *text != '-')
            return 0;
    return 1;
}

size_t ryx_str_symbol_count(const char *text, char c)
{
    if (!text) {
        ryx_log_sanity_error();
        return 0;
    }
    size_t n = 0;
    for (; *text; text++)
        n += *text == c;
    return n;
}

int ryx_check_valid_password(const char *bytes, size_t n)
{
    if (!bytes)
        return 0;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)bytes[i] < 33 || (unsigned char)bytes[i] > 126)
            return 0;
    return 1;
}

char **ryx_strsplit(const char *text, const char *delimiter, int max)
{
    /* An empty delimiter would match everywhere without advancing. */
    if (!text || !delimiter || !*delimiter) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // max counts cuts, not texts: "a,b,c" with max 1 gives "a" and "b,c". Zero or less means no
    // limit.
    size_t delim_len = strlen(delimiter), limit = max > 0 ? (size_t)max : SIZE_MAX, cuts = 0;
    for (const char *p = text; cuts < limit && (p = strstr(p, delimiter)); p += delim_len)
        cuts++;
    char **vector = s_vector_new(cuts + 1);
    if (!vector)
        return nullptr;
    const char *start = text;
    // Repeats the scan of the counting loop, so strstr finds a delimiter for each counted cut.
    // Adjacent delimiters give an empty text.
    for (size_t i = 0; i < cuts; i++) {
        const char *end = strstr(start, delimiter);
        if (!(vector[i] = s_strndup(start, (size_t)(end - start)))) {
            ryx_strfreev(vector);
            return nullptr;
        }
        start = end + delim_len;
    }
    if (!(vector[cuts] = s_strndup(start, strlen(start)))) {
        ryx_strfreev(vector);
        return nullptr;
    }
    return vector;
}

char *ryx_strjoinv(const char *separator, char **vector)
{
    if (!vector) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (!separator)
        separator = "";
    // total starts at 1 for the terminator: "a" and "bc" joined by ", " need 1 + 1 + 4 = 6 bytes.
    // An empty vector gives a new empty text.
    size_t sep_len = strlen(separator), total = 1;
    for (char **p = vector; *p; p++)
        total += strlen(*p) + (p == vector ? 0 : sep_len);
    char *joined = (char *)malloc(total);
    if (!joined) {
        ryx_log_alloc_error();
        return nullptr;
    }
    char *out = joined;
    *out = '\0';
    for (char **p = vector; *p; p++) {
        if (p != vector)
            out = stpcpy(out, separator);
        out = stpcpy(out, *p);
    }
    return joined;
}

char *ryx_strjoin(const char *separator, ...)
{
    va_list args;
    size_t n = 0;
    va_start(args, separator);
    // The arguments are walked twice, first to size the vector. The list has to end with a null
    // pointer, and a null text inside it ends it early.
    while (va_arg(args, const char *))
        n++;
    va_end(args);
    char **texts = s_vector_new(n);
    if (!texts)
        return nullptr;
    va_start(args, separator);
    for (size_t i = 0; i < n; i++)
        texts[i] = va_arg(args, char *);
    va_end(args);
    char *joined = ryx_strjoinv(separator, texts);
    free(texts);   /* the texts belong to the caller */
    return joined;
}

// The result is the vector's own entry, not a copy.
char *ryx_str_find(char **vector, const char *text)
{
    if (!vector || !text)
        return nullptr;
    for (; *vector; vector++)
        if (!strcmp(*vector, text))
            return *vector;
    return nullptr;
}

size_t ryx_str_countv(char **vector)
{
    size_t n = 0;
    while (vector && vector[n])
        n++;
    return n;
}

char **ryx_str_appv(char **dest, char **src, size_t *count)
{
    // Texts move from src to the end of dest, which must be null or allocated. A non-zero *count
    // limits the src entries taken; on return it holds dest's length. Empty texts are freed but
    // use up the limit: dest {"a"}, src {"b", "", "c"} and count 2 give {"a", "b"} and leave "c"
    // in src.
    size_t limit = count && *count ? *count : SIZE_MAX, take = 0, kept = 0;
    size_t dest_n = ryx_str_countv(dest);
    while (src && take < limit && src[take]) {
        kept += src[take][0] != '\0';
        take++;
    }
    if (!take) {
        if (count)
            *count = dest_n;
        return dest;
    }
    // Done before an entry moves, so on failure both vectors are unchanged and keep their texts.
    char **joined = (char **)realloc(dest, (dest_n + kept + 1) * sizeof(char *));
    if (!joined) {
        ryx_log_alloc_error();
        if (count)
            *count = dest_n;
        return dest;
    }
    for (size_t i = 0; i < take; i++) {
        if (src[i][0])
            joined[dest_n++] = src[i];
        else
            free(src[i]);
        // Clearing the entry leaves each text with one owner. A scan of src from its start then
        // stops at once, even when later entries remain.
        src[i] = nullptr;
    }
    joined[dest_n] = nullptr;
    if (count)
        *count = dest_n;
    return joined;
}

char **ryx_strdupv(char **vector)
{
    if (!vector)
        return nullptr;
    size_t n = ryx_str_countv(vector);
    char **copy = s_vector_new(n);
    for (size_t i = 0; copy && i < n; i++) {
        if (!(copy[i] = s_strndup(vector[i], strlen(vector[i])))) {
            ryx_strfreev(copy);
            return nullptr;
        }
    }
    return copy;
}

void ryx_strfreev(char **vector)
{
    // Stops at the first NULL, so entries behind a gap are not freed.
    for (char **p = vector; p && *p; p++)
        free(*p);
    free(vector);
}

int ryx_unichar_to_utf8(uint32_t code_point, char *out)
{
    /* Only 31 bits fit the six-byte form. */
    code_point &= 0x7FFFFFFFu;
    int len;
    unsigned char first;
    if (code_point < 0x80) {
        len = 1;
        first = 0x00;
    } else if (code_point < 0x800) {
        len = 2;
        first = 0xC0;
    } else if (code_point < 0x10000) {
        len = 3;
        first = 0xE0;
    } else if (code_point < 0x200000) {
        len = 4;
        first = 0xF0;
    } else if (code_point < 0x4000000) {
        len = 5;
        first = 0xF8;
    } else {
        len = 6;
        first = 0xFC;
    }
    // out gets no terminator and needs room for the returned length, up to six bytes; null only
    // measures.
    if (out) {
        // Filled from the last byte, six bits at a time, and what remains goes into the first.
        // 0x20AC gives 0xAC, then 0x82, then 0xE0 | 2, so E2 82 AC.
        for (int i = len - 1; i > 0; i--) {
            out[i] = (char)((code_point & 0x3F) | 0x80);
            code_point >>= 6;
        }
        out[0] = (char)(code_point | first);
    }
    return len;
}

char *ryx_utf16_to_utf8(const uint16_t *units, ssize_t count, ssize_t *items_read, ssize_t *items_written)
{
    if (!units) {
        ryx_log_sanity_error();
        return nullptr;
    }
    size_t consumed = 0, written = 0;
    // With items_read given, a high surrogate at the very end is left unread and the caller can
    // resume there; without it the conversion fails.
    bool ok = s_utf16_walk(units, count, items_read != nullptr, nullptr, &consumed, &written);
    char *text = ok ? (char *)malloc(written + 1) : nullptr;
    if (ok && !text)
        ryx_log_alloc_error();
    if (text) {
        // Bounded by the consumed count, this pass stops at the same unit and writes the number of
        // bytes that was measured.
        s_utf16_walk(units, (ssize_t)consumed, false, text, &consumed, &written);
        text[written] = '\0';
    }
    // Set on failure too: after a lone surrogate it holds the position of the failing unit, with
    // items_written 0.
    if (items_read)
        *items_read = (ssize_t)consumed;
    if (items_written)
        *items_written = text ? (ssize_t)written : 0;
    return text;
}
