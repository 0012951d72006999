/* HTTP/1.1 client, response reader: the read callback of a request's event socket. Finds
 * and parses the header block, follows redirects, reads the body (known length, chunked,
 * until close; kept whole or streamed) and completes the request with one callback. Runs
 * on the request's worker only. */
#include "ryx_client_http_internal.h"

#include <errno.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <string>

#include "ryx_common.h"
#include "ryx_http_location.h"

#define LOG_TAG "ryx_client_http"

using namespace ryx_http_detail;

static const size_t s_chunk_line_max = 1024;

static bool s_secret_header(const char *name)
{
    return !strcasecmp(name, "Set-Cookie") || !strcasecmp(name, "Cookie") || !strcasecmp(name, "Authorization");
}

/* A header's value as the debug dump shows it: a secret one masked, a Location without
 * what may be user information, every byte outside 0x20-0x7E escaped. */
static std::string s_header_log_text(const char *name, const char *value)
{
    if (s_secret_header(name))
        return "***";
    if (!strcasecmp(name, "Location"))
        return ryx_http_log_url(value, strlen(value));
    return ryx_http_log_bytes(value);
}

static int s_extract_http_code(const uint8_t *block, size_t size)
{
    if (size < 10 || memcmp(block, "HTTP/", 5) != 0)
        return -1;
    const uint8_t *sp = (const uint8_t *)memchr(block + 5, ' ', 4);
    if (!sp || (size_t)(sp - block) + 5 > size)
        return -1;
    int code = 0;
    for (int i = 1; i <= 3; i++) {
        if (sp[i] < '0' || sp[i] > '9')
            return -1;
        code = code * 10 + (sp[i] - '0');
    }
    if (sp[4] != ' ' && sp[4] != '\r')
        return -1;
    return code >= 100 && code <= 999 ? code : -1;
}

/* The version of a status line as major * 10 + minor, -1 when it is not "HTTP/d.d ". */
static int s_http_version(const uint8_t *block)
{
    const uint8_t *v = block + 5;
    if (v[0] < '0' || v[0] > '9' || v[1] != '.' || v[2] < '0' || v[2] > '9' || v[3] != ' ')
        return -1;
    return (v[0] - '0') * 10 + (v[2] - '0');
}

/* What makes a header block unreadable, or none. A NUL would end a name or value early in
 * every text copy of it; a CR or LF that is not part of a CRLF ends a line for some readers
 * and not for others, which can hide a field (a Transfer-Encoding behind a bare LF) from one
 * of them. A line that starts with a blank continues the one before it (obs-fold): readers
 * join it, drop it or keep the line end in the value, so a folded Transfer-Encoding or
 * Connection reads differently in each. */
static const char *s_header_block_fault(const uint8_t *block, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        const uint8_t c = block[i];
        const bool bare_cr = c == '\r' && (i + 1 == size || block[i + 1] != '\n');
        const bool bare_lf = c == '\n' && (!i || block[i - 1] != '\r');
        if (!c || bare_cr || bare_lf)
            return "a NUL byte or a CR or LF outside a line end";
        if (c == '\n' && i + 1 < size && (block[i + 1] == ' ' || block[i + 1] == '\t'))
            return "a line that starts with a blank (folded line)";
    }
    return nullptr;
}

/* Decimal digits only, at most the body limit; -1 otherwise. */
static int s_parse_length(const char *text, uint64_t *value)
{
    uint64_t v = 0;
    if (!*text)
        return -1;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > (uint64_t)UINT32_MAX * 16)
            return -1;
    }
    *value = v;
    return 0;
}

/* Calls `each(element, length)` with every element of the one comma-separated list that all
 * `name` lines form together, without the blanks around it; empty elements are skipped. A
 * false from `each` stops the walk. */
