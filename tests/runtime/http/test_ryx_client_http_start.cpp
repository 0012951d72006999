// HTTP requests that end before they connect: each gets its error callback at once,
// with the line that names the cause. fcntl is replaced in this program, so that
// reading a new socket's flags can be made to fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "log_capture.h"
#include "ryx_client_http.h"
#include "ryx_events.h"

using namespace ryx_test;

namespace {
std::atomic<bool> s_fail_getfl{false};
}

// Every fcntl of this program goes straight to the kernel; F_GETFL fails on demand.
extern "C" int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    if (cmd == F_GETFL && s_fail_getfl.load()) {
        errno = EMFILE;
        return -1;
    }
#ifdef SYS_fcntl64
    return (int)syscall(SYS_fcntl64, fd, cmd, arg);
#else
    return (int)syscall(SYS_fcntl, fd, cmd, arg);
#endif
}

namespace {

struct Outcome {
    int errors = 0;
    int responses = 0;
    int code = 0;
};

void onResponse(void *, size_t, void *arg, http_status_code)
{
    static_cast<Outcome *>(arg)->responses++;
}

void onError(int code, void *arg)
{
    auto *o = static_cast<Outcome *>(arg);
    o->errors++;
    o->code = code;
}

struct Started {
    bool ok = ryx_events_init(1, 0) == 0 && ryx_events_start() == 0 && ryx_client_http_init() == 0;
    ~Started()
    {
        ryx_events_stop_all();
        ryx_events_deinit();
    }
};

// Port 9 on loopback: nothing is reached, the request ends before it connects.
void request(Outcome &o, ryx_worker_t *worker = nullptr)
{
    ryx_client_http_request(worker, "127.0.0.1", 9, "GET", nullptr, "/", nullptr, 0, nullptr, onResponse, onError,
                            &o, nullptr);
}

} // namespace

TEST(ClientHttpStart, SocketFlagsThatCannotBeReadFailTheRequestWithTheirOwnLine)
{
    Started reactor;
    ASSERT_TRUE(reactor.ok);
    LogCapture log;
    Outcome o;
    s_fail_getfl = true;
    request(o);
    s_fail_getfl = false;
    EXPECT_EQ(o.errors, 1);
    EXPECT_EQ(o.code, EMFILE);
    EXPECT_EQ(o.responses, 0);
    EXPECT_GE(log.indexOf(QStringLiteral("Error %1 can't get socket flags").arg(EMFILE)), 0);
    EXPECT_LT(log.indexOf(QStringLiteral("can't set socket flags")), 0);
}

// After ryx_events_stop_all no worker runs: a request, on a worker of its choice or
// one the client picks, gets ESHUTDOWN before the call returns.
TEST(ClientHttpStart, RequestToAStoppedReactorFailsAtOnce)
{
    Started reactor;
    ASSERT_TRUE(reactor.ok);
    ryx_worker_t *worker = ryx_events_worker_get(0);
    ASSERT_NE(worker, nullptr);
    ryx_events_stop_all();
    for (ryx_worker_t *chosen : {worker, (ryx_worker_t *)nullptr}) {
        Outcome o;
        request(o, chosen);
        EXPECT_EQ(o.errors, 1);
        EXPECT_EQ(o.code, ESHUTDOWN);
        EXPECT_EQ(o.responses, 0);
    }
}
