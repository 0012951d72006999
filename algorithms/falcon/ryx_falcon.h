/* Falcon (round 3), degrees 512 (logn 9) and 1024 (logn 10): keys, signatures in the three
 * encodings (compressed, padded, constant-time), verification, and the signed-message form
 * of the published known-answer files. Keys and signatures are the published byte forms. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_FALCON_SIG_COMPRESSED 1
#define RYX_FALCON_SIG_PADDED 2
#define RYX_FALCON_SIG_CT 3

#define RYX_FALCON_NONCE_BYTES 40
#define RYX_FALCON_SEED_BYTES 48

enum {
    RYX_FALCON_ERR_FORMAT = -1, /* bad encoding or arguments */
    RYX_FALCON_ERR_BADSIG = -2, /* well-formed but not a valid signature */
    RYX_FALCON_ERR_SIZE = -3,   /* output buffer too small */
    RYX_FALCON_ERR_RANDOM = -4, /* the random device failed */
    RYX_FALCON_ERR_MEMORY = -5,
    RYX_FALCON_ERR_INTERNAL = -6,
};

/* Byte sizes for logn 1..10 (0 for any other logn). */
size_t ryx_falcon_privkey_size(unsigned logn);
size_t ryx_falcon_pubkey_size(unsigned logn);
size_t ryx_falcon_sig_compressed_maxsize(unsigned logn);
size_t ryx_falcon_sig_padded_size(unsigned logn);
size_t ryx_falcon_sig_ct_size(unsigned logn);

/* Key pair of degree 2^logn (9 or 10) into sk and pk (their sizes at least the above):
 * the key-generation stream is SHAKE-256 of seed (any length), or of 48 bytes of
 * randombytes() when seed is NULL, as the known-answer files make them. 0 or an error. */
int ryx_falcon_keygen(unsigned logn, const uint8_t *seed, size_t seed_len, uint8_t *sk, size_t sk_len,
                      uint8_t *pk, size_t pk_len);

/* Signs m with sk in encoding sig_type into sig; *siglen holds the capacity on entry (at
 * least the encoding's size above) and the signature's length on return. The nonce and the
 * sampler's seed come from randombytes(). 0 or an error. */
int ryx_falcon_sign(int sig_type, uint8_t *sig, size_t *siglen, const uint8_t *sk, size_t sk_len, const uint8_t *m,
                    size_t mlen);

/* Verifies sig (encoding sig_type, or 0 to take it from the header, where a compressed one
 * may be padded or not) of m under pk:
 * 0 valid, RYX_FALCON_ERR_BADSIG, or RYX_FALCON_ERR_FORMAT for bad encodings. */
int ryx_falcon_verify(const uint8_t *sig, size_t siglen, int sig_type, const uint8_t *pk, size_t pklen,
                      const uint8_t *m, size_t mlen);

/* The known-answer files' signed message: BE16 length of the body, nonce, message, body
 * (header 0x20 + logn, compressed s2). Opens sm: on success the message goes to m (which
 * may be sm itself) and *mlen is set; nothing is written otherwise. */
int ryx_falcon_nist_sign(unsigned logn, uint8_t *sm, size_t *smlen, const uint8_t *m, size_t mlen,
                         const uint8_t *sk);
int ryx_falcon_nist_open(unsigned logn, uint8_t *m, size_t *mlen, const uint8_t *sm, size_t smlen,
                         const uint8_t *pk);

#ifdef __cplusplus
}
#endif
