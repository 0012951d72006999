/* HTTP/1.1 client, request side: parameters, request text, start, timers, connection end
 * and errors (the response reader is ryx_http_reply.cpp). Runs on the request's worker
 * once started. */
#include "ryx_client_http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ryx_common.h"
#include "ryx_config.h"
#include "ryx_events.h"
#include "ryx_net.h"
#include "ryx_client_http_internal.h"
#include "ryx_client_http_offline.h"
#include "ryx_http_location.h"

#define LOG_TAG "ryx_client_http"

using namespace ryx_http_detail;

// Milliseconds. Zero means not set yet: init then loads the configured value,
// ryx_client_http_set_params is still accepted, and a request started meanwhile falls back to
// 20000 ms.
static uint64_t s_client_timeout_ms = 0;
static uint64_t s_client_timeout_read_after_connect_ms = 0;
size_t ryx_http_detail::s_streaming_threshold = 1048576;
bool ryx_http_detail::s_debug_more = false;
// Indexed by the number s_method_index returns, so the order here and there must match.
const char *ryx_http_detail::l_methods[] = {"GET", "POST"};
// Used when a request brings no total limit of its own; it becomes an absolute deadline that caps
// both the connect timer and the read timer.
static const uint64_t s_default_total_ms = 300000;
// Counts the fields s_build gathers (content type and length or user agent, custom headers,
// cookie), not the request line or the Host field.
static const size_t s_request_headers_max = 1023;
static const size_t s_input_buffer_size = 32768;
static_assert(s_input_buffer_size >= 2 * RYX_HTTP_HEADERS_MAX, "a header block must fit with room to spare");

/* ---------- parameters ---------- */

int ryx_client_http_init(void)
{
    ryx_log_level_set(RYX_LOG_DEBUG);
    s_debug_more = ryx_config_get_item_bool_default(g_config, "ryx_client", "debug_more", false);
    (void)ryx_config_get_item_int32_default(g_config, "ryx_client", "max_tries", 5);
    // A nonzero connect limit, from an earlier init or from ryx_client_http_set_params, is kept
    // together with the other two values. The configuration gives seconds, so its default of 20
    // becomes 20000 ms.
    if (!s_client_timeout_ms) {
        s_client_timeout_ms = (uint64_t)ryx_config_get_item_int32_default(g_config, "ryx_client", "timeout", 20) * 1000u;
        s_client_timeout_read_after_connect_ms =
            (uint64_t)ryx_config_get_item_int32_default(g_config, "ryx_client", "timeout_read_after_connect", 5) *
            1000u;
        s_streaming_threshold =
            (size_t)ryx_config_get_item_int64_default(g_config, "ryx_client", "streaming_threshold", 1048576);
    }
    return 0;
}

void ryx_client_http_deinit(void) {}

int ryx_client_http_set_params(uint64_t connect_ms, uint64_t read_ms, size_t streaming_threshold)
{
    // The connect limit doubles as the mark that the parameters are set. After an init with the
    // default configuration this call is therefore refused; it has to come first to take effect.
    if (s_client_timeout_ms) {
        log_it(RYX_LOG_ERROR, "HTTP client parameters are already set");
        return -1;
    }
    s_client_timeout_ms = connect_ms;
    s_client_timeout_read_after_connect_ms = read_ms;
    s_streaming_threshold = streaming_threshold;
    return 0;
}

uint64_t ryx_client_http_get_connect_timeout_ms(void) { return s_client_timeout_ms; }
uint64_t ryx_client_http_get_read_after_connect_timeout_ms(void) { return s_client_timeout_read_after_connect_ms; }
void ryx_client_http_set_debug_more(bool on) { s_debug_more = on; }

/* ---------- request text ---------- */

static bool s_has_ctl(const char *text)
{
    // A null text counts as clear of line breaks, so optional fields can be passed without a test
    // of their own.
    return text && strpbrk(text, "\r\n") != nullptr;
}

static bool s_token_char(unsigned char c)
{
    // Visible ASCII without the separators, which is what HTTP allows in a header name. Space,
    // control bytes, DEL and bytes from 128 up fall out by range.
    return c > 32 && c < 127 && !strchr("()<>@,;:\\\"/[]?={}", c);
}

/* Every line "Name: value\r\n", no bare CR or LF, no control bytes in the value. */
static bool s_headers_well_formed(const char *text)
{
    // Goes line by line. An empty text passes, a text whose last line lacks its CRLF does not. A
    // bare CRLF fails for want of a name, so custom headers cannot end the header block early and
    // turn what follows into a body.
    const char *p = text;
    while (*p) {
        const char *end = strstr(p, "\r\n");
        if (!end)
            return false;
        // The name ends at the first byte that is no token character, and that byte must be the
        // colon: "Name : x" is refused for its space, ": x" for its empty name.
        const char *colon = p;
        while (colon < end && s_token_char((unsigned char)*colon))
            colon++;
        if (colon == p || colon >= end || *colon != ':')
            return false;
        // Since end is the first CRLF, a lone CR or LF still lies inside the value and is caught
        // here as a byte below 32. The cast matters where char is signed: bytes from 128 up would
        // compare as negative and be refused.
        for (const char *v = colon + 1; v < end; v++)
            if ((unsigned char)*v < 32 && *v != '\t')
                return false;
        p = end + 2;
    }
    return true;
}

static int s_method_index(const char *method)
{
    // The comparison is case-sensitive, as HTTP methods are: "get" gives 15 like a null or unknown
    // method, and s_build answers 15 with EINVAL.
    if (method && !strcmp(method, "GET"))
        return 0;
    if (method && !strcmp(method, "POST"))
        return 1;
    return 15;
}

/* The Host field: the port unless it is plain HTTP's default 80 (a redirect built from the
 * Host would lead elsewhere), an IPv6 literal in brackets as in a URL. */
static std::string s_host_field(const char *host, uint16_t port)
{
    // "::1" with port 8080 gives "[::1]:8080"; a host that already starts with a bracket is left
    // as it is, and "example.com" with port 80 stays "example.com".
    std::string field = strchr(host, ':') && host[0] != '[' ? std::string("[") + host + "]" : std::string(host);
    if (port != 80)
        field += ":" + std::to_string(port);
    return field;
}

// Turns the fields of a request into its full text in out, or returns EINVAL with out unchanged,
// since out is first written after the last check. s_start_check runs it to judge a request and
// s_write_request to send it, so both follow the same rules.
static int s_build(const char *host, uint16_t port, int method, const char *content_type, const char *path,
                   const uint8_t *body, size_t body_size, const char *cookie, const char *custom, std::string &out)
{
    if (method == 15) {
        log_it(RYX_LOG_ERROR, "Invalid request type! Probably yet unimplemented");
        return EINVAL;
    }
    // Spaces and line breaks separate the parts of a request, so one inside the host or path, or a
    // line break in the cookie or content type, would change its structure. Custom headers contain
    // line breaks by nature and go through their own check.
    if (!host || !*host || strlen(host) > 255 || s_has_ctl(host) || strpbrk(host, " /") || s_has_ctl(path) ||
        (path && strchr(path, ' ')) || s_has_ctl(cookie) || s_has_ctl(content_type) ||
        (custom && !s_headers_well_formed(custom)))
        return EINVAL;
    std::string headers;
    // A POST states its length even when the body is empty ("Content-Length: 0"). A GET leaves out
    // the content type, because its body travels in the URL.
    if (method == 1) {
        if (content_type)
            headers += std::string("Content-Type: ") + content_type + "\r\n";
        headers += "Content-Length: " + std::to_string(body_size) + "\r\n";
    } else {
        headers += "User-Agent: Mozilla\r\n";
    }
    if (custom)
        headers += custom;
    if (cookie)
        headers += std::string("Cookie: ") + cookie + "\r\n";
    // 1023 bytes still pass, 1024 do not. The fields are gathered in a string of their own so that
    // they can be measured before out is touched.
    if (headers.size() > s_request_headers_max) {
        log_it(RYX_LOG_ERROR, "Header buffer overflow in s_send_http_request");
        return EINVAL;
    }
    // One leading slash is dropped and one is written below, so "a" and "/a" both become "/a", and
    // a null path becomes "/".
    const char *p = path ? path : "";
    if (*p == '/')
        p++;
    out = std::string(l_methods[method]) + " /" + p;
    // The body of a GET is appended to the path after a '?', in encoded form; a POST body follows
    // the blank line unchanged.
    if (method == 0 && body && body_size) {
        out += '?';
        ryx_http_append_encoded(out, body, body_size);
    }
    // Each gathered field already ends in CRLF, so the single CRLF added last forms the blank line
    // that ends the header block.
    out += " HTTP/1.1\r\nHost: " + s_host_field(host, port) + "\r\n" + headers + "\r\n";
    if (method == 1 && body && body_size)
        out.append((const char *)body, body_size);
    return 0;
}