template <typename F>
static void s_list_elements(ryx_http_header *head, const char *name, F each)
{
    for (ryx_http_header *h = head; h; h = h->next) {
        if (strcasecmp(h->name, name) != 0)
            continue;
        for (const char *p = h->value; *p;) {
            const char *end = strchr(p, ',');
            if (!end)
                end = p + strlen(p);
            const char *b = p, *e = end;
            while (b < e && (*b == ' ' || *b == '\t'))
                b++;
            while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
                e--;
            if (e > b && !each(b, (size_t)(e - b)))
                return;
            p = *end ? end + 1 : end;
        }
    }
}

static bool s_token_is(const char *element, size_t len, const char *token)
{
    return len == strlen(token) && !strncasecmp(element, token, len);
}

/* 1 when the transfer codings are chunked alone, 0 when there are none, -1 for any other
 * list: a coding this client does not undo would hand the body over still encoded. */
static int s_transfer_coding(ryx_http_header *head)
{
    size_t count = 0;
    bool chunked = false;
    s_list_elements(head, "Transfer-Encoding", [&](const char *element, size_t len) {
        count++;
        chunked = s_token_is(element, len, "chunked");
        return true;
    });
    if (!count)
        return 0;
    return count == 1 && chunked ? 1 : -1;
}

/* Whether the connection may carry another request after this reply: with HTTP/1.1 and
 * later unless "close" is among the Connection options, with HTTP/1.0 only when
 * "keep-alive" is among them (and "close" is not), never with anything older. */
static bool s_connection_persists(ryx_http_header *head, int version)
{
    bool close = false, keep_alive = false;
    s_list_elements(head, "Connection", [&](const char *element, size_t len) {
        close = close || s_token_is(element, len, "close");
        keep_alive = keep_alive || s_token_is(element, len, "keep-alive");
        return true;
    });
    if (close)
        return false;
    return version >= 11 || (version == 10 && keep_alive);
}

struct s_reply_info {
    std::string location; /* the first Location, empty when it is too long */
    bool location_seen;
    bool persistent;
};

