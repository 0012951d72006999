/* HTTP header fields kept as a doubly linked list of fixed-size records. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_HTTP_HEADER_NAME_SIZE 256
#define RYX_HTTP_HEADER_VALUE_SIZE 1024

/* A list is its head record (NULL when empty); the head's prev is the tail. */
typedef struct ryx_http_header {
    char name[RYX_HTTP_HEADER_NAME_SIZE];
    char value[RYX_HTTP_HEADER_VALUE_SIZE];
    size_t name_len;
    size_t value_len;
    struct ryx_http_header *next;
    struct ryx_http_header *prev;
} ryx_http_header;

/* Appends a record; name and value longer than the fields are cut. NULL on a missing
 * argument or out of memory. */
ryx_http_header *ryx_http_header_add(ryx_http_header **list, const char *name, const char *value);
/* First record whose name equals `name` ignoring case, or NULL. */
ryx_http_header *ryx_http_header_find(ryx_http_header *head, const char *name);
/* Unlinks and releases the record; a record that is not in the list is left alone. */
void ryx_http_header_remove(ryx_http_header **list, ryx_http_header *record);
/* New list with copies of every record, in order (what was copied when memory ran out). */
ryx_http_header *ryx_http_headers_dup(ryx_http_header *head);
/* Releases every record of the list and empties it. */
void ryx_http_headers_free(ryx_http_header **list);

/* Parses one header line of `length` bytes (line end included) into name and value,
 * cut to their buffer sizes less one. 0 parsed, 1 the line is exactly "\r\n",
 * -1 invalid (no ':', ':' first, a missing buffer or a buffer size of 0). */
int ryx_http_header_parse_line(const char *line, size_t length, char *name, size_t name_size, char *value,
                               size_t value_size);
/* Logs the list at debug level. */
void ryx_http_header_print(ryx_http_header *head);

#ifdef __cplusplus
}
#endif