// On success the caller owns *out and releases it with free. The NUL after the text is not counted
// in *out_size; a body may hold zero bytes itself, so the size, not strlen, tells the length. A
// refused request leaves both outputs untouched.
int ryx_client_http_build_request(const char *host, uint16_t port, const char *method, const char *content_type,
                                  const char *path, const void *body, size_t body_size, const char *cookie,
                                  const char *custom_headers, char **out, size_t *out_size)
{
    if (!out || !out_size)
        return EINVAL;
    std::string text;
    int rc = s_build(host, port, s_method_index(method), content_type, path, (const uint8_t *)body, body_size,
                     cookie, custom_headers, text);
    if (rc)
        return rc;
    *out = (char *)malloc(text.size() + 1);
    if (!*out)
        return ENOMEM;
    memcpy(*out, text.data(), text.size());
    (*out)[text.size()] = 0;
    *out_size = text.size();
    return 0;
}

/* ---------- outcome ---------- */

static void s_report_error(ryx_http_request *r, int code)
{
    // The first outcome wins. s_finalize tests the same flag, so a request that has timed out is
    // not reported again when its socket is deleted afterwards.
    if (r->outcome_reported)
        return;
    // Set before the callback runs, so that anything the callback sets off on this request already
    // finds it ended.
    r->outcome_reported = true;
    r->stage = 2;
    if (r->error_callback)
        r->error_callback(code, r->callback_arg);
    r->async = nullptr; /* released by its wrapper with the outcome */
}

// Reports first and then marks the socket for closing; the record itself is freed later, in
// s_es_delete. r->es is null while that function is at work, and then there is nothing left to
// mark.
void ryx_http_detail::s_fail(ryx_http_request *r, int code)
{
    s_report_error(r, code);
    if (r->es)
        ryx_events_socket_set_close_unsafe(r->es);
}

// The counterpart of s_fail for a reply. With with_body false the callback gets a null body of
// size 0, as for a streamed body whose pieces were already handed out. The body still belongs to
// the request and is released with it, so a callback that needs it longer must copy it.
void ryx_http_detail::s_finalize(ryx_http_request *r, bool with_body)
{
    if (r->outcome_reported)
        return;
    r->outcome_reported = true;
    r->stage = 2;
    void *body = with_body ? r->response : nullptr;
    size_t size = with_body ? r->response_size : 0;
    // s_body_alloc gives one byte beyond the capacity, so even a full body can be closed with a
    // NUL: with capacity 100 and 100 bytes received, the NUL goes to index 100, the last of 101
    // bytes.
    if (body && r->response_size < r->response_capacity + 1)
        r->response[r->response_size] = 0;
    // When both callbacks are set, the one that also takes the headers is the one called.
    if (r->response_full_callback)
        r->response_full_callback(body, size, r->response_headers, r->callback_arg, r->status_code);
    else if (r->response_callback)
        r->response_callback(body, size, r->callback_arg, r->status_code);
    r->async = nullptr; /* released by its wrapper with the outcome */
    if (r->es)
        ryx_events_socket_set_close_unsafe(r->es);
}

/* Async wrappers: the context goes with the outcome. */
static void s_async_response_callback(void *body, size_t size, ryx_http_header *headers, void *arg,
                                      http_status_code status)
{
    // The argument the request knows is the context; the caller's own argument is stored inside it
    // and passed on.
    ryx_http_async_context *ctx = (ryx_http_async_context *)arg;
    if (ctx->response_full_callback)
        ctx->response_full_callback(body, size, headers, ctx->callback_arg, status);
    else if (ctx->response_callback)
        ctx->response_callback(body, size, ctx->callback_arg, status);
    free(ctx);
}

static void s_async_error_callback(int code, void *arg)
{
    // Also reached through s_start_failed when a start fails before a record exists, so the
    // context is released on that path too.
    ryx_http_async_context *ctx = (ryx_http_async_context *)arg;
    if (ctx->error_callback)
        ctx->error_callback(code, ctx->callback_arg);
    free(ctx);
}

/* ---------- record ---------- */

/* Buffers of bodies of known length, kept by each thread for its next bodies: a fresh buffer
 * is faulted in page by page, which costs more than filling it, and freeing a large block
 * lets the allocator give its pages back. Bounded in count and bytes per thread. */
enum { RYX_HTTP_POOL_COUNT = 8 };
// Smaller bodies are cheap to allocate and would only take up places in the pool.
static const size_t s_pool_min = 64u * 1024u;
// 16 MiB for all buffers one thread keeps; a single buffer larger than this is freed, not kept.
static const size_t s_pool_bytes_max = 16u << 20;

// Entries 0 to count - 1 are in use: size[i] is the allocated size of buf[i], closing NUL
// included, and bytes is the sum of those sizes. The order of entries has no meaning.
struct s_body_pool {
    uint8_t *buf[RYX_HTTP_POOL_COUNT];
    size_t size[RYX_HTTP_POOL_COUNT];
    size_t count;
    size_t bytes;
    bool closed; /* the thread is ending: bodies freed from now on are not kept */
    ~s_body_pool()
    {
        for (size_t i = 0; i < count; i++)
            free(buf[i]);
        count = bytes = 0;
        closed = true;
    }
};
// One pool per thread, so no lock is needed. Thread storage starts out zeroed, which makes the
// pool empty and open. A buffer goes to the pool of the thread that frees it.
static thread_local s_body_pool s_pool;

/* Room for a body of `capacity` bytes and its closing NUL: a pooled buffer of at least that
 * and at most twice that, else a new one. Buffers under the pool's minimum are plain
 * allocations; so is the 8 KiB first buffer of a body of unknown length, the only kind
 * that may grow later. */
uint8_t *ryx_http_detail::s_body_alloc(ryx_http_request *r, size_t capacity)
{
    // response_pooled holds the allocated size of a buffer that may go to the pool, and 0 for a
    // plain one; s_body_free decides by it.
    r->response_pooled = 0;
    if (capacity < s_pool_min)
        return (uint8_t *)malloc(capacity + 1);
    for (size_t i = 0; i < s_pool.count; i++) {
        // The buffer must be larger than the capacity because of the closing NUL. For a capacity
        // of 100000, sizes from 100001 to 200003 are taken: 200003 / 2 is 100001, which is not
        // above capacity + 1, while 200004 / 2 is.
        if (s_pool.size[i] <= capacity || s_pool.size[i] / 2 > capacity + 1)
            continue;
        uint8_t *buf = s_pool.buf[i];
        r->response_pooled = s_pool.size[i];
        s_pool.bytes -= s_pool.size[i];
        s_pool.count--;
        // The last entry fills the gap, which keeps the used entries together. count is already
        // lowered, so it is the index of that last entry; when i is the last one, it is copied
        // onto itself.
        s_pool.buf[i] = s_pool.buf[s_pool.count];
        s_pool.size[i] = s_pool.size[s_pool.count];
        return buf;
    }
    uint8_t *buf = (uint8_t *)malloc(capacity + 1);
    // After a failed allocation the size stays 0, so a later s_body_free does not put a null
    // buffer into the pool.
    r->response_pooled = buf ? capacity + 1 : 0;
    return buf;
}

void ryx_http_detail::s_body_free(ryx_http_request *r)
{
    const size_t size = r->response_pooled;
    // The subtraction cannot wrap, because this same test keeps bytes at or below the maximum.
    // With 15 MiB already kept, a 2 MiB buffer exceeds the 1 MiB left and is freed instead.
    if (r->response && size && !s_pool.closed && s_pool.count < RYX_HTTP_POOL_COUNT && size <= s_pool_bytes_max - s_pool.bytes) {
        s_pool.buf[s_pool.count] = r->response;
        s_pool.size[s_pool.count++] = size;
        s_pool.bytes += size;
    } else {
        free(r->response);
    }
    // Clearing both fields makes a second call harmless and leaves the record ready for another
    // s_body_alloc.
    r->response = nullptr;
    r->response_pooled = 0;
}

