/* Processing threads: one per worker, running queued callbacks by priority (0 lowest
 * to 4 highest) away from the poll loops. */
#pragma once

#include "ryx_events_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_PROC_THREAD_PRIORITIES 5

typedef bool (*ryx_proc_thread_callback_t)(void *arg);

typedef struct ryx_proc_queue_item {
    ryx_proc_thread_callback_t callback;
    void *arg;
    void (*drop)(void *arg); /* none, or called with arg when the item goes unrun */
    struct ryx_proc_queue_item *next;
    struct ryx_proc_queue_item *prev;
} ryx_proc_queue_item_t;

struct ryx_proc_thread {
    pthread_mutex_t queue_lock;
    pthread_cond_t wakeup;
    ryx_proc_queue_item_t *queues[RYX_PROC_THREAD_PRIORITIES];      /* oldest first */
    ryx_proc_queue_item_t *queues_tail[RYX_PROC_THREAD_PRIORITIES]; /* newest */
    int queue_size; /* atomic */
    ryx_context_t *context;
    uint32_t index;
    bool lock_ready;
};

int ryx_proc_thread_init(uint32_t count);
int ryx_proc_thread_create(ryx_proc_thread_t *thread, uint32_t cpu);
void ryx_proc_thread_deinit(void);
/* Stops and joins every thread, last first; their queues stay until ryx_proc_thread_deinit. */
void ryx_proc_thread_stop_all(void);
ryx_proc_thread_t *ryx_proc_thread_get(uint32_t index);
uint32_t ryx_proc_thread_get_count(void);
ryx_proc_thread_t *ryx_proc_thread_get_auto(void);
int ryx_proc_thread_get_avg_queue_size(void);
int ryx_proc_thread_callback_add_pri(ryx_proc_thread_t *thread, ryx_proc_thread_callback_t callback, void *arg,
                                     int priority);
int ryx_proc_thread_timer_add_pri(ryx_proc_thread_t *thread, ryx_proc_thread_callback_t callback, void *arg,
                                  uint64_t interval_ms, bool one_shot, int priority);
/* Runs the queue of a processing context until stop_requested (its context thread). */
void ryx_proc_thread_loop(ryx_context_t *context);
/* Stops the thread: stop_requested under the queue lock, then the wake-up. */
void ryx_proc_thread_request_stop(ryx_proc_thread_t *thread);

#ifdef __cplusplus
}
#endif
