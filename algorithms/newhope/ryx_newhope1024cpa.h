/* NewHope1024 CPA-secure key encapsulation (n = 1024, q = 12289, binomial noise k = 8).
 *
 * Two published revisions exist that differ only in how the 32 random bytes are expanded:
 * the NIST round-1/round-2 submission hashes them as they are, the 2020 revision puts a
 * domain byte (0x01 at key generation, 0x02 at encapsulation) in front. The key type uses
 * the round-2 form (RYX_NEWHOPE_ROUND2); both are here so each can be checked.
 *
 * Key generation and encapsulation each draw 32 bytes from randombytes(). Functions answer
 * 0, or -1 when the random source fails or an argument is missing (outputs wiped). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_NEWHOPE1024_PUBLICKEYBYTES 1824u
#define RYX_NEWHOPE1024_SECRETKEYBYTES 1792u
#define RYX_NEWHOPE1024_CIPHERTEXTBYTES 2176u
#define RYX_NEWHOPE1024_SSBYTES 32u

typedef enum ryx_newhope_variant {
    RYX_NEWHOPE_ROUND2 = 0,
    RYX_NEWHOPE_DOMAINSEP_2020 = 1,
} ryx_newhope_variant;

/* The CPA public-key scheme's key pair, which is also the KEM's. */
int ryx_newhope1024cpa_keypair(uint8_t pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], uint8_t sk[RYX_NEWHOPE1024_SECRETKEYBYTES],
                               ryx_newhope_variant variant);
int ryx_newhope1024cpa_enc(uint8_t ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES], uint8_t ss[RYX_NEWHOPE1024_SSBYTES],
                           const uint8_t pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], ryx_newhope_variant variant);
/* No re-encryption check: a changed ciphertext gives a different secret, not an error. */
int ryx_newhope1024cpa_dec(uint8_t ss[RYX_NEWHOPE1024_SSBYTES], const uint8_t ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES],
                           const uint8_t sk[RYX_NEWHOPE1024_SECRETKEYBYTES]);

#ifdef __cplusplus
}
#endif
