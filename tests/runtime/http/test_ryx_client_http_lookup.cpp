// Name lookups of redirects, through the resolver seam: lookups of different requests run at
// the same time, one whose request has ended holds nothing a later request waits for, and a
// stop ends every request still waiting on a lookup once, while ryx_events_deinit waits for no
// lookup. Plain sockets and threads only, so that the program also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resolver_seam.h"
#include "ryx_client_http.h"
#include "ryx_client_http_offline.h"
#include "ryx_events.h"

namespace {

using Clock = std::chrono::steady_clock;

// The connect limit of every request of this program (set once per process): a redirect's
// lookup counts against it.
constexpr uint64_t s_connect_ms = 3000;

// Answers "/to/<name>" with a 302 to http://<name>:<port>/ok and "/ok" with "hello", each on a
// connection of its own that it then closes.
class RedirectServer
{
public:
    RedirectServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_fd < 0 || bind(m_fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(m_fd, 512) != 0 ||
            getsockname(m_fd, (sockaddr *)&addr, &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_accept = std::thread([this] { acceptLoop(); });
    }
    ~RedirectServer()
    {
        m_stop = true;
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_accept.joinable())
            m_accept.join();
        for (std::thread &t : m_connections)
            t.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    uint16_t port() const { return m_port; }
    int landed() const { return m_landed.load(); }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        std::string in;
        char buf[2048];
        while (in.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            in.append(buf, (size_t)n);
        }
        const size_t start = in.find(' ') + 1, end = in.find(' ', start);
        const std::string path = start && end != std::string::npos ? in.substr(start, end - start) : "";
        std::string reply;
        if (path.rfind("/to/", 0) == 0) {
            reply = "HTTP/1.1 302 Found\r\nLocation: http://" + path.substr(4) + ":" + std::to_string(m_port) +
                    "/ok\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            m_landed += path == "/ok";
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        }
        (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        while (recv(fd, buf, sizeof(buf), 0) > 0) {
        }
        close(fd);
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_landed{0};
    std::thread m_accept;
    std::vector<std::thread> m_connections; // touched by the accept thread, then the destructor
};

// The resolver seam. "held.test" is answered (127.0.0.1) only once released; "barrier.test"
// once `barrier` lookups of it are in the seam at the same time (or 10 s have passed); any
// other name at once.
struct Seam {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int barrier = 0;
    bool opened = false; // `barrier` lookups have been in the seam at once
    int inside = 0;    // lookups of held.test or barrier.test in the seam now
    int maxInside = 0; // most of them in the seam at the same time
    int calls = 0;

    static Seam &instance()
    {
        static Seam seam;
        return seam;
    }
    static bool resolve(const char *host, uint16_t port, sockaddr_storage *out)
    {
        Seam &s = instance();
        const bool held = !strcmp(host, "held.test"), barrier = !strcmp(host, "barrier.test");
        if (held || barrier) {
            std::unique_lock<std::mutex> lock(s.m);
            s.calls++;
            s.inside++;
            s.maxInside = std::max(s.maxInside, s.inside);
            s.opened = s.opened || (barrier && s.inside >= s.barrier);
            s.cv.notify_all();
            if (held)
                s.cv.wait(lock, [&] { return s.released; });
            else
                s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.opened; });
            s.inside--;
        }
        return ryx_test::loopbackAddress(port, out);
    }
    void reset(int barrierCount)
    {
        std::lock_guard<std::mutex> lock(m);
        released = opened = false;
        barrier = barrierCount;
        inside = maxInside = calls = 0;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
    bool isReleased()
    {
        std::lock_guard<std::mutex> lock(m);
        return released;
    }
    bool waitForInside(int count, int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return inside >= count; });
    }
};

// The outcomes of many requests.
struct Outcomes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> calls, codes; // per request: callbacks, last error code (0: a response)
    std::vector<std::string> bodies;

    explicit Outcomes(size_t n) : calls(n), codes(n), bodies(n) {}
    struct Slot {
        Outcomes *all;
        size_t index;
    };
    static void onResponse(void *body, size_t size, ryx_http_header *, void *arg, http_status_code)
    {
        Slot *s = (Slot *)arg;
        std::lock_guard<std::mutex> lock(s->all->m);
        s->all->calls[s->index]++;
        s->all->bodies[s->index].assign(body ? (const char *)body : "", body ? size : 0);
        s->all->cv.notify_all();
    }
    static void onError(int code, void *arg)
    {
        Slot *s = (Slot *)arg;
        std::lock_guard<std::mutex> lock(s->all->m);
        s->all->calls[s->index]++;
        s->all->codes[s->index] = code;
        s->all->cv.notify_all();
    }
    size_t ended()
    {
        return (size_t)std::count_if(calls.begin(), calls.end(), [](int c) { return c > 0; });
    }
    bool waitAll(int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended() == calls.size(); });
    }
};

// Redirects to http://<name>:<port>/ok, request i on worker i % workers.
std::vector<Outcomes::Slot> redirect(Outcomes &outcomes, uint16_t port, const char *name, uint32_t workers)
{
    std::vector<Outcomes::Slot> slots;
    for (size_t i = 0; i < outcomes.calls.size(); i++)
        slots.push_back({&outcomes, i});
    const std::string path = std::string("/to/") + name;
    for (size_t i = 0; i < slots.size(); i++)
        ryx_client_http_request_full(ryx_events_worker_get((uint32_t)(i % workers)), "127.0.0.1", port, "GET",
                                     nullptr, path.c_str(), nullptr, 0, nullptr, Outcomes::onResponse,
                                     Outcomes::onError, &slots[i], nullptr, true);
    return slots;
}