// Frees the record and what it owns, but reports nothing and does not touch the socket or the
// async context: the caller has to settle those first. A timer that has already ended must be
// cleared from r->timer beforehand, or it would be deleted twice.
static void s_client_http_delete(ryx_http_request *r)
{
    // The timer goes before its argument, which its callback would otherwise read after the free.
    if (r->timer)
        ryx_timerfd_delete_unsafe(r->timer);
    free(r->timer_arg);
    ryx_http_headers_free(&r->response_headers);
    free(r->request);
    free(r->content_type);
    free(r->path);
    free(r->cookie);
    free(r->extra_headers);
    s_body_free(r);
    free(r);
}

static char *s_dup(const char *text)
{
    // strdup does not accept null, and an absent field has to stay null so that s_build leaves its
    // header out.
    return text ? strdup(text) : nullptr;
}

// Finds the request behind a timer through the id of its socket, not through a pointer, since the
// socket may already be gone or may not have reached the worker yet. Null tells the timer callback
// to end without touching a request.
static ryx_http_request *s_timer_request(void *arg)
{
    ryx_worker_t *worker = ryx_worker_get_current();
    if (!worker) {
        log_it(RYX_LOG_ERROR, "l_woker is NULL");
        return nullptr;
    }
    ryx_http_timer_ref *ref = (ryx_http_timer_ref *)arg;
    const uint64_t id = ref->socket_id;
    ryx_events_socket_t *es = ryx_context_find(worker->context, id);
    if (!es) {
        /* A timer lives no longer than its request: the socket has not arrived yet, and
         * the request is ended when it does (s_http_new). */
        ref->fired_early = true;
        return nullptr;
    }
    // A socket on its way out, or one already separated from its record, has no request left to
    // time out.
    if (es->deleting || !es->attached) {
        if (s_debug_more)
            log_it(RYX_LOG_DEBUG, "Esocket %llu is finished, close check timer", (unsigned long long)id);
        return nullptr;
    }
    return (ryx_http_request *)es->attached;
}

// Deletes the socket outright, where s_fail merely marks it for closing. The record can go with
// it, so the callers report the outcome before this and do not use r after it.
static void s_close_by_timeout(ryx_http_request *r)
{
    r->timed_out = true;
    log_it(RYX_LOG_INFO, "Close %s sock %d type %d by timeout", ryx_http_log_bytes(r->es->remote_addr_text).c_str(),
           r->es->fd, r->es->type);
    ryx_events_socket_remove_and_delete_unsafe(r->es, true);
}

/* "http://host:port/path" of a request for a log line; its path with or without its '/'. */
static std::string s_shown_request_url(const char *host, uint16_t port, const char *path)
{
    // A record stores its path without the leading slash, while a waiting lookup keeps the
    // caller's form; both come out here with exactly one slash put in front.
    const char *p = path ? path : "";
    const std::string slashed = std::string("/") + (*p == '/' ? p + 1 : p);
    return "http://" + ryx_http_log_bytes(host) + ":" + std::to_string(port) +
           ryx_http_log_url(slashed.data(), slashed.size());
}

static void s_log_connect_timeout(const char *host, uint16_t port, const char *path)
{
    log_it(RYX_LOG_WARNING, "Connecting timeout for request %s, possible network problems or host is down",
           s_shown_request_url(host, port, path).c_str());
}

// Shared by the connect timer and by s_http_new, so a timer that fired too early leads to the same
// log line and the same error code.
static void s_connect_timed_out(ryx_http_request *r)
{
    s_log_connect_timeout(r->host, r->port, r->path);
    if (s_streaming(r))
        log_it(RYX_LOG_DEBUG, "Connection timeout for streaming request");
    s_report_error(r, ETIMEDOUT);
}

static bool s_timer_timeout_check(void *arg)
{
    ryx_http_request *r = s_timer_request(arg);
    if (!r)
        return false;
    r->timer = nullptr; /* one-shot: freed when this returns */
    // The flag tells whether the connect is still under way. ETIMEDOUT is reported before the
    // socket is deleted; otherwise s_es_delete would find a request without an outcome and take it
    // for a server that closed without a reply.
    if (r->es->flags & RYX_SOCK_CONNECTING) {
        s_connect_timed_out(r);
        s_close_by_timeout(r);
    } else if (s_debug_more) {
        log_it(RYX_LOG_DEBUG, "Socket %d is connected, close check timer", r->es->fd);
    }
    return false;
}

/* A timer's first interval: the limit, or the time left to the deadline when that is shorter. */
static uint64_t s_capped_by_deadline(const ryx_http_request *r, uint64_t limit_ms)
{
    const uint64_t now = s_now_ms();
    // With 3000 ms left and a limit of 5000 the result is 3000. A deadline already passed gives 1,
    // so the timer still gets a nonzero interval and fires almost at once.
    const uint64_t left = r->deadline > now ? r->deadline - now : 1;
    return left < limit_ms ? left : limit_ms;
}

/* Fires after the remaining silence allowed (or the remaining total time). */
static bool s_timer_timeout_after_connected_check(void *arg)
{
    // The timer is not restarted when data arrives. When it fires it works out how long the
    // connection has been silent, then sleeps for the rest of the allowance or gives up.
    ryx_http_request *r = s_timer_request(arg);
    if (!r)
        return false;
    uint64_t now = s_now_ms();
    uint64_t silence = now - r->last_read_time;
    if (silence < r->read_ms && now < r->deadline) {
        // With read_ms 5000 and the last data 2000 ms ago the next check is due in 3000 ms; if the
        // deadline is 1000 ms away, in 1000. Returning true keeps the timer running with the new
        // interval.
        uint64_t next = r->read_ms - silence;
        if (r->deadline - now < next)
            next = r->deadline - now;
        r->timer->interval_ms = next ? next : 1;
        return true;
    }
    // Returning false below ends this timer, so the record has to forget it before the socket's
    // deletion frees the record and the timer found in it.
    r->timer = nullptr;
    log_it(RYX_LOG_WARNING,
           "Timeout for reading after connect for request %s, possible uplink is on heavy load or DPI between you",
           s_shown_request_url(r->host, r->port, r->path).c_str());
    if (s_streaming(r))
        log_it(RYX_LOG_WARNING, "Streaming timeout after %zu bytes received", r->async->streamed_bytes);
    s_report_error(r, ETIMEDOUT);
    s_close_by_timeout(r);
    return false;
}

// Builds the text again from the record's own copies and puts it into the socket's output. On
// false the request has already been failed, so the caller has nothing more to report.
bool ryx_http_detail::s_write_request(ryx_http_request *r)
{
    std::string text;
    if (s_build(r->host, r->port, r->method, r->content_type, r->path, r->request, r->request_size, r->cookie,
                r->extra_headers, text) != 0) {
        s_fail(r, EINVAL);
        return false;
    }
    if (s_debug_more)
        log_it(RYX_LOG_DEBUG, "Sending request (%zu bytes)", text.size());
    // A shorter count means that part of the request was not taken. A cut request would leave the
    // server waiting for the rest, so it ends the request.
    if (ryx_events_socket_write_unsafe(r->es, text.data(), text.size()) != text.size()) {
        s_fail(r, ENOMEM);
        return false;
    }
    ryx_events_socket_set_writable_unsafe(r->es, true);
    return true;
}

/* The socket has reached its worker: a connect timer that fired before it is freed by now,
 * and its request ends as the timer would have ended it. */
static void s_http_new(ryx_events_socket_t *es, void *arg)
{
    (void)arg;
    ryx_http_request *r = (ryx_http_request *)es->attached;
    // In the ordinary case the connect timer has not fired and there is nothing to do. The flag is
    // set by s_timer_request when it looked for this socket on the worker and did not find it.
    if (!r || !r->timer_arg || !r->timer_arg->fired_early)
        return;
    r->timer = nullptr;
    s_connect_timed_out(r);
    r->timed_out = true;
    ryx_events_socket_set_close_unsafe(es);
}

