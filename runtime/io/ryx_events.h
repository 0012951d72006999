/* Reactor start and stop: the workers on their processors, their queue inputs to
 * every worker, the processing threads, the choice of a worker for new work. */
#pragma once

#include "ryx_events_socket.h"
#include "ryx_proc_thread.h"
#include "ryx_worker.h"

#ifdef __cplusplus
extern "C" {
#endif

int ryx_events_init(uint32_t threads_count, uint32_t connection_timeout);
/* 0, or a negative code: -1 not initialised, -4 processing threads failed, -6 out of
 * memory, the negated error of a worker start, or -ESHUTDOWN once the workers have
 * been stopped: a stopped reactor is not started again before ryx_events_deinit()
 * and ryx_events_init(). */
int ryx_events_start(void);
/* Signals every worker to end its loop. From then on the reactor takes no new work:
 * the worker lookups give none, every send to a worker queue fails at once (so a
 * callback, timer or socket is refused and an HTTP request gets its error callback
 * with ESHUTDOWN), and what a worker's queues still hold when it stops is dropped
 * there (sockets deleted through their delete callbacks). */
void ryx_events_stop_all(void);
/* Whether ryx_events_stop_all() has stopped the started workers. */
bool ryx_events_stopped(void);
void ryx_events_wait(void);
void ryx_events_deinit(void);
bool ryx_events_workers_init_status(void);
uint32_t ryx_events_thread_get_count(void);
ryx_worker_t *ryx_events_worker_get(uint32_t index);
int ryx_events_worker_get_index_min(void);
ryx_worker_t *ryx_events_worker_get_auto(void);
void ryx_worker_print_all(void);

#ifdef __cplusplus
}
#endif
