// Interval timers: period, no callback after delete or disable (ASan checks the
// records), churn from many threads, the log cleaner.
#include "log_capture.h"
#include "ryx_common.h"
#include "ryx_interval_timer.h"
#include "temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Expiry times of one timer.
struct Stamps {
    // Guards the vector, since callbacks append to it from other threads while the test thread may
    // be asking for its size.
    std::mutex lock;
    std::vector<steady_clock::time_point> at;
    size_t size()
    {
        std::lock_guard<std::mutex> l(lock);
        return at.size();
    }
};

// Reads the clock while holding the lock, so the entries are in time order even if two callbacks
// overlap. The test relies on this when it matches at[k] with expiry k + 1.
void stamp(void *arg)
{
    Stamps *s = (Stamps *)arg;
    std::lock_guard<std::mutex> l(s->lock);
    s->at.push_back(steady_clock::now());
}

void count(void *arg)
{
    ++*(std::atomic<int> *)arg;
}

// A churn timer's state; freed right after delete returns, so a late callback
// is a use after free that ASan reports.
struct Churn {
    // Raised twice per callback, once on each side of the sleep, so the record is touched both
    // early and late in a callback's run.
    std::atomic<int> fired{0};
};

void churn_cb(void *arg)
{
    // Long enough that deletes often meet a callback in flight.
    ((Churn *)arg)->fired++;
    std::this_thread::sleep_for(300us);
    ((Churn *)arg)->fired++;
}

// Polls the condition every 2 ms and returns false once the limit has passed. The condition is
// checked before the deadline, so it runs at least once, and a success seen late still counts as
// success.
bool wait_for(const std::function<bool()> &done, milliseconds limit)
{
    auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace

// Eight threads create and delete timers for the whole run while this thread measures two steady
// timers, so the period checks hold under load from the same timer table.
TEST(RyxIntervalTimer, FiresEveryPeriodAndNeverAfterDeleteUnderChurn)
{
    std::atomic<bool> stop{false};
    std::atomic<long> churned{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&, i] {
            // Seeded with the thread's index, so each thread draws a different but repeatable
            // sequence.
            std::mt19937 rng(i);
            while (!stop) {
                Churn *c = new Churn;
                // Periods run from 5 to 24 ms, while the sleep below lasts 0 to 29 ms. Some timers
                // are therefore deleted before their first expiry and others after several.
                ryx_interval_timer_t id = ryx_interval_timer_create(5 + rng() % 20, churn_cb, c);
                if (!id) {
                    failed++;
                    delete c;
                    continue;
                }
                std::this_thread::sleep_for(milliseconds(rng() % 30));
                // About one timer in three is disabled first; the delete that follows must still
                // find it and return 0.
                if (rng() % 3 == 0) {
                    EXPECT_EQ(ryx_interval_timer_disable(id), 0);
                }
                EXPECT_EQ(ryx_interval_timer_delete(id), 0);
                // Must come after the delete has returned, because until then a callback may still
                // be using the record.
                delete c;
                churned++;
            }
        });
    }

    Stamps fast, slow;
    // Taken before the timers are created, so the time creation needs shows up as lateness and
    // cannot make an expiry look early.
    const auto start = steady_clock::now();
    ryx_interval_timer_t id = ryx_interval_timer_create(200, stamp, &fast);
    ryx_interval_timer_t id_slow = ryx_interval_timer_create(1100, stamp, &slow);
    ASSERT_NE(id, 0u);
    ASSERT_NE(id_slow, 0u);
    EXPECT_NE(id, id_slow);
    // Leaves room for six fast expiries (200 to 1200 ms) and one slow expiry at 1100 ms; the next
    // slow one would be due at 2200 ms.
    std::this_thread::sleep_for(1250ms);
    EXPECT_EQ(ryx_interval_timer_delete(id), 0);
    // Read after the delete has returned, so the measured life covers each callback that was
    // counted.
    const auto deleted = steady_clock::now();
    EXPECT_EQ(ryx_interval_timer_delete(id_slow), 0);
    const size_t fired = fast.size();
    // Longer than two fast periods, so a timer that survived its delete would add stamps here.
    std::this_thread::sleep_for(450ms);
    // The churn threads stop only after the quiet period, so the check for late callbacks runs
    // under load too.
    stop = true;
    for (auto &t : threads)
        t.join();

    EXPECT_EQ(failed, 0);
    EXPECT_GT(churned, 100);
    EXPECT_EQ(fast.size(), fired) << "fired after delete";
    // Expiries follow the schedule start + k * 200 ms (no drift): never early,
    // mostly on time; a loaded machine may deliver one late now and then.
    auto ms = [](steady_clock::duration d) { return (long)duration_cast<milliseconds>(d).count(); };
    const long lived = ms(deleted - start);
    // With a life of 1255 ms the division gives 6, so at least 4 expiries are needed here. Adding
    // 2 on the left avoids subtracting from an unsigned value that could be small.
    ASSERT_GE(fired + 2, (size_t)(lived / 200)) << "lived " << lived << " ms";
    // The upper bound has no slack: more expiries than whole periods lived would mean that one
    // came early.
    ASSERT_LE(fired, (size_t)(lived / 200));
    ASSERT_GE(fired, 5u);
    std::vector<long> lateness;
    for (size_t k = 0; k < fired; k++) {
        // k counts from 0, so expiry k is due at 200 * (k + 1) ms: a first stamp at 203 ms gives
        // 3. Measuring from start and not from the previous stamp makes any drift add up and show.
        lateness.push_back(ms(fast.at[k] - start) - 200 * (long)(k + 1));
        EXPECT_GE(lateness.back(), -5) << "expiry " << k;
        EXPECT_LE(lateness.back(), 400) << "expiry " << k;
    }
    std::sort(lateness.begin(), lateness.end());
    // The middle of the sorted values, so one or two late deliveries do not fail the test but a
    // general delay does. With six values it is the fourth smallest.
    EXPECT_LE(lateness[lateness.size() / 2], 100) << "median lateness";
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_GE(ms(slow.at[0] - start), 1095);
    EXPECT_LE(ms(slow.at[0] - start), 1500);
}

