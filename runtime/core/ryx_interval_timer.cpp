/* Periodic timers: POSIX timers on CLOCK_MONOTONIC with thread notification.
 *
 * An expiry carries only the timer's id; the notification looks the record up
 * in the table under the read lock and takes a reference, so a record is
 * never touched after it was freed. Disable and delete stop the system timer
 * under the write lock (once: `armed` says whether it still exists) and then,
 * outside the lock, wait until no callback of the timer is running. Called
 * from inside any timer callback they do not wait: two callbacks deleting each
 * other's timers would otherwise wait for each other for ever. The record
 * stays alive through the running callback's reference. */
#include "ryx_interval_timer.h"

#include "ryx_common.h"

#include <uthash.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#define LOG_TAG "ryx_common"

namespace {

struct s_timer {
    ryx_interval_timer_t id = 0;
    timer_t timer{};
    bool armed = false;            /* the system timer exists; guarded by the table lock */
    ryx_interval_timer_callback callback = nullptr;
    void *arg = nullptr;
    std::mutex flight_lock;
    std::condition_variable flight_done;
    unsigned in_flight = 0;        /* callbacks running now; guarded by flight_lock */
};

struct s_table_entry {
    ryx_interval_timer_t id;
    std::shared_ptr<s_timer> timer;
    UT_hash_handle hh;
};

std::shared_mutex s_table_lock;
s_table_entry *s_table = nullptr;
std::atomic<ryx_interval_timer_t> s_next_id{1};

/* The timer whose callback runs on this thread, if any. */
thread_local const s_timer *s_running = nullptr;

s_table_entry *s_find(ryx_interval_timer_t id)
{
    s_table_entry *entry = nullptr;
    HASH_FIND(hh, s_table, &id, sizeof(id), entry);
    return entry;
}

/* Stops the system timer; under the write lock. */
void s_disarm(s_timer *t)
{
    if (t->armed) {
        timer_delete(t->timer);
        t->armed = false;
    }
}

/* Waits until no callback of the timer runs; inside a timer callback (of this
 * timer or another) it returns at once, as waiting there can deadlock. */
void s_wait_idle(s_timer *t)
{
    if (s_running)
        return;
    std::unique_lock<std::mutex> lock(t->flight_lock);
    t->flight_done.wait(lock, [&] { return t->in_flight == 0; });
}

void s_notify(union sigval value)
{
    ryx_interval_timer_t id = (ryx_interval_timer_t)(uintptr_t)value.sival_ptr;
    if (!id) {
        log_it(RYX_LOG_ERROR, "Timer cb arg is NULL");
        return;
    }
    std::shared_ptr<s_timer> t;
    {
        std::shared_lock<std::shared_mutex> lock(s_table_lock);
        s_table_entry *entry = s_find(id);
        if (!entry || !entry->timer->callback) {
            lock.unlock();
            /* An expiry that was under way while its timer was deleted. */
            log_it(RYX_LOG_WARNING, "Timer '%p' is not initialized", value.sival_ptr);
            return;
        }
        if (!entry->timer->armed)
            return;   /* disabled */
        t = entry->timer;
        std::lock_guard<std::mutex> flight(t->flight_lock);
        t->in_flight++;
    }
    s_running = t.get();
    t->callback(t->arg);
    s_running = nullptr;
    std::lock_guard<std::mutex> flight(t->flight_lock);
    t->in_flight--;
    t->flight_done.notify_all();
}

/* Takes every record out of the table, stopping its system timer; under the write lock. */
std::vector<std::shared_ptr<s_timer>> s_take_all()
{
    std::vector<std::shared_ptr<s_timer>> taken;
    s_table_entry *entry, *tmp;
    HASH_ITER(hh, s_table, entry, tmp) {
        HASH_DEL(s_table, entry);
        s_disarm(entry->timer.get());
        taken.push_back(std::move(entry->timer));
        delete entry;
    }
    return taken;
}

void s_clear_table()
{
    std::vector<std::shared_ptr<s_timer>> taken;
    {
        std::unique_lock<std::shared_mutex> lock(s_table_lock);
        taken = s_take_all();
    }
    for (auto &t : taken)
        s_wait_idle(t.get());
}

void s_log_cleaner(void *arg)
{
    s_ryx_common_log_cleanner_interval((unsigned int)(uintptr_t)arg);
}

} // namespace

void ryx_interval_timer_init(void)
{
    s_clear_table();
}

void ryx_interval_timer_deinit(void)
{
    s_clear_table();
}

ryx_interval_timer_t ryx_interval_timer_create(unsigned int period_ms, ryx_interval_timer_callback callback,
                                               void *arg)
{
    if (!period_ms || !callback) {
        ryx_log_sanity_error();
        return 0;
    }
    std::shared_ptr<s_timer> t;
    s_table_entry *entry = nullptr;
    try {
        t = std::make_shared<s_timer>();
        entry = new s_table_entry();
    } catch (const std::bad_alloc &) {
        ryx_log_alloc_error();
        return 0;
    }
    t->id = s_next_id++;
    t->callback = callback;
    t->arg = arg;

    struct sigevent event;
    memset(&event, 0, sizeof(event));
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = s_notify;
    event.sigev_value.sival_ptr = (void *)(uintptr_t)t->id;
    if (timer_create(CLOCK_MONOTONIC, &event, &t->timer) != 0) {
        log_it(RYX_LOG_ERROR, "Can't create interval timer: %s", strerror(errno));
        delete entry;
        return 0;
    }
    struct itimerspec spec;
    spec.it_value.tv_sec = period_ms / 1000;
    spec.it_value.tv_nsec = (long)(period_ms % 1000) * 1000000L;
    spec.it_interval = spec.it_value;

    ryx_interval_timer_t id = t->id;
    std::unique_lock<std::shared_mutex> lock(s_table_lock);
    t->armed = true;
    entry->id = id;
    entry->timer = t;
    HASH_ADD(hh, s_table, id, sizeof(entry->id), entry);
    /* Armed once in the table, so the first expiry finds its record. */
    if (timer_settime(t->timer, 0, &spec, nullptr) != 0) {
        int err = errno;
        HASH_DEL(s_table, entry);
        s_disarm(t.get());
        lock.unlock();
        delete entry;
        log_it(RYX_LOG_ERROR, "Can't arm interval timer: %s", strerror(err));
        return 0;
    }
    lock.unlock();
    log_it(RYX_LOG_DEBUG, "Interval timer %p created", (void *)t.get());
    return id;
}

int ryx_interval_timer_disable(ryx_interval_timer_t id)
{
    std::shared_ptr<s_timer> t;
    {
        std::unique_lock<std::shared_mutex> lock(s_table_lock);
        s_table_entry *entry = s_find(id);
        if (!entry)
            return -1;
        t = entry->timer;
        s_disarm(t.get());
    }
    s_wait_idle(t.get());
    return 0;
}

int ryx_interval_timer_delete(ryx_interval_timer_t id)
{
    std::shared_ptr<s_timer> t;
    {
        std::unique_lock<std::shared_mutex> lock(s_table_lock);
        s_table_entry *entry = s_find(id);
        if (!entry)
            return -1;
        HASH_DEL(s_table, entry);
        t = std::move(entry->timer);
        delete entry;
        s_disarm(t.get());
    }
    s_wait_idle(t.get());
    return 0;
}

ryx_interval_timer_t ryx_common_enable_cleaner_log(unsigned int period_ms, unsigned int max_mb)
{
    return ryx_interval_timer_create(period_ms, s_log_cleaner, (void *)(uintptr_t)max_mb);
}
