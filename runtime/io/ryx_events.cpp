/* Reactor start and stop: workers pinned to the processors of the affinity mask,
 * queue inputs from every worker to every worker, processing threads, and a stop
 * that may be called more than once. */
#include "ryx_events.h"
#include "ryx_events_internal.h"

#include "ryx_common.h"
#include "ryx_config.h"

#include <errno.h>
#include <stdlib.h>

// Owns the table of reactor workers and the flags that say how far its life cycle has got.
// ryx_events_init() allocates the table, ryx_events_start() runs one context per entry, links the
// workers through queue inputs and then starts the processing threads. ryx_events_stop_all() only
// signals and ryx_events_wait() only joins; ryx_events_deinit() calls both, releases the queues
// and resets the state so that the cycle can begin again. The lookups hand out workers between a
// start and the stop. A failure in init or start goes through ryx_events_deinit(), which therefore
// copes with half-filled tables.
#define LOG_TAG "ryx_events"

#define RYX_EVENTS_OVERFLOW_WAIT_MS 10000

// Holds s_threads_count entries; an entry stays null until its context runs, so the loops below
// test each one.
static ryx_worker_t **s_workers = nullptr;
static uint32_t s_threads_count = 1;
static bool s_workers_init = false;
// Set once the workers have been started, and also on a failed start; a stop alone does not clear
// it.
static bool s_workers_running = false;
static bool s_workers_stopped = false; /* atomic: set by the stop, cleared by deinit */

static void s_not_fired(void)
{
    if (ryx_events_stopped())
        log_it(RYX_LOG_ERROR, "Event socket reactor has been stopped, it takes no new work");
    else
        log_it(RYX_LOG_CRITICAL, "Event socket reactor has not been fired, use ryx_events_init() first");
}

bool ryx_events_stopped(void)
{
    return __atomic_load_n(&s_workers_stopped, __ATOMIC_ACQUIRE);
}

int ryx_events_init(uint32_t threads_count, uint32_t connection_timeout)
{
    // A repeated call succeeds without looking at its arguments: the first thread count and
    // timeout stay in force.
    if (s_workers_init)
        return 0;
    g_debug_reactor = ryx_config_get_item_bool_default(g_config, "general", "debug_reactor", false);
    uint32_t cpus = ryx_get_cpu_count();
    if (!cpus)
        return -1;
    // Zero or too large a request means one worker per processor: with 8 processors, 0 gives 8, 4
    // gives 4 and 16 gives 8.
    uint32_t count = threads_count && threads_count < cpus ? threads_count : cpus;
    s_workers = (ryx_worker_t **)calloc(count, sizeof(ryx_worker_t *));
    if (!s_workers) {
        ryx_log_alloc_error();
        return -1;
    }
    // Set before the first step that can reach fail, so the loops of ryx_events_deinit() match the
    // size of the table.
    s_threads_count = count;
    if (ryx_context_init() != 0) {
        log_it(RYX_LOG_CRITICAL, "Can't init client submodule ryx_context( )");
        goto fail;
    }
    ryx_worker_init(connection_timeout);
    if (ryx_events_socket_init() != 0) {
        log_it(RYX_LOG_CRITICAL, "Can't init client submodule ryx_events_socket_init( )");
        goto fail;
    }
    log_it(RYX_LOG_NOTICE, "Initialized event socket reactor for %u threads", count);
    s_workers_init = true;
    return 0;
fail:
    log_it(RYX_LOG_ERROR, "Deinit events subsystem");
    // ryx_events_deinit() returns at once while this flag is false, and the table would then never
    // be freed.
    s_workers_init = true;
    ryx_events_deinit();
    return -1;
}

// Returns 0, -6 or the negated error of the context start. The table receives the worker only on
// success, so a failed one has to be dealt with here.
static int s_start_worker(uint32_t j)
{
    ryx_worker_t *worker = (ryx_worker_t *)calloc(1, sizeof(ryx_worker_t));
    ryx_context_t *context = worker ? ryx_context_new(0) : nullptr;
    if (!context) {
        free(worker);
        return -6;
    }
    worker->id = j;
    worker->context = context;
    context->owner = worker;
    // Worker j goes to the j-th processor of the affinity mask, which need not be processor number
    // j.
    int rc = ryx_context_run(context, ryx_cpu_nth_allowed(j), 2 /* FIFO */, -2 /* high */, RYX_CONTEXT_WAIT_START,
                             ryx_worker_context_callback_started, ryx_worker_context_callback_stopped, worker);
    if (rc == 0) {
        s_workers[j] = worker;
        return 0;
    }
    log_it(RYX_LOG_CRITICAL, "Can't run worker #%u", j);
    if (rc != ETIMEDOUT) { /* a thread that timed out may still start: it keeps both */
        ryx_context_join_and_free(context);
        free(worker);
    }
    return -rc;
}

