/* Workers: start and stop on their own thread, the five queue handlers, adding
 * sockets and callbacks, the idle-connection check; and timerfd timers. */
#include "ryx_events.h"
#include "ryx_events_internal.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <vector>

#define LOG_TAG "ryx_worker"

// In seconds. Each worker derives the period of its idle timer from this once, at start, while
// s_idle_check reads the current value whenever it runs.
static uint32_t s_connection_timeout = 60;
// Set by ryx_worker_context_callback_started and cleared by ryx_worker_context_callback_stopped,
// so it is null on a thread that runs no worker. Adding a socket compares against it to choose
// between a direct add and the add queue.
static thread_local ryx_worker_t *s_worker = nullptr;

// Heap envelope for one queued callback. After a successful send it belongs to the receiving
// queue: s_queue_callback_callback frees it after the call, or s_drop_plain frees it when the
// callback goes unrun.
struct ryx_worker_callback_msg {
    ryx_worker_callback_t callback;
    void *arg;
};

int ryx_worker_init(uint32_t timeout)
{
    // Zero keeps the limit as it stands, 60 unless an earlier call changed it.
    if (timeout)
        s_connection_timeout = timeout;
    return 0;
}

void ryx_worker_deinit(void)
{
    s_connection_timeout = 60; /* the next start begins with the default idle limit */
}

uint32_t ryx_worker_connection_timeout(void)
{
    return s_connection_timeout;
}

ryx_worker_t *ryx_worker_get_current(void)
{
    return s_worker;
}

// The caller supplies text because the returned string lives in it; the result must not be used
// after text is gone. A descriptor of -1 gives an empty string.
static const char *s_fd_text(const ryx_events_socket_t *es, ryx_decimal_text *text)
{
    *text = ryx_itoa_(es->fd);
    return es->fd == -1 ? "" : text->s;
}

/* ---- Adding sockets ---- */

int ryx_worker_add_events_socket_unsafe(ryx_worker_t *worker, ryx_events_socket_t *es)
{
    int rc = ryx_context_add(worker->context, es);
    if (rc)
        return rc;
    switch (es->type) {
    case DESCRIPTOR_TYPE_SOCKET_CLIENT:
    case DESCRIPTOR_TYPE_SOCKET_LISTENING:
    case DESCRIPTOR_TYPE_SOCKET_UDP:
    case DESCRIPTOR_TYPE_SOCKET_RAW: {
        // The idle period counts from the moment of adding. Without this stamp s_idle_check could
        // take a client that has not yet exchanged data for one that has been silent too long.
        es->last_active = ryx_time_now_monotonic();
        int cpu = (int)worker->context->cpu_id;
        // Ties the socket to the CPU of a pinned context. The result is ignored, so a kernel that
        // refuses the option does not make the add fail.
        if (worker->context->cpu_id != RYX_CPU_NONE && es->fd > 0)
            setsockopt(es->fd, SOL_SOCKET, SO_INCOMING_CPU, &cpu, sizeof(cpu));
        break;
    }
    default:
        break;
    }
    return 0;
}

/* Adds a socket on the worker's own thread. A socket that came through the add queue
 * has no other owner: when it cannot be added it is reported and deleted. */
static int s_worker_add_on(ryx_worker_t *worker, ryx_events_socket_t *es, bool from_queue)
{
    if (!es) {
        log_it(RYX_LOG_ERROR, "NULL esocket accepted to add on worker #%u", worker->id);
        return -1;
    }
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Added es %p \"%s\" [%d] to worker #%d", (void *)es, ryx_events_socket_type_str(es->type),
               es->fd, (int)worker->id);
    // Descriptors 0 and -1 skip the duplicate lookup and go straight to ryx_context_add.
    if (es->fd != 0 && es->fd != -1) {
        ryx_events_socket_t *found = ryx_context_find(worker->context, es->uuid);
        // The very same object is already here and in use by the context, so it is refused but not
        // deleted, even when it came through the queue.
        if (found == es)
            return -2;
        if (found) {
            log_it(RYX_LOG_ERROR, "Event socket uuid 0x%08llX is already on worker #%u", (unsigned long long)es->uuid,
                   worker->id);
            // Here a different object carries the same uuid. Only the newcomer goes, and only if
            // it was queued; on a direct add the caller still owns it and sees the -2.
            if (from_queue)
                ryx_events_socket_remove_and_delete_unsafe(es, false);
            return -2;
        }
    }
    int rc = ryx_worker_add_events_socket_unsafe(worker, es);
    if (rc) {
        log_it(RYX_LOG_ERROR, "Can't add event socket's handler to worker i/o poll mechanism with error %d", rc);
        if (from_queue) {
            // The sender was told 0 when the pointer was queued, so this callback is its only
            // notice of the failure. It must run before the deletion, and it gets ENOMEM whatever
            // rc was.
            if (es->callbacks.error_callback)
                es->callbacks.error_callback(es, ENOMEM);
            ryx_events_socket_remove_and_delete_unsafe(es, false);
        }
        return -3;
    }
    // is_added is still false on the first add only, so new_callback does not run again if the
    // socket is later added here once more, whereas worker_assign_callback runs on each add.
    if (!es->is_added && es->callbacks.new_callback)
        es->callbacks.new_callback(es, nullptr);
    // new_callback may already have deleted the socket, hence the check before announcing the
    // worker.
    if (!es->deleting && es->callbacks.worker_assign_callback)
        es->callbacks.worker_assign_callback(es, worker);
    es->is_added = true;
    return 0;
}

