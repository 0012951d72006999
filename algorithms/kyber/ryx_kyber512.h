/* CRYSTALS-Kyber512 key encapsulation, round 3 (k = 2, eta1 = 3, eta2 = 2, du = 10, dv = 4).
 *
 * Randomness comes from randombytes(): key generation draws 32 bytes for the matrix and
 * noise seed, then 32 for the implicit-rejection secret; encapsulation draws 32. Each
 * function answers 0 on success and -1 when the random source fails or an argument is
 * missing (the outputs are then wiped). Decapsulation never fails on a well-sized
 * ciphertext: a forged one yields the pseudo-random rejection secret. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_KYBER512_PUBLICKEYBYTES 800u
#define RYX_KYBER512_SECRETKEYBYTES 1632u
#define RYX_KYBER512_CIPHERTEXTBYTES 768u
#define RYX_KYBER512_SSBYTES 32u

int ryx_kyber512_keypair(uint8_t pk[RYX_KYBER512_PUBLICKEYBYTES], uint8_t sk[RYX_KYBER512_SECRETKEYBYTES]);
int ryx_kyber512_enc(uint8_t ct[RYX_KYBER512_CIPHERTEXTBYTES], uint8_t ss[RYX_KYBER512_SSBYTES],
                     const uint8_t pk[RYX_KYBER512_PUBLICKEYBYTES]);
int ryx_kyber512_dec(uint8_t ss[RYX_KYBER512_SSBYTES], const uint8_t ct[RYX_KYBER512_CIPHERTEXTBYTES],
                     const uint8_t sk[RYX_KYBER512_SECRETKEYBYTES]);

#ifdef __cplusplus
}
#endif
