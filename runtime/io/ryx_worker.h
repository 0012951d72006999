/* Reactor workers (one poll loop thread each, with five pointer queues, queue inputs
 * to every worker, an idle-connection check and an exit event) and timers that run a
 * callback on a worker after a delay and again while it returns true. */
#pragma once

#include "ryx_events_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ryx_worker_callback_t)(void *arg);
typedef bool (*ryx_timerfd_callback_t)(void *arg);

struct ryx_worker {
    uint32_t id;
    ryx_proc_thread_t *proc_thread;
    ryx_events_socket_t *add_queue;
    ryx_events_socket_t **add_inputs;
    ryx_events_socket_t *delete_queue;
    ryx_events_socket_t **delete_inputs;
    ryx_events_socket_t *reassign_queue;
    ryx_events_socket_t **reassign_inputs;
    ryx_events_socket_t *io_queue;
    ryx_events_socket_t **io_inputs;
    ryx_events_socket_t *callback_queue;
    struct ryx_timerfd *activity_timer;
    ryx_context_t *context;
    uint32_t inputs_count; /* entries of each input array */
};

typedef struct ryx_timerfd {
    uint64_t interval_ms;
    int descriptor;
    ryx_worker_t *worker;
    ryx_events_socket_t *socket;
    uint64_t socket_id;
    ryx_timerfd_callback_t callback;
    void *callback_arg;
} ryx_timerfd_t;

int ryx_worker_init(uint32_t timeout);
/* Restores the default idle limit of 60 s. */
void ryx_worker_deinit(void);
/* The idle limit of client connections in seconds. */
uint32_t ryx_worker_connection_timeout(void);
ryx_worker_t *ryx_worker_get_current(void);
int ryx_worker_context_callback_started(ryx_context_t *context, void *worker);
int ryx_worker_context_callback_stopped(ryx_context_t *context, void *worker);

/* 0 when the socket was added (own thread) or handed to the worker's add queue;
 * otherwise it was neither and the caller still owns it. A socket the worker then
 * fails to add is reported to its error callback and deleted. */
int ryx_worker_add_events_socket(ryx_worker_t *worker, ryx_events_socket_t *es);
int ryx_worker_add_events_socket_unsafe(ryx_worker_t *worker, ryx_events_socket_t *es);
int ryx_worker_add_events_socket_inter(ryx_events_socket_t *add_input, ryx_events_socket_t *es);
ryx_worker_t *ryx_worker_add_events_socket_auto(ryx_events_socket_t *es);
/* 0, or -1 when the callback could not be sent (nothing will run). */
int ryx_worker_exec_callback_on(ryx_worker_t *worker, ryx_worker_callback_t callback, void *arg);
int ryx_worker_exec_callback_inter(ryx_events_socket_t *callback_input, ryx_worker_callback_t callback, void *arg);
/* Frees every socket and message left in the worker's queues and inputs; after its
 * context has been joined. */
void ryx_worker_release_queues(ryx_worker_t *worker);

int ryx_timerfd_init(void);
/* The timer lives as long as its socket: it is freed once its callback returned false
 * or it was deleted, at the end of that poll pass. An interval of 0 fires at once. */
ryx_timerfd_t *ryx_timerfd_create(uint64_t interval_ms, ryx_timerfd_callback_t callback, void *arg);
ryx_timerfd_t *ryx_timerfd_start_on_worker(ryx_worker_t *worker, uint64_t interval_ms, ryx_timerfd_callback_t callback,
                                           void *arg);
ryx_timerfd_t *ryx_timerfd_start(uint64_t interval_ms, ryx_timerfd_callback_t callback, void *arg);
void ryx_timerfd_reset_unsafe(ryx_timerfd_t *timer);
void ryx_timerfd_reset_mt(ryx_worker_t *worker, uint64_t socket_id);
/* Makes the timer fire at once, from any thread: its callback runs on its worker as at the
 * end of its interval. The caller keeps the timer from being deleted meanwhile. 0, or the
 * error number. */
int ryx_timerfd_expire_now_mt(ryx_timerfd_t *timer);
/* Safe from inside the timer's own callback. */
void ryx_timerfd_delete_unsafe(ryx_timerfd_t *timer);
void ryx_timerfd_delete_mt(ryx_worker_t *worker, uint64_t socket_id);

#ifdef __cplusplus
}
#endif
