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
int ryx_events_start(void);
void ryx_events_stop_all(void);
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
