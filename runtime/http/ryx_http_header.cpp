/* HTTP header list: utlist's doubly linked list, whose head's prev is the tail. */
#include "ryx_http_header.h"

#include "ryx_common.h"

#include <utlist.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Stores HTTP header fields as heap records whose name and value are cut to fixed buffers, with
// the cut lengths kept beside them. A header line is parsed into the caller's buffers first;
// adding then copies name and value into a record at the tail, so a lookup returns the earliest
// field of a name. Functions that may change the head take its address, and the list owns its
// records until they are removed or freed. Nothing here locks, so callers must not change a list
// from two threads at once.
#define LOG_TAG "http_header"

namespace {

// Copies at most size - 1 bytes of text and terminates; returns the length copied.
size_t s_copy_cut(char *dest, size_t size, const char *text, size_t len)
{
    // The size must be at least 1: with 0, size - 1 would wrap and lift the limit. Callers pass an
    // array's sizeof or have refused 0 before.
    if (len > size - 1)
        len = size - 1;
    memcpy(dest, text, len);
    dest[len] = '\0';
    return len;
}

bool s_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

extern "C" ryx_http_header *ryx_http_header_add(ryx_http_header **list, const char *name, const char *value)
{
    if (!list || !name || !value)
        return NULL;
    ryx_http_header *record = static_cast<ryx_http_header *>(calloc(1, sizeof(*record)));
    if (!record) {
        ryx_log_alloc_error();
        return NULL;
    }
    record->name_len = s_copy_cut(record->name, sizeof(record->name), name, strlen(name));
    record->value_len = s_copy_cut(record->value, sizeof(record->value), value, strlen(value));
    DL_APPEND(*list, record);
    return record;
}

extern "C" ryx_http_header *ryx_http_header_find(ryx_http_header *head, const char *name)
{
    if (!name)
        return NULL;
    size_t len = strlen(name);
    ryx_http_header *record;
    DL_FOREACH(head, record)
    {
        // Comparing the lengths first makes the match whole: without it "Content" would also find
        // "Content-Type".
        if (record->name_len == len && !strncasecmp(record->name, name, len))
            return record;
    }
    return NULL;
}

extern "C" void ryx_http_header_remove(ryx_http_header **list, ryx_http_header *record)
{
    if (!list || !*list || !record)
        return;
    // Unlinking a record of another list would corrupt both: only members are removed.
    ryx_http_header *member;
    DL_FOREACH(*list, member)
    {
        if (member == record)
            break;
    }
    // The walk leaves member NULL when it passes the tail without a match.
    if (!member)
        return;
    DL_DELETE(*list, record);
    free(record);
}

extern "C" ryx_http_header *ryx_http_headers_dup(ryx_http_header *head)
{
    ryx_http_header *copy = NULL, *record;
    DL_FOREACH(head, record)
    {
        ryx_http_header *item = static_cast<ryx_http_header *>(malloc(sizeof(*item)));
        if (!item) {
            ryx_log_alloc_error();
            break;
        }
        // This also copies the source's next and prev; DL_APPEND overwrites both, so the copy
        // never links into the source list.
        memcpy(item, record, sizeof(*item));
        DL_APPEND(copy, item);
    }
    return copy;
}

extern "C" void ryx_http_headers_free(ryx_http_header **list)
{
    if (!list)
        return;
    ryx_http_header *record, *tmp;
    // The safe form fetches the next record before the body frees the current one.
    DL_FOREACH_SAFE(*list, record, tmp)
    {
        DL_DELETE(*list, record);
        free(record);
    }
}

extern "C" int ryx_http_header_parse_line(const char *line, size_t length, char *name, size_t name_size,
                                          char *value, size_t value_size)
{
    if (!line || !name || !value || !name_size || !value_size)
        return -1;
    if (length == 2 && line[0] == '\r' && line[1] == '\n')
        return 1;
    const char *colon = static_cast<const char *>(memchr(line, ':', length));
    if (!colon || colon == line)
        return -1;
    s_copy_cut(name, name_size, line, size_t(colon - line));

    const char *begin = colon + 1, *end = line + length;
    while (begin < end && s_is_space(*begin))
        begin++;
    // For an empty value, as in "X:\r\n", the loop above has already skipped the CR and LF, so
    // begin equals end and nothing before begin is examined.
    if (end - begin >= 2 && end[-2] == '\r' && end[-1] == '\n')
        end -= 2;
    while (end > begin && s_is_space(end[-1]))
        end--;
    s_copy_cut(value, value_size, begin, size_t(end - begin));
    return 0;
}

extern "C" void ryx_http_header_print(ryx_http_header *head)
{
    log_it(RYX_LOG_DEBUG, "HTTP headers:");
    ryx_http_header *record;
    DL_FOREACH(head, record)
    {
        log_it(RYX_LOG_DEBUG, "  %s: %s", record->name, record->value);
    }
}
