/* Event reactor records: execution contexts (one thread with a poll set) and event
 * sockets (one descriptor with buffers, flags and callbacks), their single-thread
 * (_unsafe) operations, pointer queues, event counters and the cross-thread
 * (_mt, _inter) operations built on them. */
#pragma once

#include <poll.h>
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <uthash.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ryx_events_socket ryx_events_socket_t;
typedef struct ryx_context ryx_context_t;
typedef struct ryx_worker ryx_worker_t;
typedef struct ryx_proc_thread ryx_proc_thread_t;

/* Socket types; ryx_events_socket_type_str() gives the texts logs print. */
enum {
    DESCRIPTOR_TYPE_SOCKET_CLIENT = 0,
    DESCRIPTOR_TYPE_SOCKET_LOCAL_CLIENT = 1,
    DESCRIPTOR_TYPE_SOCKET_LISTENING = 2,
    DESCRIPTOR_TYPE_SOCKET_LOCAL_LISTENING = 3,
    DESCRIPTOR_TYPE_SOCKET_UDP = 4,
    DESCRIPTOR_TYPE_SOCKET_CLIENT_SSL = 5,
    DESCRIPTOR_TYPE_SOCKET_RAW = 6,
    DESCRIPTOR_TYPE_FILE = 7,
    DESCRIPTOR_TYPE_PIPE = 8,
    DESCRIPTOR_TYPE_QUEUE = 9,
    DESCRIPTOR_TYPE_TIMER = 10,
    DESCRIPTOR_TYPE_EVENT = 11
};

#define RYX_SOCK_READ 0x001u
#define RYX_SOCK_WRITE 0x002u
#define RYX_SOCK_CLOSE 0x004u
#define RYX_SOCK_CONNECTING 0x008u
#define RYX_SOCK_REASSIGN_ONCE 0x010u
#define RYX_SOCK_QUEUE_POINTERS 0x100u
#define RYX_SOCK_MSG_MODE 0x200u

/* One queue packet carries one pointer. */
#define RYX_QUEUE_PTR_SIZE sizeof(void *)
/* Largest packet a queue reads or writes at once (one pipe buffer). */
#define RYX_QUEUE_PACKET_MAX 4096u
/* Pointers a queue keeps aside while its pipe is full; beyond it a send fails. */
#define RYX_QUEUE_SPILL_MAX (16u * 1024u * 1024u)
/* Error number the error callback of a file or pipe gets once at the end of its input. */
#define RYX_SOCK_END_OF_INPUT 0

#define RYX_CPU_NONE 0xFFFFFFFFu
/* ryx_context_run flag: wait until the started callback has run. */
#define RYX_CONTEXT_WAIT_START 1u

typedef void (*ryx_events_socket_callback_t)(ryx_events_socket_t *es);
typedef void (*ryx_events_socket_callback_accept_t)(ryx_events_socket_t *listener, int fd, struct sockaddr *addr);
typedef void (*ryx_events_socket_callback_queue_ptr_t)(ryx_events_socket_t *queue, void *ptr);
typedef void (*ryx_events_socket_callback_event_t)(ryx_events_socket_t *es, uint64_t value);
typedef bool (*ryx_events_socket_callback_timer_t)(ryx_events_socket_t *es);
typedef void (*ryx_events_socket_callback_arg_t)(ryx_events_socket_t *es, void *arg);
typedef bool (*ryx_events_socket_callback_write_t)(ryx_events_socket_t *es, void *arg);
typedef void (*ryx_events_socket_callback_write_finished_t)(ryx_events_socket_t *es, void *arg, int error);
typedef void (*ryx_events_socket_callback_error_t)(ryx_events_socket_t *es, int error);
typedef void (*ryx_events_socket_callback_worker_t)(ryx_events_socket_t *es, ryx_worker_t *worker);
/* Receives pointers a queue cannot deliver (size in bytes); returns how many it took. */
typedef size_t (*ryx_events_socket_queue_drop_callback_t)(void *ptrs, size_t size);