/* 0 wait, 1 parsed, -1 invalid, -2 out of memory. Interim 1xx replies are skipped. */
static int s_http_parse_headers_from_buf_in(ryx_http_request *r, ryx_events_socket_t *es, s_reply_info *info)
{
    for (;;) {
        if (es->buf_in_size < 5)
            return 0;
        const uint8_t *start = (const uint8_t *)memmem(es->buf_in, es->buf_in_size, "HTTP/", 5);
        if (!start) {
            if (es->buf_in_size > RYX_HTTP_HEADERS_MAX) {
                log_it(RYX_LOG_ERROR, "Failed to parse status code");
                return -1;
            }
            return 0;
        }
        size_t skip = (size_t)(start - es->buf_in);
        if (skip) {
            log_it(RYX_LOG_DEBUG, "Skipped %zu bytes of data before HTTP response", skip);
            ryx_events_socket_shrink_buf_in(es, skip);
        }
        const uint8_t *end = (const uint8_t *)memmem(es->buf_in, es->buf_in_size, "\r\n\r\n", 4);
        size_t block = end ? (size_t)(end - es->buf_in) + 4 : 0;
        if (!end || block > RYX_HTTP_HEADERS_MAX) {
            if (!end && es->buf_in_size <= RYX_HTTP_HEADERS_MAX)
                return 0;
            log_it(RYX_LOG_ERROR, "HTTP headers exceed maximum size limit (%zu > %zu bytes)",
                   end ? block : es->buf_in_size, (size_t)RYX_HTTP_HEADERS_MAX);
            return -1;
        }
        int code = s_extract_http_code(es->buf_in, block);
        if (code < 0) {
            log_it(RYX_LOG_ERROR, "Failed to parse status code");
            return -1;
        }
        if (const char *fault = s_header_block_fault(es->buf_in, block)) {
            log_it(RYX_LOG_ERROR, "HTTP header block holds %s", fault);
            return -1;
        }
        if (code < 200) {
            ryx_events_socket_shrink_buf_in(es, block); /* interim reply */
            continue;
        }
        r->status_code = code;
        const int version = s_http_version(es->buf_in);
        ryx_http_headers_free(&r->response_headers);
        const uint8_t *stop = es->buf_in + block - 2;
        const uint8_t *line = (const uint8_t *)memmem(es->buf_in, block, "\r\n", 2) + 2;
        while (line < stop) {
            const uint8_t *le = (const uint8_t *)memmem(line, (size_t)(stop + 2 - line), "\r\n", 2);
            size_t len = (size_t)(le - line);
            if (!info->location_seen && len > 9 && !strncasecmp((const char *)line, "Location:", 9)) {
                const uint8_t *v = line + 9, *ve = le;
                while (v < ve && (*v == ' ' || *v == '\t'))
                    v++;
                while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t'))
                    ve--;
                /* The first Location decides, as in curl and Qt: a later one is never followed. */
                info->location_seen = ve > v;
                if (ve - v >= 1024)
                    log_it(RYX_LOG_WARNING, "Location header too long (%zu bytes), ignoring redirect",
                           (size_t)(ve - v));
                else
                    info->location.assign((const char *)v, (size_t)(ve - v));
            }
            /* "Name : value" is no field of the name; read as one it would frame the body. */
            const uint8_t *colon = (const uint8_t *)memchr(line, ':', len);
            if (colon && colon > line && (colon[-1] == ' ' || colon[-1] == '\t')) {
                log_it(RYX_LOG_ERROR, "Blank between a header name and its colon");
                return -1;
            }
            /* One byte more than a record keeps: a value that does not fit shows it. */
            char name[RYX_HTTP_HEADER_NAME_SIZE], value[RYX_HTTP_HEADER_VALUE_SIZE + 1];
            if (len >= 2 &&
                ryx_http_header_parse_line((const char *)line, len + 2, name, sizeof(name), value, sizeof(value)) == 0) {
                if (strlen(value) >= RYX_HTTP_HEADER_VALUE_SIZE &&
                    (!strcasecmp(name, "Content-Length") || !strcasecmp(name, "Transfer-Encoding") ||
                     !strcasecmp(name, "Connection"))) {
                    log_it(RYX_LOG_ERROR, "Invalid %s of %zu characters", name, strlen(value));
                    return -1; /* its kept copy would be cut */
                }
                if (!ryx_http_header_add(&r->response_headers, name, value))
                    return -2;
                if (s_debug_more)
                    log_it(RYX_LOG_DEBUG, "Parsed response header: '%s: %s'",
                           ryx_http_log_bytes(name).c_str(), s_header_log_text(name, value).c_str());
            }
            line = le + 2;
        }
        ryx_events_socket_shrink_buf_in(es, block);

        info->persistent = s_connection_persists(r->response_headers, version);
        const int coding = s_transfer_coding(r->response_headers);
        if (coding < 0) {
            log_it(RYX_LOG_ERROR, "Transfer codings other than chunked alone are not decoded");
            return -1;
        }
        r->chunked = coding == 1;
        r->content_length = 0;
        r->length_known = false;
        bool have_length = false;
        uint64_t length = 0;
        for (ryx_http_header *it = r->response_headers, *next; it; it = next) {
            next = it->next;
            if (strcasecmp(it->name, "Content-Length") != 0)
                continue;
            if (r->chunked) {
                if (strcmp(it->value, "0") != 0)
                    log_it(RYX_LOG_WARNING, "Ignoring conflicting Content-Length=%s because Transfer-Encoding: chunked",
                           it->value);
                ryx_http_header_remove(&r->response_headers, it);
                continue;
            }
            uint64_t v = 0;
            if (s_parse_length(it->value, &v) != 0 || (have_length && v != length)) {
                log_it(RYX_LOG_ERROR, "Invalid Content-Length '%s'", it->value);
                return -1;
            }
            have_length = true;
            length = v;
        }
        if (r->chunked) {
            r->awaiting_chunk_size = true;
            r->chunk_state = CHUNK_SIZE;
        } else if (have_length) {
            if (length > RYX_HTTP_BODY_MAX) {
                log_it(RYX_LOG_ERROR, "Content-Length %zu exceeds limit", (size_t)length);
                return -2;
            }
            r->content_length = (size_t)length;
            r->length_known = true;
        }
        if (r->async && r->async->progress_callback && r->async->mode == 0) {
            ryx_http_header *h = ryx_http_header_find(r->response_headers, "Content-Type");
            static const char *streamed_types[] = {"application/octet-stream", "application/zip", "application/gzip",
                                                   "application/pdf", "video/", "audio/", "image/"};
            bool by_type = false;
            for (const char *t : streamed_types)
                by_type = by_type || (h && strstr(h->value, t));
            r->async->mode =
                r->chunked || by_type || (r->length_known && r->content_length > s_streaming_threshold) ? 1 : 2;
        } else if (r->async && r->async->mode == 0) {
            r->async->mode = 2;
        }
        r->stage = 1;
        return 1;
    }
}

