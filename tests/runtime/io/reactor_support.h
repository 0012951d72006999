#pragma once

// Helpers for the reactor's tests: a started reactor for the length of a test, code
// run on a worker thread and waited for, and a bounded wait for a condition.
#include "ryx_events.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ryx_test {

struct Reactor {
    bool ok = false;
    explicit Reactor(uint32_t workers, uint32_t idle_timeout = 0)
    {
        ok = ryx_events_init(workers, idle_timeout) == 0 && ryx_events_start() == 0;
    }
    ~Reactor()
    {
        ryx_events_stop_all();
        ryx_events_deinit();
    }
    ryx_worker_t *worker(uint32_t index = 0) const { return ryx_events_worker_get(index); }
};

// Polls the condition every millisecond until it holds or the time is up.
inline bool eventually(const std::function<bool()> &condition, int timeout_ms = 5000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A flag a worker thread sets and a test thread waits for; shared, so that either
// side may finish last.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    void open()
    {
        std::lock_guard<std::mutex> lock(m);
        set = true;
        cv.notify_all();
    }
    bool wait(int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return set; });
    }
};

// Runs f on the worker's thread and waits until it has run.
inline bool onWorker(ryx_worker_t *worker, std::function<void()> f)
{
    struct Call {
        std::function<void()> f;
        std::shared_ptr<Latch> done = std::make_shared<Latch>();
    };
    auto *call = new Call{std::move(f)};
    std::shared_ptr<Latch> done = call->done;
    auto trampoline = [](void *arg) {
        auto *c = static_cast<Call *>(arg);
        c->f();
        std::shared_ptr<Latch> latch = c->done;
        delete c;
        latch->open();
    };
    if (ryx_worker_exec_callback_on(worker, trampoline, call) != 0) {
        delete call;
        return false;
    }
    return done->wait();
}

// Holds a worker thread inside a callback until release().
struct WorkerBlock {
    std::shared_ptr<Latch> entered = std::make_shared<Latch>();
    std::shared_ptr<Latch> released = std::make_shared<Latch>();
    explicit WorkerBlock(ryx_worker_t *worker)
    {
        auto *pair = new std::pair<std::shared_ptr<Latch>, std::shared_ptr<Latch>>(entered, released);
        ryx_worker_exec_callback_on(
            worker,
            [](void *arg) {
                auto *p = static_cast<std::pair<std::shared_ptr<Latch>, std::shared_ptr<Latch>> *>(arg);
                p->first->open();
                p->second->wait(60000);
                delete p;
            },
            pair);
        entered->wait();
    }
    void release() { released->open(); }
    ~WorkerBlock() { release(); }
};

inline int countEntries(const char *dir)
{
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                n++;
        closedir(d);
    }
    return n;
}

} // namespace ryx_test