static void s_http_connected(ryx_events_socket_t *es)
{
    ryx_http_request *r = (ryx_http_request *)es->attached;
    if (!r || !r->worker) {
        log_it(RYX_LOG_ERROR, "Invalid arguments in s_http_connected");
        return;
    }
    if (r->outcome_reported)
        return; /* ended before the connect completed; closing */
    log_it(RYX_LOG_INFO, "Remote address connected (%s:%u) with sock_id %d",
           ryx_http_log_bytes(es->remote_addr_text).c_str(), es->remote_port,
           es->fd);
    // The connect timer gives way to the read timer. Both use the same argument, and the old one
    // is deleted before its pointer is overwritten, so the record has one timer at a time.
    if (r->timer)
        ryx_timerfd_delete_unsafe(r->timer);
    // Silence is counted from the moment of connection. The zero left by calloc would make the
    // first check see a silence far longer than the limit.
    r->last_read_time = s_now_ms();
    r->timer = ryx_timerfd_start_on_worker(r->worker, s_capped_by_deadline(r, r->read_ms),
                                           s_timer_timeout_after_connected_check, r->timer_arg);
    if (!r->timer) {
        log_it(RYX_LOG_ERROR, "Can't run timerfo after connection check on worker id %u", r->worker->id);
        s_fail(r, ENOMEM);
        return;
    }
    // Sent once the read timer runs, so a server that accepts the connection but does not answer
    // is still caught by it.
    s_write_request(r);
}

/* ---------- start ---------- */

static void s_es_delete(ryx_events_socket_t *es, void *arg);
static void s_http_error(ryx_events_socket_t *es, int error);

/* What the reactor calls on a request's socket. */
static ryx_events_socket_callbacks_t s_socket_callbacks(void)
{
    ryx_events_socket_callbacks_t callbacks;
    // Callbacks not set below stay null. Live requests and the offline reader both take this
    // table, so a reply is handled by the same functions in either case.
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.connected_callback = s_http_connected;
    callbacks.new_callback = s_http_new;
    callbacks.delete_callback = s_es_delete;
    callbacks.read_callback = s_http_read;
    callbacks.error_callback = s_http_error;
    return callbacks;
}

/* The reader needs at most a 16 KiB header block (or trailer) at once. Reading into the
 * first 32 KiB of the socket's 256 KiB input buffer, not all of it, keeps the bytes of many
 * parallel downloads in cache (about half the CPU time per 1 MiB body with 64 in flight).
 * Only the bound is lowered: the buffer is not reallocated (a new allocation per request
 * costs more than it saves on small bodies), and the reactor never reads past the bound. */
static void s_input_buffer_fit(ryx_events_socket_t *es)
{
    if (es->buf_in_capacity > s_input_buffer_size)
        es->buf_in_capacity = s_input_buffer_size;
}

/* A dotted-quad literal as its address: the resolver would give the same, after asking the
 * kernel for the interface addresses (AI_ADDRCONFIG), which costs more than a whole small
 * request on loopback. */
static bool s_ipv4_literal(const char *host, uint16_t port, struct sockaddr_storage *ss)
{
    // Cleared first, so the unused rest of the address holds zeros when the whole structure is
    // copied later. On false it is left without a usable address.
    memset(ss, 0, sizeof(*ss));
    struct sockaddr_in *sin = (struct sockaddr_in *)ss;
    if (inet_pton(AF_INET, host, &sin->sin_addr) != 1)
        return false;
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    return true;
}

// Atomic because lookup threads read it while another thread may be setting it.
static std::atomic<ryx_http_resolver> s_test_resolver{nullptr};

void ryx_client_http_set_resolver(ryx_http_resolver resolver)
{
    s_test_resolver.store(resolver);
}

/* An IPv4 address of the request's host; may block for as long as the name lookup takes. */
static bool s_resolve(const char *host, uint16_t port, struct sockaddr_storage *ss)
{
    // Literals are settled first, so a resolver that was set is asked about names only.
    if (s_ipv4_literal(host, port, ss))
        return true;
    if (ryx_http_resolver resolver = s_test_resolver.load())
        return resolver(host, port, ss);
    int family = 0;
    // Enough for the largest port, "65535", and its NUL.
    char service[8];
    snprintf(service, sizeof(service), "%u", port);
    // The sockets are created as AF_INET, so a lookup that yields another address family counts as
    // a failure.
    return ryx_net_resolve_host(host, service, false, ss, &family) > 0 && family == AF_INET;
}

// The error callback runs here, before the start function returns, so a caller gets both the
// callback and a null request. For async requests a->arg is the context, which the callback
// releases.
static ryx_http_request *s_start_failed(const s_args *a, int code)
{
    if (a->error)
        a->error(code, a->arg);
    return nullptr;
}

/* Undoes a start whose socket never reached the worker. */
static ryx_http_request *s_start_undo(const s_args *a, ryx_http_request *r, int code)
{
    // The two are separated first: with attached null, s_es_delete leaves the record alone, and it
    // is freed exactly once, below. The error goes out through the arguments, which is why the
    // record's own outcome is marked as reported.
    ryx_events_socket_t *es = r->es;
    es->attached = nullptr;
    r->es = nullptr;
    ryx_events_socket_delete_unsafe(es, true);
    r->outcome_reported = true;
    s_client_http_delete(r);
    return s_start_failed(a, code);
}

/* What ends a request before any lookup or socket: 0, or the error code. */
static int s_start_check(const s_args *a)
{
    if (a->tls) {
        log_it(RYX_LOG_ERROR, "We have no SSL implementation but trying to create SSL connection!");
        return EPROTONOSUPPORT;
    }
    // Built only to find out whether it can be; the text is thrown away, and the one for the wire
    // is built after the connection stands.
    std::string probe;
    if (s_build(a->host, a->port, s_method_index(a->method), a->content_type, a->path, (const uint8_t *)a->body,
                a->body_size, a->cookie, a->custom, probe) != 0)
        return EINVAL;
    if (ryx_events_stopped()) {
        log_it(RYX_LOG_ERROR, "Event socket reactor has been stopped, no request to %s:%u",
               ryx_http_log_bytes(a->host).c_str(), a->port);
        return ESHUTDOWN;
    }
    return 0;
}

static void s_log_unresolved(const char *host, uint16_t port)
{
    log_it(RYX_LOG_ERROR, "Wrong remote address '%s : %u'", ryx_http_log_bytes(host).c_str(), port);
}