int ryx_worker_add_events_socket(ryx_worker_t *worker, ryx_events_socket_t *es)
{
    if (!worker || !es) {
        ryx_log_sanity_error();
        return -1;
    }
    bool own = s_worker == worker;
    // On the worker's own thread the add, with its callbacks, is finished on return. From another
    // thread 0 only means that the pointer was queued, and the add may still fail later on the
    // worker. Passing false for from_queue keeps a failed direct add in the caller's hands.
    int rc = own ? s_worker_add_on(worker, es, false) : ryx_events_socket_queue_ptr_send(worker->add_queue, es);
    ryx_decimal_text fd;
    if (rc) {
        // The direct path reports failures as negative codes, while the error text needs a
        // positive number: -3 is looked up as 3, and rc itself is logged unchanged.
        int err = rc < 0 ? -rc : rc;
        log_it(RYX_LOG_ERROR, "Can't %s es \"%s\" [%s], uuid 0x%08llX to worker #%d, error %d: \"%s\"",
               own ? "assign" : "send", ryx_events_socket_type_str(es->type), s_fd_text(es, &fd),
               (unsigned long long)es->uuid, (int)worker->id, rc, ryx_strerror_(err).s);
    } else if (g_debug_reactor) {
        log_it(RYX_LOG_DEBUG, "%s es \"%s\" [%s], uuid 0x%08llX to worker #%d", own ? "Assigned" : "Sent",
               ryx_events_socket_type_str(es->type), s_fd_text(es, &fd), (unsigned long long)es->uuid,
               (int)worker->id);
    }
    return rc;
}

int ryx_worker_add_events_socket_inter(ryx_events_socket_t *add_input, ryx_events_socket_t *es)
{
    int rc = ryx_events_socket_queue_ptr_send_to_input(add_input, es);
    // The text is that of ENOBUFS for whatever failure; the code in brackets is the real result.
    // The socket stays with the caller.
    if (rc)
        log_it(RYX_LOG_ERROR, "Cant send pointer to interthread queue input: \"%s\"(code %d)",
               ryx_strerror_(ENOBUFS).s, rc);
    return rc;
}

ryx_worker_t *ryx_worker_add_events_socket_auto(ryx_events_socket_t *es)
{
    ryx_worker_t *worker = ryx_events_worker_get_auto();
    // On nullptr the caller still owns es. A returned worker only names the one chosen: unless the
    // caller runs on it, the add may still be pending.
    if (!worker || ryx_worker_add_events_socket(worker, es) != 0)
        return nullptr;
    return worker;
}

static ryx_worker_callback_msg *s_callback_msg(ryx_worker_callback_t callback, void *arg)
{
    ryx_worker_callback_msg *msg = (ryx_worker_callback_msg *)malloc(sizeof(ryx_worker_callback_msg));
    if (!msg) {
        ryx_log_alloc_error();
        return nullptr;
    }
    msg->callback = callback;
    msg->arg = arg;
    return msg;
}

int ryx_worker_exec_callback_on(ryx_worker_t *worker, ryx_worker_callback_t callback, void *arg)
{
    if (!worker || !callback) {
        ryx_log_sanity_error();
        return -1;
    }
    ryx_worker_callback_msg *msg = s_callback_msg(callback, arg);
    if (!msg)
        return -1;
    // After a successful send msg belongs to the worker, which may already have run and freed it,
    // so it must not be touched here again.
    int rc = ryx_events_socket_queue_ptr_send(worker->callback_queue, msg);
    if (rc) {
        log_it(RYX_LOG_ERROR, "Cant send pointer to queue input: \"%s\"(code %d)", ryx_strerror_(ENOBUFS).s, rc);
        // Only the envelope is freed. arg stays with the caller, as in ryx_timerfd_reset_mt, which
        // frees its id when this function returns nonzero.
        free(msg);
        return -1;
    }
    return 0;
}

