/* Process-wide periodic timers on the monotonic clock.
 *
 * Each expiry runs the callback on a thread of its own, concurrently with
 * everything else (also with another expiry of the same timer when a callback
 * outlasts the period). Timers are named by an id that is never reused; once
 * ryx_interval_timer_disable, _delete or _deinit has returned, the callback of
 * the timers concerned is not called again, and, called from outside every
 * timer callback, is not running either. Called from inside a timer callback
 * (deleting its own timer or another) they never wait for a callback to end. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ryx_interval_timer_callback)(void *arg);

/* Timer id; 0 names no timer. */
typedef uint64_t ryx_interval_timer_t;

/* Empties the timer table (deleting any timer in it). */
void ryx_interval_timer_init(void);
/* New timer running callback(arg) every period_ms milliseconds, first after
 * one period. Returns its id, or 0 on failure. */
ryx_interval_timer_t ryx_interval_timer_create(unsigned int period_ms, ryx_interval_timer_callback callback,
                                               void *arg);
/* Stops the timer; its id stays known until deleted. 0, or -1 for an unknown id. */
int ryx_interval_timer_disable(ryx_interval_timer_t timer);
/* Stops and forgets the timer. 0, or -1 for an unknown id. */
int ryx_interval_timer_delete(ryx_interval_timer_t timer);
/* Deletes every timer. */
void ryx_interval_timer_deinit(void);

/* Runs the log-file cleaning step every period_ms milliseconds: the log file is
 * emptied once it has grown past max_mb MiB. Returns the timer id, or 0. */
ryx_interval_timer_t ryx_common_enable_cleaner_log(unsigned int period_ms, unsigned int max_mb);

#ifdef __cplusplus
}
#endif
