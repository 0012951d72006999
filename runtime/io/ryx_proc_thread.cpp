/* Processing threads: five callback queues by priority, the oldest callback of the
 * highest non-empty priority runs first; a callback returning true is queued again. */
#include "ryx_events.h"

#include "ryx_common.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Runs callbacks on a fixed array of threads, each with its own lock, condition variable and
// doubly linked queues. Callers append an item under queue_lock and signal; the thread's loop
// unlinks one item under the lock and runs it with the lock released, so callbacks may queue
// further work. Timers live on the worker with the same index as the thread, and each expiry
// queues a call here. Initialisation must come before any other use, and deinitialisation stops
// the threads before it drops leftover items and frees the array.
#define LOG_TAG "ryx_proc_thread"

// Set by ryx_proc_thread_init before the first thread starts and cleared by
// ryx_proc_thread_deinit. The getters read both variables without a lock, so neither function may
// run alongside them.
static ryx_proc_thread_t *s_threads = nullptr;
static uint32_t s_threads_count = 0;

/* Read by its timer socket and by every call of it queued on the thread: each holds a
 * reference, and the last one to let go frees it. */
struct ryx_proc_timer_item {
    ryx_proc_thread_t *thread;
    ryx_proc_thread_callback_t callback;
    void *arg;
    bool one_shot;
    int priority;
    int refs; /* atomic */
};

static void s_timer_item_unref(void *arg)
{
    ryx_proc_timer_item *item = (ryx_proc_timer_item *)arg;
    // Release and acquire order makes what other holders did with the item visible before the last
    // one frees it.
    if (__atomic_sub_fetch(&item->refs, 1, __ATOMIC_ACQ_REL) == 0)
        free(item);
}

/* Frees a queue item that will not run, letting go of what its argument holds. */
static void s_item_drop(ryx_proc_queue_item_t *item)
{
    if (item->drop)
        item->drop(item->arg);
    free(item);
}

// Adds at the tail, which together with taking from the head keeps each priority first in, first
// out. The caller must hold queue_lock; queue_size is atomic because ryx_proc_thread_get_auto
// reads it without the lock.
static void s_queue_append(ryx_proc_thread_t *thread, ryx_proc_queue_item_t *item, int priority)
{
    item->next = nullptr;
    item->prev = thread->queues_tail[priority];
    if (thread->queues_tail[priority])
        thread->queues_tail[priority]->next = item;
    else
        thread->queues[priority] = item;
    thread->queues_tail[priority] = item;
    __atomic_add_fetch(&thread->queue_size, 1, __ATOMIC_RELAXED);
}

/* The oldest item of the highest non-empty priority, unlinked; under queue_lock. */
static ryx_proc_queue_item_t *s_queue_take(ryx_proc_thread_t *thread, int *priority)
{
    // A larger number means a higher priority. Lower queues are looked at only when the ones above
    // are empty, so a callback that keeps returning true holds back everything below it.
    for (int p = RYX_PROC_THREAD_PRIORITIES - 1; p >= 0; p--) {
        ryx_proc_queue_item_t *item = thread->queues[p];
        if (!item)
            continue;
        thread->queues[p] = item->next;
        if (item->next)
            item->next->prev = nullptr;
        else
            thread->queues_tail[p] = nullptr;
        __atomic_sub_fetch(&thread->queue_size, 1, __ATOMIC_RELAXED);
        *priority = p;
        return item;
    }
    return nullptr;
}

// Returning 0 lets ryx_context_run report a successful start; a failure here would make it return
// 125.
static int s_started(ryx_context_t *context, void *arg)
{
    (void)context;
    (void)arg;
    return 0;
}

static int s_stopped(ryx_context_t *context, void *arg)
{
    ryx_proc_thread_t *thread = (ryx_proc_thread_t *)arg;
    log_it(RYX_LOG_ATTENTION, "Stop processing thread #%u", context->cpu_id);
    pthread_mutex_lock(&thread->queue_lock);
    int priority;
    // Items left over after a stop are dropped, not run. The drop functions run with queue_lock
    // held, so they must not queue callbacks on this thread.
    while (ryx_proc_queue_item_t *item = s_queue_take(thread, &priority))
        s_item_drop(item);
    pthread_mutex_unlock(&thread->queue_lock);
    return 0;
}