/* Room for `add` more body bytes: an 8 KiB first buffer grows once to the body limit. */
static bool s_ensure_space(ryx_http_request *r, size_t add)
{
    if (add <= r->response_capacity - r->response_size)
        return true;
    if (r->grown || r->response_capacity > 8192) {
        log_it(RYX_LOG_WARNING, "Buffer already expanded once (%zu bytes), no further expansion allowed",
               r->response_capacity);
        return false;
    }
    if (add > RYX_HTTP_BODY_MAX - r->response_size)
        return false;
    uint8_t *grown = (uint8_t *)realloc(r->response, RYX_HTTP_BODY_MAX + 1);
    if (!grown) {
        log_it(RYX_LOG_ERROR, "Can't expand response buffer from %zu to %zu bytes", r->response_capacity,
               (size_t)RYX_HTTP_BODY_MAX);
        return false;
    }
    if (s_debug_more)
        log_it(RYX_LOG_DEBUG, "Expanded response buffer to %zu bytes (accumulation mode)", (size_t)RYX_HTTP_BODY_MAX);
    r->response = grown;
    r->response_capacity = RYX_HTTP_BODY_MAX;
    r->grown = true;
    return true;
}

/* A piece of a body kept whole, shown to the async caller's progress callback if it has one. */
static void s_progress_kept(ryx_http_request *r, const uint8_t *data, size_t size, size_t total)
{
    if (r->async && r->async->progress_callback)
        r->async->progress_callback((void *)data, size, total, r->async->callback_arg);
}

/* Hands one piece of body to the caller or the buffer; false when the request failed. */
static bool s_take_body(ryx_http_request *r, const uint8_t *data, size_t size, size_t total)
{
    if (s_streaming(r)) {
        if (size > RYX_HTTP_BODY_MAX - r->async->streamed_bytes) {
            log_it(RYX_LOG_ERROR, "Zero-copy streaming would exceed global limit: %zu + %zu > %zu",
                   r->async->streamed_bytes, size, (size_t)RYX_HTTP_BODY_MAX);
            log_it(RYX_LOG_ERROR, "s_http_read: Streaming size limit exceeded");
            s_fail(r, EFBIG);
            return false;
        }
        r->async->streamed_bytes += size;
        r->async->progress_callback((void *)data, size, total, r->async->callback_arg);
        return true;
    }
    if (!r->response) {
        log_it(RYX_LOG_ERROR, "s_http_read: Response buffer is NULL in non-streaming mode");
        s_fail(r, EFAULT);
        return false;
    }
    if (!s_ensure_space(r, size)) {
        log_it(RYX_LOG_ERROR, "s_http_read: Failed to ensure buffer space");
        s_fail(r, ENOMEM);
        return false;
    }
    memcpy(r->response + r->response_size, data, size);
    r->response_size += size;
    s_progress_kept(r, data, size, total);
    return true;
}

/* The rest of a body of known length, received straight into the body buffer: one copy
 * out of the kernel instead of two through the socket's input buffer. A short read means
 * the socket is drained for now; an end of input or an error is left for the reactor to
 * find on its next pass, as it would have read it itself. */