// Checks the request, picks a worker, finds the address, opens a non-blocking socket, fills the
// record, starts the connect with its timer and hands the socket to the worker. Returns null after
// the error callback has run. Without a given address or a literal it may block in the name
// lookup.
ryx_http_request *ryx_http_detail::s_client_http_create_and_connect(const s_args *a)
{
    if (int rc = s_start_check(a))
        return s_start_failed(a, rc);
    int method = s_method_index(a->method);
    // The caller's worker comes first, then the one whose thread this is, then one chosen by the
    // reactor.
    ryx_worker_t *worker = a->worker ? a->worker : ryx_worker_get_current();
    if (!worker)
        worker = ryx_events_worker_get_auto();
    if (!worker)
        return s_start_failed(a, ENODEV);
    struct sockaddr_storage ss;
    // An address found beforehand, as s_lookup_timer passes one, skips the lookup and with it the
    // chance of blocking.
    if (a->address) {
        ss = *a->address;
    } else if (!s_resolve(a->host, a->port, &ss)) {
        s_log_unresolved(a->host, a->port);
        return s_start_failed(a, EHOSTUNREACH);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        log_it(RYX_LOG_ERROR, "Error %d with socket create", err);
        return s_start_failed(a, err);
    }
    // The current flags are read first so that setting O_NONBLOCK does not drop the others.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        int err = errno;
        log_it(RYX_LOG_ERROR, flags < 0 ? "Error %d can't get socket flags" : "Error %d can't set socket flags", err);
        close(fd);
        return s_start_failed(a, err);
    }
    ryx_events_socket_callbacks_t callbacks = s_socket_callbacks();
    // Up to here a failure closes fd itself; once the descriptor is wrapped, the failure paths go
    // through the deletion of es instead.
    ryx_events_socket_t *es = ryx_events_socket_wrap_no_add(fd, &callbacks);
    if (!es) {
        log_it(RYX_LOG_ERROR, "Can't wrap socket");
        close(fd);
        return s_start_failed(a, ENOMEM);
    }
    s_input_buffer_fit(es);
    log_it(RYX_LOG_DEBUG, "Created client request socket %d", fd);
    ryx_http_request *r = (ryx_http_request *)calloc(1, sizeof(ryx_http_request));
    ryx_http_timer_ref *timer_arg = (ryx_http_timer_ref *)calloc(1, sizeof(ryx_http_timer_ref));
    // One byte more for the closing NUL, which also keeps the size above zero for a request
    // without a body, so null can only mean that memory ran out.
    uint8_t *body = (uint8_t *)malloc(a->body_size + 1);
    if (!r || !timer_arg || !body) {
        free(r);
        free(timer_arg);
        free(body);
        ryx_events_socket_delete_unsafe(es, false);
        return s_start_failed(a, ENOMEM);
    }
    if (a->body && a->body_size)
        memcpy(body, a->body, a->body_size);
    body[a->body && a->body_size ? a->body_size : 0] = 0;
    r->request = body;
    // Without a body pointer the size is taken as 0, whatever the caller gave.
    r->request_size = a->body ? a->body_size : 0;
    r->response_callback = a->response;
    r->response_full_callback = a->response_full;
    r->error_callback = a->error;
    r->callback_arg = a->arg;
    r->tls_requested = a->tls;
    snprintf(r->host, sizeof(r->host), "%s", a->host);
    r->port = a->port;
    r->method = method;
    r->content_type = s_dup(a->content_type);
    r->path = s_dup(a->path && *a->path == '/' ? a->path + 1 : a->path);
    r->cookie = s_dup(a->cookie);
    r->extra_headers = s_dup(a->custom);
    r->follow_redirects = a->follow;
    r->redirect_count = a->redirect_count;
    r->retried = a->retried;
    r->worker = worker;
    r->async = a->async;
    r->es = es;
    r->timer_arg = timer_arg;
    // The timer gets the socket's id, which stays meaningful even after the socket has gone; see
    // s_timer_request.
    timer_arg->socket_id = es->uuid;
    const ryx_http_timeouts *t = a->timeouts;
    // The request's own limit comes first, then the configured one, then 20000 ms. Zero counts as
    // not given at each step, and the read limit below follows the same order with 5000 ms at the
    // end.
    r->connect_ms = t && t->connect_ms ? t->connect_ms : s_client_timeout_ms ? s_client_timeout_ms : 20000;
    r->read_ms = t && t->read_ms ? t->read_ms
                                 : s_client_timeout_read_after_connect_ms ? s_client_timeout_read_after_connect_ms
                                                                         : 5000;
    // Kept as a point in time, so time spent connecting is taken off what remains for the reply.
    r->deadline = s_now_ms() + (t && t->total_ms ? t->total_ms : s_default_total_ms);
    es->attached = r;
    es->type = DESCRIPTOR_TYPE_SOCKET_CLIENT;
    snprintf(es->remote_addr_text, sizeof(es->remote_addr_text), "%.45s", a->host);
    es->remote_port = a->port;
    memcpy(&es->remote_addr, &ss, sizeof(ss));
    r->address = ss;
    r->address_known = true;
    es->remote_addr_size = sizeof(struct sockaddr_in);
    // The connect timer tests RYX_SOCK_CONNECTING to tell a pending connect from a finished one.
    // Write interest is needed because a non-blocking connect announces its end by making the
    // socket writable.
    es->flags |= RYX_SOCK_CONNECTING | RYX_SOCK_WRITE;
    // Both accepted results go on the same way: the flags above stay set, so an instant connect is
    // also completed by the worker through the connected callback.
    if (connect(fd, (struct sockaddr *)&ss, sizeof(struct sockaddr_in)) == 0) {
        log_it(RYX_LOG_DEBUG, "Connected momentaly with %s:%u!", ryx_http_log_bytes(r->host).c_str(), r->port);
    } else if (errno == EINPROGRESS) {
        log_it(RYX_LOG_DEBUG, "Connecting to %s:%u", ryx_http_log_bytes(r->host).c_str(), r->port);
    } else {
        // Saved at once, since logging may change errno.
        int err = errno;
        log_it(RYX_LOG_ERROR, "Connecting error %d: \"%s\"", err, strerror(err));
        return s_start_undo(a, r, err);
    }
    /* Also guards a connect that completed at once: the connected callback replaces it. */
    r->timer = ryx_timerfd_start_on_worker(worker, s_capped_by_deadline(r, r->connect_ms), s_timer_timeout_check,
                                           timer_arg);
    if (!r->timer) {
        log_it(RYX_LOG_ERROR,
               "Can't run timer on worker %u for esocket uuid %llu for timeout check during connection attempt ",
               worker->id, (unsigned long long)es->uuid);
        return s_start_undo(a, r, ENOMEM);
    }
    // The hand-over comes last, because from here the callbacks can run on the worker's thread:
    // the record, its flags and its timer must be complete by now.
    if (ryx_worker_add_events_socket(worker, es) != 0) {
        /* The timer finds no socket and ends by itself; it may still read its
         * argument, so that stays allocated. */
        r->timer = nullptr;
        r->timer_arg = nullptr;
        return s_start_undo(a, r, ENOMEM);
    }
    return r;
}

/* ---------- a new request from a worker: its name looked up on a thread of its own ---------- */

/* What a lookup's thread shares with the request that waits for it; the last of the two to
 * let go frees it. `timer` is the request's lookup timer on its worker while the request
 * waits, and none from the moment the request has ended (answered, timed out, stopped):
 * under `lock` the thread wakes the worker through it, and touches nothing else of the
 * reactor, so a lookup that outlives its request, or the reactor, holds nothing. */
struct s_lookup_job {
    s_lookup_job(const char *name, uint16_t service) : host(name), port(service) {}
    std::mutex lock;
    ryx_timerfd_t *timer = nullptr;
    // The fields from here to the address are written by the thread and read by the worker, both
    // under the lock.
    bool finished = false;
    bool resolved = false;
    struct sockaddr_storage address = {};
    // The host and port do not change after construction, so the thread reads them without the
    // lock.
    const std::string host;
    const uint16_t port;
};

/* The request waiting for its host's address, on its worker only. Its lookup timer holds
 * it and frees it when the timer goes, which happens once: the timer fires (the lookup's
 * end wakes it at once, else the connect limit or the deadline), or the worker stops. */
struct s_lookup {
    // Shared with the thread, while the rest of this structure belongs to the worker alone; the
    // thread therefore cannot be hurt by its deletion.
    std::shared_ptr<s_lookup_job> job;
    bool ended = false;        /* the outcome is reported, or the request made */
    s_args args;               /* its texts point into the copies below */
    std::string path, body;
    // An absent text and an empty one differ: without a content type s_build writes no such
    // header, with "" it writes an empty one.
    std::optional<std::string> content_type, cookie, custom;
    ryx_http_timeouts timeouts;
    uint64_t started, deadline; /* monotonic ms */
};

// Raised before a thread is created and lowered as its last step, so it covers the whole time a
// thread is running.
static std::atomic<int> s_lookup_threads{0};

int ryx_client_http_lookups_running(void)
{
    return s_lookup_threads.load();
}

static const char *s_text_or_null(const std::optional<std::string> &text)
{
    return text ? text->c_str() : nullptr;
}