int ryx_worker_exec_callback_inter(ryx_events_socket_t *callback_input, ryx_worker_callback_t callback, void *arg)
{
    if (!callback_input || !callback) {
        ryx_log_sanity_error();
        return -1;
    }
    ryx_worker_callback_msg *msg = s_callback_msg(callback, arg);
    if (!msg)
        return -1;
    int rc = ryx_events_socket_queue_ptr_send_to_input(callback_input, msg);
    if (rc) {
        log_it(RYX_LOG_ERROR, "Cant send pointer to queue input: \"%s\"(code %d)", ryx_strerror_(ENOBUFS).s, rc);
        free(msg);
        return -1;
    }
    return 0;
}

/* ---- Queue handlers (on the worker) ---- */

static void s_queue_add_callback(ryx_events_socket_t *queue, void *ptr)
{
    (void)queue;
    // The result can be ignored: with from_queue set, s_worker_add_on has already reported and
    // deleted a socket that it could not add.
    s_worker_add_on(s_worker, (ryx_events_socket_t *)ptr, true);
}

static void s_queue_delete_callback(ryx_events_socket_t *queue, void *ptr)
{
    // The message is a heap copy of the socket's id, not a pointer to the socket. A socket deleted
    // while the message was under way is therefore just not found, instead of being reached
    // through a stale pointer.
    uint64_t id = *(uint64_t *)ptr;
    free(ptr);
    ryx_events_socket_t *es = ryx_context_find(queue->context, id);
    if (es)
        ryx_events_socket_remove_and_delete_unsafe(es, false);
    else if (g_debug_reactor)
        log_it(RYX_LOG_INFO, "While we were sending the delete() message, esocket %llu has been disconnected ",
               (unsigned long long)id);
}

static void s_queue_io_callback(ryx_events_socket_t *queue, void *ptr)
{
    ryx_events_socket_io_message_t *msg = (ryx_events_socket_io_message_t *)ptr;
    ryx_events_socket_t *es = ryx_context_find(queue->context, msg->socket_id);
    if (!es) {
        log_it(RYX_LOG_INFO, "We got i/o message for esocket %llu thats now not in list. Lost %zu data",
               (unsigned long long)msg->socket_id, msg->size);
        // The message and its data are separate allocations, both owned by this handler, so each
        // way out has to free the two of them.
        free(msg->data);
        free(msg);
        return;
    }
    // For each flag, set is applied before clear, so a message carrying RYX_SOCK_READ in both
    // masks leaves reading off. RYX_SOCK_CONNECTING is changed by hand, which is why the poll
    // entry must be refreshed after it.
    if ((msg->set_flags & RYX_SOCK_CONNECTING) && !(es->flags & RYX_SOCK_CONNECTING)) {
        es->flags |= RYX_SOCK_CONNECTING;
        ryx_context_poll_update(es);
    }
    if (msg->clear_flags & RYX_SOCK_CONNECTING) {
        es->flags &= ~RYX_SOCK_CONNECTING;
        ryx_context_poll_update(es);
    }
    if (msg->set_flags & RYX_SOCK_READ)
        ryx_events_socket_set_readable_unsafe(es, true);
    if (msg->clear_flags & RYX_SOCK_READ)
        ryx_events_socket_set_readable_unsafe(es, false);
    if (msg->set_flags & RYX_SOCK_WRITE)
        ryx_events_socket_set_writable_unsafe(es, true);
    if (msg->clear_flags & RYX_SOCK_WRITE)
        ryx_events_socket_set_writable_unsafe(es, false);
    // The flags have been applied by now, so the write comes last and acts on the new state. data
    // is freed straight afterwards, so ryx_events_socket_write_unsafe must not keep the pointer.
    if (msg->data && msg->size)
        ryx_events_socket_write_unsafe(es, msg->data, msg->size);
    free(msg->data);
    free(msg);
}

