/* Event sockets: creation, buffers, single-thread writes and deletion. A socket
 * deleted on a worker thread during its poll pass is closed at once and freed at the
 * end of the pass, so a callback may delete its own socket. */
#include "ryx_events_internal.h"
#include "ryx_worker.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define LOG_TAG "ryx_events_socket"

// Starting size of both buffers, and also the fill level at or below which
// ryx_events_socket_write_unsafe gives surplus output memory back.
#define RYX_ES_BUF_SIZE 262144u
// Smallest amount by which the output buffer grows, and the capacity it is cut back to. It must
// stay above RYX_ES_BUF_SIZE, because the shrink step relies on the queued bytes fitting in it.
#define RYX_ES_OUT_STEP 1048576u

static uint32_t s_es_id = 0;

// Ids start at 0. Relaxed order is enough because callers need distinct values from the counter,
// not ordering of other memory.
uint64_t ryx_new_es_id(void)
{
    return __atomic_fetch_add(&s_es_id, 1, __ATOMIC_RELAXED);
}

const char *ryx_events_socket_type_str(int type)
{
    static const char *const texts[] = {"CLIENT", "LOCAL CLIENT", "SERVER", "LOCAL SERVER",
                                        "UDP CLIENT", "SSL CLIENT", "RAW", "FILE",
                                        "PIPE", "QUEUE", "TIMER", "EVENT"};
    // The type is the index into the table, so the texts must keep the order of the type values,
    // and the bound 11 must move with the table.
    return type >= 0 && type <= 11 ? texts[type] : "UNKNOWN";
}

// The socket is not attached to any context here. On failure the descriptor is left open and still
// belongs to the caller; the callbacks are copied by value, so the caller's struct may go away
// afterwards.
ryx_events_socket_t *ryx_events_socket_wrap_no_add(int fd, const ryx_events_socket_callbacks_t *callbacks)
{
    if (!callbacks) {
        log_it(RYX_LOG_CRITICAL, "Invalid arguments in ryx_events_socket_wrap_no_add");
        return nullptr;
    }
    ryx_events_socket_t *es = (ryx_events_socket_t *)calloc(1, sizeof(ryx_events_socket_t));
    if (!es) {
        log_it(RYX_LOG_CRITICAL, "Cannot allocate memory for <ryx_events_socket> context, errno=%d", errno);
        return nullptr;
    }
    es->uuid = ryx_new_es_id();
    es->fd = fd;
    // Means there is no separate write descriptor; ryx_events_socket_descriptor_close skips it.
    es->fd_write = -1;
    es->callbacks = *callbacks;
    es->flags = RYX_SOCK_READ;
    es->base_events = POLLRDHUP | POLLHUP | POLLERR;
    es->last_active = es->last_assigned = ryx_time_now_monotonic();
    // With a timer_callback both buffers stay null with zero capacity, as calloc left them.
    if (!callbacks->timer_callback) {
        es->buf_in = (uint8_t *)malloc(RYX_ES_BUF_SIZE);
        es->buf_out = (uint8_t *)malloc(RYX_ES_BUF_SIZE);
        if (!es->buf_in || !es->buf_out) {
            log_it(RYX_LOG_CRITICAL, "Cannot allocate memory for <ryx_events_socket> context, errno=%d", errno);
            // Either allocation may be the one that failed; free accepts null, so both are
            // released without a test.
            free(es->buf_in);
            free(es->buf_out);
            free(es);
            return nullptr;
        }
        es->buf_in_capacity = es->buf_out_capacity = RYX_ES_BUF_SIZE;
    }
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Created blank es %p, uuid 0x%08llX", (void *)es, (unsigned long long)es->uuid);
    return es;
}

