/* Deterministic randomness for the test programs: a source set here answers every
 * randombytes() call (and so every helper built on it) instead of /dev/urandom.
 * The product never calls this; nothing outside a test program reaches it. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills size bytes and returns 0, or non-zero for a failure that randombytes reports as -1. */
typedef int (*ryx_random_source_fn)(void *buffer, size_t size, void *arg);

/* Puts source (called with arg) behind randombytes; null restores the random device. */
void ryx_random_set_source(ryx_random_source_fn source, void *arg);

#ifdef __cplusplus
}
#endif