TEST(RyxIntervalTimer, DisableStopsThenDeleteForgets)
{
    std::atomic<int> n{0};
    ryx_interval_timer_t id = ryx_interval_timer_create(5, count, &n);
    ASSERT_NE(id, 0u);
    // Makes sure the timer is really running, or the unchanged count after the disable would prove
    // nothing.
    ASSERT_TRUE(wait_for([&] { return n > 0; }, 2s));
    EXPECT_EQ(ryx_interval_timer_disable(id), 0);
    const int after = n;
    // Twelve periods of 5 ms, in any of which a timer still active would raise the count.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(n, after);
    EXPECT_EQ(ryx_interval_timer_disable(id), 0);   // still known, nothing to stop twice
    EXPECT_EQ(ryx_interval_timer_delete(id), 0);
    // The first delete removed the id, so both calls now report it as unknown. So does 0, the
    // value create returns on refusal.
    EXPECT_EQ(ryx_interval_timer_delete(id), -1);
    EXPECT_EQ(ryx_interval_timer_disable(id), -1);
    EXPECT_EQ(ryx_interval_timer_delete(0), -1);
}

namespace {
struct SelfDelete {
    // Atomic, and checked in the callback, because the first expiry may run before the test has
    // stored the id that create returned.
    std::atomic<ryx_interval_timer_t> id{0};
    std::atomic<int> fired{0};
    // Starts at 1, which is neither the 0 nor the -1 these tests expect from delete, so any other
    // value means that the delete inside the callback has returned.
    std::atomic<int> result{1};
};

void delete_self_on_third(void *arg)
{
    SelfDelete *s = (SelfDelete *)arg;
    // The atomic increment gives each callback its own number, so at most one of them sees 3 and
    // calls delete, even when callbacks overlap.
    if (++s->fired == 3 && s->id)
        s->result = ryx_interval_timer_delete(s->id);
}
} // namespace

TEST(RyxIntervalTimer, CallbackMayDeleteItsOwnTimer)
{
    SelfDelete s;
    s.id = ryx_interval_timer_create(5, delete_self_on_third, &s);
    ASSERT_NE(s.id, 0u);
    ASSERT_TRUE(wait_for([&] { return s.result != 1; }, 3s));
    EXPECT_EQ(s.result, 0);
    // An expiry already running beside the third may have counted too; none after.
    const int fired = s.fired;
    EXPECT_GE(fired, 3);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(s.fired, fired);
    // The delete made inside the callback has already removed the id.
    EXPECT_EQ(ryx_interval_timer_delete(s.id), -1);
}

