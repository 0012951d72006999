/* Picnic signatures, version 1 (LowMC with ZKB++, Fiat-Shamir or Unruh transform):
 * parameter sets 1 to 6, key generation from a seed or at random, validation, sizes,
 * the reference byte forms of keys, and signing and verification. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum picnic_params {
    PARAMETER_SET_INVALID = 0,
    Picnic_L1_FS = 1,
    Picnic_L1_UR = 2,
    Picnic_L3_FS = 3,
    Picnic_L3_UR = 4,
    Picnic_L5_FS = 5,
    Picnic_L5_UR = 6,
    PARAMETER_SET_MAX_INDEX = 7
} picnic_params_t;

#define PICNIC_MAX_LOWMC_BLOCK_SIZE 32

/* Flat records (68 and 104 bytes); the first n bytes of each field are used. */
typedef struct __attribute__((packed)) picnic_public_key {
    uint32_t params;
    uint8_t plaintext[PICNIC_MAX_LOWMC_BLOCK_SIZE];
    uint8_t ciphertext[PICNIC_MAX_LOWMC_BLOCK_SIZE];
} picnic_public_key_t;

typedef struct __attribute__((packed)) picnic_private_key {
    uint32_t params;
    uint8_t data[PICNIC_MAX_LOWMC_BLOCK_SIZE];
    picnic_public_key_t pk;
} picnic_private_key_t;

typedef enum transform { TRANSFORM_FS = 0, TRANSFORM_UR = 1, TRANSFORM_INVALID = 255 } transform_t;

/* The expanded parameter set. */
typedef struct paramset {
    uint32_t numRounds;
    uint32_t numSboxes;
    uint32_t stateSizeBits;
    uint32_t stateSizeBytes;
    uint32_t stateSizeWords;
    uint32_t andSizeBytes;
    uint32_t UnruhGWithoutInputBytes;
    uint32_t UnruhGWithInputBytes;
    uint32_t numMPCRounds;
    uint32_t seedSizeBytes;
    uint32_t digestSizeBytes;
    transform_t transform;
} paramset_t;

const char *picnic_get_param_name(picnic_params_t set);
transform_t get_transform(picnic_params_t set);
/* Zeroes and fills the record: 0, or -1 (with a line on stderr) for an unsupported set. */
int get_param_set(picnic_params_t set, paramset_t *record);

/* 0 or -1. A seed is used when seed and seed_size are both non-zero. */
int picnic_keys_gen(picnic_private_key_t *private_key, picnic_public_key_t *public_key, picnic_params_t set,
                    const void *seed, size_t seed_size);
/* 0 when the ciphertext is the LowMC encryption of the plaintext under the secret, else -1. */
int picnic_validate_keypair(const picnic_private_key_t *private_key, const picnic_public_key_t *public_key);

/* *out_size holds the capacity of out on entry and the signature length on success: 0 or -1. */
int picnic_sign(const picnic_private_key_t *private_key, const uint8_t *message, size_t size, uint8_t *out,
                size_t *out_size);
/* 0 when valid, -1 otherwise; signature_size is the signature's own length (bytes after a
 * whole signature make it invalid). */
int picnic_verify(const picnic_public_key_t *public_key, const uint8_t *message, size_t size,
                  const uint8_t *signature, size_t signature_size);
/* The same for a signature at the start of a buffer whose own length is not known (the
 * key type's signature buffers of picnic_signature_size bytes): the bytes after a whole
 * signature are not examined, so a buffer with other bytes there verifies too. */
int picnic_verify_in_buffer(const picnic_public_key_t *public_key, const uint8_t *message, size_t size,
                            const uint8_t *buffer, size_t buffer_size);

/* Largest signature of the set (209474 for an unsupported set). */
size_t picnic_signature_size(picnic_params_t set);
/* 1 + 2 n, or 0 for an unsupported set. */
size_t picnic_get_public_key_size(const picnic_public_key_t *public_key);

/* Reference byte forms: public key = set byte, ciphertext, plaintext; private key = set
 * byte, secret, ciphertext, plaintext. Writers return the bytes written or -1. */
int picnic_write_public_key(const picnic_public_key_t *key, uint8_t *out, size_t capacity);
int picnic_write_private_key(const picnic_private_key_t *key, uint8_t *out, size_t capacity);
int picnic_read_public_key(picnic_public_key_t *key, const uint8_t *in, size_t size);
int picnic_read_private_key(picnic_private_key_t *key, const uint8_t *in, size_t size);

/* Wipes and frees both records (either may be NULL). */
void picnic_keypair_delete(picnic_private_key_t *private_key, picnic_public_key_t *public_key);

#ifdef __cplusplus
}
#endif
