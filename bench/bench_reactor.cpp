// Event reactor beside libuv and a bare eventfd: cross-thread messages (ping-pong and one
// producer streaming to one consumer) and 10 000 timers armed and fired. Prints the
// ratios ours / peer at the end.
#include "ryx_events.h"

#include <benchmark/benchmark.h>
#include <uv.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages per iteration of the stream benchmarks. The producers send this many and both consumers
// reply when their counter reaches it, so the two sides must share the constant.
constexpr size_t kBatch = 10000;
constexpr size_t kTimers = 10000;

// Adds 1 to the eventfd's counter, which wakes a thread blocked in wait_fd.
void signal_fd(int fd)
{
    uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof(one));
    (void)r;
}

// Blocks while the counter is 0, then the read returns it and sets it back to 0. Two signals
// before one wait would merge into a single wake-up, so the benchmarks keep at most one reply
// outstanding.
void wait_fd(int fd)
{
    uint64_t value;
    ssize_t r = read(fd, &value, sizeof(value));
    (void)r;
}

// ---- Our reactor ----

struct Ours {
    int reply = eventfd(0, EFD_CLOEXEC);
    ryx_events_socket_t *ping = nullptr;
    ryx_events_socket_t *stream = nullptr;
    size_t received = 0;   // worker thread only
    size_t timers_fired = 0; // worker thread only

    Ours()
    {
        // Workers 0 and 1 are both used: the two queue sockets sit on worker 0, and
        // BM_Timers10k_Ryx arms its timers on worker 1.
        ryx_events_init(2, 0);
        ryx_events_start();
        ping = ryx_events_socket_create_type_queue_ptr_mt(ryx_events_worker_get(0), on_ping);
        stream = ryx_events_socket_create_type_queue_ptr_mt(ryx_events_worker_get(0), on_stream);
    }
    ~Ours()
    {
        ryx_events_stop_all();
        ryx_events_deinit();
        close(reply);
    }
    // The callbacks are static and ignore their arguments, so they find the object through this
    // pointer. main sets it before the first message is sent.
    static Ours *self;
    static void on_ping(ryx_events_socket_t *, void *) { signal_fd(self->reply); }
    static void on_stream(ryx_events_socket_t *, void *)
    {
        // Only the 10 000th message sends a reply, so the producer wakes once per batch; the reset
        // lets the next iteration count from zero.
        if (++self->received == kBatch) {
            self->received = 0;
            signal_fd(self->reply);
        }
    }
    // Replies once, on the last of kTimers firings. The count holds only if each timer armed in a
    // round fires once.
    static bool on_timer(void *)
    {
        if (++self->timers_fired == kTimers) {
            self->timers_fired = 0;
            signal_fd(self->reply);
        }
        return false;
    }
    static void arm_timers(void *)
    {
        for (size_t i = 0; i < kTimers; i++)
            ryx_timerfd_start_on_worker(ryx_worker_get_current(), 1, on_timer, nullptr);
    }
};
Ours *Ours::self = nullptr;

// ---- libuv ----

struct Uv {
    uv_loop_t loop;
    // uv_async_send is the libuv call that other threads may make, so pings, stream wake-ups,
    // timer arming and the stop request each have a handle here.
    uv_async_t ping, stream, timers, stop;
    // libuv keeps pointers to initialised handles, so this vector must not be resized or
    // reallocated after the constructor.
    std::vector<uv_timer_t> timer_handles = std::vector<uv_timer_t>(kTimers);
    int reply = eventfd(0, EFD_CLOEXEC);
    // Guards pending, which the producer appends to and the loop thread empties.
    std::mutex lock;
    std::vector<void *> pending; // messages handed over with uv_async_send
    size_t received = 0;
    size_t timers_fired = 0;
    std::thread thread;

    Uv()
    {
        uv_loop_init(&loop);
        // libuv callbacks receive only their handle; self() gets back to this object through the
        // loop.
        loop.data = this;
        uv_async_init(&loop, &ping, [](uv_async_t *h) { signal_fd(self(h)->reply); });
        uv_async_init(&loop, &stream, on_stream);
        uv_async_init(&loop, &timers, arm_timers);
        uv_async_init(&loop, &stop, [](uv_async_t *h) { uv_stop(h->loop); });
        for (uv_timer_t &t : timer_handles)
            uv_timer_init(&loop, &t);
        // Started last, because handles may be initialised from this thread only while the loop is
        // not yet running. The active async handles keep uv_run from returning when no timer is
        // pending.
        thread = std::thread([this] { uv_run(&loop, UV_RUN_DEFAULT); });
    }
    ~Uv()
    {
        // uv_stop has to run on the loop thread, hence the message. The join comes before close
        // because a callback could still write to reply.
        uv_async_send(&stop);
        thread.join();
        close(reply);
    }
    static Uv *self(uv_handle_t *h) { return static_cast<Uv *>(h->loop->data); }
    static Uv *self(uv_async_t *h) { return static_cast<Uv *>(h->loop->data); }
    // The message is stored before the wake-up, so the callback that follows finds it.
    void send(void *msg)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            pending.push_back(msg);
        }
        uv_async_send(&stream);
    }
    // libuv may merge several sends into one callback, so this counts messages, not callbacks. 10
    // 000 sends may arrive as batches of 6000, 4000 and 0, and the counter still reaches kBatch
    // once.
    static void on_stream(uv_async_t *h)
    {
        Uv *uv = self(h);
        std::vector<void *> batch;
        {
            std::lock_guard<std::mutex> guard(uv->lock);
            // The swap takes everything in one short critical section and leaves pending empty;
            // counting then happens without the lock.
            batch.swap(uv->pending);
        }
        for (size_t i = 0; i < batch.size(); i++) {
            if (++uv->received == kBatch) {
                uv->received = 0;
                signal_fd(uv->reply);
            }
        }
    }
    static void on_timer(uv_timer_t *t)
    {
        Uv *uv = self(reinterpret_cast<uv_handle_t *>(t));
        if (++uv->timers_fired == kTimers) {
            uv->timers_fired = 0;
            signal_fd(uv->reply);
        }
    }
    static void arm_timers(uv_async_t *h)
    {
        // A timeout of 1 ms with repeat 0 fires once, so each round has to start every handle
        // again.
        for (uv_timer_t &t : self(h)->timer_handles)
            uv_timer_start(&t, on_timer, 1, 0);
    }
};