static std::optional<std::string> s_copy_or_null(const char *text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// Copies the whole request, since the caller's texts need not outlive the call. a->timeouts must
// not be null. Returns null when memory runs out, with nothing kept.
static s_lookup *s_lookup_new(const s_args *a)
{
    s_lookup *l = new (std::nothrow) s_lookup;
    if (!l)
        return nullptr;
    try {
        l->job = std::make_shared<s_lookup_job>(a->host, a->port);
        l->path = a->path ? a->path : "";
        if (a->body && a->body_size)
            l->body.assign((const char *)a->body, a->body_size);
        l->content_type = s_copy_or_null(a->content_type);
        l->cookie = s_copy_or_null(a->cookie);
        l->custom = s_copy_or_null(a->custom);
    } catch (const std::bad_alloc &) {
        delete l;
        return nullptr;
    }
    l->timeouts = *a->timeouts;
    l->started = s_now_ms();
    l->deadline = l->started + l->timeouts.total_ms;
    l->args = *a;
    // The pointers are set once all copies are complete. The strings must not be changed or the
    // structure moved after this, or the pointers would go stale.
    l->args.host = l->job->host.c_str();
    // A null path has become an empty one, which s_build treats the same way.
    l->args.path = l->path.c_str();
    l->args.body = l->body.data();
    l->args.body_size = l->body.size();
    l->args.content_type = s_text_or_null(l->content_type);
    l->args.cookie = s_text_or_null(l->cookie);
    l->args.custom = s_text_or_null(l->custom);
    l->args.timeouts = &l->timeouts;
    return l;
}

/* The lookup's thread: it may block for as long as the resolver takes, then it wakes the
 * worker when its request still waits, and ends. */
static void *s_lookup_thread(void *arg)
{
    // Takes over the reference made for this thread and deletes its holder; from here the job
    // lives at least as long as the thread needs it.
    std::shared_ptr<s_lookup_job> job = std::move(*(std::shared_ptr<s_lookup_job> *)arg);
    delete (std::shared_ptr<s_lookup_job> *)arg;
    struct sockaddr_storage address;
    // Done without the lock, so the worker can time the request out while the lookup is still
    // blocked.
    const bool resolved = s_resolve(job->host.c_str(), job->port, &address);
    {
        // The lock covers the test of the timer together with its use; the worker clears the
        // pointer under the same lock, so the timer cannot go away between the two.
        std::lock_guard<std::mutex> hold(job->lock);
        job->finished = true;
        job->resolved = resolved;
        job->address = address;
        if (job->timer)
            ryx_timerfd_expire_now_mt(job->timer);
    }
    // Let go before the count drops, so that a count of zero means no lookup thread still holds a
    // job.
    job.reset();
    s_lookup_threads.fetch_sub(1);
    return nullptr;
}

/* On the worker: the lookup has ended, or it outlasted the connect limit or the deadline;
 * whichever came first decides. */
static bool s_lookup_timer(void *arg)
{
    s_lookup *l = (s_lookup *)arg;
    bool finished, resolved;
    struct sockaddr_storage address;
    {
        std::lock_guard<std::mutex> hold(l->job->lock);
        // From here the thread finds no timer and wakes nobody. The results are copied out under
        // the lock so that the callbacks below run without holding it.
        l->job->timer = nullptr;
        finished = l->job->finished;
        resolved = l->job->resolved;
        address = l->job->address;
    }
    // Tells s_lookup_timer_deleted, which runs when this timer goes, that the request is settled
    // and only the memory is left to free.
    l->ended = true;
    // The timer ran to its own limit before the thread had an answer; the thread goes on alone and
    // its result is dropped with the job.
    if (!finished) {
        s_log_connect_timeout(l->args.host, l->args.port, l->path.c_str());
        s_start_failed(&l->args, ETIMEDOUT);
    } else if (!resolved) {
        s_log_unresolved(l->args.host, l->args.port);
        s_start_failed(&l->args, EHOSTUNREACH);
    } else {
        /* What is left of the connect limit and the deadline goes on with the request. */
        const uint64_t now = s_now_ms(), spent = now - l->started;
        // With a connect limit of 5000 ms and 1200 spent on the lookup, 3800 remain. The least is
        // 1, because 0 would be read as not given and bring back the default.
        l->timeouts.connect_ms = l->timeouts.connect_ms > spent ? l->timeouts.connect_ms - spent : 1;
        l->timeouts.total_ms = l->deadline > now ? l->deadline - now : 1;
        // A local address is enough: the start function copies it into the record before it
        // returns.
        l->args.address = &address;
        s_client_http_create_and_connect(&l->args);
    }
    return false;
}

/* On the worker: the lookup timer goes. Before it fired that is the worker's stop, and the
 * request ends there, as one waiting on its socket does. */
static void s_lookup_timer_deleted(ryx_events_socket_t *es, void *arg)
{
    (void)es;
    s_lookup *l = (s_lookup *)arg;
    {
        // After this the thread can no longer wake a timer that is being deleted; if it is in the
        // middle of doing so, this waits for it.
        std::lock_guard<std::mutex> hold(l->job->lock);
        l->job->timer = nullptr;
    }
    if (!l->ended) {
        log_it(RYX_LOG_WARNING, "Name lookup of %s abandoned: the reactor stops", ryx_http_log_bytes(l->args.host).c_str());
        s_start_failed(&l->args, ESHUTDOWN);
    }
    // Once the timer exists this is the place that frees the request, so the other paths delete
    // the timer and not l.
    delete l;
}

/* Starts the lookup's thread, detached, under the ordinary scheduling policy (a worker's
 * real-time priority is not handed on); 0, or the error number. */
static int s_lookup_thread_start(s_lookup *l)
{
    // The thread takes one plain pointer, so its reference travels in a small heap object. It is
    // counted before the thread starts, which keeps the job alive even if the request ends first.
    std::shared_ptr<s_lookup_job> *held = new (std::nothrow) std::shared_ptr<s_lookup_job>(l->job);
    if (!held)
        return ENOMEM;
    pthread_attr_t attr;
    struct sched_param param = {};
    int rc = pthread_attr_init(&attr);
    if (rc) {
        delete held;
        return rc;
    }
    // Nobody joins the thread; detached, it releases its resources by itself when it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Without this the policy and priority set below would be ignored and those of the creating
    // thread inherited.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &param);
    // Raised before pthread_create, because the new thread may finish and lower the count before
    // that call returns.
    s_lookup_threads.fetch_add(1);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, s_lookup_thread, held);
    pthread_attr_destroy(&attr);
    // Without a thread the holder was not taken over, so it and the count are put back here.
    if (rc) {
        s_lookup_threads.fetch_sub(1);
        delete held;
        log_it(RYX_LOG_ERROR, "Can't start the name lookup of %s: error %d", ryx_http_log_bytes(l->args.host).c_str(), rc);
    }
    return rc;
}

void ryx_http_detail::s_client_http_connect_on_worker(const s_args *a)
{
    struct sockaddr_storage literal;
    // Goes straight on when no lookup is needed, or when there is no worker or no limits to wait
    // with. In those last two cases a name is looked up in place and may block.
    if (!a->worker || !a->timeouts || a->address || s_ipv4_literal(a->host, a->port, &literal)) {
        s_client_http_create_and_connect(a);
        return;
    }
    // A request that cannot be sent is turned down before a timer and a thread are spent on it.
    // The same check runs again once the address is known.
    if (int rc = s_start_check(a)) {
        s_start_failed(a, rc);
        return;
    }
    // The shorter of the two bounds the wait: a connect limit of 20000 ms with a total of 3000
    // waits at most 3000.
    const uint64_t limit = a->timeouts->connect_ms < a->timeouts->total_ms ? a->timeouts->connect_ms
                                                                           : a->timeouts->total_ms;
    s_lookup *l = s_lookup_new(a);
    ryx_timerfd_t *timer = l ? ryx_timerfd_create(limit ? limit : 1, s_lookup_timer, l) : nullptr;
    // Covers a failed copy as well as a failed timer; deleting a null l does nothing.
    if (!timer) {
        delete l;
        s_start_failed(a, ENOMEM);
        return;
    }
    timer->worker = a->worker;
    // Ties the life of l to the timer: when the timer's socket is deleted, for whatever reason,
    // this callback releases l.
    timer->socket->callbacks.delete_callback = s_lookup_timer_deleted;
    timer->socket->callbacks.arg = l;
    l->job->timer = timer; /* no thread yet */
    // The thread starts after the timer is registered with the worker, so that its wake-up has a
    // registered timer to act on.
    int rc = ryx_worker_add_events_socket(a->worker, timer->socket) != 0 ? ENOMEM : s_lookup_thread_start(l);
    if (rc) {
        // Marked as ended first, so that the deletion below does not report a second error. The
        // callback must come before it too, as l->args is gone afterwards.
        l->ended = true;
        s_start_failed(&l->args, rc);
        ryx_events_socket_remove_and_delete_unsafe(timer->socket, false); /* frees l */
        return;
    }
    if (s_debug_more)
        log_it(RYX_LOG_DEBUG, "Looking up %s on a thread of its own", ryx_http_log_bytes(a->host).c_str());
}

/* ---------- connection end and errors ---------- */