/* Gives every worker its inputs to the add, delete, i/o and reassign queues of every
 * worker; each input joins its owner's poll set through the owner's add queue. */
static int s_link_inputs(void)
{
    // Needs the queues of all workers to exist, so it runs after the last one has started. With 4
    // workers it makes 4 * 4 * 4 = 64 inputs, those from a worker to itself included.
    for (uint32_t j = 0; j < s_threads_count; j++) {
        ryx_worker_t *worker = s_workers[j];
        worker->add_inputs = (ryx_events_socket_t **)calloc(s_threads_count, sizeof(ryx_events_socket_t *));
        worker->delete_inputs = (ryx_events_socket_t **)calloc(s_threads_count, sizeof(ryx_events_socket_t *));
        worker->io_inputs = (ryx_events_socket_t **)calloc(s_threads_count, sizeof(ryx_events_socket_t *));
        worker->reassign_inputs = (ryx_events_socket_t **)calloc(s_threads_count, sizeof(ryx_events_socket_t *));
        worker->inputs_count = s_threads_count;
        if (!worker->add_inputs || !worker->delete_inputs || !worker->io_inputs || !worker->reassign_inputs) {
            ryx_log_alloc_error();
            return -6;
        }
        for (uint32_t k = 0; k < s_threads_count; k++) {
            ryx_worker_t *target = s_workers[k];
            // The two arrays run in parallel: the same position must name the same kind of queue
            // in both.
            ryx_events_socket_t **slots[] = {&worker->add_inputs[k], &worker->delete_inputs[k],
                                             &worker->io_inputs[k], &worker->reassign_inputs[k]};
            ryx_events_socket_t *queues[] = {target->add_queue, target->delete_queue, target->io_queue,
                                             target->reassign_queue};
            for (int q = 0; q < 4; q++) {
                ryx_events_socket_t *input = ryx_events_socket_queue_ptr_create_input(queues[q]);
                if (!input)
                    return -6;
                input->keep_open_on_error = true;
                *slots[q] = input;
                if (ryx_worker_add_events_socket(worker, input) != 0)
                    return -6;
            }
        }
    }
    return 0;
}

int ryx_events_start(void)
{
    if (!s_workers_init) {
        s_not_fired();
        return -1;
    }
    // Tested before s_workers_running, which stays true after a stop and would make a stopped
    // reactor report success.
    if (ryx_events_stopped()) {
        s_not_fired();
        return -ESHUTDOWN;
    }
    if (s_workers_running)
        return 0;
    int rc = 0;
    for (uint32_t j = 0; j < s_threads_count && !rc; j++)
        rc = s_start_worker(j);
    if (!rc) {
        // From here the worker lookups give results, while the inputs and processing threads are
        // still being set up.
        s_workers_running = true;
        rc = s_link_inputs();
    }
    if (!rc && ryx_proc_thread_init(s_threads_count) != 0) {
        log_it(RYX_LOG_CRITICAL, "Can't init proc threads");
        rc = -4;
    }
    if (!rc)
        return 0;
    log_it(RYX_LOG_CRITICAL, "Events init failed with code %d", rc);
    s_workers_running = true; /* lets the release below see the workers made so far */
    // This undoes ryx_events_init() as well, so another start returns -1 until init has been
    // called again.
    ryx_events_deinit();
    return rc;
}

void ryx_events_stop_all(void)
{
    // The flag goes up before the signals, so that queues refuse new pointers by the time a worker
    // leaves its loop. A stop before the start leaves it clear and does not block a later start.
    if (s_workers_running)
        __atomic_store_n(&s_workers_stopped, true, __ATOMIC_RELEASE);
    for (uint32_t j = 0; s_workers && j < s_threads_count; j++) {
        ryx_context_t *context = s_workers[j] ? s_workers[j]->context : nullptr;
        if (!context)
            continue;
        // The test and the signal share one hold of the lock, so a thread that takes it to change
        // exit_event cannot come between them.
        pthread_mutex_lock(&context->start_mutex);
        if (context->exit_event)
            ryx_events_socket_event_signal(context->exit_event, 1);
        pthread_mutex_unlock(&context->start_mutex);
    }
}