static void s_receive_into_body(ryx_http_request *r, ryx_events_socket_t *es)
{
    if (es->fd < 0 || es->buf_in_size || !r->length_known || s_streaming(r) || !r->response ||
        r->response_size >= r->content_length)
        return;
    /* One call asks for the whole rest: it either completes the body or drains the socket. */
    const ssize_t n = recv(es->fd, r->response + r->response_size, r->content_length - r->response_size, 0);
    if (n <= 0)
        return;
    s_progress_kept(r, r->response + r->response_size, (size_t)n, r->content_length);
    r->response_size += (size_t)n;
}

/* A body of known length completes once all of it is here; one without a length ends with
 * the connection (s_es_delete), whatever the status. */
static void s_read_plain(ryx_http_request *r, ryx_events_socket_t *es)
{
    size_t done = s_streaming(r) ? r->async->streamed_bytes : r->response_size;
    size_t take = es->buf_in_size;
    if (r->length_known && take > r->content_length - done)
        take = r->content_length - done;
    if (take && !s_take_body(r, es->buf_in, take, r->content_length))
        return;
    ryx_events_socket_shrink_buf_in(es, take);
    s_receive_into_body(r, es);
    done = s_streaming(r) ? r->async->streamed_bytes : r->response_size;
    if (r->length_known && done == r->content_length) {
        if (es->buf_in_size)
            log_it(RYX_LOG_DEBUG, "Discarding %zu excess bytes beyond Content-Length", es->buf_in_size);
        ryx_events_socket_shrink_buf_in(es, es->buf_in_size);
        if (s_streaming(r))
            log_it(RYX_LOG_DEBUG, "Zero-copy streaming complete: %zu bytes total", done);
        s_finalize(r, !s_streaming(r));
    }
}

static bool s_blank(uint8_t c)
{
    return c == ' ' || c == '\t';
}

/* Size line "hex[;ext]", blanks allowed before each ';' (the extensions themselves are not
 * read, blanks around their '=' included); -1 when it is not one. A size with blanks and no
 * extension behind them is refused. */
static int64_t s_chunk_size(const uint8_t *line, size_t len)
{
    size_t digits = 0;
    uint64_t v = 0;
    for (; digits < len; digits++) {
        uint8_t c = line[digits];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        if (digits >= 16)
            return -1;
        v = v * 16 + (uint64_t)d;
    }
    size_t at = digits;
    while (at < len && s_blank(line[at]))
        at++;
    const bool ends = at < len ? line[at] == ';' : at == digits;
    if (!digits || !ends || v > RYX_HTTP_BODY_MAX)
        return -1;
    return (int64_t)v;
}

/* The length of the chunk-size line before its CRLF; -1 while the CRLF has not come, -2
 * when a control character other than HTAB comes first: a bare LF or CR ends the line for
 * other readers (curl, Python), which then read another chunk than the one up to the CRLF. */
static ptrdiff_t s_chunk_line_length(const uint8_t *buf, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        const uint8_t c = buf[i];
        if (c == '\r' && i + 1 == size)
            return -1;
        if (c == '\r' && buf[i + 1] == '\n')
            return (ptrdiff_t)i;
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return -2;
    }
    return -1;
}

/* At most `max` bytes of what a server sent, for the log: every byte outside 0x20-0x7E is
 * shown as \xNN, never raw. */
static void s_chunk_error(ryx_http_request *r, const uint8_t *line, size_t len)
{
    log_it(RYX_LOG_WARNING, "Invalid chunk size hex: '%s'", ryx_http_log_bytes((const char *)line, len < 64 ? len : 64).c_str());
    r->chunk_errors++;
    log_it(RYX_LOG_ERROR, "Failed to parse chunk size (error #%d)", r->chunk_errors);
    s_fail(r, RYX_HTTP_ERR_CHUNK);
}