ryx_events_socket_t *ryx_events_socket_create(int type, const ryx_events_socket_callbacks_t *callbacks)
{
    int domain, kind, proto = 0;
    switch (type) {
    case DESCRIPTOR_TYPE_SOCKET_CLIENT: domain = AF_INET; kind = SOCK_STREAM; break;
    case DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT: domain = AF_UNIX; kind = SOCK_STREAM; break;
    case DESCRIPTOR_TYPE_SOCKET_UDP: domain = AF_INET; kind = SOCK_DGRAM; break;
    case DESCRIPTOR_TYPE_SOCKET_RAW: domain = AF_INET; kind = SOCK_RAW; proto = IPPROTO_RAW; break;
    default:
        log_it(RYX_LOG_CRITICAL, "Can't create socket type %d", type);
        return nullptr;
    }
    // Both flags are set in the socket call itself, so there is no moment when another thread's
    // fork and exec could inherit the descriptor.
    int fd = socket(domain, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, proto);
    if (fd < 0) {
        log_it(RYX_LOG_ERROR, "Socket create error");
        return nullptr;
    }
    ryx_events_socket_t *es = ryx_events_socket_wrap_no_add(fd, callbacks);
    if (!es) {
        log_it(RYX_LOG_CRITICAL, "Can't allocate memory for the new esocket");
        // The wrapper did not take the descriptor over, so it has to be closed here or it would
        // leak.
        close(fd);
        return nullptr;
    }
    es->type = type;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Created socket %d type %d", fd, type);
    return es;
}

ryx_events_socket_t *ryx_events_socket_wrap_listener(void *server, int fd, const ryx_events_socket_callbacks_t *callbacks)
{
    if (!server || !callbacks) {
        log_it(RYX_LOG_CRITICAL, "Invalid arguments in ryx_events_socket_wrap_listener");
        return nullptr;
    }
    ryx_events_socket_callbacks_t copy = *callbacks;
    ryx_events_socket_t *es = ryx_events_socket_wrap_no_add(fd, &copy);
    if (!es)
        return nullptr;
    // The wrapper has just allocated these unless a timer_callback was set. The capacities are
    // zeroed along with the pointers, because the write path trusts the capacity to say how much
    // memory is behind the pointer.
    free(es->buf_in);
    free(es->buf_out);
    es->buf_in = es->buf_out = nullptr;
    es->buf_in_capacity = es->buf_out_capacity = 0;
    es->type = DESCRIPTOR_TYPE_SOCKET_LISTENING;
    es->server = server;
    es->last_active = es->last_assigned = ryx_time_now_monotonic();
    return es;
}

static void s_set_flag(ryx_events_socket_t *es, uint32_t flag, bool on)
{
    if (!es)
        return;
    if (on)
        es->flags |= flag;
    else
        es->flags &= ~flag;
    // Comes after the flag change so that the poll update works from the new flags.
    ryx_context_poll_update(es);
}

void ryx_events_socket_set_readable_unsafe(ryx_events_socket_t *es, bool readable)
{
    s_set_flag(es, RYX_SOCK_READ, readable);
}

void ryx_events_socket_set_writable_unsafe(ryx_events_socket_t *es, bool writable)
{
    s_set_flag(es, RYX_SOCK_WRITE, writable);
}

// Queues a copy of the data and returns size, or 0 with nothing queued; there is no partial write.
// The buffer may move, so pointers into buf_out must not be kept across a call.
size_t ryx_events_socket_write_unsafe(ryx_events_socket_t *es, const void *data, size_t size)
{
    if (!es) {
        log_it(RYX_LOG_ERROR, "Attempt to write into NULL esocket!");
        return 0;
    }
    if ((es->flags & RYX_SOCK_CLOSE) || es->deleting) {
        if (g_debug_reactor)
            log_it(RYX_LOG_NOTICE, "Trying to write into closing socket %d", es->fd);
        return 0;
    }
    if (!data || !size)
        return 0;
    // Phrased as a subtraction so that the test itself does not add up to an overflow; past it,
    // buf_out_size + size cannot wrap.
    if (size > SIZE_MAX - es->buf_out_size - RYX_ES_OUT_STEP) {
        log_it(RYX_LOG_ERROR, "Can't increase capacity: OOM!");
        return 0;
    }
    size_t needed = es->buf_out_size + size;
    if (needed > es->buf_out_capacity) {
        // Adding at least size to the old capacity always makes room, as buf_out_size never
        // exceeds that capacity. For example, 262000 bytes queued in 262144 plus 1000 more need
        // 263000, so the capacity becomes 262144 + 1048576 = 1310720.
        size_t capacity = es->buf_out_capacity + (size > RYX_ES_OUT_STEP ? size : RYX_ES_OUT_STEP);
        // Kept in a separate pointer, since a failed realloc leaves the old block valid and the
        // bytes already queued must survive.
        uint8_t *grown = (uint8_t *)realloc(es->buf_out, capacity);
        if (!grown) {
            log_it(RYX_LOG_ERROR, "Can't increase capacity: OOM!");
            return 0;
        }
        if (g_debug_reactor)
            log_it(RYX_LOG_MESSAGE, "[!] Socket %d: increase capacity to %zu, actual size: %zu", es->fd, capacity,
                   needed);
        es->buf_out = grown;
        es->buf_out_capacity = capacity;
    }
    memcpy(es->buf_out + es->buf_out_size, data, size);
    es->buf_out_size = needed;
    // Shrinks only when the queue is small again, which keeps a busy buffer from being resized
    // back and forth. With capacity 1310720, a total of 263000 keeps it, while a total of 100 cuts
    // it to 1048576. If realloc fails, the larger block simply stays in use.
    if (es->buf_out_capacity > RYX_ES_OUT_STEP && needed <= RYX_ES_BUF_SIZE) {
        uint8_t *shrunk = (uint8_t *)realloc(es->buf_out, RYX_ES_OUT_STEP);
        if (shrunk) {
            if (g_debug_reactor)
                log_it(RYX_LOG_MESSAGE, "[!] Socket %d: decrease capacity to %zu, actual size: %zu", es->fd,
                       (size_t)RYX_ES_OUT_STEP, needed);
            es->buf_out = shrunk;
            es->buf_out_capacity = RYX_ES_OUT_STEP;
        }
    }
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Write %zu bytes to \"%s\" 0x%08llX, total size: %zu", size,
               ryx_events_socket_type_str(es->type), (unsigned long long)es->uuid, es->buf_out_size);
    ryx_events_socket_set_writable_unsafe(es, true);
    return size;
}