typedef struct ryx_events_socket_callbacks {
    union {
        ryx_events_socket_callback_t connected_callback;
        ryx_events_socket_callback_accept_t accept_callback;
        ryx_events_socket_callback_queue_ptr_t queue_ptr_callback;
        ryx_events_socket_callback_event_t event_callback;
    };
    ryx_events_socket_callback_timer_t timer_callback;
    ryx_events_socket_callback_arg_t new_callback;
    ryx_events_socket_callback_arg_t delete_callback;
    ryx_events_socket_callback_arg_t read_callback;
    ryx_events_socket_callback_write_t write_callback;
    ryx_events_socket_callback_write_finished_t write_finished_callback;
    ryx_events_socket_callback_error_t error_callback;
    ryx_events_socket_callback_worker_t worker_assign_callback;
    ryx_events_socket_callback_worker_t worker_unassign_callback;
    void *arg;
} ryx_events_socket_callbacks_t;

struct ryx_events_socket {
    int fd;
    int fd_write;
    int type;
    uint64_t uuid;
    uint32_t flags;
    bool keep_open_on_error;
    bool is_added;
    bool moved_once;

    uint8_t *buf_in;
    size_t buf_in_size;
    size_t buf_in_capacity;
    uint8_t *buf_out;
    size_t buf_out_size;
    size_t buf_out_capacity;

    ryx_events_socket_queue_drop_callback_t queue_drop_callback;
    ryx_events_socket_t *target_queue;
    pthread_rwlock_t spill_lock;

    struct sockaddr_storage remote_addr;
    socklen_t remote_addr_size;
    char remote_addr_text[46];
    uint16_t remote_port;

    ryx_context_t *context;
    ryx_worker_t *worker;
    void *server;

    uint16_t base_events;
    uint32_t poll_index;

    ryx_events_socket_callbacks_t callbacks;

    time_t last_active;   /* CLOCK_MONOTONIC seconds */
    time_t last_assigned; /* CLOCK_MONOTONIC seconds */

    void *attached;
    void *private_data;

    UT_hash_handle hh;

    /* Book-keeping of this implementation. */
    bool fd_borrowed;        /* fd belongs to another socket (a queue input's target) */
    bool parked;             /* out of the poll set after a lasting error or end of input */
    bool deleting;           /* delete has begun; a second delete is ignored */
    bool spill_lock_ready;
    bool delayed_keep_attached;
    int spill_closing;       /* atomic: the overflow thread gives up waiting */
    int spill_thread_active; /* atomic: an overflow thread serves buf_out */
    ryx_events_socket_t *next_garbage; /* freed at the end of the current pass */
};

struct ryx_context {
    uint32_t id;
    uint32_t cpu_id;
    pthread_t thread;
    int type; /* 0 worker, 1 processing thread */
    pthread_cond_t start_cond;
    pthread_mutex_t start_mutex;
    bool start_done;
    bool stop_requested; /* atomic */
    bool running;        /* atomic */
    uint32_t run_flags;
    void *owner;

    struct pollfd *poll_entries;
    ryx_events_socket_t **poll_sockets;
    uint32_t poll_used;
    uint32_t poll_capacity;
    bool poll_holes;
    uint32_t poll_cursor;
    uint32_t poll_ready_count;

    uint32_t socket_count; /* atomic */
    ryx_events_socket_t *socket_table;
    ryx_events_socket_t *exit_event; /* guarded by start_mutex */

    /* Book-keeping of this implementation. */
    bool thread_created;
    bool joined;
    bool in_loop;
    int start_result;
    ryx_events_socket_t *garbage;
};

const char *ryx_events_socket_type_str(int type);
/* Seconds of CLOCK_MONOTONIC. */
time_t ryx_time_now_monotonic(void);
extern bool g_debug_reactor;

/* ---- Contexts ---- */
typedef int (*ryx_context_callback_t)(ryx_context_t *context, void *arg);

int ryx_context_init(void);
void ryx_context_deinit(void);
ryx_context_t *ryx_context_new(int type);
ryx_context_t *ryx_context_current(void);
/* 0 or an error number; 110 when the started callback did not answer in 15 s (the
 * context is then left to its thread), 125 when the started callback failed (the
 * thread has ended; join and free it with ryx_context_stop_n_kill). */