static void s_queue_reassign_callback(ryx_events_socket_t *queue, void *ptr)
{
    ryx_events_socket_reassign_message_t *msg = (ryx_events_socket_reassign_message_t *)ptr;
    // Looked up by id because msg->es may point to a socket that is gone; that pointer is printed
    // below but never followed.
    ryx_events_socket_t *es = ryx_context_find(queue->context, msg->socket_id);
    if (!es) {
        log_it(RYX_LOG_INFO, "While we were sending the reassign message, esocket %p has been disconnected",
               (void *)msg->es);
    } else if (es->moved_once && (es->flags & RYX_SOCK_REASSIGN_ONCE)) {
        // Both conditions are needed to decline: a socket with RYX_SOCK_REASSIGN_ONCE whose
        // moved_once is still false gets its one move.
        log_it(RYX_LOG_INFO,
               "Reassgment request with RYX_SOCK_REASSIGN_ONCE allowed only once, declined reassigment from %u to %u",
               s_worker->id, msg->worker_new->id);
    } else {
        ryx_events_socket_reassign_between_workers_unsafe(es, msg->worker_new);
    }
    free(msg);
}

static void s_queue_callback_callback(ryx_events_socket_t *queue, void *ptr)
{
    (void)queue;
    ryx_worker_callback_msg *msg = (ryx_worker_callback_msg *)ptr;
    // Runs on the worker's thread between its poll events, so a slow callback holds up the other
    // sockets of this worker.
    msg->callback(msg->arg);
    free(msg);
}

/* ---- What a stopped worker's queues still hold ---- */

static size_t s_drop_sockets(void *ptrs, size_t size)
{
    // The drop callbacks receive a packed array of pointers with its length in bytes: 24 bytes
    // hold 3 pointers where a pointer takes 8. They return how many entries they went through.
    size_t count = size / sizeof(void *);
    for (size_t i = 0; i < count; i++) {
        ryx_events_socket_t *es = ((ryx_events_socket_t **)ptrs)[i];
        if (es && !(es->fd_borrowed && es->target_queue)) /* queue inputs belong to their worker */
            ryx_events_socket_remove_and_delete_unsafe(es, false);
    }
    return count;
}

// For messages that are a single allocation: ids to delete, reassign requests and callback
// envelopes. The queued callbacks are not run.
static size_t s_drop_plain(void *ptrs, size_t size)
{
    size_t count = size / sizeof(void *);
    for (size_t i = 0; i < count; i++)
        free(((void **)ptrs)[i]);
    return count;
}

// I/o messages need their own drop function because s_drop_plain would free the message and lose
// its data buffer.
static size_t s_drop_io(void *ptrs, size_t size)
{
    size_t count = size / sizeof(void *);
    for (size_t i = 0; i < count; i++) {
        ryx_events_socket_io_message_t *msg = ((ryx_events_socket_io_message_t **)ptrs)[i];
        free(msg->data);
        free(msg);
    }
    return count;
}

static bool s_is_input_of(ryx_worker_t *worker, ryx_events_socket_t *es)
{
    ryx_events_socket_t **arrays[] = {worker->add_inputs, worker->delete_inputs, worker->reassign_inputs,
                                      worker->io_inputs};
    // A null array, whose inputs were not created or have been released, is passed over by the
    // loop condition before any entry is read.
    for (ryx_events_socket_t **array : arrays)
        for (uint32_t i = 0; array && i < worker->inputs_count; i++)
            if (array[i] == es)
                return true;
    return false;
}

static bool s_is_queue_of(ryx_worker_t *worker, ryx_events_socket_t *es)
{
    return es == worker->add_queue || es == worker->delete_queue || es == worker->reassign_queue ||
           es == worker->io_queue || es == worker->callback_queue;
}

static void s_delete_input_array(ryx_events_socket_t **array, uint32_t count)
{
    for (uint32_t i = 0; array && i < count; i++) {
        ryx_events_socket_t *input = array[i];
        if (!input)
            continue;
        ryx_events_socket_t *target = input->target_queue;
        // Pointers still buffered in the input never reached the queue, so the target's drop
        // callback disposes of them. Only whole pointers are passed on: with 8-byte pointers, 20
        // buffered bytes give 20 - 4 = 16, that is two entries.
        if (input->buf_out_size && target && target->queue_drop_callback)
            target->queue_drop_callback(input->buf_out, input->buf_out_size - input->buf_out_size % sizeof(void *));
        // The buffered pointers have been disposed of, so the buffer is emptied before the
        // deletion to keep them from counting as output still to be sent.
        input->buf_out_size = 0;
        ryx_events_socket_delete_unsafe(input, false);
    }
    free(array);
}