static void s_es_delete(ryx_events_socket_t *es, void *arg)
{
    (void)arg;
    if (!es) {
        log_it(RYX_LOG_ERROR, "Esocket is NULL for s_es_delete");
        return;
    }
    ryx_http_request *r = (ryx_http_request *)es->attached;
    if (!r) {
        log_it(RYX_LOG_WARNING, "For some reasons internal object is NULL");
        return;
    }
    // Detached before anything is reported, so that code running from the callbacks no longer
    // reaches the record through the socket.
    es->attached = nullptr;
    if (!r->outcome_reported) {
        // Without an outcome so far, the stage decides what the close means. A chunked body cut
        // off before its end is an error, and so is one shorter than its announced length.
        if (r->stage == 1 && r->chunked) {
            log_it(RYX_LOG_WARNING, "Connection closed in middle of chunk: received %zu of %zu bytes (chunk ID: %llu)",
                   r->chunk_consumed, r->chunk_size, (unsigned long long)r->chunk_number);
            s_report_error(r, RYX_HTTP_ERR_CHUNK_CLOSED);
        } else if (r->stage == 1 && r->length_known) {
            if (s_streaming(r))
                log_it(RYX_LOG_WARNING, "Streaming disconnected: received %zu bytes, expected %zu total, streamed %zu",
                       r->async->streamed_bytes, r->content_length, r->async->streamed_bytes);
            else
                log_it(RYX_LOG_WARNING,
                       "Remote server disconnected before he sends all data: %zd data in buffer when expected %zd",
                       (ssize_t)r->response_size, (ssize_t)r->content_length);
            s_report_error(r, RYX_HTTP_ERR_SHORT_BODY);
        } else if (r->stage == 1) {
            // With neither chunks nor a length, the close of the connection is what ends the body,
            // so this is a success. A streamed body was already delivered in pieces and is not
            // passed again.
            if (r->response_size || s_streaming(r)) {
                log_it(RYX_LOG_INFO,
                       "Remote server replied without no content length but we have the response %zd bytes size",
                       (ssize_t)r->response_size);
                if (s_streaming(r))
                    log_it(RYX_LOG_INFO, "Streaming completed without Content-Length: %zu bytes total streamed",
                           r->async->streamed_bytes);
                s_finalize(r, !s_streaming(r));
            } else {
                log_it(RYX_LOG_INFO, "HTTP response %d with no body content", r->status_code);
                s_finalize(r, false);
            }
        } else {
            r->es = nullptr; /* being deleted: nothing to close */
            // The connection ended before a reply began. If the request is taken up again on a new
            // connection, nothing is reported here and only this record goes.
            if (!s_retry_on_new_connection(r)) {
                log_it(RYX_LOG_WARNING, "Remote server disconnected without reply");
                s_report_error(r, RYX_HTTP_ERR_NO_REPLY);
            }
        }
    }
    r->es = nullptr;
    s_client_http_delete(r);
}

static void s_http_error(ryx_events_socket_t *es, int error)
{
    if (!es) {
        log_it(RYX_LOG_ERROR, "s_http_error: es is null!");
        return;
    }
    ryx_http_request *r = (ryx_http_request *)es->attached;
    if (!r) {
        log_it(RYX_LOG_ERROR, "s_http_error: l_client_http is NULL!");
        return;
    }
    log_it(RYX_LOG_WARNING, "Socket %d %serror %d: %s", es->fd, (es->flags & RYX_SOCK_CONNECTING) ? "connecting " : "",
           error, strerror(error));
    // These three errors say that the peer dropped the connection. A request taken up again on a
    // new connection leaves this one nothing to report.
    if ((error == ECONNRESET || error == EPIPE || error == ECONNABORTED) && s_retry_on_new_connection(r))
        return;
    int code = error;
    if (s_streaming(r)) {
        log_it(RYX_LOG_WARNING, "Streaming interrupted after %zu bytes (%s mode: %s)", r->async->streamed_bytes,
               r->chunked ? "chunked" : "content-length", r->length_known ? "known total" : "unknown total");
        // The test for a nonzero length also keeps the division below defined. For 2 of 3 bytes
        // the tenths come to 666.67 + 0.5, cut to 667 and shown as 66.7%.
        if (r->length_known && r->content_length) {
            // Tenths of a percent in integers: printf's %.1f would follow the program's
            // LC_NUMERIC (Qt sets it from the environment) and write "40,0".
            const unsigned long long tenths =
                (unsigned long long)(1000.0 * (double)r->async->streamed_bytes / (double)r->content_length + 0.5);
            log_it(RYX_LOG_INFO, "Streaming completion: %llu.%llu%% (%zu of %zu bytes)", tenths / 10, tenths % 10,
                   r->async->streamed_bytes, r->content_length);
        }
        // Once streaming has begun the caller already holds part of the body, so it gets codes of
        // its own instead of the plain socket error.
        code = error == ETIMEDOUT ? RYX_HTTP_ERR_STREAM_TIMEOUT : RYX_HTTP_ERR_STREAM_SOCKET;
    } else if (r->async && r->async->mode == 2) {
        log_it(RYX_LOG_DEBUG, "Error in accumulation mode (no streaming active)");
    } else {
        log_it(RYX_LOG_DEBUG, "Error occurred before streaming mode was determined");
    }
    s_fail(r, code);
}

// Ends a request without calling any of its callbacks. It works directly on the socket, so it
// belongs on the request's worker, and the pointer is invalid afterwards.
void ryx_client_http_close_unsafe(ryx_http_request *request)
{
    if (!request)
        return;
    if (!request->outcome_reported && request->async)
        free(request->async); /* no wrapper will run to release it */
    request->outcome_reported = true;
    if (request->es) {
        ryx_events_socket_t *es = request->es;
        // With the callback and the link removed, deleting the socket does not lead to s_es_delete
        // freeing the record; that happens once, at the end of this function.
        es->callbacks.delete_callback = nullptr;
        es->attached = nullptr;
        request->es = nullptr;
        ryx_events_socket_remove_and_delete_unsafe(es, true);
    }
    s_client_http_delete(request);
}

/* ---------- public request operations ---------- */

ryx_http_request *ryx_client_http_request(ryx_worker_t *worker, const char *host, uint16_t port,
                                          const char *method, const char *content_type, const char *path,
                                          const void *body, size_t body_size, const char *cookie,
                                          ryx_http_response_callback response_callback,
                                          ryx_http_error_callback error_callback, void *arg,
                                          const char *custom_headers)
{
    return ryx_client_http_request_timed(worker, host, port, method, content_type, path, body, body_size, cookie,
                                         response_callback, error_callback, arg, custom_headers, nullptr);
}

ryx_http_request *ryx_client_http_request_timed(ryx_worker_t *worker, const char *host, uint16_t port,
                                                const char *method, const char *content_type, const char *path,
                                                const void *body, size_t body_size, const char *cookie,
                                                ryx_http_response_callback response_callback,
                                                ryx_http_error_callback error_callback, void *arg,
                                                const char *custom_headers, const ryx_http_timeouts *timeouts)
{
    // Filled by position, here and in the entry points below, so a field added to s_args or moved
    // within it has to be matched in each of them.
    s_args a = {worker, host, port, method, content_type, path, body, body_size, cookie, custom_headers,
                response_callback, nullptr, error_callback, arg, false, false, 0, nullptr, timeouts, false, nullptr};
    return s_client_http_create_and_connect(&a);
}

ryx_http_request *ryx_client_http_request_custom(ryx_worker_t *worker, const char *host, uint16_t port,
                                                 const char *method, const char *content_type, const char *path,
                                                 const void *body, size_t body_size, const char *cookie,
                                                 ryx_http_response_callback response_callback,
                                                 ryx_http_error_callback error_callback, void *arg,
                                                 const char *custom_headers, bool over_tls)
{
    // With over_tls set the request ends in s_start_check: the error callback gets EPROTONOSUPPORT
    // and the result is null.
    s_args a = {worker, host, port, method, content_type, path, body, body_size, cookie, custom_headers,
                response_callback, nullptr, error_callback, arg, false, over_tls, 0, nullptr, nullptr, false, nullptr};
    return s_client_http_create_and_connect(&a);
}

ryx_http_request *ryx_client_http_request_full(ryx_worker_t *worker, const char *host, uint16_t port,
                                               const char *method, const char *content_type, const char *path,
                                               const void *body, size_t body_size, const char *cookie,
                                               ryx_http_response_full_callback response_callback,
                                               ryx_http_error_callback error_callback, void *arg,
                                               const char *custom_headers, bool follow_redirects)
{
    s_args a = {worker, host, port, method, content_type, path, body, body_size, cookie, custom_headers,
                nullptr, response_callback, error_callback, arg, follow_redirects, false, 0, nullptr, nullptr, false,
                nullptr};
    return s_client_http_create_and_connect(&a);
}