void ryx_proc_thread_loop(ryx_context_t *context)
{
    ryx_proc_thread_t *thread = (ryx_proc_thread_t *)context->owner;
    for (;;) {
        pthread_mutex_lock(&thread->queue_lock);
        // The wait sits in a loop because condition variables can wake without cause. Both
        // conditions are checked under queue_lock, so an item or a stop cannot slip in between the
        // check and the wait.
        while (!__atomic_load_n(&thread->queue_size, __ATOMIC_RELAXED) &&
               !__atomic_load_n(&context->stop_requested, __ATOMIC_ACQUIRE))
            pthread_cond_wait(&thread->wakeup, &thread->queue_lock);
        // Stop wins over queued work: the loop leaves even when items remain.
        if (__atomic_load_n(&context->stop_requested, __ATOMIC_ACQUIRE)) {
            pthread_mutex_unlock(&thread->queue_lock);
            break;
        }
        int priority = 0;
        ryx_proc_queue_item_t *item = s_queue_take(thread, &priority);
        pthread_mutex_unlock(&thread->queue_lock);
        if (!item)
            continue;
        if (g_debug_reactor)
            log_it(RYX_LOG_DEBUG, "Call callback %p with arg %p on thread %p", (void *)item->callback, item->arg,
                   (void *)thread);
        // A stop may have arrived after the lock was released. The item is already unlinked, so
        // the final drain would not find it and it has to be dropped here.
        if (__atomic_load_n(&context->stop_requested, __ATOMIC_ACQUIRE)) {
            s_item_drop(item);
        } else if (item->callback(item->arg)) {
            // The same item goes to the tail of its own priority, so others waiting at that level
            // get their turn before it runs again.
            pthread_mutex_lock(&thread->queue_lock);
            s_queue_append(thread, item, priority);
            pthread_mutex_unlock(&thread->queue_lock);
        } else {
            // The drop function is not called after a run: a callback that returns false has
            // already dealt with its argument, as s_proc_timer_call does.
            free(item);
        }
    }
}

void ryx_proc_thread_request_stop(ryx_proc_thread_t *thread)
{
    if (!thread || !thread->context)
        return;
    // The flag is set under queue_lock so that the loop cannot read it as false and then start
    // waiting after the broadcast has passed. This only asks for the stop and does not join the
    // thread.
    pthread_mutex_lock(&thread->queue_lock);
    __atomic_store_n(&thread->context->stop_requested, true, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&thread->queue_lock);
    pthread_cond_broadcast(&thread->wakeup);
}

int ryx_proc_thread_create(ryx_proc_thread_t *thread, uint32_t cpu)
{
    if (!thread || thread->context) {
        ryx_log_sanity_error();
        return -1;
    }
    thread->context = ryx_context_new(1);
    if (!thread->context)
        return -1;
    thread->context->owner = thread;
    // The wait flag means a zero result comes only after s_started has run on the new thread.
    int rc = ryx_context_run(thread->context, cpu, 1 /* batch */, -1, RYX_CONTEXT_WAIT_START, s_started, s_stopped,
                             thread);
    if (rc) {
        log_it(RYX_LOG_CRITICAL, "Create thread failed with code %d", rc);
        if (rc != ETIMEDOUT) /* a thread that timed out may still start: it keeps its context */
            ryx_context_join_and_free(thread->context);
        thread->context = nullptr;
    }
    return rc;
}

int ryx_proc_thread_init(uint32_t count)
{
    if (!count)
        count = ryx_get_cpu_count();
    if (!count) {
        log_it(RYX_LOG_CRITICAL, "Unknown threads count");
        return -1;
    }
    s_threads = (ryx_proc_thread_t *)calloc(count, sizeof(ryx_proc_thread_t));
    if (!s_threads) {
        ryx_log_alloc_error();
        return -1;
    }
    s_threads_count = count;
    // Locks and worker links are prepared for the whole array before any thread starts, so a
    // callback on the first thread can already queue work on the last.
    for (uint32_t i = 0; i < count; i++) {
        ryx_proc_thread_t *thread = &s_threads[i];
        pthread_mutex_init(&thread->queue_lock, nullptr);
        pthread_cond_init(&thread->wakeup, nullptr);
        thread->lock_ready = true;
        thread->index = i;
        ryx_worker_t *worker = ryx_events_worker_get(i);
        if (worker)
            worker->proc_thread = thread;
    }
    for (uint32_t i = 0; i < count; i++) {
        // On failure the threads already started keep running and the array stays in place until
        // ryx_proc_thread_deinit.
        int rc = ryx_proc_thread_create(&s_threads[i], ryx_cpu_nth_allowed(i));
        if (rc)
            return rc;
    }
    return 0;
}

