/* Public-key container: a serialised public key with its type code, for hashing, text
 * forms and verification in place of the key a signature container carries.
 *
 * Layout (packed, little-endian): u16 type code, 2 zero bytes, u32 key length n, n bytes
 * of the serialised public key. Log tag "chain_key". */
#pragma once

#include "ryx_enc_key.h"
#include "ryx_sign.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RYX_PKEY_TYPE_NULL = 0x0000,
    RYX_PKEY_TYPE_SIGN_BLISS = 0x0901,
    RYX_PKEY_TYPE_SIGN_TESLA = 0x0902,
    RYX_PKEY_TYPE_SIGN_DILITHIUM = 0x0903,
    RYX_PKEY_TYPE_SIGN_PICNIC = 0x0904,
    RYX_PKEY_TYPE_SIGN_FALCON = 0x0905,
    RYX_PKEY_TYPE_SIGN_SPHINCSPLUS = 0x0906,
    RYX_PKEY_TYPE_SIGN_ECDSA = 0x0907,
    RYX_PKEY_TYPE_SIGN_SHIPOVNIK = 0x0908,
    RYX_PKEY_TYPE_MULTI_CHAINED = 0xFFFE,
};

#define RYX_PKEY_HEADER_SIZE 8u

#pragma pack(push, 1)
typedef struct ryx_pkey_header {
    uint16_t type;
    uint8_t padding[2];
    uint32_t size;
} ryx_pkey_header_t;

typedef struct ryx_pkey {
    ryx_pkey_header_t header;
    uint8_t pkey[];
} ryx_pkey_t;
#pragma pack(pop)

/* Type code of a key type and of a signature type (0 when none), and back. */
uint16_t ryx_pkey_type_from_enc_key_type(ryx_enc_key_type type);
uint16_t ryx_pkey_type_from_sign_type(ryx_sign_type type);
ryx_enc_key_type ryx_pkey_type_to_enc_key_type(uint16_t type);

/* New containers (free()), or NULL. */
ryx_pkey_t *ryx_pkey_from_enc_key(ryx_enc_key_t *key);
ryx_pkey_t *ryx_pkey_get_from_sign(ryx_sign_t *sign);

/* Whole size 8 + n. */
size_t ryx_pkey_get_size(const ryx_pkey_t *pkey);
/* 1 with SHA3-256 of the key bytes in out, 0 otherwise. */
int ryx_pkey_get_hash(ryx_pkey_t *pkey, uint8_t out[32]);

/* New texts (free()): "0x" and upper-case hex of the whole container, or Base58. */
char *ryx_pkey_to_hex_str(ryx_pkey_t *pkey);
char *ryx_pkey_to_base58_str(ryx_pkey_t *pkey);
char *ryx_pkey_to_str(ryx_pkey_t *pkey, const char *format);
ryx_pkey_t *ryx_pkey_get_from_hex_str(const char *text);
ryx_pkey_t *ryx_pkey_get_from_base58_str(const char *text);
ryx_pkey_t *ryx_pkey_get_from_str(const char *text);

#ifdef __cplusplus
}
#endif