void ryx_worker_release_queues(ryx_worker_t *worker)
{
    if (!worker)
        return;
    // Inputs go before queues because s_delete_input_array reads the drop callback through
    // target_queue, so a queue that they target must still exist at that point.
    s_delete_input_array(worker->add_inputs, worker->inputs_count);
    s_delete_input_array(worker->delete_inputs, worker->inputs_count);
    s_delete_input_array(worker->reassign_inputs, worker->inputs_count);
    s_delete_input_array(worker->io_inputs, worker->inputs_count);
    // Clearing the arrays here and each queue below lets a repeated call find nothing left to
    // free.
    worker->add_inputs = worker->delete_inputs = worker->reassign_inputs = worker->io_inputs = nullptr;
    ryx_events_socket_t **queues[] = {&worker->add_queue, &worker->delete_queue, &worker->reassign_queue,
                                      &worker->io_queue, &worker->callback_queue};
    for (ryx_events_socket_t **queue : queues) {
        if (!*queue)
            continue;
        // The order matters: the spill is closed first so that nothing can collect there behind
        // the drain, then the contents go to the drop callback, and only then is the queue
        // deleted.
        ryx_events_socket_queue_close_spill(*queue);
        ryx_events_socket_queue_drain_to_drop(*queue);
        ryx_events_socket_delete_unsafe(*queue, false);
        *queue = nullptr;
    }
}

/* ---- Idle check ---- */

static bool s_idle_check(void *arg)
{
    ryx_worker_t *worker = (ryx_worker_t *)arg;
    ryx_context_t *context = worker->context;
    uint32_t tracked = __atomic_load_n(&context->socket_count, __ATOMIC_RELAXED);
    unsigned in_table = HASH_COUNT(context->socket_table);
    if (in_table != tracked)
        log_it(RYX_LOG_WARNING, "Mismatch between socket counts: %u in hash table, %u tracked in context", in_table,
               tracked);
    time_t now = ryx_time_now_monotonic();
    // Idle sockets are collected first and handled after the walk, because an error callback may
    // remove sockets from the table and upset HASH_ITER.
    std::vector<ryx_events_socket_t *> idle;
    size_t seen = 0;
    ryx_events_socket_t *es, *tmp;
    HASH_ITER(hh, context->socket_table, es, tmp)
    {
        // Bounds the walk in case the table's links form a loop. With 3 tracked sockets a fourth
        // entry ends it; those collected until then are still handled below.
        if (++seen > tracked) {
            log_it(RYX_LOG_ERROR,
                   "Iteration count (%zu) exceeds expected socket count (%u), possible hash table corruption", seen,
                   tracked);
            break;
        }
        if (es->type != DESCRIPTOR_TYPE_SOCKET_CLIENT || es->keep_open_on_error)
            continue;
        // A silence of exactly the limit counts as idle: with 60 s, a difference of 59 is skipped
        // and one of 60 is not.
        if (now - es->last_active < (time_t)s_connection_timeout)
            continue;
        // Already marked for closing but still in the table, so there is no second timeout report;
        // only its unsent output is discarded.
        if (es->flags & RYX_SOCK_CLOSE) {
            es->buf_out_size = 0; /* output nobody reads: the sweep closes the socket */
            continue;
        }
        idle.push_back(es);
    }
    for (ryx_events_socket_t *item : idle) {
        if (item->deleting || item->context != context)
            continue; /* an earlier error callback removed it */
        if (g_debug_reactor)
            log_it(RYX_LOG_INFO, "Socket %d timeout (diff %llu ), closing...", item->fd,
                   (unsigned long long)(now - item->last_active));
        else
            log_it(RYX_LOG_INFO, "Socket %d timeout, closing...", item->fd);
        if (item->callbacks.error_callback)
            item->callbacks.error_callback(item, ETIMEDOUT);
        // The callback may have deleted the socket itself. Otherwise it is only marked here and
        // closed later by the sweep.
        if (!item->deleting)
            item->flags |= RYX_SOCK_CLOSE;
    }
    // Returning true keeps the timer going for the next check.
    return true;
}

/* ---- Start and stop ---- */

static void s_exit_event_callback(ryx_events_socket_t *es, uint64_t value)
{
    (void)value;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Context #%u signaled to exit", es->context->id);
    // Only raises the flag. The cleanup waits for ryx_worker_context_callback_stopped, so nothing
    // is torn down in the middle of handling an event.
    __atomic_store_n(&es->context->stop_requested, true, __ATOMIC_RELEASE);
}