ryx_http_request *ryx_client_http_request_async(ryx_worker_t *worker, const char *host, uint16_t port,
                                                const char *method, const char *content_type, const char *path,
                                                const void *body, size_t body_size, const char *cookie,
                                                ryx_http_response_full_callback response_callback,
                                                ryx_http_error_callback error_callback,
                                                ryx_http_started_callback started_callback,
                                                ryx_http_progress_callback progress_callback, void *arg,
                                                const char *custom_headers, bool follow_redirects)
{
    // Zeroed, so the streaming counters and the plain response callback start empty.
    ryx_http_async_context *ctx = (ryx_http_async_context *)calloc(1, sizeof(*ctx));
    if (!ctx) {
        log_it(RYX_LOG_CRITICAL, "Can't allocate async context");
        if (error_callback)
            error_callback(ENOMEM, arg);
        return nullptr;
    }
    ctx->response_full_callback = response_callback;
    ctx->error_callback = error_callback;
    ctx->started_callback = started_callback;
    ctx->progress_callback = progress_callback;
    ctx->callback_arg = arg;
    // Runs before the request is checked, so it can be followed directly by an error callback.
    if (started_callback)
        started_callback(arg);
    // The context is passed twice: as the argument of the two wrappers, which release it with the
    // outcome, and as the async state the reader works with. If the start fails, the error wrapper
    // has already released it.
    s_args a = {worker, host, port, method, content_type, path, body, body_size, cookie, custom_headers,
                nullptr, s_async_response_callback, s_async_error_callback, ctx, follow_redirects, false, 0, ctx,
                nullptr, false, nullptr};
    return s_client_http_create_and_connect(&a);
}

ryx_http_request *ryx_client_http_request_simple_async(ryx_worker_t *worker, const char *host, uint16_t port,
                                                       const char *method, const char *content_type,
                                                       const char *path, const void *body, size_t body_size,
                                                       const char *cookie,
                                                       ryx_http_response_full_callback response_callback,
                                                       ryx_http_error_callback error_callback, void *arg,
                                                       const char *custom_headers, bool follow_redirects)
{
    return ryx_client_http_request_async(worker, host, port, method, content_type, path, body, body_size, cookie,
                                         response_callback, error_callback, nullptr, nullptr, arg, custom_headers,
                                         follow_redirects);
}

/* ---------- reader without a connection (tests and fuzzing) ---------- */

struct s_offline_outcome {
    // The callbacks gather into the strings, since a body may arrive in many pieces; they are
    // copied to the result after the run.
    ryx_http_offline_result *result;
    std::string body, streamed;
};

static void s_offline_response(void *body, size_t size, ryx_http_header *headers, void *arg, http_status_code status)
{
    (void)headers;
    s_offline_outcome *o = (s_offline_outcome *)arg;
    // Counted instead of merely noted, so the caller can see whether a request reported one
    // outcome, none or several.
    o->result->outcomes++;
    o->result->status = status;
    if (body && size)
        o->body.append((const char *)body, size);
}

static void s_offline_error(int code, void *arg)
{
    s_offline_outcome *o = (s_offline_outcome *)arg;
    o->result->outcomes++;
    o->result->error = code;
}

static void s_offline_progress(void *data, size_t size, size_t total, void *arg)
{
    (void)total;
    s_offline_outcome *o = (s_offline_outcome *)arg;
    if (data && size)
        o->streamed.append((const char *)data, size);
}

static bool s_offline_copy(const std::string &bytes, uint8_t **out, size_t *out_size)
{
    // An empty text leaves the output as the caller zeroed it, null with size 0. Anything else is
    // allocated with malloc and passes to the owner of the result.
    if (bytes.empty())
        return true;
    *out = (uint8_t *)malloc(bytes.size());
    if (!*out)
        return false;
    memcpy(*out, bytes.data(), bytes.size());
    *out_size = bytes.size();
    return true;
}

/* The loop of s_input_bytes and s_close_if_done in the worker, over a socket with no descriptor. */
static void s_offline_feed(ryx_events_socket_t *es, const uint8_t *data, size_t size, const size_t *pieces,
                           size_t pieces_count)
{
    // The piece sizes are used in turn: {1, 3} splits 6 bytes into 1, 3, 1 and 1. Without a list,
    // or for a piece of 0, all that is left is offered. Feeding stops as soon as the reader asks
    // to close.
    for (size_t at = 0, i = 0; at < size && !(es->flags & RYX_SOCK_CLOSE); i++) {
        // The reader has left the buffer full, so nothing more can be added. The rest of the loop
        // can thus count on room for at least one byte and makes progress each time.
        if (es->buf_in_size >= es->buf_in_capacity) {
            es->flags |= RYX_SOCK_CLOSE;
            es->callbacks.error_callback(es, ENOBUFS);
            break;
        }
        size_t n = size - at;
        size_t want = pieces_count ? pieces[i % pieces_count] : 0;
        if (want && want < n)
            n = want;
        if (n > es->buf_in_capacity - es->buf_in_size)
            n = es->buf_in_capacity - es->buf_in_size;
        memcpy(es->buf_in + es->buf_in_size, data + at, n);
        es->buf_in_size += n;
        at += n;
        es->callbacks.read_callback(es, es->callbacks.arg);
    }
    // Deleting the socket plays the part of the closed connection: s_es_delete reports a reply
    // left unfinished and frees the record.
    ryx_events_socket_remove_and_delete_unsafe(es, false);
}

int ryx_client_http_read_offline(const uint8_t *data, size_t size, const size_t *pieces, size_t pieces_count,
                                 unsigned flags, ryx_http_offline_result *result)
{
    // A return of 0 says that the bytes were run through the reader, not that they made a valid
    // reply; that is told by the fields of the result.
    if (!result || (size && !data))
        return -1;
    memset(result, 0, sizeof(*result));
    s_offline_outcome outcome;
    outcome.result = result;
    ryx_events_socket_callbacks_t callbacks = s_socket_callbacks();
    ryx_events_socket_t *es = ryx_events_socket_wrap_no_add(-1, &callbacks);
    ryx_http_request *r = (ryx_http_request *)calloc(1, sizeof(ryx_http_request));
    ryx_http_async_context *ctx =
        flags & RYX_HTTP_OFFLINE_STREAM ? (ryx_http_async_context *)calloc(1, sizeof(*ctx)) : nullptr;
    if (!es || !r || ((flags & RYX_HTTP_OFFLINE_STREAM) && !ctx)) {
        // The record is not attached to the socket yet, so deleting the socket would not free it.
        free(r);
        free(ctx);
        if (es)
            ryx_events_socket_delete_unsafe(es, false);
        return -1;
    }
    s_input_buffer_fit(es);
    es->type = DESCRIPTOR_TYPE_SOCKET_CLIENT;
    es->attached = r;
    r->es = es;
    snprintf(r->host, sizeof(r->host), "%s", "offline.invalid");
    r->port = 80;
    r->follow_redirects = (flags & RYX_HTTP_OFFLINE_FOLLOW) != 0;
    r->read_ms = r->connect_ms = 1000;
    r->deadline = s_now_ms() + 1000;
    if (ctx) {
        /* As ryx_client_http_request_async sets it up. */
        ctx->response_full_callback = s_offline_response;
        ctx->error_callback = s_offline_error;
        ctx->progress_callback = s_offline_progress;
        // A local object will do, because the whole run, callbacks included, is over before this
        // function returns.
        ctx->callback_arg = &outcome;
        r->response_full_callback = s_async_response_callback;
        r->error_callback = s_async_error_callback;
        r->callback_arg = ctx;
        r->async = ctx;
    } else {
        r->response_full_callback = s_offline_response;
        r->error_callback = s_offline_error;
        r->callback_arg = &outcome;
    }
    // The record and the context are gone after this call; what remains of the run is in outcome
    // and result.
    s_offline_feed(es, data, size, pieces, pieces_count);
    if (!s_offline_copy(outcome.body, &result->body, &result->body_size) ||
        !s_offline_copy(outcome.streamed, &result->streamed, &result->streamed_size)) {
        // The body may have been copied before the second copy failed, so it is released and a
        // failed call leaves the caller nothing to free.
        free(result->body);
        result->body = nullptr;
        return -1;
    }
    return 0;
}