// Returns the bytes queued, 0 for text that formats to nothing, and -1 on an error or when the
// socket refuses the write.
ssize_t ryx_events_socket_write_f_unsafe(ryx_events_socket_t *es, const char *format, ...)
{
    if (!es || !format) {
        ryx_log_sanity_error();
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    // Measuring pass: it writes nothing and returns the length without the terminator. Formatting
    // 42 with %d gives 2, so 3 bytes are allocated and 2 are queued.
    int length = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (length < 0) {
        log_it(RYX_LOG_ERROR, "Can't determine formatted data size for '%s'", format);
        return -1;
    }
    char *text = (char *)malloc((size_t)length + 1);
    if (!text) {
        ryx_log_sanity_error();
        return -1;
    }
    // The first pass used up the argument list, so it has to be started again.
    va_start(ap, format);
    int written = vsnprintf(text, (size_t)length + 1, format, ap);
    va_end(ap);
    if (written != length) {
        log_it(RYX_LOG_ERROR, "Formatted data size mismatch: expected %d, got %d", length, written);
        free(text);
        return -1;
    }
    size_t queued = length ? ryx_events_socket_write_unsafe(es, text, (size_t)length) : 0;
    free(text);
    return length && !queued ? -1 : (ssize_t)queued;
}

size_t ryx_events_socket_write(void)
{
    return 0;
}

// Moves up to size bytes out of the front of the input buffer. With 10 bytes held and 4 requested,
// 4 are copied and the other 6 slide to the start. An empty buffer is reported as an error, so
// check buf_in_size first.
size_t ryx_events_socket_pop_from_buf_in(ryx_events_socket_t *es, void *dst, size_t size)
{
    if (!es || !dst || !es->buf_in_size || !size) {
        ryx_log_sanity_error();
        return 0;
    }
    size_t n = size < es->buf_in_size ? size : es->buf_in_size;
    memcpy(dst, es->buf_in, n);
    es->buf_in_size -= n;
    if (es->buf_in_size)
        memmove(es->buf_in, es->buf_in + n, es->buf_in_size);
    return n;
}

void ryx_events_socket_shrink_buf_in(ryx_events_socket_t *es, size_t count)
{
    if (!es || !count)
        return;
    // Handled before the subtraction, which would wrap around if count were larger than what is
    // held.
    if (count >= es->buf_in_size) {
        es->buf_in_size = 0;
        return;
    }
    es->buf_in_size -= count;
    memmove(es->buf_in, es->buf_in + count, es->buf_in_size);
}

// Puts data ahead of everything already queued. Unlike ryx_events_socket_write_unsafe it never
// grows the buffer: without enough free room it returns -ENOMEM and leaves the queue as it was.
ssize_t ryx_events_socket_insert_buf_out(ryx_events_socket_t *es, const void *data, size_t size)
{
    if (!es || !data || !size)
        return 0;
    if (es->buf_out_capacity - es->buf_out_size < size)
        return -ENOMEM;
    // The queued bytes must move before the copy, which would otherwise overwrite them; the ranges
    // can overlap, hence memmove.
    memmove(es->buf_out + size, es->buf_out, es->buf_out_size);
    memcpy(es->buf_out, data, size);
    es->buf_out_size += size;
    ryx_events_socket_set_writable_unsafe(es, true);
    return (ssize_t)size;
}

// Only marks the socket: the descriptor stays open and nothing is freed, but
// ryx_events_socket_write_unsafe refuses data from here on.
void ryx_events_socket_set_close_unsafe(ryx_events_socket_t *es)
{
    if (es)
        es->flags |= RYX_SOCK_CLOSE;
}

void ryx_events_socket_descriptor_close(ryx_events_socket_t *es)
{
    if (!es)
        return;
    // A borrowed descriptor belongs to someone else and is left open.
    if (es->fd > 0 && !es->fd_borrowed)
        close(es->fd);
    // The comparison prevents a second close when both fields hold the same number, so es->fd must
    // keep its value until after this test.
    if (es->fd_write > 0 && es->fd_write != es->fd)
        close(es->fd_write);
    // Makes a repeated call harmless, and keeps a number the system may hand out again from being
    // closed through this socket.
    es->fd = es->fd_write = -1;
}

/* Frees what a deleted socket still holds. */
static void s_socket_free_final(ryx_events_socket_t *es)
{
    // With the keep flag set, attached outlives the socket and the caller has to release it.
    if (!es->delayed_keep_attached)
        free(es->attached);
    free(es->private_data);
    free(es->buf_in);
    free(es->buf_out);
    if (es->spill_lock_ready)
        pthread_rwlock_destroy(&es->spill_lock);
    free(es);
}

static thread_local bool s_defer_on = false;
static thread_local ryx_events_socket_t *s_deferred = nullptr;

// While on, sockets destroyed on this thread outside a poll pass are closed but kept in memory;
// switching off frees them all. The state is a single flag, so calls do not nest: an inner off
// ends the outer deferral too.
void ryx_events_socket_defer_frees(bool on)
{
    s_defer_on = on;
    while (!on && s_deferred) {
        ryx_events_socket_t *es = s_deferred;
        // The link lives inside the socket, so it is read before the socket is freed.
        s_deferred = es->next_garbage;
        s_socket_free_final(es);
    }
}

// Run this only when nothing on the thread still uses a socket deleted during the pass, since
// their memory goes away here.
void ryx_context_flush_garbage(ryx_context_t *context)
{
    while (context->garbage) {
        ryx_events_socket_t *es = context->garbage;
        context->garbage = es->next_garbage;
        s_socket_free_final(es);
    }
}

/* A queue's overflow thread holds it until the thread has seen spill_closing. */
static void s_wait_overflow_thread(ryx_events_socket_t *es)
{
    if (es->type != DESCRIPTOR_TYPE_QUEUE)
        return;
    __atomic_store_n(&es->spill_closing, 1, __ATOMIC_RELEASE);
    // Blocks the calling thread, checking about once a millisecond, until the overflow thread
    // reports that it has left.
    while (__atomic_load_n(&es->spill_thread_active, __ATOMIC_ACQUIRE))
        usleep(1000);
    if (es->spill_lock_ready) { /* the thread has left the lock too */
        // Getting the write lock proves that no one holds it any more, which must be so before
        // s_socket_free_final destroys it.
        pthread_rwlock_wrlock(&es->spill_lock);
        pthread_rwlock_unlock(&es->spill_lock);
    }
}

static void s_socket_destroy(ryx_events_socket_t *es, bool keep_attached)
{
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Deleting esocket 0x%08llX type %s", (unsigned long long)es->uuid,
               ryx_events_socket_type_str(es->type));
    s_wait_overflow_thread(es);
    // Done before the descriptor is closed and the memory released, so the drain still finds the
    // queue whole.
    if (es->type == DESCRIPTOR_TYPE_QUEUE && !es->target_queue)
        ryx_events_socket_queue_drain_to_drop(es); /* what it still holds goes to its owner */
    ryx_events_socket_descriptor_close(es);
    es->delayed_keep_attached = keep_attached;
    es->flags |= RYX_SOCK_CLOSE;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Release es %p \"%s\" uuid 0x%08llX", (void *)es, ryx_events_socket_type_str(es->type),
               (unsigned long long)es->uuid);
    ryx_context_t *current = ryx_context_current();
    // The pass may still hold pointers to es, so it joins the list of the context running on this
    // thread. This test comes before the deferral one, and each path returns, so next_garbage
    // serves only one list at a time.
    if (current && current->in_loop) {
        es->next_garbage = current->garbage;
        current->garbage = es;
        return;
    }
    if (s_defer_on) {
        es->next_garbage = s_deferred;
        s_deferred = es;
        return;
    }
    s_socket_free_final(es);
}

