// What the tests' resolvers (ryx_client_http_set_resolver) answer a name with.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

namespace ryx_test {

// 127.0.0.1 with the port, as a resolver fills it in.
inline bool loopbackAddress(uint16_t port, sockaddr_storage *out)
{
    memset(out, 0, sizeof(*out));
    sockaddr_in *sin = (sockaddr_in *)out;
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

} // namespace ryx_test