namespace {
struct SelfDisable {
    std::atomic<ryx_interval_timer_t> id{0};
    // Compared with disabled: the two are equal once each callback that started has also disabled
    // the timer successfully.
    std::atomic<int> entered{0};
    std::atomic<int> disabled{0};
};

void sleep_then_disable_self(void *arg)
{
    SelfDisable *s = (SelfDisable *)arg;
    s->entered++;
    std::this_thread::sleep_for(30ms);
    // Each overlapping callback makes this call, so a repeated disable has to return 0 as well, or
    // the two counters would never meet.
    if (s->id && ryx_interval_timer_disable(s->id) == 0)
        s->disabled++;
}
} // namespace

TEST(RyxIntervalTimer, OverlappingCallbacksMayDisableTheirOwnTimer)
{
    // Expiries every 3 ms with 30 ms callbacks: several callbacks disable at
    // once, and none may wait for another.
    SelfDisable s;
    s.id = ryx_interval_timer_create(3, sleep_then_disable_self, &s);
    ASSERT_NE(s.id, 0u);
    ASSERT_TRUE(wait_for([&] { return s.disabled > 0 && s.disabled == s.entered; }, 5s))
        << s.entered << " entered, " << s.disabled << " disabled";
    const int entered = s.entered;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(s.entered, entered);
    // Disabling keeps the timer known, so it still has to be deleted, and that succeeds.
    EXPECT_EQ(ryx_interval_timer_delete(s.id), 0);
}

namespace {
struct Slow {
    // Callbacks running at this moment: raised on entry and lowered as the last step, so 0 means
    // that none is in progress.
    std::atomic<int> inside{0};
    std::atomic<int> entered{0};
};

void slow_cb(void *arg)
{
    Slow *s = (Slow *)arg;
    s->inside++;
    s->entered++;
    std::this_thread::sleep_for(80ms);
    s->inside--;
}
} // namespace

TEST(RyxIntervalTimer, DeleteWaitsForCallbacksInFlight)
{
    // Callbacks outlast the 10 ms period, so several run at once.
    Slow *s = new Slow;
    ryx_interval_timer_t id = ryx_interval_timer_create(10, slow_cb, s);
    ASSERT_NE(id, 0u);
    // With a callback inside its 80 ms sleep, the delete below is very likely to meet one in
    // flight.
    ASSERT_TRUE(wait_for([&] { return s->inside > 0; }, 2s));
    EXPECT_EQ(ryx_interval_timer_delete(id), 0);
    // Would be above 0 if delete had returned without waiting for the running callbacks.
    EXPECT_EQ(s->inside, 0);
    // Copied out now, because the record is freed on the next line.
    const int entered = s->entered;
    delete s;   // a late callback would touch freed memory
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(entered, 0);
}

TEST(RyxIntervalTimer, DeinitDeletesEveryTimer)
{
    std::atomic<int> a{0}, b{0};
    ryx_interval_timer_init();
    ryx_interval_timer_t ia = ryx_interval_timer_create(5, count, &a);
    ryx_interval_timer_t ib = ryx_interval_timer_create(7, count, &b);
    ASSERT_TRUE(wait_for([&] { return a > 0 && b > 0; }, 2s));
    ryx_interval_timer_deinit();
    // Read after deinit has returned; from here on neither counter may move.
    const int fa = a, fb = b;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(a, fa);
    EXPECT_EQ(b, fb);
    EXPECT_EQ(ryx_interval_timer_delete(ia), -1);
    EXPECT_EQ(ryx_interval_timer_delete(ib), -1);
    // The table works again after deinit.
    ryx_interval_timer_t ic = ryx_interval_timer_create(5, count, &a);
    // Compares with the count saved after deinit, as the counter is reused and already above 0.
    ASSERT_TRUE(wait_for([&] { return a > fa; }, 2s));
    EXPECT_EQ(ryx_interval_timer_delete(ic), 0);
}

TEST(RyxIntervalTimer, CreateRefusesBadArgumentsAndLogsCreation)
{
    ryx_test::LogCapture log;
    std::atomic<int> n{0};
    EXPECT_EQ(ryx_interval_timer_create(0, count, &n), 0u);
    EXPECT_EQ(ryx_interval_timer_create(10, nullptr, &n), 0u);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 2);
    // The long period keeps the timer from expiring before it is deleted at the end of the test.
    ryx_interval_timer_t id = ryx_interval_timer_create(1000, count, &n);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(log.indexOf(QStringLiteral("] Interval timer 0x")), 2) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.lines()[2].startsWith(QStringLiteral("[DBG] [ryx_common] Interval timer 0x")));
    EXPECT_TRUE(log.lines()[2].endsWith(QStringLiteral(" created")));
    EXPECT_EQ(ryx_interval_timer_delete(id), 0);
}