void ryx_proc_thread_stop_all(void)
{
    for (uint32_t i = s_threads_count; s_threads && i-- > 0;) {
        ryx_proc_thread_t *thread = &s_threads[i];
        if (thread->context)
            ryx_context_stop_n_kill(thread->context);
        // Clearing the context makes a second call skip this thread, which is why deinit can call
        // this again after an explicit stop.
        thread->context = nullptr;
    }
}

void ryx_proc_thread_deinit(void)
{
    if (!s_threads)
        return;
    ryx_proc_thread_stop_all();
    for (uint32_t i = s_threads_count; i-- > 0;) {
        ryx_proc_thread_t *thread = &s_threads[i];
        if (thread->lock_ready) {
            int priority;
            // s_callback_add checks lock_ready and not the context, so items may have been queued
            // after the thread ended. They are dropped before the lock goes away.
            while (ryx_proc_queue_item_t *item = s_queue_take(thread, &priority))
                s_item_drop(item);
            pthread_mutex_destroy(&thread->queue_lock);
            pthread_cond_destroy(&thread->wakeup);
        }
    }
    free(s_threads);
    s_threads = nullptr;
    s_threads_count = 0;
}

ryx_proc_thread_t *ryx_proc_thread_get(uint32_t index)
{
    return index < s_threads_count ? &s_threads[index] : nullptr;
}

uint32_t ryx_proc_thread_get_count(void)
{
    return s_threads_count;
}

ryx_proc_thread_t *ryx_proc_thread_get_auto(void)
{
    if (!s_threads_count)
        return nullptr;
    // The random start spreads work when several threads are equally loaded. With sizes 4, 2, 5
    // and start 2, the sizes seen are 5, 4, 2 and index 1 is chosen; an empty queue ends the
    // search at once. The sizes are read without locks, so the choice is only a good guess.
    uint32_t start = (uint32_t)rand() % s_threads_count;
    ryx_proc_thread_t *best = nullptr;
    int best_size = 0;
    for (uint32_t n = 0; n < s_threads_count; n++) {
        ryx_proc_thread_t *thread = &s_threads[(start + n) % s_threads_count];
        int size = __atomic_load_n(&thread->queue_size, __ATOMIC_RELAXED);
        if (!size)
            return thread;
        if (!best || size < best_size) {
            best = thread;
            best_size = size;
        }
    }
    return best;
}

int ryx_proc_thread_get_avg_queue_size(void)
{
    if (!s_threads_count)
        return 0;
    int total = 0;
    for (uint32_t i = 0; i < s_threads_count; i++)
        total += __atomic_load_n(&s_threads[i].queue_size, __ATOMIC_RELAXED);
    // Integer division rounds down: sizes 3 and 4 give 3. A callback that is running is not
    // counted, since taking it lowered queue_size.
    return total / (int)s_threads_count;
}

// On any failure the argument stays with the caller and drop is not called. Once 0 is returned,
// the callback may already have run on the other thread.
static int s_callback_add(ryx_proc_thread_t *thread, ryx_proc_thread_callback_t callback, void *arg, int priority,
                          void (*drop)(void *))
{
    if (!callback || priority < 0 || priority >= RYX_PROC_THREAD_PRIORITIES) {
        ryx_log_sanity_error();
        return -1;
    }
    if (!thread)
        thread = ryx_proc_thread_get_auto();
    if (!thread || !thread->lock_ready) {
        ryx_log_sanity_error();
        return -1;
    }
    ryx_proc_queue_item_t *item = (ryx_proc_queue_item_t *)calloc(1, sizeof(ryx_proc_queue_item_t));
    if (!item) {
        log_it(RYX_LOG_CRITICAL, "Insufficient memory");
        return -2;
    }
    item->callback = callback;
    item->arg = arg;
    item->drop = drop;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Add callback %p with arg %p to thread %p", (void *)callback, arg, (void *)thread);
    pthread_mutex_lock(&thread->queue_lock);
    s_queue_append(thread, item, priority);
    pthread_mutex_unlock(&thread->queue_lock);
    pthread_cond_signal(&thread->wakeup);
    return 0;
}

