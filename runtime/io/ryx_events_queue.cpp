/* Pointer queues (one pointer per packet of a non-blocking packet pipe), their
 * overflow threads, queue inputs, event counters and the cross-thread operations. */
#include "ryx_events.h"
#include "ryx_events_internal.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"

#include <errno.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Moves pointers between threads through packet pipes. A sender writes straight to the pipe; once
// that fails, pointers collect in the queue's spill buffer, which a detached overflow thread feeds
// into the pipe in order. The receiving side reads packets and runs the queue callback for each
// pointer. The cross-thread operations wrap their arguments in heap messages and send them either
// to a worker's queue, under its spill_lock, or through an input socket, without a lock here. A
// queue must be closed first, then its overflow thread awaited, and only then drained.
#define LOG_TAG "ryx_events_socket"

// The growth step of a spill buffer, the size it shrinks back to, and the initial buffer size of a
// queue input.
#define RYX_SPILL_STEP 4096u
// Upper bound of one poll, and so roughly how long a waiting overflow thread takes to notice that
// its queue was closed.
#define RYX_OVERFLOW_POLL_MS 100
#define RYX_OVERFLOW_WAIT_MS 120000u

static pthread_mutex_t s_thread_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_thread_done = PTHREAD_COND_INITIALIZER;
// Only ever grows, also under s_thread_lock; it numbers the threads in the log.
static uint64_t l_thd_count = 0;    /* overflow threads started */
static uint64_t s_thd_active = 0;   /* overflow threads running, under s_thread_lock */
static size_t s_overflow_stack = 0; /* 0: the system's default */
static uint64_t s_overflow_wait_ms = RYX_OVERFLOW_WAIT_MS; /* longest wait for room in a pipe */

int ryx_events_socket_init(void)
{
    log_it(RYX_LOG_NOTICE, "Initialized events socket module");
    ryx_timerfd_init();
    return 0;
}

void ryx_events_socket_deinit(void) {}

// Affects overflow threads started later; 0 goes back to the default size.
void ryx_events_socket_set_overflow_stack_size(size_t size)
{
    __atomic_store_n(&s_overflow_stack, size, __ATOMIC_RELAXED);
}

// Zero restores the built-in limit of 120000 ms. Each wait reads the limit once at its beginning,
// so a wait in progress keeps the old one.
void ryx_events_socket_set_overflow_wait_ms(uint64_t ms)
{
    __atomic_store_n(&s_overflow_wait_ms, ms ? ms : RYX_OVERFLOW_WAIT_MS, __ATOMIC_RELAXED);
}