static ryx_events_socket_t *s_worker_queue(ryx_context_t *context, ryx_events_socket_callback_queue_ptr_t handler,
                                           ryx_events_socket_queue_drop_callback_t drop)
{
    ryx_events_socket_t *queue = ryx_context_create_queue(context, handler);
    // handler takes the queue's pointers while the worker runs, drop takes those left when it no
    // longer does, so the two must agree on the type of the message.
    if (queue)
        queue->queue_drop_callback = drop;
    return queue;
}

int ryx_worker_context_callback_started(ryx_context_t *context, void *arg)
{
    ryx_worker_t *worker = (ryx_worker_t *)arg;
    // A thread can serve one worker only, since the queue handlers find theirs through s_worker.
    if (s_worker) {
        log_it(RYX_LOG_ERROR, "Worker %d is already assigned to current thread %ld", (int)s_worker->id,
               (long)pthread_self());
        return -1;
    }
    // Set before the queues exist because their handlers rely on it; the failure path below clears
    // it again.
    s_worker = worker;
    worker->add_queue = s_worker_queue(context, s_queue_add_callback, s_drop_sockets);
    worker->delete_queue = s_worker_queue(context, s_queue_delete_callback, s_drop_plain);
    worker->io_queue = s_worker_queue(context, s_queue_io_callback, s_drop_io);
    worker->reassign_queue = s_worker_queue(context, s_queue_reassign_callback, s_drop_plain);
    worker->callback_queue = s_worker_queue(context, s_queue_callback_callback, s_drop_plain);
    // The limit in seconds times 500 is half of it in milliseconds: 60 s gives a check every 30000
    // ms. A silent client is thus noticed after roughly 60 to 90 s.
    worker->activity_timer = ryx_timerfd_create((uint64_t)s_connection_timeout * 500, s_idle_check, worker);
    ryx_events_socket_t *exit_event = ryx_context_create_event(context, s_exit_event_callback);
    // Everything is created first and tested once, so a single failure path can undo whatever part
    // succeeded.
    bool ok = worker->add_queue && worker->delete_queue && worker->io_queue && worker->reassign_queue &&
              worker->callback_queue && worker->activity_timer && exit_event;
    if (worker->activity_timer) {
        // ryx_timerfd_create knows no worker, so the field is filled in here before the timer is
        // added.
        worker->activity_timer->worker = worker;
        if (ok && ryx_worker_add_events_socket_unsafe(worker, worker->activity_timer->socket) != 0)
            ok = false;
    }
    if (!ok) {
        // Deleting the socket takes the timer with it, so the timer is not freed separately and
        // its pointer is cleared next.
        if (worker->activity_timer)
            ryx_events_socket_delete_unsafe(worker->activity_timer->socket, false);
        worker->activity_timer = nullptr;
        if (exit_event)
            ryx_events_socket_delete_unsafe(exit_event, false);
        ryx_worker_release_queues(worker);
        s_worker = nullptr;
        return -1;
    }
    // exit_event is published last and under start_mutex: a thread that finds it there under the
    // lock finds a worker whose queues and idle timer are already set up.
    pthread_mutex_lock(&context->start_mutex);
    context->exit_event = exit_event;
    pthread_mutex_unlock(&context->start_mutex);
    return 0;
}

