/* Shared internals of the reactor's source files. */
#pragma once

#include "ryx_events_socket.h"

/* Frees the sockets deleted during the pass that just ended. */
void ryx_context_flush_garbage(ryx_context_t *context);
/* The sweep at the end of a pass: removes and deletes the sockets marked for closing
 * whose output is sent. */
void ryx_worker_sweep_closing(ryx_context_t *context);
/* The largest pointer-aligned chunk of `size` bytes one queue packet carries. */
size_t ryx_queue_chunk(size_t size);
/* On the calling thread, outside a poll pass: while on, deleted sockets are kept
 * until it is turned off, so that delete callbacks may still look at each other. */
void ryx_events_socket_defer_frees(bool on);