static uint64_t s_now_ms(void)
{
    // The monotonic clock keeps a change of the system time from shortening or stretching a wait.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

// Rounds down to whole pointers so that no packet splits one. Below the maximum and with 8-byte
// pointers, 20 bytes give 16 and 5 give 0.
size_t ryx_queue_chunk(size_t size)
{
    const size_t max = RYX_QUEUE_PACKET_MAX - RYX_QUEUE_PACKET_MAX % RYX_QUEUE_PTR_SIZE;
    size_t n = size < max ? size : max;
    return n - n % RYX_QUEUE_PTR_SIZE;
}

uint64_t ryx_events_socket_overflow_threads_active(void)
{
    pthread_mutex_lock(&s_thread_lock);
    uint64_t n = s_thd_active;
    pthread_mutex_unlock(&s_thread_lock);
    return n;
}

// Returns 0 when no overflow thread is left, -1 when some still run at the deadline. The queues
// should be closed before, or a thread facing a full pipe may outlast the timeout.
int ryx_events_socket_overflow_threads_wait(int timeout_ms)
{
    struct timespec until;
    // The condition variable has default attributes, so its deadline is an absolute time of the
    // realtime clock.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    // tv_nsec must stay below one second: 1500 ms added to 10.7 s first gives 11 s and 1.2e9 ns,
    // which becomes 12 s and 2e8 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    int rc = 0;
    pthread_mutex_lock(&s_thread_lock);
    // Wakes for each thread that ends and possibly without cause, hence the loop on the count.
    while (s_thd_active && rc == 0)
        rc = pthread_cond_timedwait(&s_thread_done, &s_thread_lock, &until);
    // The count decides, not rc: the last thread may end just as the wait times out.
    bool done = s_thd_active == 0;
    pthread_mutex_unlock(&s_thread_lock);
    return done ? 0 : -1;
}

/* Removes `n` bytes from the front of a queue's spill buffer; under spill_lock. */
static void s_spill_consume(ryx_events_socket_t *es, size_t n)
{
    // Expects n to be no larger than buf_out_size; the subtraction is unsigned and would wrap.
    es->buf_out_size -= n;
    if (es->buf_out_size)
        memmove(es->buf_out, es->buf_out + n, es->buf_out_size);
    // Shrinks at half a step, not at a full one, so a buffer hovering around 4096 bytes is not
    // reallocated again and again. A failed realloc leaves the larger buffer in use.
    if (es->buf_out_capacity > RYX_SPILL_STEP && es->buf_out_size <= RYX_SPILL_STEP / 2) {
        uint8_t *shrunk = (uint8_t *)realloc(es->buf_out, RYX_SPILL_STEP);
        if (shrunk) {
            if (g_debug_reactor)
                log_it(RYX_LOG_MESSAGE, "Es %p (%d): decrease capacity to %zu, actual size: %zu", (void *)es, es->fd,
                       (size_t)RYX_SPILL_STEP, es->buf_out_size);
            es->buf_out = shrunk;
            es->buf_out_capacity = RYX_SPILL_STEP;
        }
    }
}

/* Appends one pointer to the spill buffer; under spill_lock. */
static int s_spill_append(ryx_events_socket_t *es, void *ptr)
{
    // The spill has a hard upper limit. On this or a failed realloc the buffer is unchanged and
    // the pointer is not taken.
    if (es->buf_out_size + RYX_QUEUE_PTR_SIZE > RYX_QUEUE_SPILL_MAX)
        return -1;
    if (es->buf_out_size + RYX_QUEUE_PTR_SIZE > es->buf_out_capacity) {
        // One step is enough for one pointer: a full buffer of 4096 bytes grows to 8192.
        size_t capacity = es->buf_out_capacity + RYX_SPILL_STEP;
        uint8_t *grown = (uint8_t *)realloc(es->buf_out, capacity);
        if (!grown)
            return -1;
        if (g_debug_reactor)
            log_it(RYX_LOG_MESSAGE, "Es %p (%d): increase capacity to %zu, actual size: %zu", (void *)es, es->fd,
                   capacity, es->buf_out_size);
        es->buf_out = grown;
        es->buf_out_capacity = capacity;
    }
    memcpy(es->buf_out + es->buf_out_size, &ptr, RYX_QUEUE_PTR_SIZE);
    es->buf_out_size += RYX_QUEUE_PTR_SIZE;
    return 0;
}

// Hands undelivered pointers to the queue's drop callback, which can release what they point to.
// For spilled pointers the caller holds spill_lock, so the callback must not send to the same
// queue.
static void s_drop(ryx_events_socket_t *es, void *data, size_t size)
{
    if (!size)
        return;
    log_it(RYX_LOG_INFO, "Drop %zu bytes on es %p (%d)", size, (void *)es, es->fd);
    if (es->queue_drop_callback)
        es->queue_drop_callback(data, size);
}

// The last act of an overflow thread, after its final use of the socket: once the count is zero,
// the queues may be released.
static void s_overflow_thread_end(void)
{
    pthread_mutex_lock(&s_thread_lock);
    s_thd_active--;
    pthread_cond_broadcast(&s_thread_done);
    pthread_mutex_unlock(&s_thread_lock);
}

/* Waits for room in the queue's pipe, at most the overflow limit, and in slices short
 * enough to see the queue close in time: 0 room (or closed), ETIMEDOUT or the error. */
static int s_wait_room(ryx_events_socket_t *es)
{
    const uint64_t limit = __atomic_load_n(&s_overflow_wait_ms, __ATOMIC_RELAXED);
    const uint64_t start = s_now_ms();
    // A closed queue also returns 0: the caller then takes the lock again, sees the flag there and
    // ends by the normal path.
    while (!__atomic_load_n(&es->spill_closing, __ATOMIC_ACQUIRE)) {
        uint64_t waited = s_now_ms() - start;
        if (waited >= limit)
            return ETIMEDOUT;
        uint64_t left = limit - waited;
        struct pollfd pfd = {es->fd_write, POLLOUT, 0};
        // Sleeps for the smaller of the slice and the time left: with 30 ms left it polls for 30
        // ms, otherwise for 100.
        int n = poll(&pfd, 1, (int)(left < RYX_OVERFLOW_POLL_MS ? left : RYX_OVERFLOW_POLL_MS));
        // An error condition on the pipe counts as room too; the next write then reports the
        // actual error.
        if (n > 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

/* Hands the whole spill buffer to the drop callback and ends the thread's service. */
static void s_spill_drop_all(ryx_events_socket_t *es)
{
    // Emptying the buffer and clearing the active flag share one hold of the lock, so the next
    // sender finds a queue without a backlog and tries the pipe again.
    pthread_rwlock_wrlock(&es->spill_lock);
    s_drop(es, es->buf_out, es->buf_out_size);
    es->buf_out_size = 0;
    __atomic_store_n(&es->spill_thread_active, 0, __ATOMIC_RELEASE);
    pthread_rwlock_unlock(&es->spill_lock);
}

/* Serves the spill buffer of a queue until it is empty or the queue is closed; a pipe
 * that stays full past the overflow limit loses what is left. */
static void *s_ryx_events_socket_buf_thread(void *arg)
{
    ryx_events_socket_t *es = (ryx_events_socket_t *)arg;
    if (!es) {
        log_it(RYX_LOG_ERROR, "NULL esocket in queue service thread");
        s_overflow_thread_end();
        return nullptr;
    }
    for (;;) {
        // Taken anew for each packet, which lets senders append between two writes.
        pthread_rwlock_wrlock(&es->spill_lock);
        // The decision to end is made under the lock: a sender that comes later sees an empty
        // buffer and starts a new thread if it needs one. When the queue is closing, what is left
        // stays in the buffer for ryx_events_socket_queue_drain_to_drop().
        if (!es->buf_out_size || __atomic_load_n(&es->spill_closing, __ATOMIC_ACQUIRE)) {
            __atomic_store_n(&es->spill_thread_active, 0, __ATOMIC_RELEASE);
            pthread_rwlock_unlock(&es->spill_lock);
            break;
        }
        size_t total = es->buf_out_size;
        size_t n = ryx_queue_chunk(total);
        ssize_t w = write(es->fd_write, es->buf_out, n);
        // Saved at once, since the logging and unlocking below may change errno.
        int err = errno;
        if (w > 0) {
            if ((size_t)w % RYX_QUEUE_PTR_SIZE)
                log_it(RYX_LOG_CRITICAL, "[!] Sent unaligned chunk [%zd bytes] to pipe, possible data corruption!", w);
            if (g_debug_reactor) {
                if ((size_t)w == total)
                    log_it(RYX_LOG_DEBUG, "[!] Sent all %zd bytes to pipe [es %d]", w, es->fd);
                else
                    log_it(RYX_LOG_DEBUG, "[!] Sent %zu / %zu bytes to pipe [es %d]", (size_t)w, total, es->fd);
            }
            // Bytes leave the buffer only after the pipe took them, still under the lock of the
            // write, so order is kept and nothing is sent twice.
            s_spill_consume(es, (size_t)w);
            pthread_rwlock_unlock(&es->spill_lock);
            continue;
        }
        // Released before the wait; senders would otherwise block for as long as the pipe stays
        // full.
        pthread_rwlock_unlock(&es->spill_lock);
        if (w < 0 && (err == EAGAIN || err == EINTR)) {
            sched_yield();
            int rc = s_wait_room(es);
            if (rc == 0)
                continue;
            if (rc == ETIMEDOUT)
                log_it(RYX_LOG_ERROR, "Es %p (fd %d) waiting timeout, data lost!", (void *)es, es->fd);
        } else {
            log_it(RYX_LOG_CRITICAL, "[!] Can't write data to pipe! Errno %d", err);
        }
        // Reached on a timeout, a failed poll or a write error other than EAGAIN and EINTR; the
        // whole backlog is given up, not just one packet.
        s_spill_drop_all(es);
        break;
    }
    s_overflow_thread_end();
    return nullptr;
}

/* Starts the overflow thread of a queue; under its spill_lock. */
static int s_overflow_start(ryx_events_socket_t *es, void *ptr)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads; the count in s_thd_active stands in for a join.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    size_t stack = __atomic_load_n(&s_overflow_stack, __ATOMIC_RELAXED);
    if (stack)
        pthread_attr_setstacksize(&attr, stack);
    // Locks nest as spill_lock, then s_thread_lock; nothing in this code takes them the other way
    // round. Counting before the thread exists keeps a waiter from seeing zero while one is about
    // to start.
    pthread_mutex_lock(&s_thread_lock);
    s_thd_active++;
    uint64_t number = ++l_thd_count;
    pthread_mutex_unlock(&s_thread_lock);
    // Set before the creation, because the thread clears the flag itself.
    __atomic_store_n(&es->spill_thread_active, 1, __ATOMIC_RELEASE);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, s_ryx_events_socket_buf_thread, es);
    pthread_attr_destroy(&attr);
    if (rc) {
        // No thread will do its own cleanup, so flag and count are taken back here.
        __atomic_store_n(&es->spill_thread_active, 0, __ATOMIC_RELEASE);
        s_overflow_thread_end();
        log_it(RYX_LOG_ERROR, "[#%llu] Cannot start thread, drop a_es: %p, a_arg: %p, rc: %d",
               (unsigned long long)number, (void *)es, ptr, rc);
        return -1;
    }
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "[#%llu] Created thread %llx, a_es: %p, a_arg: %p", (unsigned long long)number,
               (unsigned long long)thread, (void *)es, ptr);
    return 0;
}

// Returns 0 once the pointer is in the pipe or the spill buffer; on -1 it still belongs to the
// caller. Any thread may call it. A queue input is refused, since its spill_lock_ready is never
// set when it is created.
int ryx_events_socket_queue_ptr_send(ryx_events_socket_t *es, void *ptr)
{
    if (!es || !ptr || !es->spill_lock_ready) {
        ryx_log_sanity_error();
        return -1;
    }
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Sent ptr %p to queue 0x%08llX", ptr, (unsigned long long)es->uuid);
    int rc = 0;
    pthread_rwlock_wrlock(&es->spill_lock);
    // Checked under the lock, so no pointer can enter a queue after its closing. The reactor's
    // stop refuses sends even before the single queues are closed.
    if (__atomic_load_n(&es->spill_closing, __ATOMIC_ACQUIRE) || ryx_events_stopped()) {
        pthread_rwlock_unlock(&es->spill_lock);
        return -1;
    }
    // While a backlog exists, a new pointer must queue behind it; writing it to the pipe now would
    // let it overtake older ones.
    if (!es->buf_out_size) {
        // Any failed write goes on to the overflow path, not just one to a full pipe; the thread
        // retries it and drops the backlog if the error persists.
        if (write(es->fd_write, &ptr, RYX_QUEUE_PTR_SIZE) == (ssize_t)RYX_QUEUE_PTR_SIZE) {
            pthread_rwlock_unlock(&es->spill_lock);
            return 0;
        }
        /* Pipe full: the pointer waits in the spill buffer, served by a thread of its own. */
        if (s_overflow_start(es, ptr) != 0) {
            pthread_rwlock_unlock(&es->spill_lock);
            return -1;
        }
    }
    // A thread just started waits for the lock still held here, so it finds this pointer instead
    // of an empty buffer. If the append fails, it finds nothing and ends.
    if (s_spill_append(es, ptr) != 0)
        rc = -1;
    pthread_rwlock_unlock(&es->spill_lock);
    return rc;
}

void ryx_events_socket_queue_close_spill(ryx_events_socket_t *es)
{
    if (!es)
        return;
    /* Under the lock: a sender either queued before or sees the queue closed. */
    if (es->spill_lock_ready)
        pthread_rwlock_wrlock(&es->spill_lock);
    // Closing is final here and does not empty the queue; a waiting overflow thread notices it at
    // its next poll slice.
    __atomic_store_n(&es->spill_closing, 1, __ATOMIC_RELEASE);
    if (es->spill_lock_ready)
        pthread_rwlock_unlock(&es->spill_lock);
}

// Passes to the drop callback what was never delivered, oldest first: the pipe holds earlier
// pointers than the spill buffer. The queue should be closed and its overflow thread gone, or more
// could arrive in the pipe after it was read out.
void ryx_events_socket_queue_drain_to_drop(ryx_events_socket_t *es)
{
    if (!es || es->fd < 0)
        return;
    void *packet[RYX_QUEUE_PACKET_MAX / sizeof(void *)];
    for (;;) {
        ssize_t r = read(es->fd, packet, sizeof(packet));
        if (r < 0 && errno == EINTR)
            continue;
        // Ends at an empty pipe as well as at a real error; the pipe must be non-blocking, or this
        // read would hang.
        if (r <= 0)
            break;
        s_drop(es, packet, (size_t)r - (size_t)r % RYX_QUEUE_PTR_SIZE);
    }
    if (es->spill_lock_ready) {
        pthread_rwlock_wrlock(&es->spill_lock);
        s_drop(es, es->buf_out, es->buf_out_size);
        // Only the size is reset; the memory stays with the socket.
        es->buf_out_size = 0;
        pthread_rwlock_unlock(&es->spill_lock);
    }
}

// Makes a socket through which one worker feeds another's queue. It starts unattached; the caller
// adds it to the sending worker.
ryx_events_socket_t *ryx_events_socket_queue_ptr_create_input(ryx_events_socket_t *queue)
{
    if (!queue) {
        ryx_log_sanity_error();
        return nullptr;
    }
    ryx_events_socket_t *es = (ryx_events_socket_t *)calloc(1, sizeof(ryx_events_socket_t));
    uint8_t *in = (uint8_t *)malloc(RYX_SPILL_STEP), *out = (uint8_t *)malloc(RYX_SPILL_STEP);
    if (!es || !in || !out) {
        ryx_log_alloc_error();
        // Any of the three may be the one that failed; free() ignores null.
        free(es);
        free(in);
        free(out);
        return nullptr;
    }
    es->type = DESCRIPTOR_TYPE_QUEUE;
    es->flags = RYX_SOCK_QUEUE_POINTERS;
    es->uuid = ryx_new_es_id();
    // The input shares the queue's write end and is marked as borrowing it, so the queue has to
    // outlive its inputs.
    es->fd = queue->fd_write;
    es->fd_write = -1;
    es->fd_borrowed = true;
    es->target_queue = queue;
    es->buf_in = in;
    es->buf_out = out;
    es->buf_in_capacity = es->buf_out_capacity = RYX_SPILL_STEP;
    es->last_active = es->last_assigned = ryx_time_now_monotonic();
    return es;
}

// For the thread that runs the input's worker: the input's buffer is used without a lock. Returns
// 0 or -1, and on -1 the pointer stays with the caller.
int ryx_events_socket_queue_ptr_send_to_input(ryx_events_socket_t *input, void *ptr)
{
    if (!input || !ptr) {
        ryx_log_sanity_error();
        return -1;
    }
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Send to queue input %p -> %p", (void *)input, (void *)input->target_queue);
    if (input->buf_out_size + RYX_QUEUE_PTR_SIZE > RYX_QUEUE_SPILL_MAX)
        return -1;
    // Writes the value of the pointer itself, not the data it points to.
    return ryx_events_socket_write_unsafe(input, &ptr, RYX_QUEUE_PTR_SIZE) == RYX_QUEUE_PTR_SIZE ? 0 : -1;
}

// Returns 0, -1 for a null socket, -2 without a callback and -3 after an unaligned packet.
int ryx_events_socket_queue_proc_input_unsafe(ryx_events_socket_t *es)
{
    if (!es)
        return -1;
    if (!(es->flags & RYX_SOCK_QUEUE_POINTERS)) {
        // A queue without the pointer flag is treated as a byte stream: one read is appended to
        // the input buffer, and a full buffer reads nothing.
        size_t room = es->buf_in_capacity - es->buf_in_size;
        ssize_t r = room ? read(es->fd, es->buf_in + es->buf_in_size, room) : 0;
        if (r > 0)
            es->buf_in_size += (size_t)r;
        return 0;
    }
    ryx_events_socket_callback_queue_ptr_t callback = es->callbacks.queue_ptr_callback;
    if (!callback)
        log_it(RYX_LOG_ERROR, "Queue socket %d accepted data but callback is NULL ", es->fd);
    // Without a callback the pipe is still emptied, into the drop callback, so the pointers do not
    // stay in it and keep it readable.
    int rc = callback ? 0 : -2;
    void *packet[RYX_QUEUE_PACKET_MAX / sizeof(void *)];
    /* A packet takes a whole pipe buffer, so the pipe holds few of them: drain it all. */
    while (!es->deleting) {
        ssize_t r = read(es->fd, packet, sizeof(packet));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                log_it(RYX_LOG_ERROR, "Can't read message from pipe");
            break;
        }
        if (r == 0)
            break;
        // No pointer of such a packet can be relied on, so it is skipped whole and the next one is
        // read.
        if ((size_t)r % RYX_QUEUE_PTR_SIZE) {
            log_it(RYX_LOG_CRITICAL, "[!] Read unaligned chunk [%zd bytes] from pipe, skip it", r);
            rc = -3;
            continue;
        }
        if (!callback) {
            s_drop(es, packet, (size_t)r);
            continue;
        }
        size_t count = (size_t)r / RYX_QUEUE_PTR_SIZE;
        // A callback may mark its own socket as deleting, hence the test before each pointer. With
        // 8-byte pointers, a packet of 24 bytes makes three calls.
        for (size_t i = 0; i < count && !es->deleting; i++)
            callback(es, packet[i]);
    }
    return rc;
}

