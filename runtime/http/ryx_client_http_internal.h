/* Internal to the HTTP client: the request record and what its two halves share, the
 * request side (ryx_client_http.cpp: start, request text, timers, connection end) and the
 * response reader (ryx_http_reply.cpp: headers, body, redirects). */
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

#include "ryx_client_http.h"
#include "ryx_events_socket.h"
#include "ryx_worker.h"

struct ryx_http_async_context {
    ryx_http_response_full_callback response_full_callback;
    ryx_http_response_callback response_callback;
    ryx_http_error_callback error_callback;
    ryx_http_started_callback started_callback;
    ryx_http_progress_callback progress_callback;
    void *callback_arg;
    size_t streamed_bytes;
    uint8_t redirect_count;
    int mode; /* 0 undetermined, 1 streaming, 2 accumulation */
};

/* What a request's timers carry: its socket's id, and a mark left by a connect timer that
 * fired before the socket reached the worker. The timer may not touch the request then: the
 * thread that made it may still be filling it in. */
struct ryx_http_timer_ref {
    uint64_t socket_id;
    bool fired_early;
};

struct ryx_http_request {
    ryx_http_response_callback response_callback;
    ryx_http_response_full_callback response_full_callback;
    ryx_http_error_callback error_callback;
    void *callback_arg;
    uint8_t *request;
    size_t request_size;
    bool tls_requested;
    bool timed_out;
    bool outcome_reported;
    int stage;
    size_t content_length;
    uint64_t last_read_time; /* monotonic ms */
    bool chunked;
    bool awaiting_chunk_size;
    size_t chunk_size;
    size_t chunk_consumed;
    uint64_t chunk_number;
    uint64_t chunk_total;
    uint8_t chunk_errors;
    uint8_t *response;
    size_t response_size;
    size_t response_capacity;
    ryx_http_header *response_headers;
    http_status_code status_code;
    uint8_t redirect_count;
    bool follow_redirects;
    char host[256];
    uint16_t port;
    int method;
    char *content_type;
    char *path;
    char *cookie;
    char *extra_headers;
    ryx_worker_t *worker;
    ryx_timerfd_t *timer;
    ryx_events_socket_t *es;

    /* Book-keeping of this implementation. */
    ryx_http_async_context *async;
    ryx_http_timer_ref *timer_arg;
    bool length_known;
    bool reused_unanswered; /* sent again on a kept connection, no byte of the reply yet */
    bool retried;           /* this request of the chain already sent once more on a new connection */
    bool grown;
    size_t response_pooled; /* bytes of a body buffer that goes back to the pool, 0 if none */
    int chunk_state;
    uint64_t connect_ms, read_ms;
    uint64_t deadline; /* monotonic ms */
    struct sockaddr_storage address; /* where the connection went (IPv4) */
    bool address_known;
};

namespace ryx_http_detail {

/* States of the chunked-body decoder. */
enum { CHUNK_SIZE = 0, CHUNK_DATA, CHUNK_DATA_END, CHUNK_TRAILER };

/* Arguments of a request start. */
struct s_args {
    ryx_worker_t *worker;
    const char *host;
    uint16_t port;
    const char *method;
    const char *content_type;
    const char *path;
    const void *body;
    size_t body_size;
    const char *cookie;
    const char *custom;
    ryx_http_response_callback response;
    ryx_http_response_full_callback response_full;
    ryx_http_error_callback error;
    void *arg;
    bool follow;
    bool tls;
    uint8_t redirect_count;
    ryx_http_async_context *async;
    const ryx_http_timeouts *timeouts;
    bool retried;
    const struct sockaddr_storage *address; /* the host's address, or none to look it up */
};

extern size_t s_streaming_threshold;
extern bool s_debug_more;
extern const char *l_methods[];

inline uint64_t s_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

inline bool s_streaming(ryx_http_request *r)
{
    return r->async && r->async->mode == 1;
}

/* Reports the error once and marks the socket for closing. */
void s_fail(ryx_http_request *r, int code);
/* Reports the response once (the body, or none) and marks the socket for closing. */
void s_finalize(ryx_http_request *r, bool with_body);
uint8_t *s_body_alloc(ryx_http_request *r, size_t capacity);
void s_body_free(ryx_http_request *r);
bool s_write_request(ryx_http_request *r);
/* A GET sent again on a kept connection that closed before any byte of its reply: makes it
 * once more on a new connection (once for each request of a redirect chain) and returns
 * true; false when it may not. */
bool s_retry_on_new_connection(ryx_http_request *r);

/* A new request; none when it could not start (its error callback has run). */
ryx_http_request *s_client_http_create_and_connect(const s_args *a);
/* A new request made on a worker's thread (a redirect, a request sent again): a host name
 * that is no IPv4 address is looked up on a thread of its own, so that neither the worker's
 * other sockets nor other lookups wait for it, and the request goes on on the worker once its
 * address is known; it ends with the error callback when the name does not resolve
 * (EHOSTUNREACH), when the lookup outlasts the connect limit or the deadline (ETIMEDOUT), or
 * when the worker stops first (ESHUTDOWN). The lookup's thread then finishes alone. */
void s_client_http_connect_on_worker(const s_args *a);
/* The read callback of a request's event socket (the response reader). */
void s_http_read(ryx_events_socket_t *es, void *arg);

} // namespace ryx_http_detail
