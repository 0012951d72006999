/* Address helpers: name resolution, configured "host[:port]" texts, receiving with a time limit. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a configured host text and its zero byte. */
#define RYX_NET_HOST_SIZE 257

/* Resolves host (NULL: a local, passive address) and a numeric service text (or NULL)
 * to its first stream-socket address. The length of the address stored in `storage`
 * (cleared first), its family in `family` when given; -1 without storage, -2 when
 * resolution fails. */
int ryx_net_resolve_host(const char *host, const char *service, bool numeric_only,
                         struct sockaddr_storage *storage, int *family);

/* Splits "host", "host:port", "[v6]:port" or a bare IPv6 address. `host` (room for
 * RYX_NET_HOST_SIZE bytes) and `port` receive the parts when given; 0 is the port when
 * none is written. Without `storage` the host length is returned; with it the host is
 * resolved as a numeric address and that result returned. -1 missing arguments, a
 * misplaced '[' or ']' or a bad port; -2 a ']' without '['; -3 an empty or over-long host. */
int ryx_net_parse_config_address(const char *text, char *host, uint16_t *port,
                                 struct sockaddr_storage *storage, int *family);

/* Waits up to timeout_ms for input, then receives once: the byte count, -1 on error or
 * hang-up, -2 on timeout. */
ssize_t ryx_net_recv(int fd, void *buffer, size_t size, int timeout_ms);

#ifdef __cplusplus
}
#endif
