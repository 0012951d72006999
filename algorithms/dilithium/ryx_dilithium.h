/* Dilithium signatures, round-1 arithmetic, with the parameter set ("kind", 0 to 3)
 * chosen per key at run time. Keys and signatures carry their kind. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dilithium_param_record {
    uint32_t kind;
    uint32_t k;
    uint32_t l;
    uint32_t eta;
    uint32_t eta_bits;
    uint32_t beta;
    uint32_t omega;
    uint32_t poly_packed_bytes;
    uint32_t t1_packed_bytes;
    uint32_t t0_packed_bytes;
    uint32_t eta_packed_bytes;
    uint32_t z_packed_bytes;
    uint32_t w1_packed_bytes;
    uint32_t veck_packed_bytes;
    uint32_t vecl_packed_bytes;
    uint32_t public_key_bytes;
    uint32_t secret_key_bytes;
    uint32_t signature_bytes;
} dilithium_param_record;

typedef struct dilithium_private_key {
    uint32_t kind;
    uint8_t *data; /* secret_key_bytes of the kind */
} dilithium_private_key_t;

typedef struct dilithium_public_key {
    uint32_t kind;
    uint8_t *data; /* public_key_bytes of the kind */
} dilithium_public_key_t;

typedef struct dilithium_signature {
    uint32_t kind;
    uint8_t *sig_data; /* packed signature followed by the signed message */
    uint64_t sig_len;
} dilithium_signature_t;

#define DILITHIUM_KIND_COUNT 4u

/* Zeroes the record, then 1 with the table row for kinds 0 to 3; 0 for NULL or a larger kind. */
int dilithium_params_init(dilithium_param_record *params, uint32_t kind);

/* Fills both records (kind and newly allocated bytes). The 32-byte root seed is SHA3-256 of
 * seed when seed and seed_size are both non-zero, else randombytes. 0, or -1 for an unknown
 * kind, a failed allocation or a failed random device (nothing stays attached then). */
int dilithium_crypto_sign_keypair(dilithium_public_key_t *public_key, dilithium_private_key_t *private_key,
                                  uint32_t kind, const void *seed, uint64_t seed_size);

/* Deterministic signer: 0, 1 for an unknown kind, -1 when memory runs out (record untouched). */
int dilithium_crypto_sign(dilithium_signature_t *sig, const uint8_t *m, uint64_t mlen,
                          const dilithium_private_key_t *private_key);

/* 0 valid; -1 kind mismatch, -2 unknown kind, -3 too short, -4 message length mismatch,
 * -5 malformed, -6 z out of bound, -7 challenge mismatch or no memory, -8 no memory. */
int dilithium_crypto_sign_open(const uint8_t *m, uint64_t mlen, const dilithium_signature_t *sig,
                               const dilithium_public_key_t *public_key);

void dilithium_private_key_delete(dilithium_private_key_t *private_key);
void dilithium_public_key_delete(dilithium_public_key_t *public_key);
void dilithium_private_and_public_keys_delete(dilithium_private_key_t *private_key,
                                              dilithium_public_key_t *public_key);
void dilithium_signature_delete(dilithium_signature_t *sig);

#ifdef __cplusplus
}
#endif