bool waitForLookupThreadsToEnd(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (ryx_client_http_lookups_running() > 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ryx_client_http_lookups_running() == 0;
}

class ClientHttpLookup : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ryx_client_http_set_params(s_connect_ms, 5000, 1048576); }
    void start(uint32_t workers)
    {
        Seam::instance().reset(0);
        ryx_client_http_set_resolver(Seam::resolve);
        ASSERT_EQ(ryx_events_init(workers, 0), 0);
        ASSERT_EQ(ryx_events_start(), 0);
        ASSERT_EQ(ryx_events_thread_get_count(), workers);
    }
    void TearDown() override
    {
        Seam::instance().release();
        ryx_events_stop_all();
        ryx_events_deinit();
        EXPECT_TRUE(waitForLookupThreadsToEnd(10000));
        ryx_client_http_set_resolver(nullptr);
    }
};

} // namespace

// 100 redirects at once to a name on one worker: their lookups are all in the resolver at the
// same time (it answers none before all 100 have come), and every request lands within its
// connect limit, as soon as its lookup has answered.
TEST_F(ClientHttpLookup, HundredRedirectsOnOneWorkerLookUpAtTheSameTime)
{
    start(1);
    RedirectServer server;
    ASSERT_NE(server.port(), 0);
    constexpr size_t count = 100;
    Seam::instance().reset(count);
    Outcomes outcomes(count);
    const auto started = Clock::now();
    auto slots = redirect(outcomes, server.port(), "barrier.test", 1);
    ASSERT_TRUE(outcomes.waitAll(30000));
    // Each request goes on once its lookup has answered, not at its limit.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(),
              (long long)s_connect_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // no second outcome
    std::lock_guard<std::mutex> lock(outcomes.m);
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(outcomes.calls[i], 1) << i;
        EXPECT_EQ(outcomes.codes[i], 0) << i;
        EXPECT_EQ(outcomes.bodies[i], "hello") << i;
    }
    EXPECT_EQ(Seam::instance().maxInside, (int)count);
    EXPECT_EQ(server.landed(), (int)count);
}

// 20 redirects whose lookups never answer end at their connect limit; a redirect made after
// them gets its lookup answered and lands before its limit.
TEST_F(ClientHttpLookup, FreshLookupAfterTwentyAbandonedOnesSucceeds)
{
    start(1);
    RedirectServer server;
    ASSERT_NE(server.port(), 0);
    Outcomes abandoned(20);
    auto held = redirect(abandoned, server.port(), "held.test", 1);
    ASSERT_TRUE(abandoned.waitAll((int)s_connect_ms + 20000));
    {
        std::lock_guard<std::mutex> lock(abandoned.m);
        for (size_t i = 0; i < abandoned.calls.size(); i++) {
            EXPECT_EQ(abandoned.calls[i], 1) << i;
            EXPECT_EQ(abandoned.codes[i], ETIMEDOUT) << i;
        }
    }
    Outcomes fresh(1);
    const auto started = Clock::now();
    auto slot = redirect(fresh, server.port(), "fresh.test", 1);
    ASSERT_TRUE(fresh.waitAll((int)s_connect_ms + 20000));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(),
              (long long)s_connect_ms);
    std::lock_guard<std::mutex> lock(fresh.m);
    EXPECT_EQ(fresh.codes[0], 0) << "the fresh lookup waited behind the abandoned ones";
    EXPECT_EQ(fresh.bodies[0], "hello");
    EXPECT_FALSE(Seam::instance().isReleased()); // the abandoned lookups still hang
}

// Eight requests on two workers wait on lookups that never answer. ryx_events_stop_all ends
// each of them once, with ESHUTDOWN, and ryx_events_deinit returns while the resolver still
// holds every lookup (a watchdog lets them go after 10 s, so that a deinit that waits for
// them ends and is seen). Their threads then end by themselves and free what they held
// (LeakSanitizer checks at exit).
TEST_F(ClientHttpLookup, StopEndsEveryPendingLookupOnceAndDeinitWaitsForNone)
{
    start(2);
    RedirectServer server;
    ASSERT_NE(server.port(), 0);
    constexpr size_t count = 8;
    Outcomes outcomes(count);
    auto slots = redirect(outcomes, server.port(), "held.test", 2);
    // Well before the connect limit, so that the stop, not the limit, ends the requests.
    EXPECT_TRUE(Seam::instance().waitForInside((int)count, 2000)) << "the lookups do not run at the same time";
    ryx_events_stop_all();
    EXPECT_TRUE(outcomes.waitAll(10000));

    std::atomic<bool> deinitReturned{false};
    std::thread watchdog([&] {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!deinitReturned && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Seam::instance().release();
    });
    const auto started = Clock::now();
    ryx_events_deinit();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const bool heldThroughout = !Seam::instance().isReleased();
    deinitReturned = true;
    watchdog.join();
    EXPECT_TRUE(heldThroughout) << "ryx_events_deinit waited for the lookups (" << took.count() << " ms)";
    EXPECT_LT(took.count(), 500);
    std::printf("ryx_events_deinit: %lld ms\n", (long long)took.count());

    std::lock_guard<std::mutex> lock(outcomes.m);
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(outcomes.calls[i], 1) << i;
        EXPECT_EQ(outcomes.codes[i], ESHUTDOWN) << i;
    }
    EXPECT_EQ(server.landed(), 0);
    Seam::instance().release();
    EXPECT_TRUE(waitForLookupThreadsToEnd(10000));
}