int ryx_worker_context_callback_stopped(ryx_context_t *context, void *arg)
{
    ryx_worker_t *worker = (ryx_worker_t *)arg;
    if (!context || !worker) {
        ryx_log_sanity_error();
        return -1;
    }
    // The event is taken out under the lock before it is deleted, so a thread holding start_mutex
    // sees either a live event or null.
    pthread_mutex_lock(&context->start_mutex);
    ryx_events_socket_t *exit_event = context->exit_event;
    context->exit_event = nullptr;
    pthread_mutex_unlock(&context->start_mutex);
    if (exit_event)
        ryx_events_socket_remove_and_delete_unsafe(exit_event, false);
    worker->activity_timer = nullptr; /* freed with its socket below */
    /* Sockets still open are deleted here; the queues and inputs stay for the joiner,
     * since other threads may still write to them. */
    std::vector<ryx_events_socket_t *> left;
    // Works on a copy of the list because the removals below change the context's poll array.
    for (uint32_t i = 0; i < context->poll_used; i++)
        if (context->poll_sockets[i])
            left.push_back(context->poll_sockets[i]);
    for (ryx_events_socket_t *es : left) {
        // Deleting one socket can run callbacks that delete or move another one in the copy, so
        // each is checked again when its turn comes.
        if (es->deleting || es->context != context)
            continue;
        if (s_is_queue_of(worker, es) || s_is_input_of(worker, es))
            ryx_context_remove(es);
        else
            ryx_events_socket_remove_and_delete_unsafe(es, false);
    }
    /* Nobody reads the queues any more: they take nothing new, and what they hold is
     * dropped now rather than at deinit, so every socket in them gets its outcome. All
     * these sockets are freed together below, so their delete callbacks may meet. */
    ryx_events_socket_t *queues[] = {worker->add_queue, worker->delete_queue, worker->io_queue,
                                     worker->reassign_queue, worker->callback_queue};
    for (ryx_events_socket_t *queue : queues) {
        ryx_events_socket_queue_close_spill(queue);
        ryx_events_socket_queue_drain_to_drop(queue);
    }
    // Has to follow the drains, so that sockets they deleted are freed as well. s_worker is
    // cleared only afterwards, which lets callbacks run until then still find their worker.
    ryx_context_flush_garbage(context);
    context->in_loop = false;
    s_worker = nullptr;
    log_it(RYX_LOG_NOTICE, "Exiting thread #%u", worker->id);
    return 0;
}

/* ---- Timers ---- */

#undef LOG_TAG
#define LOG_TAG "ryx_timerfd"

int ryx_timerfd_init(void)
{
    log_it(RYX_LOG_NOTICE, "Initialized timerfd");
    return 0;
}

static int s_timer_arm(int fd, uint64_t interval_ms)
{
    struct itimerspec spec;
    memset(&spec, 0, sizeof(spec));
    // Splits the delay into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    // it_interval stays zero from the memset, so the descriptor expires once per arming and a
    // repeating timer has to be armed again.
    spec.it_value.tv_sec = (time_t)(interval_ms / 1000);
    spec.it_value.tv_nsec = (long)(interval_ms % 1000) * 1000000L;
    if (!interval_ms)
        spec.it_value.tv_nsec = 1; /* a zero value would disarm the timer */
    return timerfd_settime(fd, 0, &spec, nullptr);
}

static bool s_timer_socket_callback(ryx_events_socket_t *es)
{
    ryx_timerfd_t *timer = (ryx_timerfd_t *)es->attached;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Call timer cb on socket 0x%08llX", (unsigned long long)es->uuid);
    // A false result ends the timer, and a missing timer or callback is treated the same way.
    return timer && timer->callback ? timer->callback(timer->callback_arg) : false;
}

ryx_timerfd_t *ryx_timerfd_create(uint64_t interval_ms, ryx_timerfd_callback_t callback, void *arg)
{
    ryx_timerfd_t *timer = (ryx_timerfd_t *)calloc(1, sizeof(ryx_timerfd_t));
    if (!timer) {
        ryx_log_alloc_error();
        return nullptr;
    }
    ryx_events_socket_callbacks_t callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.timer_callback = s_timer_socket_callback;
    // Wrapped with -1 because the timer descriptor is only created further down.
    ryx_events_socket_t *es = ryx_events_socket_wrap_no_add(-1, &callbacks);
    if (!es) {
        free(timer);
        return nullptr;
    }
    es->type = DESCRIPTOR_TYPE_TIMER;
    // From here on the timer belongs to its socket. That is why the failure paths below delete
    // only es, while the one above still had to free the timer itself.
    es->attached = timer;
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        log_it(RYX_LOG_WARNING, "ryx_timerfd_start() failed: timerfd_create() errno=%d\n", errno);
        ryx_events_socket_delete_unsafe(es, false);
        return nullptr;
    }
    es->fd = fd;
    // The delay runs from creation, not from the moment a worker takes the socket. An expiry
    // before that is not lost, since a timerfd stays readable until it is read.
    if (s_timer_arm(fd, interval_ms) != 0) {
        log_it(RYX_LOG_WARNING, "ryx_timerfd_start() failed: timerfd_settime() errno=%d\n", errno);
        ryx_events_socket_delete_unsafe(es, false);
        return nullptr;
    }
    timer->interval_ms = interval_ms;
    timer->descriptor = fd;
    timer->socket = es;
    // The id is what other threads should keep for the _mt calls, as the pointer is only good
    // while the timer lives.
    timer->socket_id = es->uuid;
    timer->callback = callback;
    timer->callback_arg = arg;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Create timer on socket 0x%08llX", (unsigned long long)es->uuid);
    return timer;
}

