/* Signature container: one byte string holding the signature type, the hashing of the
 * message, the signer's public key (or its SHA3-256) and the serialised signature.
 *
 * Layout (packed, little-endian): u32 signature type, u8 hash type (bit 7: the key field is
 * the key's hash), u8 0, u32 signature blob size s, u32 key field size k, k key bytes,
 * s signature bytes. A container is 14 + k + s bytes.
 *
 * No signature type names SIG_RINGCT20, on purpose: RingCT20 signatures can be forged
 * without a key (see ryx_enc_sig_ringct20.h), so a RingCT20 key makes no container and a
 * container never carries a RingCT20 signature; the chained multi-signature and the
 * certificates, which sign and verify only through containers, refuse it as well. Do not
 * add a code for it.
 *
 * Containers come from outside: check one with ryx_sign_check(container, its length)
 * before reading its fields with the getters below, which trust the header. The functions
 * that verify take the length and check it themselves.
 *
 * Log tag "ryx_sign". */
#pragma once

#include "ryx_enc_key.h"
#include "ryx_string.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ryx_sign_type;

enum {
    RYX_SIGN_TYPE_NULL = 0x0000,
    RYX_SIGN_TYPE_BLISS = 0x0001,
    RYX_SIGN_TYPE_TESLA = 0x0003,
    RYX_SIGN_TYPE_PICNIC = 0x0101,
    RYX_SIGN_TYPE_DILITHIUM = 0x0102,
    RYX_SIGN_TYPE_FALCON = 0x0103,
    RYX_SIGN_TYPE_SPHINCSPLUS = 0x0104,
    RYX_SIGN_TYPE_MULTI_CHAINED = 0x0F00,
    RYX_SIGN_TYPE_MULTI_COMBINED = 0x0F01,
};

#define RYX_SIGN_HASH_TYPE_NONE 0x00
#define RYX_SIGN_HASH_TYPE_SHA3 0x01
#define RYX_SIGN_HASH_TYPE_SIGN 0x0E
#define RYX_SIGN_HASH_TYPE_DEFAULT 0x0F
#define RYX_PKEY_HASHING_FLAG 0x80

#define RYX_SIGN_HEADER_SIZE 14u
#define RYX_SIGN_PKEY_HASH_SIZE 32u

#pragma pack(push, 1)
typedef struct ryx_sign_hdr {
    uint32_t type;
    uint8_t hash_type;
    uint8_t padding;
    uint32_t sign_size;
    uint32_t sign_pkey_size;
} ryx_sign_hdr_t;

typedef struct ryx_sign {
    ryx_sign_hdr_t header;
    uint8_t pkey_n_sign[];
} ryx_sign_t;
#pragma pack(pop)

struct ryx_pkey;

/* Stores the default hash type and reads "sign"/"debug_more": 0. */
int ryx_sign_init(uint8_t default_hash_type);

ryx_sign_type ryx_sign_type_from_key_type(ryx_enc_key_type type);
ryx_enc_key_type ryx_sign_type_to_key_type(ryx_sign_type type);
const char *ryx_sign_type_to_str(ryx_sign_type type);
ryx_sign_type ryx_sign_type_from_str(const char *text);
bool ryx_sign_type_is_depricated(ryx_sign_type type);
const char *ryx_sign_get_str_recommended_types(void);

/* 0 when size bytes are one well-formed container: header sums (in 64 bits) equal to size,
 * reserved byte 0, a known signature type, a key field of 32 bytes when bit 7 is set, no
 * empty key field or signature. -1 otherwise. */
int ryx_sign_check(const ryx_sign_t *sign, size_t size);

size_t ryx_sign_create_output_unserialized_calc_size(ryx_enc_key_t *key);
int ryx_sign_create_output(ryx_enc_key_t *key, const void *data, size_t data_size, void *output,
                           size_t *output_size);
/* New container (free()), or NULL; see the hash types above. */
ryx_sign_t *ryx_sign_create_with_hash_type(ryx_enc_key_t *key, const void *data, size_t data_size,
                                           uint32_t hash_type);
/* The same with the configured default hash type. */
ryx_sign_t *ryx_sign_create(ryx_enc_key_t *key, const void *data, size_t data_size);

uint8_t *ryx_sign_get_sign(ryx_sign_t *sign, size_t *sign_size);
uint8_t *ryx_sign_get_pkey(ryx_sign_t *sign, size_t *pkey_size);
/* 1 with the key's hash in out, 0 otherwise. */
int ryx_sign_get_pkey_hash(ryx_sign_t *sign, uint8_t out[RYX_SIGN_PKEY_HASH_SIZE]);
int ryx_sign_compare_pkeys(ryx_sign_t *a, ryx_sign_t *b);

/* Key of the container's key type with only its public key, from pkey (when given) or from
 * the container's own key field. NULL when it cannot be made. */
ryx_enc_key_t *ryx_sign_to_enc_key_by_pkey(ryx_sign_t *sign, struct ryx_pkey *pkey);
/* 0 when valid; -1 malformed container or a pkey of another type; -2 no container or
 * message; -3 no key; -4 no signature; -5 unreadable signature or hash type; -6 a key type
 * without verification; else the scheme's answer. */
int ryx_sign_verify_by_pkey(ryx_sign_t *sign, size_t sign_size, const void *data, size_t data_size,
                            struct ryx_pkey *pkey);
int ryx_sign_verify(ryx_sign_t *sign, size_t sign_size, const void *data, size_t data_size);

/* 14 + k + s from the header (0 for no container or type 0). */
uint64_t ryx_sign_get_size(const ryx_sign_t *sign);
/* Pointers to the containers of distinct signers among the back-to-back containers of the
 * buffer (free() the array); *count holds the limit on entry (0: none) and the number on
 * return. Containers are checked before they are read. */
ryx_sign_t **ryx_sign_get_unique_signs(void *buffer, size_t size, size_t *count);

void ryx_sign_get_information(ryx_sign_t *sign, size_t sign_size, ryx_string *text, const char *hash_out_type);
void ryx_sign_get_information_json(json_object *reply, ryx_sign_t *sign, size_t sign_size, json_object *out,
                                   const char *hash_out_type, int version);

typedef struct ryx_pkey *(*ryx_sign_callback_t)(const uint8_t *hash);
int ryx_sign_set_pkey_by_hash_callback(ryx_sign_callback_t callback);

#ifdef __cplusplus
}
#endif
