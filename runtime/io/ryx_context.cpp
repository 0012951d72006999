/* Execution contexts: a thread with a start handshake, its scheduling and processor,
 * and for workers the poll arrays and the id table of their event sockets. */
#include "ryx_events_internal.h"
#include "ryx_proc_thread.h"
#include "ryx_worker.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"
#include "ryx_rand.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#define LOG_TAG "ryx_context"

// First allocation of the poll arrays, in entries. s_context_grow doubles from here, so the second
// size is 16388.
#define RYX_CONTEXT_POLL_START 8194u
#define RYX_CONTEXT_START_TIMEOUT_S 15
#define RYX_QUEUE_BUF_SIZE 4096u

bool g_debug_reactor = false;

static uint64_t s_context_id_max = 0;
// The context bound to the calling thread. s_context_thread sets it on entry and clears it on
// exit, so in a thread that runs no context it stays null and ryx_context_current returns null.
static thread_local ryx_context_t *s_context = nullptr;

// Start parameters handed from ryx_context_run to the new thread. Once pthread_create succeeds the
// thread owns the block and frees it on each of its exits; the creator frees it only when the
// thread could not be made.
struct ryx_context_msg {
    ryx_context_t *context;
    ryx_context_callback_t started;
    ryx_context_callback_t stopped;
    int priority;
    int policy;
    uint32_t cpu;
    uint32_t flags;
    void *arg;
};

// Whole seconds on the monotonic clock, so differences between two values are not disturbed when
// the wall clock is set. The values are no calendar dates.
time_t ryx_time_now_monotonic(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// Reads the kernel's ceiling for one process's descriptor limit. A missing, unreadable or zero
// entry leaves the fallback of 1048576.
static rlim_t s_nr_open(void)
{
    rlim_t value = 1048576;
    FILE *f = fopen("/proc/sys/fs/nr_open", "r");
    if (f) {
        unsigned long long v = 0;
        if (fscanf(f, "%llu", &v) == 1 && v > 0)
            value = (rlim_t)v;
        fclose(f);
    }
    return value;
}

// Raises the soft descriptor limit to the hard one, so that the poll arrays can grow without
// running out of descriptors early. Only a failing getrlimit is an error; if neither setrlimit
// call works the old limit stays in force and the result is still 0.
int ryx_context_init(void)
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    rlim_t old_soft = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        /* An unlimited hard limit cannot be the soft one: clamp to what the kernel allows. */
        rlim_t clamp = s_nr_open();
        // The soft limit may not exceed the hard one. With a hard limit of 4096 and a kernel
        // ceiling of 1048576 the second attempt asks for 4096.
        if (clamp > lim.rlim_max)
            clamp = lim.rlim_max;
        lim.rlim_cur = clamp;
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            log_it(RYX_LOG_WARNING, "Can't raise maximum opened descriptors above %llu: %s",
                   (unsigned long long)old_soft, ryx_strerror_(errno).s);
            return 0;
        }
    }
    log_it(RYX_LOG_INFO, "Set maximum opened descriptors from %llu to %llu", (unsigned long long)old_soft,
           (unsigned long long)lim.rlim_cur);
    return 0;
}

void ryx_context_deinit(void) {}

// Returns a zeroed context with its lock and condition ready but no thread yet; ryx_context_run
// starts one. Ownership goes to the caller, who gives it back through ryx_context_join_and_free or
// ryx_context_stop_n_kill.
ryx_context_t *ryx_context_new(int type)
{
    ryx_context_t *context = (ryx_context_t *)calloc(1, sizeof(ryx_context_t));
    if (!context) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // The atomic increment gives concurrent creators different ids, starting at 0. Nothing but
    // uniqueness is needed, hence the relaxed order.
    context->id = (uint32_t)__atomic_fetch_add(&s_context_id_max, 1, __ATOMIC_RELAXED);
    context->type = type;
    context->cpu_id = RYX_CPU_NONE;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the same clock that ryx_context_run reads for its deadline. With the default
    // realtime clock the absolute deadline would be compared against an unrelated time.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&context->start_cond, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&context->start_mutex, nullptr);
    return context;
}

