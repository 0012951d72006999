/* MSRLN: the ring-LWE key exchange of Longa and Naehrig's lattice library (the 2016
 * "new hope" design: n = 1024, q = 12289, binomial noise psi_12, reconciliation with two
 * bits per coefficient over the lattice D4). The 32-byte agreed secret is the reconciled
 * bits themselves, not hashed. Messages interoperate with that library's.
 *
 * A context carries the randomness source and the two samplers; it is made for one call
 * and freed after it. Functions answer 0, or -1 on a missing argument or a failed draw
 * (secret outputs are then wiped). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_MSRLN_PUBLICKEY_BYTES 1824u    /* Alice -> Bob: packed b, then the seed of a */
#define RYX_MSRLN_REPLY_BYTES 2048u        /* Bob -> Alice: packed u, then the hints r */
#define RYX_MSRLN_SECRETKEY_BUFFER 7296u   /* what a caller allocates for Alice's secret */
#define RYX_MSRLN_SECRETKEY_USED 4096u     /* of which the exchange reads and writes this */
#define RYX_MSRLN_SHAREDKEY_BYTES 32u
#define RYX_MSRLN_SEED_BYTES 32u
#define RYX_MSRLN_ERROR_SEED_BYTES 3072u   /* random bytes behind one noise polynomial */

typedef struct ryx_msrln_context ryx_msrln_context;

/* Random bytes: 0 on success (randombytes() fits). */
typedef int (*ryx_msrln_random_fn)(void *buffer, size_t size);
/* The public polynomial (transform domain, [0, q)) from its seed. */
typedef int (*ryx_msrln_generate_a_fn)(uint16_t a[1024], const uint8_t seed[RYX_MSRLN_SEED_BYTES]);
/* One noise polynomial ([0, q), centred values mod q) from the context's random source. */
typedef int (*ryx_msrln_get_error_fn)(uint16_t e[1024], const ryx_msrln_context *context);

ryx_msrln_context *ryx_msrln_allocate(void);
int ryx_msrln_initialize(ryx_msrln_context *context, ryx_msrln_random_fn random, ryx_msrln_generate_a_fn generate_a,
                         ryx_msrln_get_error_fn get_error);
void ryx_msrln_free(ryx_msrln_context *context);

/* The published samplers: SHAKE128(seed) read as 14-bit values below q; psi_12 from
 * 3072 random bytes. */
int ryx_msrln_generate_a(uint16_t a[1024], const uint8_t seed[RYX_MSRLN_SEED_BYTES]);
int ryx_msrln_get_error(uint16_t e[1024], const ryx_msrln_context *context);

/* Alice: secret (RYX_MSRLN_SECRETKEY_USED bytes written) and her message. */
int ryx_msrln_key_generation_a(uint8_t *secret, uint8_t message[RYX_MSRLN_PUBLICKEY_BYTES],
                               const ryx_msrln_context *context);
/* Bob: from Alice's message, the shared secret and his reply. */
int ryx_msrln_secret_agreement_b(const uint8_t message[RYX_MSRLN_PUBLICKEY_BYTES],
                                 uint8_t shared[RYX_MSRLN_SHAREDKEY_BYTES], uint8_t reply[RYX_MSRLN_REPLY_BYTES],
                                 const ryx_msrln_context *context);
/* Alice: from Bob's reply and her secret, the same shared secret. */
int ryx_msrln_secret_agreement_a(const uint8_t reply[RYX_MSRLN_REPLY_BYTES], const uint8_t *secret,
                                 uint8_t shared[RYX_MSRLN_SHAREDKEY_BYTES]);

#ifdef __cplusplus
}
#endif