static void s_read_chunked(ryx_http_request *r, ryx_events_socket_t *es)
{
    while (!r->outcome_reported) {
        if (r->chunk_state == CHUNK_SIZE || r->chunk_state == CHUNK_TRAILER) {
            size_t limit = r->chunk_state == CHUNK_SIZE ? s_chunk_line_max : RYX_HTTP_HEADERS_MAX;
            size_t look = es->buf_in_size < limit ? es->buf_in_size : limit;
            ptrdiff_t found;
            if (r->chunk_state == CHUNK_SIZE) {
                found = s_chunk_line_length(es->buf_in, look);
            } else {
                const uint8_t *le = (const uint8_t *)memmem(es->buf_in, look, "\r\n", 2);
                found = le ? le - es->buf_in : -1;
            }
            if (found < 0) {
                if (found == -2 || es->buf_in_size >= limit)
                    s_chunk_error(r, es->buf_in, look);
                return;
            }
            size_t len = (size_t)found;
            if (r->chunk_state == CHUNK_TRAILER) {
                ryx_events_socket_shrink_buf_in(es, len + 2); /* trailer fields are ignored */
                if (len)
                    continue;
                if (s_streaming(r)) {
                    log_it(RYX_LOG_DEBUG, "Zero-copy chunked streaming complete: %zu bytes total",
                           r->async->streamed_bytes);
                    r->async->progress_callback(nullptr, 0, r->async->streamed_bytes, r->async->callback_arg);
                }
                s_finalize(r, !s_streaming(r));
                return;
            }
            int64_t size = s_chunk_size(es->buf_in, len);
            if (size < 0) {
                s_chunk_error(r, es->buf_in, len);
                return;
            }
            r->chunk_errors = 0;
            r->chunk_total++;
            r->chunk_number = r->chunk_total;
            r->chunk_size = (size_t)size;
            r->chunk_consumed = 0;
            r->awaiting_chunk_size = false;
            ryx_events_socket_shrink_buf_in(es, len + 2);
            r->chunk_state = size ? CHUNK_DATA : CHUNK_TRAILER;
        } else if (r->chunk_state == CHUNK_DATA) {
            size_t take = r->chunk_size - r->chunk_consumed;
            if (take > es->buf_in_size)
                take = es->buf_in_size;
            if (!take)
                return;
            if (!s_take_body(r, es->buf_in, take, SIZE_MAX))
                return;
            ryx_events_socket_shrink_buf_in(es, take);
            r->chunk_consumed += take;
            if (r->chunk_consumed == r->chunk_size)
                r->chunk_state = CHUNK_DATA_END;
        } else {
            if (es->buf_in_size < 2)
                return;
            if (memcmp(es->buf_in, "\r\n", 2) != 0) {
                log_it(RYX_LOG_ERROR, "Missing line end after chunk %llu", (unsigned long long)r->chunk_number);
                s_fail(r, RYX_HTTP_ERR_CHUNK);
                return;
            }
            ryx_events_socket_shrink_buf_in(es, 2);
            r->chunk_state = CHUNK_SIZE;
            r->awaiting_chunk_size = true;
        }
    }
}

/* The caller's extra header lines without those that carry credentials, for a redirect to
 * another host or port (curl's rule). The lines are well formed: "Name: value\r\n" each. */
static std::string s_headers_for_other_origin(const char *headers)
{
    static const char *dropped[] = {"Authorization", "Cookie", "Proxy-Authorization"};
    std::string kept;
    for (const char *line = headers; line && *line;) {
        const char *end = strstr(line, "\r\n");
        const char *next = end ? end + 2 : line + strlen(line);
        const char *colon = (const char *)memchr(line, ':', (size_t)(next - line));
        bool drop = false;
        for (const char *name : dropped)
            drop = drop || (colon && (size_t)(colon - line) == strlen(name) && !strncasecmp(line, name, strlen(name)));
        if (!drop)
            kept.append(line, (size_t)(next - line));
        line = next;
    }
    return kept;
}

/* Where a request goes next: a redirect's target, or the same request once more. */
struct s_target {
    std::string host;
    uint16_t port;
    std::string path;
    bool tls;
    bool follow;
    uint8_t redirect_count;
    bool retried;
};

