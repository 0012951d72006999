/* Asynchronous HTTP/1.1 client over plain TCP on the reactor's workers. There is no
 * TLS: a request over TLS, or a redirect to https, fails with EPROTONOSUPPORT and
 * sends nothing. Every started request reports exactly one outcome on its worker.
 * A redirect that is followed to another host drops the cookie; to another host or port it
 * also drops the Authorization, Cookie and Proxy-Authorization lines of the custom
 * headers (the other lines go on). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ryx_http_header.h"
#include "ryx_worker.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int http_status_code;

typedef void (*ryx_http_response_callback)(void *body, size_t body_size, void *arg, http_status_code status);
typedef void (*ryx_http_response_full_callback)(void *body, size_t body_size, ryx_http_header *headers, void *arg,
                                                http_status_code status);
typedef void (*ryx_http_error_callback)(int error, void *arg);
typedef void (*ryx_http_started_callback)(void *arg);
typedef void (*ryx_http_progress_callback)(void *data, size_t size, size_t total, void *arg);

/* The client's own error codes (positive codes are errno numbers). */
#define RYX_HTTP_ERR_REDIRECTS 508
#define RYX_HTTP_ERR_STREAM_TIMEOUT 408
#define RYX_HTTP_ERR_STREAM_SOCKET (-1001)
#define RYX_HTTP_ERR_CHUNK (-1002)
#define RYX_HTTP_ERR_CHUNK_CLOSED (-1003)
#define RYX_HTTP_ERR_SHORT_BODY (-6)
#define RYX_HTTP_ERR_NO_REPLY (-8)

#define RYX_HTTP_BODY_MAX 10485760u
#define RYX_HTTP_HEADERS_MAX 16384u
#define RYX_HTTP_REDIRECTS_MAX 5

typedef struct ryx_http_request ryx_http_request;

/* Limits of one request, 0 for the client-wide value. */
typedef struct ryx_http_timeouts {
    uint64_t connect_ms;
    uint64_t read_ms;
    uint64_t total_ms;
} ryx_http_timeouts;

int ryx_client_http_init(void);
void ryx_client_http_deinit(void);
int ryx_client_http_set_params(uint64_t connect_ms, uint64_t read_ms, size_t streaming_threshold);
uint64_t ryx_client_http_get_connect_timeout_ms(void);
uint64_t ryx_client_http_get_read_after_connect_timeout_ms(void);
/* Debug lines of every header and request (values of Cookie, Set-Cookie and
 * Authorization are masked). */
void ryx_client_http_set_debug_more(bool on);

/* A request made once the reactor has been stopped (ryx_events_stop_all) gets its
 * error callback with ESHUTDOWN at once, before the call returns. */
ryx_http_request *ryx_client_http_request(ryx_worker_t *worker, const char *host, uint16_t port,
                                          const char *method, const char *content_type, const char *path,
                                          const void *body, size_t body_size, const char *cookie,
                                          ryx_http_response_callback response_callback,
                                          ryx_http_error_callback error_callback, void *arg,
                                          const char *custom_headers);
ryx_http_request *ryx_client_http_request_custom(ryx_worker_t *worker, const char *host, uint16_t port,
                                                 const char *method, const char *content_type, const char *path,
                                                 const void *body, size_t body_size, const char *cookie,
                                                 ryx_http_response_callback response_callback,
                                                 ryx_http_error_callback error_callback, void *arg,
                                                 const char *custom_headers, bool over_tls);
ryx_http_request *ryx_client_http_request_full(ryx_worker_t *worker, const char *host, uint16_t port,
                                               const char *method, const char *content_type, const char *path,
                                               const void *body, size_t body_size, const char *cookie,
                                               ryx_http_response_full_callback response_callback,
                                               ryx_http_error_callback error_callback, void *arg,
                                               const char *custom_headers, bool follow_redirects);
ryx_http_request *ryx_client_http_request_async(ryx_worker_t *worker, const char *host, uint16_t port,
                                                const char *method, const char *content_type, const char *path,
                                                const void *body, size_t body_size, const char *cookie,
                                                ryx_http_response_full_callback response_callback,
                                                ryx_http_error_callback error_callback,
                                                ryx_http_started_callback started_callback,
                                                ryx_http_progress_callback progress_callback, void *arg,
                                                const char *custom_headers, bool follow_redirects);
ryx_http_request *ryx_client_http_request_simple_async(ryx_worker_t *worker, const char *host, uint16_t port,
                                                       const char *method, const char *content_type,
                                                       const char *path, const void *body, size_t body_size,
                                                       const char *cookie,
                                                       ryx_http_response_full_callback response_callback,
                                                       ryx_http_error_callback error_callback, void *arg,
                                                       const char *custom_headers, bool follow_redirects);
/* ryx_client_http_request with limits of its own for this one request. */
ryx_http_request *ryx_client_http_request_timed(ryx_worker_t *worker, const char *host, uint16_t port,
                                                const char *method, const char *content_type, const char *path,
                                                const void *body, size_t body_size, const char *cookie,
                                                ryx_http_response_callback response_callback,
                                                ryx_http_error_callback error_callback, void *arg,
                                                const char *custom_headers, const ryx_http_timeouts *timeouts);
/* On the request's worker thread: closes it without calling any callback. */
void ryx_client_http_close_unsafe(ryx_http_request *request);

/* The exact request text for the arguments (for checks): 0, or EINVAL when an argument
 * would inject header lines or overflows its limit. `out` gets a malloc'd copy. The Host
 * line names the port unless it is 80, and an IPv6 literal in brackets. */
int ryx_client_http_build_request(const char *host, uint16_t port, const char *method, const char *content_type,
                                  const char *path, const void *body, size_t body_size, const char *cookie,
                                  const char *custom_headers, char **out, size_t *out_size);

#ifdef __cplusplus
}
#endif