// Blocks until the loops end, but does not ask them to; without ryx_events_stop_all() it may wait
// indefinitely.
void ryx_events_wait(void)
{
    for (uint32_t j = 0; s_workers && j < s_threads_count; j++) {
        ryx_worker_t *worker = s_workers[j];
        if (worker && worker->context) {
            ryx_context_join_and_free(worker->context);
            // Makes a second wait, a later stop and the load search skip this worker; the worker
            // itself lives on until ryx_events_deinit().
            worker->context = nullptr;
        }
    }
}

void ryx_events_deinit(void)
{
    if (!s_workers_init)
        return;
    // The order matters: processing threads stop first, then the workers are signalled and joined,
    // and only then are queues touched.
    ryx_proc_thread_stop_all();
    ryx_events_stop_all();
    ryx_events_wait();
    for (uint32_t j = 0; s_workers && j < s_threads_count; j++) {
        ryx_worker_t *worker = s_workers[j];
        if (!worker)
            continue;
        ryx_events_socket_t *queues[] = {worker->add_queue, worker->delete_queue, worker->io_queue,
                                         worker->reassign_queue, worker->callback_queue};
        // Ends the overflow threads, which use these sockets and must be gone before the queues
        // are released. A queue that was never made is null and is ignored.
        for (ryx_events_socket_t *queue : queues)
            ryx_events_socket_queue_close_spill(queue);
    }
    if (ryx_events_socket_overflow_threads_wait(RYX_EVENTS_OVERFLOW_WAIT_MS) != 0)
        log_it(RYX_LOG_ERROR, "Queue overflow threads still running after %d ms", RYX_EVENTS_OVERFLOW_WAIT_MS);
    /* Sockets still queued are deleted together, so their delete callbacks may meet. */
    ryx_events_socket_defer_frees(true);
    for (uint32_t j = 0; s_workers && j < s_threads_count; j++)
        ryx_worker_release_queues(s_workers[j]);
    ryx_events_socket_defer_frees(false);
    /* The queues are empty now: nothing queued still points into a processing thread. */
    ryx_proc_thread_deinit();
    for (uint32_t j = 0; s_workers && j < s_threads_count; j++)
        free(s_workers[j]);
    free(s_workers);
    s_workers = nullptr;
    s_threads_count = 1;
    ryx_worker_deinit();
    s_workers_running = false;
    // Cleared so that a new init and start are not refused with -ESHUTDOWN.
    __atomic_store_n(&s_workers_stopped, false, __ATOMIC_RELEASE);
    s_workers_init = false;
}

bool ryx_events_workers_init_status(void)
{
    return s_workers_init;
}

uint32_t ryx_events_thread_get_count(void)
{
    return s_threads_count;
}

// An index past the end gives null silently; a reactor that is not running gives null with a log
// entry.
ryx_worker_t *ryx_events_worker_get(uint32_t index)
{
    if (!s_workers_running || !s_workers || ryx_events_stopped()) {
        s_not_fired();
        return nullptr;
    }
    return index < s_threads_count ? s_workers[index] : nullptr;
}

// Picks the worker with the fewest sockets. The strict comparison gives ties to the lowest index:
// counts 5, 3, 3 give 1. The counts are read while workers change them, so the choice is a hint
// for balancing. Returns -1 when no worker can be used.
int ryx_events_worker_get_index_min(void)
{
    if (!s_workers_running || !s_workers || ryx_events_stopped())
        return -1;
    int best = -1;
    uint32_t best_count = 0;
    for (uint32_t j = 0; j < s_threads_count; j++) {
        ryx_worker_t *worker = s_workers[j];
        if (!worker || !worker->context)
            continue;
        uint32_t count = __atomic_load_n(&worker->context->socket_count, __ATOMIC_RELAXED);
        if (best < 0 || count < best_count) {
            best = (int)j;
            best_count = count;
        }
    }
    return best;
}

// Unlike the index search it is built on, this one logs why there is no worker.
ryx_worker_t *ryx_events_worker_get_auto(void)
{
    int index = ryx_events_worker_get_index_min();
    if (index < 0) {
        s_not_fired();
        return nullptr;
    }
    return s_workers[index];
}

void ryx_worker_print_all(void)
{
    for (uint32_t j = 0; s_workers_running && s_workers && j < s_threads_count; j++) {
        ryx_worker_t *worker = s_workers[j];
        if (worker && worker->context)
            log_it(RYX_LOG_INFO, "Worker: %d, count open connections: %d", (int)j,
                   (int)__atomic_load_n(&worker->context->socket_count, __ATOMIC_RELAXED));
    }
}
