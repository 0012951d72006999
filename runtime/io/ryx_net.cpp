/* Address helpers on getaddrinfo and poll. */
#include "ryx_net.h"

#include "ryx_common.h"

#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns configured address texts into socket addresses and receives from a descriptor with a time
// limit. A text is cut into host and port by the position of its brackets and colons; the host
// length and port digits are then checked, and the caller's host and port are written only after
// both pass. When storage is given, the parts go on to the resolver in numeric mode, so reading a
// configured address does no name lookup. The functions share no state between calls.
#define LOG_TAG "ryx_net"

namespace {

constexpr size_t k_host_max = RYX_NET_HOST_SIZE - 1;

// A port is 1 to 5 decimal digits of a value up to 65535.
bool s_parse_port(const char *text, uint16_t *port)
{
    size_t len = strlen(text);
    // strspn turns away the signs and spaces that strtoul would accept, and the length limit rules
    // out overflow. "00080" passes as 80; "70000" has five digits but fails the range check below.
    if (!len || len > 5 || strspn(text, "0123456789") != len)
        return false;
    unsigned long value = strtoul(text, NULL, 10);
    if (value > 0xFFFF)
        return false;
    *port = uint16_t(value);
    return true;
}

// Finds the host part [*host_begin, *host_end) and the port text (or NULL) of a
// configured address; 0, or the negative result of the parse.
int s_split_address(const char *text, const char **host_begin, const char **host_end, const char **port_text)
{
    const char *open = strchr(text, '['), *close = strchr(text, ']');
    const char *first_colon = strchr(text, ':'), *last_colon = strrchr(text, ':');
    if (close && !open)
        return -2;
    // For "[::1]:8079" the last ':' directly follows ']', which gives the host "::1" and the port
    // text "8079". "[::1]" alone is refused, because its last ':' lies before ']'.
    if (open) {
        // Only "[address]:port": one bracket pair at the start, the last ':' right after it.
        if (open != text || !close || first_colon == last_colon || last_colon < close || close[1] != ':'
            || strchr(open + 1, '[') || strchr(close + 1, ']'))
            return -1;
        *host_begin = open + 1;
        *host_end = close;
        *port_text = last_colon + 1;
        return 0;
    }
    *host_begin = text;
    *host_end = text + strlen(text);
    *port_text = NULL;
    // A single ':' separates host and port, while two or more mean a bare IPv6 address, so "::1"
    // stays whole and has no port. "host:" yields an empty port text, which s_parse_port refuses.
    if (first_colon && first_colon == last_colon) {
        *host_end = first_colon;
        *port_text = first_colon + 1;
    }
    return 0;
}

} // namespace

extern "C" int ryx_net_resolve_host(const char *host, const char *service, bool numeric_only,
                                    struct sockaddr_storage *storage, int *family)
{
    if (!storage) {
        log_it_fl(RYX_LOG_WARNING, "Required storage is not provided");
        return -1;
    }
    memset(storage, 0, sizeof(*storage));
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numeric_only ? AI_NUMERICHOST : (AI_V4MAPPED | AI_ADDRCONFIG);
    // A canonical name exists only for a host; the resolver refuses the request without one.
    if (host && !numeric_only)
        hints.ai_flags |= AI_CANONNAME;
    if (!host)
        hints.ai_flags |= AI_PASSIVE;
    if (service)
        hints.ai_flags |= AI_NUMERICSERV;

    struct addrinfo *result = NULL;
    int rc = getaddrinfo(host, service, &hints, &result);
    if (rc != 0 || !result) {
        log_it(RYX_LOG_ERROR, "getaddrinfo() failed, error %d: \"%s\"", rc, gai_strerror(rc));
        if (result)
            freeaddrinfo(result);
        return -2;
    }
    int len = -2;
    // Only the first result is used. If it did not fit, len would stay -2 and family would be left
    // as it was.
    if (result->ai_addrlen <= sizeof(*storage)) {
        memcpy(storage, result->ai_addr, result->ai_addrlen);
        len = int(result->ai_addrlen);
        if (family)
            *family = result->ai_family;
    }
    freeaddrinfo(result);
    return len;
}

extern "C" int ryx_net_parse_config_address(const char *text, char *host, uint16_t *port,
                                            struct sockaddr_storage *storage, int *family)
{
    if (!text || (!host && !port)) {
        log_it_fl(RYX_LOG_WARNING, "Required args are not provided");
        return -1;
    }
    const char *host_begin, *host_end, *port_text;
    int rc = s_split_address(text, &host_begin, &host_end, &port_text);
    if (rc)
        return rc;
    size_t host_len = size_t(host_end - host_begin);
    if (!host_len || host_len > k_host_max) {
        log_it(RYX_LOG_ERROR, "Can't parse config string \"%s\", invalid address size %d", text, int(host_len));
        return -3;
    }
    uint16_t port_value = 0;
    if (port_text && !s_parse_port(port_text, &port_value)) {
        log_it(RYX_LOG_ERROR, "Can't parse config string \"%s\", invalid port", text);
        return -1;
    }
    // The resolver needs a zero-terminated host, but the host part may end in the middle of text.
    // host_len is at most 256 here, so the zero byte still fits.
    char host_text[RYX_NET_HOST_SIZE];
    memcpy(host_text, host_begin, host_len);
    host_text[host_len] = '\0';
    if (host)
        memcpy(host, host_text, host_len + 1);
    if (port)
        *port = port_value;
    if (!storage)
        return int(host_len);
    char service[8];
    snprintf(service, sizeof(service), "%u", unsigned(port_value));
    return ryx_net_resolve_host(host_text, service, true, storage, family);
}

extern "C" ssize_t ryx_net_recv(int fd, void *buffer, size_t size, int timeout_ms)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    int rc = poll(&pfd, 1, timeout_ms);
    if (rc == 0)
        return -2;
    // A hang-up or error without readable input ends here, as does a poll interrupted by a signal.
    // A hang-up with input still waiting goes on to recv, so those bytes are delivered.
    if (rc < 0 || !(pfd.revents & POLLIN))
        return -1;
    // recv does not set errno when it returns 0 for an orderly close, so without this the line
    // printed below could show an old error number.
    errno = 0;
    ssize_t n = recv(fd, buffer, size, 0);
    if (n <= 0) {
        printf("[s_recv] recv()->%d, errno: %d\n", int(n), errno);
        fflush(stdout);
    }
    return n;
}
