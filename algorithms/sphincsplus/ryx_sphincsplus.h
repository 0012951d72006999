/* SPHINCS+-SHA2-128f-simple (round 3.1): stateless hash-based signatures.
 * Keys and signatures are the published byte forms: public key PK.seed || PK.root,
 * secret key SK.seed || SK.prf || PK.seed || PK.root, signature R || FORS || hypertree. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_SPHINCSPLUS_PUBLICKEYBYTES 32
#define RYX_SPHINCSPLUS_SECRETKEYBYTES 64
#define RYX_SPHINCSPLUS_SEEDBYTES 48
#define RYX_SPHINCSPLUS_BYTES 17088

/* Key pair from 48 seed bytes (SK.seed || SK.prf || PK.seed). Returns 0. */
int ryx_sphincsplus_seed_keypair(uint8_t *pk, uint8_t *sk, const uint8_t *seed);
/* Key pair from 48 bytes of randombytes(): 0, or -1 when the random device fails. */
int ryx_sphincsplus_keypair(uint8_t *pk, uint8_t *sk);

/* Detached signature of RYX_SPHINCSPLUS_BYTES bytes into sig (randomised with 16 bytes of
 * randombytes()); *siglen gets its length. 0, or -1 when the random device fails. */
int ryx_sphincsplus_signature(uint8_t *sig, size_t *siglen, const uint8_t *m, size_t mlen,
                              const uint8_t *sk);
/* 0 when sig (exactly RYX_SPHINCSPLUS_BYTES long) signs m under pk, -1 otherwise. */
int ryx_sphincsplus_verify(const uint8_t *sig, size_t siglen, const uint8_t *m, size_t mlen,
                           const uint8_t *pk);

/* Signed message sm = signature || m (sm holds mlen + RYX_SPHINCSPLUS_BYTES bytes; m may lie
 * inside sm). 0, or -1 when the random device fails or the length overflows. */
int ryx_sphincsplus_sign(uint8_t *sm, size_t *smlen, const uint8_t *m, size_t mlen, const uint8_t *sk);
/* Opens a signed message: when it verifies, the message is copied to m (smlen - 17088 bytes)
 * and 0 returned; otherwise -1 and m and *mlen are left untouched. */
int ryx_sphincsplus_open(uint8_t *m, size_t *mlen, const uint8_t *sm, size_t smlen, const uint8_t *pk);

#ifdef __cplusplus
}
#endif
