/* Randomness and unique ids: the random device, random numbers and texts, the seedable
 * SHISHUA pseudo-random generator, and SHAKE128-based ids and nonces. */
#pragma once

#include "ryx_math.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 128-bit global id; its text form prints `upper` first. */
typedef struct ryx_guuid {
    uint64_t upper;
    uint64_t lower;
} ryx_guuid_t;

/* "0x" and 32 upper-case hex digits, zero-terminated. */
typedef struct ryx_guuid_str {
    char s[35];
} ryx_guuid_str_t;

/* Fills size bytes from the kernel's generator, getrandom(2) (/dev/urandom, opened once
 * and kept open, where the call is missing or the pool is not ready yet): 0, or -1 when
 * neither gives the bytes; the buffer is then not random and must not be used. */
int randombytes(void *buffer, size_t size);

/* Bytes that are sent in the clear (a message's initialisation vector or nonce), for
 * calls made per message: as randombytes, but served from a per-thread store of 256
 * bytes filled by one draw (each byte handed out once, then wiped; the store is dropped in
 * a child after fork). Not for key material. 0, or -1 as randombytes. */
int ryx_random_public(void *buffer, size_t size);

/* The integer helpers end the process with a message when the random device fails. */
/* Four random bytes modulo max; max 0 gives the unreduced 32-bit value. */
uint32_t random_uint32_t(uint32_t max);
uint8_t ryx_random_byte(void);
uint16_t ryx_random_uint16(void);

/* `length` characters of the standard Base64 alphabet (no terminator): 0, or -1 when
 * the random device fails. */
int randombase64(void *text, size_t length);

/* `n` characters of [A-Za-z0-9], uniformly drawn from the random device; no terminator. */
void ryx_random_string_fill(char *out, size_t n);
/* New zero-terminated text of n such characters (free()); NULL when memory runs out. */
char *ryx_random_string_create_alloc(size_t n);

/* Seeds the generator (four 64-bit words in the value's memory order) and restarts
 * its counter. Meant for start-up. */
void ryx_pseudo_random_seed(uint256_t seed);
/* Next value in 0..max (0 for max 0, nothing drawn); the unreduced value goes to raw. */
uint256_t ryx_pseudo_random_get(uint256_t max, uint256_t *raw);

uint128_t ryx_uuid_generate_uint128(void);
uint64_t ryx_uuid_generate_uint64(void);
void ryx_uuid_generate_nonce(void *buffer, size_t size);

ryx_guuid_str_t ryx_guuid_to_hex_str_(ryx_guuid_t id);
/* Accepts exactly "0x" and 32 hex digits; anything else gives the zero id and *ok false. */
ryx_guuid_t ryx_guuid_from_hex_str(const char *text, bool *ok);

#ifdef __cplusplus
}
#endif