/* Ends this request's connection and makes the request to `t` on a new one; the new request
 * reports the outcome, with this one's callbacks and its async context. */
static void s_request_again(ryx_http_request *r, const s_target &t)
{
    r->outcome_reported = true;
    if (r->es)
        ryx_events_socket_set_close_unsafe(r->es);
    if (r->async) {
        r->async->streamed_bytes = 0;
        r->async->mode = 0;
        r->async->redirect_count = t.redirect_count;
        if (r->async->started_callback)
            r->async->started_callback(r->async->callback_arg);
    }
    uint64_t now = s_now_ms();
    ryx_http_timeouts timeouts = {r->connect_ms, r->read_ms, r->deadline > now ? r->deadline - now : 1};
    const bool same_host = t.host == r->host;
    const bool same_origin = same_host && t.port == r->port;
    const std::string kept = same_origin ? std::string() : s_headers_for_other_origin(r->extra_headers);
    const char *headers = same_origin ? r->extra_headers : kept.empty() ? nullptr : kept.c_str();
    /* The same host name goes to the address it had: no second lookup. */
    struct sockaddr_storage address = r->address;
    ((struct sockaddr_in *)&address)->sin_port = htons(t.port);
    s_args a = {r->worker, t.host.c_str(), t.port, l_methods[r->method], r->content_type, t.path.c_str(),
                r->request, r->request_size, same_host ? r->cookie : nullptr, headers,
                r->response_callback, r->response_full_callback, r->error_callback, r->callback_arg,
                t.follow, t.tls, t.redirect_count, r->async, &timeouts, t.retried,
                same_host && r->address_known ? &address : nullptr};
    r->async = nullptr; /* the new request's now */
    s_client_http_connect_on_worker(&a);
}

bool ryx_http_detail::s_retry_on_new_connection(ryx_http_request *r)
{
    if (r->outcome_reported || !r->reused_unanswered || r->retried || r->method != 0)
        return false;
    log_it(RYX_LOG_INFO, "Kept connection to %s:%u closed before the reply, sending the request again",
           ryx_http_log_bytes(r->host).c_str(), r->port);
    s_request_again(r, {r->host, r->port, r->path ? r->path : "", r->tls_requested, r->follow_redirects,
                        r->redirect_count, true});
    return true;
}

static void s_redirect(ryx_http_request *r, ryx_events_socket_t *es, const s_reply_info *info)
{
    const ryx_http_url base = {r->host, r->port, r->tls_requested, std::string("/") + (r->path ? r->path : "")};
    ryx_http_url to;
    int rc = ryx_http_location_resolve(&base, info->location.data(), info->location.size(), &to);
    /* A host's bytes above 0x7F go to the lookup as they came, never to the log. */
    const std::string shown = rc ? ryx_http_log_url(info->location.data(), info->location.size())
                                 : ryx_http_url_log_text(&to);
    log_it(RYX_LOG_INFO, "Redirect to: %s", shown.c_str());
    if (r->redirect_count >= RYX_HTTP_REDIRECTS_MAX) {
        log_it(RYX_LOG_WARNING, "Maximum redirects (%d) exceeded, stopping redirect chain", RYX_HTTP_REDIRECTS_MAX);
        s_fail(r, RYX_HTTP_ERR_REDIRECTS);
        return;
    }
    if (rc) {
        s_fail(r, rc);
        return;
    }
    const bool same = to.host == r->host && to.port == r->port && to.tls == r->tls_requested;
    if (same && info->persistent && !r->chunked && r->length_known && es->buf_in_size >= r->content_length) {
        log_it(RYX_LOG_INFO, "Reusing connection for redirect to: %s", shown.c_str());
        ryx_events_socket_shrink_buf_in(es, es->buf_in_size);
        ryx_http_headers_free(&r->response_headers);
        r->response_size = 0;
        r->stage = 0;
        r->content_length = 0;
        r->length_known = false;
        r->status_code = 0;
        r->chunk_size = r->chunk_consumed = 0;
        r->chunk_number = r->chunk_total = 0;
        r->chunk_errors = 0;
        free(r->path);
        r->path = strdup(to.path.c_str() + 1); /* the path starts with its '/' */
        r->redirect_count++;
        r->last_read_time = s_now_ms();
        r->reused_unanswered = true;
        r->retried = false; /* a new request of the chain: it may be sent once more too */
        if (!r->path) {
            s_fail(r, ENOMEM);
            return;
        }
        s_write_request(r);
        return;
    }
    log_it(RYX_LOG_INFO, "Need new connection for redirect to: %s:%u (SSL: %s)",
           ryx_http_log_bytes(to.host.data(), to.host.size()).c_str(), to.port,
           to.tls ? "yes" : "no");
    s_request_again(r, {to.host, to.port, to.path, to.tls, same, (uint8_t)(r->redirect_count + 1), false});
}

