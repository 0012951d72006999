// Feeds arbitrary bytes to the HTTP header-line parser (with small and roomy buffers) and
// to the address parser, then keeps what parsed in a header list.
#include "fuzz_util.h"
#include "ryx_http_header.h"
#include "ryx_net.h"

#include <sys/socket.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    const std::string text = ryx_fuzz::text(data, size);

    ryx_http_header *list = nullptr;
    for (size_t room : {size_t(1), size_t(8), size_t(4096)}) {
        char name[4096], value[4096];
        if (ryx_http_header_parse_line(text.data(), size, name, room, value, room) == 0) {
            if (strnlen(name, room) >= room || strnlen(value, room) >= room)
                abort();
            ryx_http_header_add(&list, name, value);
        }
    }
    ryx_http_header *copy = ryx_http_headers_dup(list);
    ryx_http_header_find(copy, "Content-Length");
    ryx_http_headers_free(&copy);
    ryx_http_headers_free(&list);

    char host[RYX_NET_HOST_SIZE];
    uint16_t port = 0;
    ryx_net_parse_config_address(text.c_str(), host, &port, nullptr, nullptr);
    struct sockaddr_storage storage;
    int family = 0;
    ryx_net_parse_config_address(text.c_str(), host, &port, &storage, &family);
    return 0;
}