ryx_timerfd_t *ryx_timerfd_start_on_worker(ryx_worker_t *worker, uint64_t interval_ms, ryx_timerfd_callback_t callback,
                                           void *arg)
{
    if (!worker)
        return nullptr;
    ryx_timerfd_t *timer = ryx_timerfd_create(interval_ms, callback, arg);
    if (!timer) {
        log_it(RYX_LOG_CRITICAL, "Can't create timer");
        return nullptr;
    }
    // Set before the add, since the worker may fire the timer as soon as it has the socket.
    timer->worker = worker;
    if (ryx_worker_add_events_socket(worker, timer->socket) != 0) {
        log_it(RYX_LOG_CRITICAL, "Can't create timer");
        // A failed add leaves the socket with this function, and deleting it releases the timer
        // too.
        ryx_events_socket_delete_unsafe(timer->socket, false);
        return nullptr;
    }
    return timer;
}

ryx_timerfd_t *ryx_timerfd_start(uint64_t interval_ms, ryx_timerfd_callback_t callback, void *arg)
{
    // When no worker is available the null is caught by ryx_timerfd_start_on_worker, which returns
    // nullptr.
    return ryx_timerfd_start_on_worker(ryx_events_worker_get_auto(), interval_ms, callback, arg);
}

void ryx_timerfd_reset_unsafe(ryx_timerfd_t *timer)
{
    if (!timer || !timer->socket)
        return;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Reset timer on socket 0x%08llX", (unsigned long long)timer->socket_id);
    // Arming replaces whatever time was left, so the full interval starts again from now.
    if (s_timer_arm(timer->descriptor, timer->interval_ms) != 0)
        log_it(RYX_LOG_WARNING, "Reset timerfd failed: timerfd_settime() errno=%d\n", errno);
    ryx_events_socket_set_readable_unsafe(timer->socket, true);
}

static void s_timer_reset_by_id(void *arg)
{
    // Takes the id out and frees the heap copy first, so that no later branch has to. The timer is
    // then looked up afresh, as it may have ended while the request was queued.
    uint64_t id = *(uint64_t *)arg;
    free(arg);
    ryx_events_socket_t *es = s_worker ? ryx_context_find(s_worker->context, id) : nullptr;
    // attached is a ryx_timerfd_t only on a timer socket, so the type is checked before the cast.
    if (es && es->type == DESCRIPTOR_TYPE_TIMER && !es->deleting)
        ryx_timerfd_reset_unsafe((ryx_timerfd_t *)es->attached);
}

void ryx_timerfd_reset_mt(ryx_worker_t *worker, uint64_t socket_id)
{
    if (!worker || !socket_id)
        return;
    // The id needs a heap copy because the callback runs after this function may have returned.
    // s_timer_reset_by_id frees it, or this function does when the send fails.
    uint64_t *id = (uint64_t *)malloc(sizeof(uint64_t));
    if (!id) {
        ryx_log_alloc_error();
        return;
    }
    *id = socket_id;
    if (ryx_worker_exec_callback_on(worker, s_timer_reset_by_id, id) != 0)
        free(id);
}

int ryx_timerfd_expire_now_mt(ryx_timerfd_t *timer)
{
    if (!timer)
        return EINVAL;
    // A delay of 0 is armed as 1 ns. interval_ms is left alone, so a later reset goes back to the
    // normal interval.
    return s_timer_arm(timer->descriptor, 0) == 0 ? 0 : errno;
}

void ryx_timerfd_delete_unsafe(ryx_timerfd_t *timer)
{
    if (!timer || !timer->socket)
        return;
    ryx_events_socket_t *es = timer->socket;
    // A timer already being deleted is left alone, so a repeated delete does nothing.
    if (es->deleting)
        return;
    if (g_debug_reactor)
        log_it(RYX_LOG_DEBUG, "Remove timer on socket 0x%08llX", (unsigned long long)timer->socket_id);
    // Without a context the socket is on no worker's poll list, for example while it waits in an
    // add queue. It cannot be removed from anywhere then and is only marked for closing.
    if (es->context)
        ryx_events_socket_remove_and_delete_unsafe(es, false);
    else
        es->flags |= RYX_SOCK_CLOSE;
}

void ryx_timerfd_delete_mt(ryx_worker_t *worker, uint64_t socket_id)
{
    if (!worker || !socket_id)
        return;
    // Works by id, so the caller needs no timer pointer that is still valid.
    ryx_events_socket_remove_and_delete_mt(worker, socket_id);
}
