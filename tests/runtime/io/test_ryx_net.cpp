// Address helpers: configured address texts, numeric resolution, receiving with a limit.
#include "log_capture.h"
#include "ryx_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

using ryx_test::LogCapture;

TEST(RyxNet, ParseConfigAddressTable)
{
    struct Row {
        const char *text;
        int rc;
        const char *host;
        uint16_t port;
    } rows[] = {
        {"127.0.0.1", 9, "127.0.0.1", 0},
        {"127.0.0.1:8079", 9, "127.0.0.1", 8079},
        {"node.example:80", 12, "node.example", 80},
        {"[::1]:443", 3, "::1", 443},
        {"[2001:db8::1]:65535", 11, "2001:db8::1", 65535},
        {"2001:db8::1", 11, "2001:db8::1", 0},
        {"::1", 3, "::1", 0},
        {"]::1", -2, "", 0},
        {"::1]:80", -2, "", 0},
        {"[::1]", -1, "", 0},       // last ':' before ']': no port part
        {"x[::1]:80", -1, "", 0},   // '[' not at the start
        {"[host]:80", -1, "", 0},   // brackets need an IPv6 address
        {"[::1]x:80", -1, "", 0},   // ':' must follow ']'
        {"[::1", -1, "", 0},
        {"host:", -1, "", 0},       // empty port
        {"host:8o", -1, "", 0},
        {"host:65536", -1, "", 0},
        {"host:-1", -1, "", 0},
        {"", -3, "", 0},
        {":80", -3, "", 0},
        {"[]:80", -1, "", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        char host[RYX_NET_HOST_SIZE] = "unset";
        uint16_t port = 1;
        EXPECT_EQ(ryx_net_parse_config_address(r.text, host, &port, nullptr, nullptr), r.rc);
        if (r.rc >= 0) {
            EXPECT_STREQ(host, r.host);
            EXPECT_EQ(port, r.port);
        }
    }
}

TEST(RyxNet, ParseConfigAddressHostLengthAndArguments)
{
    LogCapture log;
    char host[RYX_NET_HOST_SIZE];
    uint16_t port;
    const std::string max(256, 'h'), over(257, 'h');
    EXPECT_EQ(ryx_net_parse_config_address(max.c_str(), host, nullptr, nullptr, nullptr), 256);
    EXPECT_EQ(std::string(host), max);
    EXPECT_EQ(ryx_net_parse_config_address((over + ":1").c_str(), host, &port, nullptr, nullptr), -3);
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_net] Can't parse config string \"%1:1\", invalid address size 257")
                                 .arg(QString::fromStdString(over))));
    EXPECT_EQ(ryx_net_parse_config_address("1.2.3.4:5", nullptr, &port, nullptr, nullptr), 7);
    EXPECT_EQ(port, 5);
    EXPECT_EQ(ryx_net_parse_config_address("1.2.3.4", nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ryx_net_parse_config_address(nullptr, host, &port, nullptr, nullptr), -1);
    EXPECT_NE(log.indexOf(QStringLiteral("Required args are not provided")), -1);
}

TEST(RyxNet, ParseConfigAddressResolvesNumericOnly)
{
    struct sockaddr_storage ss;
    int family = 0;
    uint16_t port = 0;
    EXPECT_EQ(ryx_net_parse_config_address("127.0.0.1:8079", nullptr, &port, &ss, &family),
              int(sizeof(struct sockaddr_in)));
    EXPECT_EQ(family, AF_INET);
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(&ss);
    EXPECT_EQ(ntohs(in->sin_port), 8079);
    EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x7F000001u);

    EXPECT_EQ(ryx_net_parse_config_address("[::1]:443", nullptr, &port, &ss, &family), int(sizeof(struct sockaddr_in6)));
    EXPECT_EQ(family, AF_INET6);
    EXPECT_EQ(ntohs(reinterpret_cast<const struct sockaddr_in6 *>(&ss)->sin6_port), 443);

    // A name is not a numeric address: it fails, and the storage is left cleared.
    LogCapture log;
    memset(&ss, 0xAB, sizeof(ss));
    EXPECT_EQ(ryx_net_parse_config_address("localhost:80", nullptr, &port, &ss, &family), -2);
    EXPECT_EQ(ss.ss_family, 0);
    EXPECT_NE(log.indexOf(QStringLiteral("[ERR] [ryx_net] getaddrinfo() failed, error ")), -1);
}

TEST(RyxNet, ResolveHost)
{
    struct sockaddr_storage ss;
    int family = -1;
    EXPECT_EQ(ryx_net_resolve_host("127.0.0.1", "80", true, &ss, &family), int(sizeof(struct sockaddr_in)));
    EXPECT_EQ(family, AF_INET);
    // No host: a passive (any) address for the port.
    ASSERT_GT(ryx_net_resolve_host(nullptr, "8080", false, &ss, &family), 0);
    if (family == AF_INET) {
        EXPECT_EQ(reinterpret_cast<const struct sockaddr_in *>(&ss)->sin_addr.s_addr, htonl(INADDR_ANY));
    }
    LogCapture log;
    EXPECT_EQ(ryx_net_resolve_host("127.0.0.1", "80", true, nullptr, nullptr), -1);
    EXPECT_NE(log.indexOf(QStringLiteral("Required storage is not provided")), -1);
    EXPECT_EQ(ryx_net_resolve_host("127.0.0.1", "http", true, &ss, nullptr), -2); // services are numeric
}

TEST(RyxNet, RecvWaitsReceivesAndReportsHangUp)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    char buf[16];
    EXPECT_EQ(ryx_net_recv(fds[0], buf, sizeof(buf), 50), -2);
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    EXPECT_EQ(ryx_net_recv(fds[0], buf, sizeof(buf), 1000), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    close(fds[1]);
    // The peer's close reads as input: recv() returns 0.
    {
        ryx_test::StdoutCapture out;
        EXPECT_EQ(ryx_net_recv(fds[0], buf, sizeof(buf), 1000), 0);
        EXPECT_EQ(out.text(), QByteArray("[s_recv] recv()->0, errno: 0\n"));
    }
    close(fds[0]);
    EXPECT_EQ(ryx_net_recv(fds[0], buf, sizeof(buf), 10), -1); // closed descriptor
}