// Benchmark functions receive only their State, so main publishes its two local objects here
// before running them.
Ours *g_ours = nullptr;
Uv *g_uv = nullptr;

// ---- Benchmarks ----

void BM_PingPong_RyxQueue(benchmark::State &state)
{
    for (auto _ : state) {
        // on_ping ignores the payload. The reply travels over an eventfd in all three ping-pong
        // benchmarks, so they differ only in the way there.
        ryx_events_socket_queue_ptr_send(g_ours->ping, g_ours);
        wait_fd(g_ours->reply);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_PingPong_UvAsync(benchmark::State &state)
{
    for (auto _ : state) {
        uv_async_send(&g_uv->ping);
        wait_fd(g_uv->reply);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_PingPong_Eventfd(benchmark::State &state)
{
    int there = eventfd(0, EFD_CLOEXEC), back = eventfd(0, EFD_CLOEXEC);
    std::thread peer([&] {
        for (;;) {
            uint64_t value;
            // A value of 1 is a ping and 2 asks the thread to quit. Pings cannot add up to 2,
            // because the sender waits for each reply before it signals again.
            if (read(there, &value, sizeof(value)) != (ssize_t)sizeof(value) || value > 1)
                break;
            signal_fd(back);
        }
    });
    for (auto _ : state) {
        signal_fd(there);
        wait_fd(back);
    }
    uint64_t quit = 2;
    ssize_t r = write(there, &quit, sizeof(quit));
    (void)r;
    peer.join();
    close(there);
    close(back);
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_Stream_RyxQueue(benchmark::State &state)
{
    for (auto _ : state) {
        // A non-zero result makes the producer yield and retry the same message, so an iteration
        // ends with exactly the kBatch messages on_stream waits for.
        for (size_t i = 0; i < kBatch; i++)
            while (ryx_events_socket_queue_ptr_send(g_ours->stream, g_ours) != 0)
                std::this_thread::yield();
        wait_fd(g_ours->reply);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kBatch));
}

void BM_Stream_UvAsync(benchmark::State &state)
{
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; i++)
            g_uv->send(g_uv);
        wait_fd(g_uv->reply);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kBatch));
}

void BM_Timers10k_Ryx(benchmark::State &state)
{
    for (auto _ : state) {
        // The measured time spans the hand-over to the worker, arming all timers, their delay and
        // the last firing.
        ryx_worker_exec_callback_on(ryx_events_worker_get(1), Ours::arm_timers, nullptr);
        wait_fd(g_ours->reply);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kTimers));
}

void BM_Timers10k_Uv(benchmark::State &state)
{
    for (auto _ : state) {
        uv_async_send(&g_uv->timers);
        wait_fd(g_uv->reply);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kTimers));
}

// The calling thread mostly sleeps in wait_fd, so its CPU time would miss the work of the other
// threads. UseRealTime also appends "/real_time" to the name, which the lookup in main relies on.
BENCHMARK(BM_PingPong_RyxQueue)->UseRealTime();
BENCHMARK(BM_PingPong_UvAsync)->UseRealTime();
BENCHMARK(BM_PingPong_Eventfd)->UseRealTime();
BENCHMARK(BM_Stream_RyxQueue)->UseRealTime();
BENCHMARK(BM_Stream_UvAsync)->UseRealTime();
// The fixed count becomes "/iterations:20" in the name; a change here must be repeated in main's
// pairs.
BENCHMARK(BM_Timers10k_Ryx)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Timers10k_Uv)->UseRealTime()->Iterations(20);

// Keeps each benchmark's rate for the ratios printed at the end.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Ours ours;
    Ours::self = &ours;
    g_ours = &ours;
    Uv uv;
    g_uv = &uv;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char *what, *ours, *peer;
    } pairs[] = {
        {"ping-pong, pointer queue / uv_async_send", "BM_PingPong_RyxQueue/real_time", "BM_PingPong_UvAsync/real_time"},
        {"ping-pong, pointer queue / eventfd", "BM_PingPong_RyxQueue/real_time", "BM_PingPong_Eventfd/real_time"},
        {"one producer, one consumer, pointer queue / uv_async_send", "BM_Stream_RyxQueue/real_time",
         "BM_Stream_UvAsync/real_time"},
        {"10 000 timers, ryx_timerfd / uv_timer", "BM_Timers10k_Ryx/iterations:20/real_time",
         "BM_Timers10k_Uv/iterations:20/real_time"},
    };
    std::printf("\nRatios (messages or timers per second, ours / peer):\n");
    // A pair is left out if either side did not run, for example under a benchmark filter. Rates
    // of 2,000,000 and 500,000 per second print as 4.00.
    for (const Pair &p : pairs) {
        auto a = reporter.rates.find(p.ours), b = reporter.rates.find(p.peer);
        if (a != reporter.rates.end() && b != reporter.rates.end() && b->second > 0)
            std::printf("  %-60s %.2f  (%.0f / %.0f per s)\n", p.what, a->second / b->second, a->second, b->second);
    }
    benchmark::Shutdown();
    return 0;
}