void ryx_http_detail::s_http_read(ryx_events_socket_t *es, void *arg)
{
    (void)arg;
    ryx_http_request *r = (ryx_http_request *)es->attached;
    if (!r) {
        log_it(RYX_LOG_ERROR, "s_http_read: l_client_http is NULL!");
        return;
    }
    if (!es->buf_in) {
        log_it(RYX_LOG_ERROR, "s_http_read: event socket buf_in is NULL for esocket 0x%08llX",
               (unsigned long long)es->uuid);
        s_fail(r, EINVAL);
        return;
    }
    r->last_read_time = s_now_ms();
    if (es->buf_in_size)
        r->reused_unanswered = false;
    if (r->outcome_reported || r->stage == 2) {
        log_it(RYX_LOG_WARNING, "Received data after HTTP response was complete");
        ryx_events_socket_shrink_buf_in(es, es->buf_in_size);
        return;
    }
    if (r->stage == 0) {
        s_reply_info info = {std::string(), false, false};
        int rc = s_http_parse_headers_from_buf_in(r, es, &info);
        if (rc == 0)
            return;
        if (rc < 0) {
            log_it(RYX_LOG_ERROR, "s_http_read: Header parsing failed");
            s_fail(r, rc == -2 ? ENOMEM : EMSGSIZE);
            return;
        }
        if (r->follow_redirects && r->status_code >= 300 && r->status_code <= 399 && !info.location.empty()) {
            s_redirect(r, es, &info);
            return;
        }
        if (r->status_code == 204 || r->status_code == 304 || (r->length_known && r->content_length == 0)) {
            ryx_events_socket_shrink_buf_in(es, es->buf_in_size);
            s_finalize(r, false);
            return;
        }
        s_body_free(r);
        r->response_size = r->response_capacity = 0;
        r->grown = false;
        if (s_streaming(r)) {
            log_it(RYX_LOG_DEBUG, "Zero-copy streaming mode: no response buffer allocated");
        } else {
            size_t capacity = r->length_known ? r->content_length : 8192;
            r->response = s_body_alloc(r, capacity);
            if (!r->response) {
                log_it(RYX_LOG_ERROR, "Failed to allocate %zu bytes for body", capacity);
                log_it(RYX_LOG_ERROR, "s_http_read: Failed to allocate body buffer");
                s_fail(r, ENOMEM);
                return;
            }
            r->response_capacity = capacity;
            log_it(RYX_LOG_DEBUG, "Allocated %zu bytes for body (Content-Length: %zu)", capacity, r->content_length);
        }
    }
    if (r->stage != 1) {
        log_it(RYX_LOG_ERROR, "s_http_read: Invalid HTTP parse state: %d", r->stage);
        s_fail(r, EINVAL);
        return;
    }
    if (r->chunked)
        s_read_chunked(r, es);
    else
        s_read_plain(r, es);
    if (s_debug_more)
        log_it(RYX_LOG_DEBUG, "s_http_read exit: state=%d, buf_in_size=%zu, response_size=%zu", r->stage,
               es->buf_in_size, r->response_size);
}