ryx_context_t *ryx_context_current(void)
{
    return s_context;
}

// Maps the symbolic priorities -1, -2 and -3 into the range of a policy and clamps the result. For
// a range of 1 to 99, -1 gives 98 / 2 = 49, -2 gives 99 - 19 = 80 and -3 gives 1 + 19 = 20. Other
// values are taken as they are, so 150 becomes 99 and -7 becomes 1.
int ryx_context_priority_value(int priority, int min, int max)
{
    int value = priority;
    if (priority == -1)
        value = (max - min) / 2;
    else if (priority == -2)
        value = max - max / 5;
    else if (priority == -3)
        value = min + max / 5;
    if (value < min)
        value = min;
    if (value > max)
        value = max;
    return value;
}

static void s_set_scheduling(int policy_code, int priority)
{
    // Code 0 leaves the thread with the scheduling it was created with.
    if (!policy_code)
        return;
    // Code 2 selects FIFO and 3 round robin; any other nonzero code falls to SCHED_BATCH. On Linux
    // that policy's priority range is 0 to 0, so the clamp turns each requested priority into 0.
    int policy = policy_code == 2 ? SCHED_FIFO : policy_code == 3 ? SCHED_RR : SCHED_BATCH;
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority =
        ryx_context_priority_value(priority, sched_get_priority_min(policy), sched_get_priority_max(policy));
    pthread_setschedparam(pthread_self(), policy, &param); /* not allowed everywhere: ignored */
}

// Publishes the result of the start under the mutex. start_done is the condition the waiter tests,
// so a signal sent before it begins to wait is not lost.
static void s_signal_started(ryx_context_t *context, int rc)
{
    pthread_mutex_lock(&context->start_mutex);
    context->start_result = rc;
    context->start_done = true;
    pthread_cond_broadcast(&context->start_cond);
    pthread_mutex_unlock(&context->start_mutex);
}

// Body of each context thread: bind the context, set up signals, processor and scheduling, run the
// started callback, report its result, then stay in the loop for the context's type. The stopped
// callback runs only after a successful start, so a failing started callback has to undo its own
// work.
static void *s_context_thread(void *arg)
{
    ryx_context_msg *msg = (ryx_context_msg *)arg;
    ryx_context_t *context = msg->context;
    if (s_context) {
        log_it(RYX_LOG_ERROR, "Context %d already bound to current thread", (int)s_context->id);
        s_signal_started(context, -1);
        free(msg);
        return nullptr;
    }
    context->cpu_id = msg->cpu;
    s_context = context;
    /* Pipe writes to a closed reader fail with EPIPE instead of ending the process. */
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    if (msg->cpu != RYX_CPU_NONE)
        ryx_cpu_assign_thread_on(msg->cpu);
    s_set_scheduling(msg->policy, msg->priority);

    // Set before the started callback, so code called from there already sees the context as
    // running.
    __atomic_store_n(&context->running, true, __ATOMIC_RELEASE);
    context->run_flags = msg->flags;
    int rc = msg->started ? msg->started(context, msg->arg) : 0;
    // Set before the result is published, so whoever sees the failed start also sees the stop
    // request.
    if (rc)
        __atomic_store_n(&context->stop_requested, true, __ATOMIC_RELEASE);
    s_signal_started(context, rc);

    if (!rc) {
        // Type 0 is a worker with poll arrays; every other type runs the processing thread loop.
        // The call returns when the context is to end.
        if (context->type == 0)
            ryx_worker_thread_loop(context);
        else
            ryx_proc_thread_loop(context);
        if (msg->stopped)
            msg->stopped(context, msg->arg);
    }
    log_it(RYX_LOG_NOTICE, "Exiting context #%u", context->id);
    s_context = nullptr;
    free(msg);
    return nullptr; /* the context is freed by whoever joins this thread */
}