int ryx_context_run(ryx_context_t *context, uint32_t cpu_id, int sched_policy, int priority, uint32_t flags,
                    ryx_context_callback_t started_callback, ryx_context_callback_t stopped_callback,
                    void *callback_arg);
/* Stops the loop, joins the thread and frees the context; the join result. */
int ryx_context_stop_n_kill(ryx_context_t *context);
/* Joins without asking for a stop, then frees the context. */
int ryx_context_join_and_free(ryx_context_t *context);
/* The priority a thread gets for (policy, -1 normal / -2 high / -3 low / value). */
int ryx_context_priority_value(int priority, int min, int max);

int ryx_context_add(ryx_context_t *context, ryx_events_socket_t *es);
int ryx_context_remove(ryx_events_socket_t *es);
ryx_events_socket_t *ryx_context_find(ryx_context_t *context, uint64_t uuid);
int ryx_context_poll_update(ryx_events_socket_t *es);

ryx_events_socket_t *ryx_context_create_queue(ryx_context_t *context, ryx_events_socket_callback_queue_ptr_t callback);
ryx_events_socket_t *ryx_context_create_event(ryx_context_t *context, ryx_events_socket_callback_event_t callback);
ryx_events_socket_t *ryx_context_create_pipe(ryx_context_t *context, ryx_events_socket_callback_arg_t callback);
void ryx_context_create_queues(void);

/* Runs one worker poll loop on the calling context's thread until stop_requested. */
void ryx_worker_thread_loop(ryx_context_t *context);

/* ---- Processors ---- */
/* Processors in the calling thread's affinity mask (among the first 32). */
uint32_t ryx_get_cpu_count(void);
/* The index-th processor of the calling thread's affinity mask, or RYX_CPU_NONE. */
uint32_t ryx_cpu_nth_allowed(uint32_t index);
void ryx_cpu_assign_thread_on(uint32_t cpu);

/* ---- Event sockets ---- */
int ryx_events_socket_init(void);
void ryx_events_socket_deinit(void);
uint64_t ryx_new_es_id(void);

ryx_events_socket_t *ryx_events_socket_wrap_no_add(int fd, const ryx_events_socket_callbacks_t *callbacks);
ryx_events_socket_t *ryx_events_socket_create(int type, const ryx_events_socket_callbacks_t *callbacks);
ryx_events_socket_t *ryx_events_socket_wrap_listener(void *server, int fd, const ryx_events_socket_callbacks_t *callbacks);

