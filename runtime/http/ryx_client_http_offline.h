/* For tests and fuzzing only. A server's reply run through the HTTP response reader
 * without a connection. The bytes reach the reader as the reactor hands them over (in
 * reads of the given sizes into the socket's input buffer, an error on a full buffer),
 * then the peer closes; the request's own callbacks count the outcomes. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Follow redirects: on the same connection when it may be reused; a new connection, with
 * no reactor running, fails with ENODEV (never call this with the reactor running). */
#define RYX_HTTP_OFFLINE_FOLLOW 1u
#define RYX_HTTP_OFFLINE_STREAM 2u /* an async request with a progress callback */

typedef struct ryx_http_offline_result {
    int outcomes;     /* response and error callbacks called: 1 when sound */
    int error;        /* the error callback's code, 0 when none */
    int status;       /* the response callback's status */
    uint8_t *body;    /* malloc'd copy of the body the response callback got */
    size_t body_size;
    uint8_t *streamed; /* malloc'd copy of the pieces the progress callback got, in order */
    size_t streamed_size;
} ryx_http_offline_result;

/* Reads of pieces[0], pieces[1], ... bytes in turn (0 or no pieces: as much as fits).
 * 0 when it ran; -1 when memory ran out. Release result->body and result->streamed with free(). */
int ryx_client_http_read_offline(const uint8_t *data, size_t size, const size_t *pieces, size_t pieces_count,
                                 unsigned flags, ryx_http_offline_result *result);

/* For tests only: the name lookup of every host that is no IPv4 address in dotted-quad form
 * (none: the system's resolver again). The resolver fills in an IPv4 address with the port
 * and returns true, or returns false when the name does not resolve. */
typedef bool (*ryx_http_resolver)(const char *host, uint16_t port, struct sockaddr_storage *address);
void ryx_client_http_set_resolver(ryx_http_resolver resolver);
/* For tests only: the name lookups whose threads have not ended yet (their requests may
 * have ended long before). */
int ryx_client_http_lookups_running(void);

#ifdef __cplusplus
}
#endif