/* Marks the socket as being deleted; false for none or a socket already on its way. */
static bool s_begin_delete(ryx_events_socket_t *es)
{
    if (!es) {
        ryx_log_sanity_error();
        return false;
    }
    if (es->deleting)
        return false;
    // Set before any callback runs, so a delete_callback that deletes its own socket again gets
    // false and the teardown happens once.
    es->deleting = true;
    return true;
}

// Deletes without calling delete_callback; ryx_events_socket_remove_and_delete_unsafe is the
// variant that does.
void ryx_events_socket_delete_unsafe(ryx_events_socket_t *es, bool keep_attached)
{
    if (!s_begin_delete(es))
        return;
    // Leaves the context before the descriptor is closed, because a closed number can be reused at
    // once by another open.
    if (es->context)
        ryx_context_remove(es);
    s_socket_destroy(es, keep_attached);
}

void ryx_events_socket_remove_and_delete_unsafe(ryx_events_socket_t *es, bool keep_attached)
{
    if (!s_begin_delete(es))
        return;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Remove es %p [%s] \"%s\" uuid 0x%08llX", (void *)es,
               es->fd == -1 ? "" : ryx_itoa_(es->fd).s, ryx_events_socket_type_str(es->type),
               (unsigned long long)es->uuid);
    // Runs while the descriptor, buffers and context are still in place, though writes are already
    // refused because deleting is set.
    if (es->callbacks.delete_callback)
        es->callbacks.delete_callback(es, es->callbacks.arg);
    if (es->context)
        ryx_context_remove(es);
    s_socket_destroy(es, keep_attached);
}