TEST(RyxIntervalTimer, CleanerEmptiesLogPastLargestSize)
{
    ryx_test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("clean.log"));
    // Ends the current logging setup first, so that init can start again with this test's own
    // file.
    ryx_common_deinit();
    ASSERT_EQ(ryx_common_init("test", QFile::encodeName(path).constData()), 0);
    // 1100 lines of 1000 characters make 1,100,000 bytes even without the prefixes, just above 1
    // MiB (1,048,576).
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 1100; i++)
        _log_it(nullptr, 0, "fill", RYX_LOG_INFO, "%s", chunk.c_str());
    ASSERT_GT(QFileInfo(path).size(), 1048576);

    // A largest size of 1 MiB keeps the file (1.05 MiB is 1 whole MiB)...
    ryx_interval_timer_t keep = ryx_common_enable_cleaner_log(20, 1);
    ASSERT_NE(keep, 0u);
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(ryx_interval_timer_delete(keep), 0);
    EXPECT_GT(QFileInfo(path).size(), 1048576);

    // ...a largest size of 0 empties it, and logging goes on into it.
    ryx_interval_timer_t clean = ryx_common_enable_cleaner_log(20, 0);
    ASSERT_NE(clean, 0u);
    EXPECT_TRUE(wait_for([&] { return QFileInfo(path).size() < 1048576; }, 3s));
    EXPECT_EQ(ryx_interval_timer_delete(clean), 0);
    // Written after the cleaner has been deleted, so it cannot be wiped before the file is read
    // back.
    _log_it(nullptr, 0, "fill", RYX_LOG_INFO, "after cleaning");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith("[fill] after cleaning\n"));
    ryx_common_deinit();
}

namespace {
struct Mutual {
    // Filled in by the test once both timers exist, so a callback may still find 0 here and has to
    // wait for it.
    std::atomic<ryx_interval_timer_t> other{0};
    // Set by the first expiry through exchange, which lets one callback through; later expiries of
    // the same timer return at once.
    std::atomic<bool> acted{false};
    // Set after result, so a test that sees it true can read the final result.
    std::atomic<bool> finished{false};
    std::atomic<int> result{1};
};

// Shared by both timers. Each adds one at most, so 2 means that both callbacks are running at the
// same time.
std::atomic<int> s_mutual_arrived{0};

// The first expiry waits until the other timer's callback runs too, then deletes that timer.
void delete_the_other(void *arg)
{
    Mutual *m = (Mutual *)arg;
    if (m->acted.exchange(true))
        return;
    s_mutual_arrived++;
    // Holds each callback until the other has arrived, so both deletes target a timer whose
    // callback is in flight. After 2 s it goes on regardless, which keeps the callback from
    // hanging here.
    wait_for([m] { return s_mutual_arrived >= 2 && m->other != 0; }, 2s);
    m->result = ryx_interval_timer_delete(m->other);
    m->finished = true;
}
} // namespace

TEST(RyxIntervalTimer, CallbacksDeletingEachOtherDoNotWaitForEachOther)
{
    // Static: should the deletes hang, the stuck threads still point at live memory.
    static Mutual a, b;
    ryx_interval_timer_t ida = ryx_interval_timer_create(5, delete_the_other, &a);
    ryx_interval_timer_t idb = ryx_interval_timer_create(5, delete_the_other, &b);
    ASSERT_NE(ida, 0u);
    ASSERT_NE(idb, 0u);
    a.other = idb;
    b.other = ida;
    // The limit is longer than the 2 s a callback may spend waiting for its partner, so running
    // out of time points to the deletes themselves.
    ASSERT_TRUE(wait_for([&] { return a.finished && b.finished; }, 5s)) << "the deletes wait for each other";
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    // Each timer was already deleted by the other one's callback.
    EXPECT_EQ(ryx_interval_timer_delete(ida), -1);
    EXPECT_EQ(ryx_interval_timer_delete(idb), -1);
}