void ryx_events_socket_set_readable_unsafe(ryx_events_socket_t *es, bool readable);
void ryx_events_socket_set_writable_unsafe(ryx_events_socket_t *es, bool writable);
size_t ryx_events_socket_write_unsafe(ryx_events_socket_t *es, const void *data, size_t size);
ssize_t ryx_events_socket_write_f_unsafe(ryx_events_socket_t *es, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
size_t ryx_events_socket_write(void);

size_t ryx_events_socket_pop_from_buf_in(ryx_events_socket_t *es, void *dst, size_t size);
void ryx_events_socket_shrink_buf_in(ryx_events_socket_t *es, size_t count);
ssize_t ryx_events_socket_insert_buf_out(ryx_events_socket_t *es, const void *data, size_t size);

/* Marks for closing: the poll loop removes and deletes the socket once buf_out is sent. */
void ryx_events_socket_set_close_unsafe(ryx_events_socket_t *es);
/* Safe from inside any callback of the socket: the memory is freed at the end of the pass. */
void ryx_events_socket_remove_and_delete_unsafe(ryx_events_socket_t *es, bool keep_attached);
void ryx_events_socket_remove_and_delete_unsafe_delayed(ryx_events_socket_t *es, bool keep_attached);
void ryx_events_socket_delete_unsafe(ryx_events_socket_t *es, bool keep_attached);
void ryx_events_socket_descriptor_close(ryx_events_socket_t *es);

/* ---- Queues and events ---- */
/* 0 when the pointer was queued; -1 when it was not (missing arguments, the spill
 * buffer at its bound, no overflow thread could start, the queue is closed or the
 * reactor stopped): the caller keeps it. */
int ryx_events_socket_queue_ptr_send(ryx_events_socket_t *queue, void *ptr);
ryx_events_socket_t *ryx_events_socket_queue_ptr_create_input(ryx_events_socket_t *queue);
int ryx_events_socket_queue_ptr_send_to_input(ryx_events_socket_t *input, void *ptr);
int ryx_events_socket_queue_proc_input_unsafe(ryx_events_socket_t *queue);
int ryx_events_socket_event_signal(ryx_events_socket_t *es, uint64_t value);
int ryx_events_socket_event_proc_input_unsafe(ryx_events_socket_t *es);
/* Hands every pointer still in the queue (pipe, spill buffer) to its drop callback. */
void ryx_events_socket_queue_drain_to_drop(ryx_events_socket_t *queue);
/* Closes the queue to new pointers and makes its overflow thread give up waiting for
 * room; what it holds stays for ryx_events_socket_queue_drain_to_drop. */
void ryx_events_socket_queue_close_spill(ryx_events_socket_t *queue);
/* Overflow threads that are still running. */
uint64_t ryx_events_socket_overflow_threads_active(void);
/* Waits up to timeout_ms for every overflow thread to end; 0, or -1 on timeout. */
int ryx_events_socket_overflow_threads_wait(int timeout_ms);
/* Stack size of the overflow threads (0: the system's default). */
void ryx_events_socket_set_overflow_stack_size(size_t size);
/* How long an overflow thread waits for room in a full pipe before it hands the spill
 * buffer to the queue's drop callback (on that thread) and ends: 120 s, or ms when
 * set (0 sets 120 s again). */
void ryx_events_socket_set_overflow_wait_ms(uint64_t ms);

typedef struct ryx_events_socket_io_message {
    uint64_t socket_id;
    size_t size;
    void *data;
    uint32_t set_flags;
    uint32_t clear_flags;
} ryx_events_socket_io_message_t;

typedef struct ryx_events_socket_reassign_message {
    ryx_events_socket_t *es;
    uint64_t socket_id;
    ryx_worker_t *worker_new;
} ryx_events_socket_reassign_message_t;

size_t ryx_events_socket_write_mt(ryx_worker_t *worker, uint64_t uuid, void *data, size_t size);
size_t ryx_events_socket_write_f_mt(ryx_worker_t *worker, uint64_t uuid, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void ryx_events_socket_set_readable_mt(ryx_worker_t *worker, uint64_t uuid, bool readable);
void ryx_events_socket_set_writable_mt(ryx_worker_t *worker, uint64_t uuid, bool writable);
void ryx_events_socket_remove_and_delete_mt(ryx_worker_t *worker, uint64_t uuid);
void ryx_events_socket_reassign_between_workers_mt(ryx_worker_t *worker_old, ryx_events_socket_t *es,
                                                   ryx_worker_t *worker_new);
void ryx_events_socket_reassign_between_workers_unsafe(ryx_events_socket_t *es, ryx_worker_t *worker_new);
int ryx_events_socket_assign_on_worker_mt(ryx_events_socket_t *es, ryx_worker_t *worker);
size_t ryx_events_socket_write_inter(ryx_events_socket_t *input, uint64_t uuid, const void *data, size_t size);
size_t ryx_events_socket_write_f_inter(ryx_events_socket_t *input, uint64_t uuid, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int ryx_events_socket_assign_on_worker_inter(ryx_events_socket_t *input, ryx_events_socket_t *es);

ryx_events_socket_t *ryx_events_socket_create_type_queue_ptr_mt(ryx_worker_t *worker,
                                                               ryx_events_socket_callback_queue_ptr_t callback);
ryx_events_socket_t *ryx_events_socket_create_type_event_mt(ryx_worker_t *worker,
                                                           ryx_events_socket_callback_event_t callback);
ryx_events_socket_t *ryx_events_socket_create_type_event_unsafe(ryx_worker_t *worker,
                                                               ryx_events_socket_callback_event_t callback);
ryx_events_socket_t *ryx_events_socket_create_type_pipe_unsafe(ryx_worker_t *worker,
                                                              ryx_events_socket_callback_arg_t callback);
ryx_events_socket_t *ryx_events_socket_create_type_pipe_mt(ryx_worker_t *worker,
                                                          ryx_events_socket_callback_arg_t callback);

#ifdef __cplusplus
}
#endif