// Does no work itself; the delayed teardown hangs on the timer socket's delete_callback.
static bool s_delayed_timer(void *arg)
{
    (void)arg;
    return false;
}

static void s_delayed_delete(ryx_events_socket_t *timer_es, void *arg)
{
    (void)timer_es;
    ryx_events_socket_t *es = (ryx_events_socket_t *)arg;
    // Calls the destroy step directly, since deleting is already true and the public delete
    // functions would return without doing anything.
    s_socket_destroy(es, es->delayed_keep_attached);
}

// Takes es out of its context now but leaves the descriptor and memory until the timer's socket is
// deleted. If no timer can be set up, es is destroyed before this returns, so callers must not
// touch it afterwards.
void ryx_events_socket_remove_and_delete_unsafe_delayed(ryx_events_socket_t *es, bool keep_attached)
{
    if (!es) {
        ryx_log_sanity_error();
        return;
    }
    if (es->deleting)
        return;
    // Read before the removal, so the choice below does not depend on what removal leaves in es.
    ryx_worker_t *worker = es->worker;
    if (es->context)
        ryx_context_remove(es);
    es->flags |= RYX_SOCK_CLOSE;
    es->delayed_keep_attached = keep_attached;
    ryx_timerfd_t *timer = worker ? ryx_timerfd_create(5000, s_delayed_timer, nullptr) : nullptr;
    if (!timer) {
        // Works only because deleting is still false here; setting it earlier would make this call
        // return and leave es undestroyed.
        ryx_events_socket_delete_unsafe(es, keep_attached);
        return;
    }
    es->deleting = true;
    // From here the timer's socket carries es: whichever way that socket is removed with its
    // callback, es is destroyed with it.
    timer->socket->callbacks.delete_callback = s_delayed_delete;
    timer->socket->callbacks.arg = es;
    timer->worker = worker;
    /* A timer that cannot join the worker is deleted at once, and with it es. */
    if (ryx_worker_add_events_socket(worker, timer->socket) != 0)
        ryx_events_socket_remove_and_delete_unsafe(timer->socket, false);
}