// Starts the context's thread and, with RYX_CONTEXT_WAIT_START, waits for its started callback.
// Returns 0 on success, the pthread_create error, ECANCELED when the callback failed, or
// ETIMEDOUT. Without the flag, 0 only means that the thread was created, and a failing callback is
// not reported here.
int ryx_context_run(ryx_context_t *context, uint32_t cpu_id, int sched_policy, int priority, uint32_t flags,
                    ryx_context_callback_t started_callback, ryx_context_callback_t stopped_callback,
                    void *callback_arg)
{
    if (!context) {
        ryx_log_sanity_error();
        return EINVAL;
    }
    ryx_context_msg *msg = (ryx_context_msg *)calloc(1, sizeof(ryx_context_msg));
    if (!msg) {
        log_it(RYX_LOG_CRITICAL, "Can't allocate memory for context create message");
        return ENOMEM;
    }
    *msg = {context, started_callback, stopped_callback, priority, sched_policy, cpu_id, flags, callback_arg};
    bool wait = flags & RYX_CONTEXT_WAIT_START;
    // Taken before the thread exists: the thread cannot publish its start until this function
    // waits or unlocks, so thread_created is set by then.
    pthread_mutex_lock(&context->start_mutex);
    int rc = pthread_create(&context->thread, nullptr, s_context_thread, msg);
    if (rc) {
        pthread_mutex_unlock(&context->start_mutex);
        log_it(RYX_LOG_ERROR, "Can't create new thread for context %u", context->id);
        free(msg);
        return rc;
    }
    context->thread_created = true;
    if (!wait) {
        pthread_mutex_unlock(&context->start_mutex);
        return 0;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += RYX_CONTEXT_START_TIMEOUT_S;
    int wrc = 0;
    // The loop absorbs spurious wakeups. The deadline is absolute, so waiting again does not
    // extend the 15 seconds.
    while (!context->start_done && wrc == 0)
        wrc = pthread_cond_timedwait(&context->start_cond, &context->start_mutex, &until);
    // Decided by start_done and not by the wait's return code: a start that completes just at the
    // deadline still counts as done. Both values are copied while the mutex is held.
    bool done = context->start_done;
    int started = context->start_result;
    if (!done)
        __atomic_store_n(&context->stop_requested, true, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&context->start_mutex);
    if (!done) {
        if (wrc == ETIMEDOUT) {
            log_it(RYX_LOG_CRITICAL, "Timeout %d seconds is out: context #%u thread don't respond",
                   RYX_CONTEXT_START_TIMEOUT_S, context->id);
        } else {
            log_it(RYX_LOG_CRITICAL, "Can't wait on condition: %d error code", wrc);
        }
        /* The thread may still start and use the context: it is left to it. */
        pthread_detach(context->thread);
        context->thread_created = false;
        return ETIMEDOUT;
    }
    // thread_created stays true here, so ryx_context_join_and_free still joins the ending thread
    // before it frees the context.
    if (started) {
        log_it(RYX_LOG_ERROR, "Context %u start callback failed with code %d", context->id, started);
        return ECANCELED;
    }
    log_it(RYX_LOG_NOTICE, "Context %u started", context->id);
    return 0;
}

// Releases what the context holds. The thread must have ended or never been created, since nothing
// here is locked against it.
static void s_context_free(ryx_context_t *context)
{
    ryx_context_flush_garbage(context);
    // Frees the table's own memory only; the sockets that were listed in it are not freed by this.
    HASH_CLEAR(hh, context->socket_table);
    free(context->poll_entries);
    free(context->poll_sockets);
    pthread_cond_destroy(&context->start_cond);
    pthread_mutex_destroy(&context->start_mutex);
    free(context);
}

// Waits for the thread if there is one to join, then frees the context whatever pthread_join
// returned. The pointer is invalid afterwards. It requests no stop itself, so a thread still in
// its loop blocks the caller; ryx_context_stop_n_kill makes the request first.
int ryx_context_join_and_free(ryx_context_t *context)
{
    if (!context)
        return -1;
    int rc = 0;
    if (context->thread_created)
        rc = pthread_join(context->thread, nullptr);
    s_context_free(context);
    return rc;
}

// Asks the thread to end in the way its type understands, by the exit event for a worker or a stop
// request for a processing thread, then joins and frees. It must not be called from the context's
// own thread, which cannot join itself.
int ryx_context_stop_n_kill(ryx_context_t *context)
{
    if (!context)
        return -1;
    if (context->type == 0) {
        pthread_mutex_lock(&context->start_mutex);
        if (context->exit_event)
            ryx_events_socket_event_signal(context->exit_event, 1);
        pthread_mutex_unlock(&context->start_mutex);
    } else if (context->owner) {
        ryx_proc_thread_request_stop((ryx_proc_thread_t *)context->owner);
    }
    return ryx_context_join_and_free(context);
}

// Builds the poll mask from the fixed base events and the current flags. A connecting socket waits
// for POLLOUT because a nonblocking connect reports its completion as writability. With base 0,
// read plus connecting gives POLLIN, POLLOUT and POLLERR.
static short s_poll_events(ryx_events_socket_t *es)
{
    short events = (short)es->base_events;
    if (es->flags & RYX_SOCK_READ)
        events |= POLLIN;
    if (es->flags & (RYX_SOCK_WRITE | RYX_SOCK_CONNECTING))
        events |= POLLOUT;
    return (short)(events | POLLERR);
}

// Doubles both poll arrays, which are parallel: slot i of one belongs to slot i of the other.
static int s_context_grow(ryx_context_t *context)
{
    uint32_t capacity = context->poll_capacity ? context->poll_capacity * 2 : RYX_CONTEXT_POLL_START;
    if (context->poll_capacity)
        log_it(RYX_LOG_WARNING, "Too many descriptors (%u), resizing array twice to %zu", context->poll_capacity,
               (size_t)capacity);
    struct pollfd *entries = (struct pollfd *)realloc(context->poll_entries, capacity * sizeof(struct pollfd));
    if (!entries)
        return -1;
    // Stored at once because realloc may have released the old block. If the second realloc fails,
    // poll_capacity still holds the old size, which both arrays satisfy.
    context->poll_entries = entries;
    ryx_events_socket_t **sockets =
        (ryx_events_socket_t **)realloc(context->poll_sockets, capacity * sizeof(ryx_events_socket_t *));
    if (!sockets)
        return -1;
    context->poll_sockets = sockets;
    context->poll_capacity = capacity;
    return 0;
}

// Appends the socket to the poll arrays, lists it in the id table and binds it to the context. No
// lock is taken, so it must not run at the same time as other code using the same context's arrays
// or table. Nothing in the socket has changed when a negative code is returned.
int ryx_context_add(ryx_context_t *context, ryx_events_socket_t *es)
{
    if (!es) {
        log_it(RYX_LOG_ERROR, "Can't add NULL esocket to the context");
        return -1;
    }
    if (!context || context->type != 0) {
        log_it(RYX_LOG_ERROR, "Can't add esocket to the bad context");
        return -2;
    }
    if (context->poll_used >= context->poll_capacity && s_context_grow(context) != 0) {
        ryx_log_alloc_error();
        return -3;
    }
    uint32_t index = context->poll_used++;
    // poll skips entries with a negative descriptor, so a parked socket keeps its slot but reports
    // no events.
    context->poll_entries[index].fd = es->parked ? -1 : es->fd;
    context->poll_entries[index].events = s_poll_events(es);
    context->poll_entries[index].revents = 0;
    context->poll_sockets[index] = es;
    // The way back from socket to slot; ryx_context_remove and ryx_context_poll_update rely on it
    // and check it against poll_sockets.
    es->poll_index = index;
    if (es->context)
        log_it(RYX_LOG_WARNING, "Context switch detected on es %p : %d", (void *)es, es->fd);
    es->context = context;
    es->worker = (ryx_worker_t *)context->owner;
    ryx_events_socket_t *found = nullptr;
    HASH_FIND(hh, context->socket_table, &es->uuid, sizeof(es->uuid), found);
    if (!found)
        HASH_ADD(hh, context->socket_table, uuid, sizeof(es->uuid), es);
    // Atomic so that other threads can read the count; the arrays and the table have no such
    // protection.
    __atomic_add_fetch(&context->socket_count, 1, __ATOMIC_RELAXED);
    return 0;
}

// Takes the socket out of the table and blanks its poll slot. It neither closes the descriptor nor
// frees the socket.
int ryx_context_remove(ryx_events_socket_t *es)
{
    if (!es)
        return -1;
    ryx_context_t *context = es->context;
    if (!context) {
        log_it(RYX_LOG_WARNING, "No context assigned to esocket %d", es->fd);
        return -1;
    }
    ryx_events_socket_t *found = nullptr;
    HASH_FIND(hh, context->socket_table, &es->uuid, sizeof(es->uuid), found);
    if (found == es)
        HASH_DEL(context->socket_table, es);
    else
        log_it(RYX_LOG_ERROR, "Try to remove unexistent socket %p", (void *)es);
    __atomic_sub_fetch(&context->socket_count, 1, __ATOMIC_RELAXED);
    // Guards against writing to another socket's slot when the stored index no longer matches.
    if (es->poll_index >= context->poll_used || context->poll_sockets[es->poll_index] != es) {
        log_it(RYX_LOG_ERROR, "Wrong poll index when remove from worker (unsafe): %u when total count %u",
               es->poll_index, context->poll_used);
        es->context = nullptr;
        return -2;
    }
    // The slot is blanked instead of closed up, so the indexes of the other sockets stay right
    // even while the arrays are being walked. poll_used does not shrink here; poll_holes records
    // that there are empty slots.
    context->poll_entries[es->poll_index].fd = -1;
    context->poll_entries[es->poll_index].revents = 0;
    context->poll_sockets[es->poll_index] = nullptr;
    context->poll_holes = true;
    es->context = nullptr;
    return 0;
}

// Looks a socket up by id and returns null if the context is null or the id is not listed. Holding
// an id instead of a pointer lets a caller notice that a socket has been removed. The lookup is
// not locked against ryx_context_add and ryx_context_remove.
ryx_events_socket_t *ryx_context_find(ryx_context_t *context, uint64_t uuid)
{
    if (!context)
        return nullptr;
    ryx_events_socket_t *found = nullptr;
    HASH_FIND(hh, context->socket_table, &uuid, sizeof(uuid), found);
    return found;
}

// Copies a change of the flags or of parked into the poll slot; without this call poll keeps using
// the old mask. A socket with no context needs no update, since ryx_context_add computes the slot
// from its state at that time.
int ryx_context_poll_update(ryx_events_socket_t *es)
{
    if (!es || !es->context)
        return 0;
    ryx_context_t *context = es->context;
    if (es->poll_index >= context->poll_used || context->poll_sockets[es->poll_index] != es) {
        log_it(RYX_LOG_ERROR, "Wrong poll index when remove from context (unsafe): %u when total count %u",
               es->poll_index, context->poll_used);
        return -666;
    }
    context->poll_entries[es->poll_index].fd = es->parked ? -1 : es->fd;
    context->poll_entries[es->poll_index].events = s_poll_events(es);
    return 0;
}

/* ---- Internal sockets ---- */

static ryx_events_socket_t *s_socket_blank(int type, uint64_t uuid)
{
    ryx_events_socket_t *es = (ryx_events_socket_t *)calloc(1, sizeof(ryx_events_socket_t));
    if (!es) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // Zeroed memory would name descriptor 0, which is a valid one; -1 marks both ends as not open.
    es->fd = es->fd_write = -1;
    es->type = type;
    es->uuid = uuid;
    es->base_events = POLLRDHUP | POLLHUP | POLLERR | POLLIN;
    es->last_active = es->last_assigned = ryx_time_now_monotonic();
    return es;
}

// A size of 0 means no buffer and is no failure. After a failure one buffer may remain in the
// socket; the callers pass the socket to ryx_events_socket_delete_unsafe.
static bool s_alloc_buffers(ryx_events_socket_t *es, size_t in, size_t out)
{
    es->buf_in = in ? (uint8_t *)malloc(in) : nullptr;
    es->buf_out = out ? (uint8_t *)malloc(out) : nullptr;
    if ((in && !es->buf_in) || (out && !es->buf_out)) {
        ryx_log_alloc_error();
        return false;
    }
    es->buf_in_capacity = in;
    es->buf_out_capacity = out;
    return true;
}

// Finds the largest pipe size to ask for and caches it, 0 meaning not read yet. Two threads may
// both read the file the first time, which only repeats the work. Values outside 4096 to 2^30 are
// refused in favour of 65536, so the result fits the int that fcntl takes.
static size_t s_pipe_max_size(void)
{
    static size_t s_size = 0;
    size_t size = __atomic_load_n(&s_size, __ATOMIC_RELAXED);
    if (size)
        return size;
    size = 65536;
    FILE *f = fopen("/proc/sys/fs/pipe-max-size", "r");
    if (f) {
        unsigned long long v = 0;
        if (fscanf(f, "%llu", &v) == 1 && v >= 4096 && v <= (1ull << 30))
            size = (size_t)v;
        fclose(f);
    }
    __atomic_store_n(&s_size, size, __ATOMIC_RELAXED);
    return size;
}

// With a null context the socket is left unattached for a later ryx_context_add. A failed add is
// only logged, so the create functions still return the socket.
static void s_add_internal(ryx_context_t *context, ryx_events_socket_t *es)
{
    if (!context)
        return;
    int rc = ryx_context_add(context, es);
    if (rc)
        log_it(RYX_LOG_ERROR, "Can't add esocket %d to polling, err %d", es->fd, rc);
}

// Makes a queue that carries pointers through a pipe, with a read end to poll and a write end for
// senders. With 4096-byte pages, a pipe of 1048576 bytes holds 256 packets.
ryx_events_socket_t *ryx_context_create_queue(ryx_context_t *context, ryx_events_socket_callback_queue_ptr_t callback)
{
    ryx_events_socket_t *es = s_socket_blank(DESCRIPTOR_TYPE_QUEUE, ryx_new_es_id());
    if (!es)
        return nullptr;
    es->flags = RYX_SOCK_QUEUE_POINTERS;
    es->callbacks.queue_ptr_callback = callback;
    pthread_rwlock_init(&es->spill_lock, nullptr);
    es->spill_lock_ready = true;
    int fds[2];
    // Buffers come first: if they fail, pipe2 is not reached and no descriptors are left to close.
    // O_DIRECT keeps each small write a packet of its own, so reads do not merge neighbouring
    // ones.
    if (!s_alloc_buffers(es, RYX_QUEUE_BUF_SIZE, RYX_QUEUE_BUF_SIZE) ||
        pipe2(fds, O_NONBLOCK | O_DIRECT | O_CLOEXEC) != 0) {
        int err = errno;
        log_it(RYX_LOG_ERROR, "pipe() failed, error %d: '%s'", err, ryx_strerror_(err).s);
        ryx_events_socket_delete_unsafe(es, false);
        return nullptr;
    }
    es->fd = fds[0];
    es->fd_write = fds[1];
    /* A packet takes a whole pipe buffer: the more buffers, the rarer the spill path. */
    fcntl(es->fd_write, F_SETPIPE_SZ, (int)s_pipe_max_size());
    s_add_internal(context, es);
    return es;
}

// Makes an event socket on an eventfd, whose counter adds up signals until it is read, so several
// signals may arrive as one wakeup.
ryx_events_socket_t *ryx_context_create_event(ryx_context_t *context, ryx_events_socket_callback_event_t callback)
{
    ryx_events_socket_t *es = s_socket_blank(DESCRIPTOR_TYPE_EVENT, ryx_new_es_id());
    if (!es)
        return nullptr;
    es->callbacks.event_callback = callback;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0 || !s_alloc_buffers(es, 0, 1)) {
        // Saved before logging and close, either of which may change errno.
        int err = errno;
        log_it(RYX_LOG_ERROR, "Can't create eventfd, error %d: '%s'", err, ryx_strerror_(err).s);
        // The descriptor is not stored in the socket yet, so deleting the socket would not close
        // it.
        if (fd >= 0)
            close(fd);
        ryx_events_socket_delete_unsafe(es, false);
        return nullptr;
    }
    // An eventfd is read and written through the same descriptor, so both fields hold one number
    // and it must be closed only once.
    es->fd = es->fd_write = fd;
    s_add_internal(context, es);
    return es;
}

