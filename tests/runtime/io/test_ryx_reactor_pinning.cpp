// Reactor threads and processors: each worker and processing thread on its own allowed
// processor (run also under `taskset`), and idle workers that cost next to nothing.
#include "reactor_support.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <vector>

using namespace ryx_test;

namespace {
// The numbers come out in rising order, so entry j can be read as the processor expected for
// worker j and processing thread j.
std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::vector<int> cpus;
    for (int i = 0; i < 32; i++)
        if (CPU_ISSET(i, &set))
            cpus.push_back(i);
    return cpus;
}

// The single processor the calling thread may run on, or -1.
int pinned_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    if (CPU_COUNT(&set) != 1)
        return -1;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &set))
            return i;
    return -1;
}

// -2 means that no callback has run yet. pinned_cpu() gives -1 for a thread that may use several
// processors, so such a thread still ends the wait and then fails the comparison.
std::atomic<int> g_proc_cpu{-2};
// Runs on the processing thread, so pinned_cpu() reads that thread's mask and not the test's.
bool record_proc_cpu(void *)
{
    g_proc_cpu = pinned_cpu();
    return false;
}

// Processor time of all threads of the process together, in milliseconds: 1 s and 500000000 ns
// give 1500.
double process_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
} // namespace

// With processors 2 and 5 allowed, worker 0 must sit on 2 and worker 1 on 5.
TEST(ReactorPinning, WorkersLandOnAllowedProcessors)
{
    std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    Reactor reactor(0);
    ASSERT_TRUE(reactor.ok);
    ASSERT_EQ(ryx_events_thread_get_count(), cpus.size());
    for (uint32_t j = 0; j < cpus.size(); j++) {
        SCOPED_TRACE(j);
        int worker_cpu = -2, running_on = -2;
        ASSERT_TRUE(onWorker(reactor.worker(j), [&] {
            worker_cpu = pinned_cpu();
            running_on = sched_getcpu();
        }));
        EXPECT_EQ(worker_cpu, cpus[j]);
        EXPECT_EQ(running_on, cpus[j]);
        // Without this reset the value of the previous round would end the wait at once.
        g_proc_cpu = -2;
        ASSERT_EQ(ryx_proc_thread_callback_add_pri(ryx_proc_thread_get(j), record_proc_cpu, nullptr, 2), 0);
        ASSERT_TRUE(eventually([] { return g_proc_cpu != -2; }));
        EXPECT_EQ(g_proc_cpu, cpus[j]);
    }
}

TEST(ReactorIdle, FourIdleWorkersUseLittleCpu)
{
    Reactor reactor(4);
    ASSERT_TRUE(reactor.ok);
    // Keeps the cost of starting the threads out of the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double before = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double used = process_cpu_ms() - before;
    // 50 ms in 2 s is 2.5 % of one processor, for all four workers and the rest of the process
    // together.
    EXPECT_LT(used, 50.0);
}