int ryx_proc_thread_callback_add_pri(ryx_proc_thread_t *thread, ryx_proc_thread_callback_t callback, void *arg,
                                     int priority)
{
    // Without a drop function, an item discarded at a stop leaves arg untouched, so its owner must
    // still release it.
    return s_callback_add(thread, callback, arg, priority, nullptr);
}

static bool s_proc_timer_call(void *arg)
{
    ryx_proc_timer_item *item = (ryx_proc_timer_item *)arg;
    // The callback's own result is ignored, and false is returned so that the call is not queued
    // again; repetition comes from the timer's next expiry.
    item->callback(item->arg);
    s_timer_item_unref(item);
    return false;
}

/* Worker timer: each expiry queues one call on the processing thread, which holds a
 * reference to the item until it has run or has been dropped. */
static bool s_proc_timer_expired(void *arg)
{
    ryx_proc_timer_item *item = (ryx_proc_timer_item *)arg;
    // The reference is taken before queueing because the call may run and release it before
    // s_callback_add returns. An item starts at 1 and an expiry makes it 2; if the timer socket
    // goes first it drops to 1, and the finished call brings it to 0 and frees it.
    __atomic_add_fetch(&item->refs, 1, __ATOMIC_RELAXED);
    if (s_callback_add(item->thread, s_proc_timer_call, item, item->priority, s_timer_item_unref) != 0)
        s_timer_item_unref(item);
    return !item->one_shot;
}

/* The timer socket's reference goes with the socket. */
static void s_proc_timer_deleted(ryx_events_socket_t *es, void *arg)
{
    (void)es;
    s_timer_item_unref(arg);
}

int ryx_proc_thread_timer_add_pri(ryx_proc_thread_t *thread, ryx_proc_thread_callback_t callback, void *arg,
                                  uint64_t interval_ms, bool one_shot, int priority)
{
    if (!interval_ms || !callback || priority < 0 || priority >= RYX_PROC_THREAD_PRIORITIES) {
        ryx_log_sanity_error();
        return -1;
    }
    if (!thread)
        thread = ryx_proc_thread_get_auto();
    // Workers and processing threads are paired by index, so a timer can be added only when a
    // worker with the thread's index exists.
    ryx_worker_t *worker = thread ? ryx_events_worker_get(thread->index) : nullptr;
    if (!worker) {
        log_it(RYX_LOG_CRITICAL, "Worker with ID corresonding to specified processing thread ID %u doesn't exists",
               thread ? thread->index : 0u);
        return -2;
    }
    ryx_proc_timer_item *item = (ryx_proc_timer_item *)calloc(1, sizeof(ryx_proc_timer_item));
    if (!item) {
        log_it(RYX_LOG_CRITICAL, "Insufficient memory");
        return -2;
    }
    *item = {thread, callback, arg, one_shot, priority, 1};
    ryx_timerfd_t *timer = ryx_timerfd_create(interval_ms, s_proc_timer_expired, item);
    if (!timer) {
        // No delete callback is installed yet, so the item is freed directly.
        free(item);
        return -2;
    }
    timer->worker = worker;
    // From here the initial reference belongs to the socket and s_proc_timer_deleted lets go of
    // it. The failure path below therefore deletes the socket and does not free the item itself.
    timer->socket->callbacks.delete_callback = s_proc_timer_deleted;
    timer->socket->callbacks.arg = item;
    if (ryx_worker_add_events_socket(worker, timer->socket) != 0) {
        ryx_events_socket_remove_and_delete_unsafe(timer->socket, false);
        return -2;
    }
    return 0;
}