// Makes a plain byte pipe. Without O_DIRECT, message borders are not kept, so the read callback
// may find several writes joined in the 65536-byte input buffer.
ryx_events_socket_t *ryx_context_create_pipe(ryx_context_t *context, ryx_events_socket_callback_arg_t callback)
{
    ryx_events_socket_t *es = s_socket_blank(DESCRIPTOR_TYPE_PIPE, ryx_uuid_generate_uint64());
    if (!es)
        return nullptr;
    es->flags = RYX_SOCK_READ;
    es->callbacks.read_callback = callback;
    int fds[2];
    if (!s_alloc_buffers(es, RYX_QUEUE_BUF_SIZE * 16, 0) || pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        int err = errno;
        log_it(RYX_LOG_ERROR, "Error detected, can't create pipe(), error %d: '%s'", err, ryx_strerror_(err).s);
        ryx_events_socket_delete_unsafe(es, false);
        return nullptr;
    }
    es->fd = fds[0];
    es->fd_write = fds[1];
    s_add_internal(context, es);
    return es;
}

void ryx_context_create_queues(void) {}

/* ---- Processors ---- */

uint32_t ryx_get_cpu_count(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0)
        return 0;
    uint32_t count = 0;
    for (int i = 0; i < 32; i++)
        if (CPU_ISSET(i, &set))
            count++;
    return count;
}

// Turns a dense index into a real processor number, since the allowed set may have gaps. With
// processors 2, 3 and 5 allowed, index 1 gives 3 and index 3 gives RYX_CPU_NONE.
uint32_t ryx_cpu_nth_allowed(uint32_t index)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0)
        return RYX_CPU_NONE;
    uint32_t seen = 0;
    for (int i = 0; i < 32; i++) {
        if (!CPU_ISSET(i, &set))
            continue;
        if (seen++ == index)
            return (uint32_t)i;
    }
    return RYX_CPU_NONE;
}

// Pins the calling thread to one processor, replacing its whole previous mask. A failure is only
// logged and the thread goes on with its old mask.
void ryx_cpu_assign_thread_on(uint32_t cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // CPU_SET has room for 1024 processors. A larger number leaves the set empty, which the kernel
    // rejects, so it ends in the error log.
    if (cpu < 1024)
        CPU_SET(cpu, &set);
    int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    if (rc)
        log_it(RYX_LOG_ERROR, "Set affinity error %d: \"%s\"", rc, ryx_strerror_(rc).s);
}
