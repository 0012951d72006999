// A server's reply sent to the HTTP client over a real TCP connection on 127.0.0.1, written
// in pieces whose sizes the input chooses, then the connection closed: the outcome must be
// exactly the one the reader gives without a connection (ryx_client_http_read_offline), so
// the reactor's reads, its hang-up handling and the close lose and add no byte.
// Input: see fuzz_http_input.h. Redirects are never followed here (a target would be dialled).
#include "fuzz_http_input.h"
#include "fuzz_util.h"
#include "ryx_client_http.h"
#include "ryx_client_http_offline.h"
#include "ryx_events.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    int outcomes = 0;
    int error = 0;
    int status = 0;
    std::string body, streamed;
};

void s_response(void *body, size_t size, ryx_http_header *, void *arg, http_status_code status)
{
    Outcome *o = static_cast<Outcome *>(arg);
    std::lock_guard<std::mutex> lock(o->m);
    o->outcomes++;
    o->status = status;
    if (body && size)
        o->body.append(static_cast<const char *>(body), size);
    o->cv.notify_all();
}

void s_error(int code, void *arg)
{
    Outcome *o = static_cast<Outcome *>(arg);
    std::lock_guard<std::mutex> lock(o->m);
    o->outcomes++;
    o->error = code;
    o->cv.notify_all();
}

void s_progress(void *data, size_t size, size_t, void *arg)
{
    Outcome *o = static_cast<Outcome *>(arg);
    std::lock_guard<std::mutex> lock(o->m);
    if (data && size)
        o->streamed.append(static_cast<const char *>(data), size);
}

void s_stop(void)
{
    ryx_events_stop_all();
    ryx_events_deinit();
}

// The reactor with one worker and a listener, once per process.
int s_listener(void)
{
    static const int s_fd = [] {
        if (ryx_events_init(1, 0) != 0 || ryx_events_start() != 0)
            abort();
        ryx_client_http_set_params(2000, 2000, 1048576);
        atexit(s_stop);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0)
            abort();
        return fd;
    }();
    return s_fd;
}

uint16_t s_port(int listener)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool s_readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Takes the request in whole (a close with unread bytes would reset the connection), writes
// the reply in its pieces and closes.
void s_serve(int listener, const uint8_t *reply, size_t size, const size_t *pieces, size_t count)
{
    if (!s_readable(listener, 3000))
        abort(); /* the client never connected */
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        abort();
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const timeval limit = {3, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && s_readable(fd, 3000)) {
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r <= 0)
            break;
        request.append(buf, static_cast<size_t>(r));
    }
    for (size_t at = 0, i = 0; at < size; i++) {
        size_t n = size - at;
        if (count && pieces[i % count] < n)
            n = pieces[i % count];
        ssize_t w = send(fd, reply + at, n, MSG_NOSIGNAL);
        if (w <= 0)
            break; /* the client has closed: it has its outcome */
        at += static_cast<size_t>(w);
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    ryx_fuzz::HttpReplyInput in;
    if (!ryx_fuzz::http_reply_input(data, size, &in))
        return 0;
    const unsigned flags = in.flags & RYX_HTTP_OFFLINE_STREAM;
    ryx_http_offline_result expected;
    if (ryx_client_http_read_offline(in.reply, in.size, in.pieces, in.count, flags, &expected) != 0)
        return 0;

    const int listener = s_listener();
    Outcome o;
    if (flags & RYX_HTTP_OFFLINE_STREAM)
        ryx_client_http_request_async(nullptr, "127.0.0.1", s_port(listener), "GET", nullptr, "/", nullptr, 0,
                                      nullptr, s_response, s_error, nullptr, s_progress, &o, nullptr, false);
    else
        ryx_client_http_request_full(nullptr, "127.0.0.1", s_port(listener), "GET", nullptr, "/", nullptr, 0,
                                     nullptr, s_response, s_error, &o, nullptr, false);
    s_serve(listener, in.reply, in.size, in.pieces, in.count);
    std::unique_lock<std::mutex> lock(o.m);
    if (!o.cv.wait_for(lock, std::chrono::seconds(5), [&] { return o.outcomes > 0; }))
        abort(); /* no outcome after the close */
    const std::string body = expected.body ? std::string(reinterpret_cast<const char *>(expected.body), expected.body_size)
                                           : std::string();
    const std::string streamed =
        expected.streamed ? std::string(reinterpret_cast<const char *>(expected.streamed), expected.streamed_size)
                          : std::string();
    free(expected.body);
    free(expected.streamed);
    if (o.outcomes != 1 || o.error != expected.error || (!o.error && o.status != expected.status) ||
        o.body != body || o.streamed != streamed)
        abort();
    return 0;
}