// Returns 0, -1 for a null socket, or a positive errno value. Only an interrupted write is
// repeated; EAGAIN goes back to the caller.
int ryx_events_socket_event_signal(ryx_events_socket_t *es, uint64_t value)
{
    if (!es) {
        ryx_log_sanity_error();
        return -1;
    }
    for (;;) {
        if (write(es->fd_write, &value, sizeof(value)) == (ssize_t)sizeof(value))
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

int ryx_events_socket_event_proc_input_unsafe(ryx_events_socket_t *es)
{
    if (!es)
        return -1;
    uint64_t value = 0;
    ssize_t r = read(es->fd, &value, sizeof(value));
    if (r < 0) {
        int err = errno;
        // EAGAIN means there was nothing to read, which is no error.
        if (err != EAGAIN) {
            log_it(RYX_LOG_WARNING, "Can't read packet from event fd, error %d: \"%s\"", err, ryx_strerror_(err).s);
            return -1;
        }
        return 0;
    }
    if (!es->callbacks.event_callback) {
        // The value has been read by now and is lost without a callback.
        log_it(RYX_LOG_ERROR, "Event socket %d accepted data but callback is NULL ", es->fd);
        return -2;
    }
    es->callbacks.event_callback(es, value);
    return 0;
}

/* ---- Cross-thread operations ---- */

static ryx_events_socket_io_message_t *s_io_message(uint64_t uuid, void *data, size_t size, uint32_t set,
                                                    uint32_t clear)
{
    // Takes over the data pointer without copying. When this returns null, data is still the
    // caller's to free.
    ryx_events_socket_io_message_t *msg =
        (ryx_events_socket_io_message_t *)calloc(1, sizeof(ryx_events_socket_io_message_t));
    if (!msg) {
        ryx_log_alloc_error();
        return nullptr;
    }
    msg->socket_id = uuid;
    msg->data = data;
    msg->size = size;
    msg->set_flags = set;
    msg->clear_flags = clear;
    return msg;
}

/* Sends an i/o message to a worker or through a queue input; frees it on failure. */
static bool s_io_send(ryx_worker_t *worker, ryx_events_socket_t *input, ryx_events_socket_io_message_t *msg,
                      const char *failure)
{
    // Lets callers pass the result of s_io_message() unchecked; that failure has already been
    // logged.
    if (!msg)
        return false;
    // An input takes precedence, and worker may then be null.
    int rc = input ? ryx_events_socket_queue_ptr_send_to_input(input, msg)
                   : ryx_events_socket_queue_ptr_send(worker->io_queue, msg);
    if (rc == 0)
        return true;
    // The text serves as the format string, so it must hold exactly one conversion for an int.
    log_it(RYX_LOG_ERROR, failure, rc);
    free(msg->data);
    free(msg);
    return false;
}

// Takes ownership of data, which must come from malloc(): it is freed here on each failure and
// otherwise travels with the message. The result says that the bytes were queued, not that the
// socket has sent them.
size_t ryx_events_socket_write_mt(ryx_worker_t *worker, uint64_t uuid, void *data, size_t size)
{
    if (!worker || !data || !size) {
        ryx_log_sanity_error();
        free(data);
        return 0;
    }
    ryx_events_socket_io_message_t *msg = s_io_message(uuid, data, size, 0, 0);
    if (!msg)
        free(data);
    return s_io_send(worker, nullptr, msg, "wite mt: wasn't send pointer to queue: code %d") ? size : 0;
}

/* New text of the formatted arguments with its zero byte; its length in *length. */
static char *s_format(const char *format, va_list ap, int *length)
{
    va_list copy;
    // Formatting uses up an argument list, so the measuring pass gets a copy and the real pass the
    // original.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return nullptr;
    // The measured length leaves out the zero byte: 42 printed with %d gives 2, and 3 bytes are
    // allocated.
    char *text = (char *)malloc((size_t)n + 1);
    if (!text)
        return nullptr;
    vsnprintf(text, (size_t)n + 1, format, ap);
    *length = n;
    return text;
}

/* Formats into a new text sent with its zero byte to the worker or through the input. */
static size_t s_write_f(ryx_worker_t *worker, ryx_events_socket_t *input, uint64_t uuid, const char *format,
                        va_list ap, const char *format_failure, const char *send_failure)
{
    int length = 0;
    char *text = s_format(format, ap, &length);
    if (!text) {
        log_it(RYX_LOG_ERROR, format_failure, format);
        return 0;
    }
    // The zero byte is sent but not counted in the result: for the text 42 the message holds 3
    // bytes and the caller gets 2. An empty text therefore returns 0, just like a failure.
    ryx_events_socket_io_message_t *msg = s_io_message(uuid, text, (size_t)length + 1, 0, 0);
    if (!msg)
        free(text);
    return s_io_send(worker, input, msg, send_failure) ? (size_t)length : 0;
}

size_t ryx_events_socket_write_f_mt(ryx_worker_t *worker, uint64_t uuid, const char *format, ...)
{
    if (!worker || !format) {
        ryx_log_sanity_error();
        return 0;
    }
    va_list ap;
    va_start(ap, format);
    size_t n = s_write_f(worker, nullptr, uuid, format, ap, "Write f mt: can't write out formatted data '%s' with values",
                         "Wrrite f mt: wasn't send pointer to queue: code %d");
    va_end(ap);
    return n;
}

// Sends a message without data that names one flag, either to set or to clear, so other flags are
// left out of it. A failure is only logged.
void ryx_events_socket_set_readable_mt(ryx_worker_t *worker, uint64_t uuid, bool readable)
{
    if (!worker) {
        ryx_log_sanity_error();
        return;
    }
    s_io_send(worker, nullptr,
              s_io_message(uuid, nullptr, 0, readable ? RYX_SOCK_READ : 0, readable ? 0 : RYX_SOCK_READ),
              "set readable mt: wasn't send pointer to queue with set readble flag: code %d");
}

void ryx_events_socket_set_writable_mt(ryx_worker_t *worker, uint64_t uuid, bool writable)
{
    if (!worker) {
        ryx_log_sanity_error();
        return;
    }
    s_io_send(worker, nullptr,
              s_io_message(uuid, nullptr, 0, writable ? RYX_SOCK_WRITE : 0, writable ? 0 : RYX_SOCK_WRITE),
              "set writable mt: wasn't send pointer to queue: code %d");
}

// Names the socket by its id, so the caller needs no pointer to it, which might be stale by now.
void ryx_events_socket_remove_and_delete_mt(ryx_worker_t *worker, uint64_t uuid)
{
    if (!worker) {
        ryx_log_sanity_error();
        return;
    }
    // The queue carries pointers, so the id travels in an allocation of its own; it is freed here
    // only if the send fails.
    uint64_t *id = (uint64_t *)malloc(sizeof(uint64_t));
    if (!id) {
        ryx_log_alloc_error();
        return;
    }
    *id = uuid;
    if (ryx_events_socket_queue_ptr_send(worker->delete_queue, id) != 0) {
        log_it(RYX_LOG_ERROR, "Can't send %llu uuid in queue", (unsigned long long)uuid);
        free(id);
    }
}

// The request goes to the old worker, whose thread is to give the socket up. es is read here for
// its id, so it must still be alive during the call.
void ryx_events_socket_reassign_between_workers_mt(ryx_worker_t *worker_old, ryx_events_socket_t *es,
                                                   ryx_worker_t *worker_new)
{
    if (!worker_old || !es || !worker_new) {
        log_it(RYX_LOG_ERROR, "Argument is not initialized, can't call ryx_events_socket_reassign_between_workers_mt");
        return;
    }
    ryx_events_socket_reassign_message_t *msg =
        (ryx_events_socket_reassign_message_t *)calloc(1, sizeof(ryx_events_socket_reassign_message_t));
    if (!msg) {
        ryx_log_alloc_error();
        return;
    }
    msg->es = es;
    msg->socket_id = es->uuid;
    msg->worker_new = worker_new;
    if (ryx_events_socket_queue_ptr_send(worker_old->reassign_queue, msg) != 0) {
        log_it(RYX_LOG_ERROR, "Haven't sent reassign message with esocket %d", es->fd);
        free(msg);
    }
}

// Touches the socket without a lock, so it belongs on the thread of the socket's current worker.
void ryx_events_socket_reassign_between_workers_unsafe(ryx_events_socket_t *es, ryx_worker_t *worker_new)
{
    if (!es || !worker_new) {
        ryx_log_sanity_error();
        return;
    }
    // Kept for the unassign callback, which runs after the socket has left its old context.
    ryx_worker_t *worker_old = es->worker;
    log_it(RYX_LOG_DEBUG, "Reassign between %u->%u workers: %p (%d)  ", worker_old ? worker_old->id : 0,
           worker_new->id, (void *)es, es->fd);
    // Leaves the old context before joining the new worker, so two loops never serve the socket at
    // once.
    if (es->context)
        ryx_context_remove(es);
    es->moved_once = true;
    if (es->callbacks.worker_unassign_callback)
        es->callbacks.worker_unassign_callback(es, worker_old);
    // A socket that cannot join the new worker is deleted, since the old one has let it go;
    // callers must not count on es afterwards.
    if (ryx_worker_add_events_socket(worker_new, es) != 0)
        ryx_events_socket_remove_and_delete_unsafe(es, false);
}

int ryx_events_socket_assign_on_worker_mt(ryx_events_socket_t *es, ryx_worker_t *worker)
{
    if (!es || !worker) {
        ryx_log_sanity_error();
        return -1;
    }
    es->last_assigned = ryx_time_now_monotonic();
    return ryx_worker_add_events_socket(worker, es);
}

// Copies the data, so the caller keeps its own buffer, unlike with ryx_events_socket_write_mt().
size_t ryx_events_socket_write_inter(ryx_events_socket_t *input, uint64_t uuid, const void *data, size_t size)
{
    if (!input || !data || !size) {
        ryx_log_sanity_error();
        return 0;
    }
    void *copy = malloc(size);
    if (!copy) {
        ryx_log_alloc_error();
        return 0;
    }
    memcpy(copy, data, size);
    ryx_events_socket_io_message_t *msg = s_io_message(uuid, copy, size, 0, 0);
    if (!msg)
        free(copy);
    return s_io_send(nullptr, input, msg, "write inter: wasn't send pointer to queue: code %d") ? size : 0;
}

// Like the variant for a worker, but sent through an input, so it is for the thread that runs that
// input.
size_t ryx_events_socket_write_f_inter(ryx_events_socket_t *input, uint64_t uuid, const char *format, ...)
{
    if (!input || !format) {
        ryx_log_sanity_error();
        return 0;
    }
    va_list ap;
    va_start(ap, format);
    size_t n = s_write_f(nullptr, input, uuid, format, ap, "Can't write out formatted data '%s' with values",
                         "write f inter: wasn't send pointer to queue input: code %d");
    va_end(ap);
    return n;
}

// The input has to lead to the add queue of the worker that is to own es. On a null argument es is
// left untouched.
int ryx_events_socket_assign_on_worker_inter(ryx_events_socket_t *input, ryx_events_socket_t *es)
{
    if (!input) {
        log_it(RYX_LOG_ERROR, "Interthreads pipe input is NULL");
        return -1;
    }
    if (!es) {
        log_it(RYX_LOG_ERROR, "Can't send NULL esocket in interthreads pipe input");
        return -1;
    }
    es->last_assigned = ryx_time_now_monotonic();
    return ryx_worker_add_events_socket_inter(input, es);
}

/* Hands a new socket to a worker (none: left unattached); deletes it when that fails. */
static ryx_events_socket_t *s_hand_to_worker(ryx_worker_t *worker, ryx_events_socket_t *es)
{
    // A null es, from a failed creation, passes through as null. After a failed hand-over es no
    // longer exists, so null is returned in its place.
    if (es && worker && ryx_worker_add_events_socket(worker, es) != 0) {
        ryx_events_socket_delete_unsafe(es, false);
        return nullptr;
    }
    return es;
}

// The socket is created in no context and then handed over, because another thread may be running
// the worker's context.
ryx_events_socket_t *ryx_events_socket_create_type_queue_ptr_mt(ryx_worker_t *worker,
                                                               ryx_events_socket_callback_queue_ptr_t callback)
{
    return s_hand_to_worker(worker, ryx_context_create_queue(nullptr, callback));
}

ryx_events_socket_t *ryx_events_socket_create_type_event_mt(ryx_worker_t *worker,
                                                           ryx_events_socket_callback_event_t callback)
{
    return s_hand_to_worker(worker, ryx_context_create_event(nullptr, callback));
}

// Creates the socket directly in the worker's context, without the hand-over of the variant above,
// so it is for the worker's own thread.
ryx_events_socket_t *ryx_events_socket_create_type_event_unsafe(ryx_worker_t *worker,
                                                               ryx_events_socket_callback_event_t callback)
{
    if (!worker) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return ryx_context_create_event(worker->context, callback);
}

ryx_events_socket_t *ryx_events_socket_create_type_pipe_unsafe(ryx_worker_t *worker,
                                                              ryx_events_socket_callback_arg_t callback)
{
    if (!worker) {
        ryx_log_sanity_error();
        return nullptr;
    }
    return ryx_context_create_pipe(worker->context, callback);
}

ryx_events_socket_t *ryx_events_socket_create_type_pipe_mt(ryx_worker_t *worker,
                                                          ryx_events_socket_callback_arg_t callback)
{
    return s_hand_to_worker(worker, ryx_context_create_pipe(nullptr, callback));
}
