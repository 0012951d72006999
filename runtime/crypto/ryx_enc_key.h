/* Generic key object and the key-type registry.
 *
 * Every cipher, key exchange and signature scheme is reached through one record,
 * ryx_enc_key, created by type id. The registry holds one row per id (0..100): the type's
 * name and its operation slots. Generic functions here (serialise, load, duplicate, size
 * queries, delete) dispatch through the row; the key itself carries copies of the
 * operations it is used through (encrypt, decrypt, sign, verify, key exchange).
 *
 * How a key type registers
 * ------------------------
 * The row table in ryx_enc_key.cpp names, for every id that has a type, a fill function
 * `void ryx_enc_key_row_<scheme>(ryx_enc_key_callbacks *row)`, declared at the end of this
 * header. The registry writes the row's name, then calls the fill function once (on first
 * use, thread-safe), which sets the slots the type has and may set the blob-size rules
 * (`blob`) and the `key_update` hook. The types that have a name only (SIG_ECDSA,
 * SIG_SHIPOVNIK) name no fill function and keep an empty row.
 *
 * Slot contracts (what each type must follow):
 * - key_new(key) gets a zero-filled key whose `type` is already set; it sets the key's
 *   operations and its initial buffers.
 * - key_new_generate(...) fills the key material and answers 0, or non-zero on failure;
 *   a failed generation makes ryx_enc_key_new_generate delete the key and return none,
 *   so a key whose material could not be made is never handed out.
 * - key_delete(key) releases (and wipes, for secrets) every buffer the key points to,
 *   clearing the pointers and sizes; it does not free the record.
 * - Key buffers are malloc'ed; the registry frees with free() where a type has no slot.
 *
 * Serialised key (little-endian, packed): u64 total, u64 private blob size p, u64 public
 * blob size q, u64 inheritor size i, i64 last_used_time, u32 type, then the three parts.
 * Total = 44 + p + q + i, and the buffer must be exactly that long.
 *
 * Log tag "ryx_enc_key". */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Row index of the registry: 0..100, or RYX_ENC_KEY_TYPE_NULL. */
typedef int ryx_enc_key_type;

enum {
    RYX_ENC_KEY_TYPE_NULL = -1,
    RYX_ENC_KEY_TYPE_IAES = 0,
    RYX_ENC_KEY_TYPE_OAES = 1,
    RYX_ENC_KEY_TYPE_BF_CBC = 2,
    RYX_ENC_KEY_TYPE_BF_OFB = 3,
    RYX_ENC_KEY_TYPE_GOST_OFB = 4,
    RYX_ENC_KEY_TYPE_KUZN_OFB = 5,
    RYX_ENC_KEY_TYPE_SALSA2012 = 6,
    RYX_ENC_KEY_TYPE_SEED_OFB = 7,
    RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM = 8,
    RYX_ENC_KEY_TYPE_MSRLN = 11,
    RYX_ENC_KEY_TYPE_PICNIC = 18,
    RYX_ENC_KEY_TYPE_SIG_BLISS = 19,
    RYX_ENC_KEY_TYPE_SIG_TESLA = 20,
    RYX_ENC_KEY_TYPE_SIG_DILITHIUM = 21,
    RYX_ENC_KEY_TYPE_SIG_RINGCT20 = 22,
    RYX_ENC_KEY_TYPE_KYBER = 23,
    RYX_ENC_KEY_TYPE_SIG_FALCON = 24,
    RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS = 25,
    RYX_ENC_KEY_TYPE_SIG_ECDSA = 26,
    RYX_ENC_KEY_TYPE_SIG_SHIPOVNIK = 27,
    RYX_ENC_KEY_TYPE_MULTI_CHAINED = 100,
    RYX_ENC_KEY_TYPE_LAST = 100
};

#define RYX_ENC_KEY_ROWS 101
#define RYX_ENC_KEY_HEADER_SIZE 44u

typedef struct ryx_enc_key ryx_enc_key_t;

/* Operations a key carries (slots 1-8, 11, 12). The function types (_fn) declare a key type's
 * own functions of a slot: `ryx_enc_dataop_fn ryx_enc_x_encrypt, ryx_enc_x_decrypt;`. */
/* (key, input, size, out: new buffer the caller frees) -> bytes written, 0 on failure. */
typedef size_t ryx_enc_dataop_fn(ryx_enc_key_t *key, const void *in, size_t in_size, void **out);
typedef ryx_enc_dataop_fn *ryx_enc_callback_dataop_t;
/* (key, input, size, output, capacity) -> bytes written, 0 on failure. */
typedef size_t ryx_enc_dataop_na_fn(ryx_enc_key_t *key, const void *in, size_t in_size, void *out, size_t out_max);
typedef ryx_enc_dataop_na_fn *ryx_enc_callback_dataop_na_t;
/* Ring-signature verification against a supplied list of `pbk_count` public keys. */
typedef size_t (*ryx_enc_callback_dataop_na_ext_t)(ryx_enc_key_t *key, const void *in, size_t in_size, void *out,
                                                    size_t out_max, const void *pbk_list, size_t pbk_count);
/* (key, message, size, signature object, its size) -> 0 on success / when valid. */
typedef int (*ryx_enc_callback_sign_op_t)(ryx_enc_key_t *key, const void *msg, size_t msg_size, void *signature,
                                          size_t signature_size);
typedef int (*ryx_enc_callback_gen_key_public_t)(ryx_enc_key_t *key, void *output);
typedef size_t ryx_enc_calc_size_fn(size_t size);
typedef ryx_enc_calc_size_fn *ryx_enc_callback_calc_size_t;
/* Responder: (key, initiator message, size, out: new reply) -> reply size, 0 on failure. */
typedef size_t (*ryx_enc_gen_bob_shared_key_t)(ryx_enc_key_t *key, const void *alice_msg, size_t alice_msg_size,
                                               void **bob_reply);
/* Initiator: (key, its private key, reply size, reply) -> shared-key size, 0 on failure. */
typedef size_t (*ryx_enc_gen_alice_shared_key_t)(ryx_enc_key_t *key, const void *private_key, size_t reply_size,
                                                 const uint8_t *reply);
/* Stores a copy of a public-key list in the key (ring signatures): 0 on success. */
typedef int (*ryx_enc_get_all_pbk_list_t)(ryx_enc_key_t *key, const void *list, size_t list_size);

/* Blob slots (13-23). Writers: (object, in/out size) -> new blob; size may be NULL. */
typedef uint8_t *(*ryx_enc_callback_write_t)(const void *object, size_t *size);
typedef void *(*ryx_enc_callback_read_t)(const uint8_t *blob, size_t size);
typedef uint64_t (*ryx_enc_callback_ser_size_t)(const void *object);
typedef uint64_t (*ryx_enc_callback_deser_sig_size_t)(const ryx_enc_key_t *key);
typedef uint64_t (*ryx_enc_callback_deser_key_size_t)(void);

/* Key slots (24-30). */
typedef void ryx_enc_key_new_fn(ryx_enc_key_t *key);
typedef ryx_enc_key_new_fn *ryx_enc_callback_key_new_t;
typedef void (*ryx_enc_callback_key_new_from_data_t)(ryx_enc_key_t *key, const void *data, size_t size);
typedef int ryx_enc_key_generate_fn(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                                    size_t seed_size, size_t key_size);
typedef ryx_enc_key_generate_fn *ryx_enc_callback_key_generate_t;
typedef void ryx_enc_key_delete_fn(ryx_enc_key_t *key);
typedef ryx_enc_key_delete_fn *ryx_enc_callback_key_delete_t;
typedef void (*ryx_enc_callback_delete_t)(void *object);
typedef int (*ryx_enc_callback_key_update_t)(ryx_enc_key_t *key);

/* Part sizes a serialised key of a type must carry. 0: the type's slots decide (any size);
 * RYX_ENC_BLOB_NONE: the part must be empty; any other value: exactly that many bytes. */
#define RYX_ENC_BLOB_NONE UINT64_MAX
typedef struct ryx_enc_blob_rule {
    uint64_t private_size;
    uint64_t public_size;
    uint64_t inheritor_size;
    int refused; /* non-zero: keys of this type are never loaded from bytes */
    /* non-zero: the type's key and signature records hold pointers, so they are never
     * written as bytes either (the serialisers refuse them: NULL, size 0) */
    int records_hold_pointers;
} ryx_enc_blob_rule;

/* One registry row: the name and the 30 slots, in slot order, then the extensions. */
typedef struct ryx_enc_key_callbacks {
    const char *name;                                          /* 0 */
    ryx_enc_callback_dataop_t encrypt;                         /* 1 */
    ryx_enc_callback_dataop_t decrypt;                         /* 2 */
    ryx_enc_callback_dataop_na_t encrypt_fast;                 /* 3 */
    ryx_enc_callback_dataop_na_t decrypt_fast;                 /* 4 */
    ryx_enc_callback_dataop_na_ext_t decrypt_fast_ext;         /* 5 */
    ryx_enc_callback_sign_op_t get_sign;                       /* 6 */
    ryx_enc_callback_sign_op_t verify_sign;                    /* 7 */
    ryx_enc_callback_gen_key_public_t key_pub_output;          /* 8 */
    ryx_enc_callback_calc_size_t calc_encode_size;             /* 9 */
    ryx_enc_callback_calc_size_t calc_decode_size;             /* 10 */
    ryx_enc_gen_bob_shared_key_t gen_bob_shared_key;           /* 11 */
    ryx_enc_gen_alice_shared_key_t gen_alice_shared_key;       /* 12 */
    ryx_enc_callback_write_t write_signature;                  /* 13 */
    ryx_enc_callback_write_t write_private_key;                /* 14 */
    ryx_enc_callback_write_t write_public_key;                 /* 15 */
    ryx_enc_callback_ser_size_t ser_public_key_size;           /* 16 */
    ryx_enc_callback_ser_size_t ser_private_key_size;          /* 17 */
    ryx_enc_callback_read_t read_signature;                    /* 18 */
    ryx_enc_callback_read_t read_private_key;                  /* 19 */
    ryx_enc_callback_read_t read_public_key;                   /* 20 */
    ryx_enc_callback_deser_sig_size_t deser_sig_size;          /* 21 */
    ryx_enc_callback_deser_key_size_t deser_public_key_size;   /* 22 */
    ryx_enc_callback_deser_key_size_t deser_private_key_size;  /* 23 */
    ryx_enc_callback_key_new_t key_new;                        /* 24 */
    ryx_enc_callback_key_new_from_data_t key_new_from_data_public; /* 25 */
    ryx_enc_callback_key_generate_t key_new_generate;          /* 26 */
    ryx_enc_callback_key_delete_t key_delete;                  /* 27 */
    ryx_enc_callback_delete_t signature_delete;                /* 28 */
    ryx_enc_callback_delete_t public_key_delete;               /* 29 */
    ryx_enc_callback_delete_t private_key_delete;              /* 30 */
    /* Extensions: refreshes derived parameters after loading (ryx_enc_key_update), and the
     * part sizes a serialised key must have. */
    ryx_enc_callback_key_update_t key_update;
    ryx_enc_blob_rule blob;
} ryx_enc_key_callbacks;

struct ryx_enc_key {
    size_t private_key_size;
    void *private_key;
    size_t public_key_size;
    void *public_key;
    int32_t last_used_time;
    ryx_enc_key_type type;
    ryx_enc_callback_dataop_t encrypt;
    ryx_enc_callback_dataop_t decrypt;
    ryx_enc_callback_dataop_na_t encrypt_fast;
    ryx_enc_callback_dataop_na_t decrypt_fast;
    ryx_enc_callback_dataop_na_ext_t decrypt_fast_ext;
    ryx_enc_callback_sign_op_t get_sign;
    ryx_enc_callback_sign_op_t verify_sign;
    ryx_enc_gen_alice_shared_key_t gen_alice_shared_key;
    ryx_enc_gen_bob_shared_key_t gen_bob_shared_key;
    void *pbk_list;
    size_t pbk_list_size;
    ryx_enc_get_all_pbk_list_t get_all_pbk_list;
    void *multisign_params;
    void *inheritor;
    size_t inheritor_size;
    /* Derived from the private key when it is set (a cipher's expanded schedule), for the
     * operations to read; never serialised, wiped and freed with the private key. */
    void *schedule;
    size_t schedule_size;
};

/* The registry row of an id (0..100), or none for any other value. Read-only. */
const ryx_enc_key_callbacks *ryx_enc_key_row(ryx_enc_key_type type);

int ryx_enc_key_init(void);
void ryx_enc_key_deinit(void);

ryx_enc_key_t *ryx_enc_key_new(ryx_enc_key_type type);
/* New key with generated or derived material; none when creation or generation fails. */
ryx_enc_key_t *ryx_enc_key_new_generate(ryx_enc_key_type type, const void *kex, size_t kex_size, const void *seed,
                                        size_t seed_size, size_t key_size);
void ryx_enc_key_update(ryx_enc_key_t *key);
void ryx_enc_key_delete(ryx_enc_key_t *key);

const char *ryx_enc_get_type_name(ryx_enc_key_type type);
ryx_enc_key_type ryx_enc_key_type_find_by_name(const char *name);

/* Blobs of the private and public key: new buffers (free()), size in *out_size. These, the
 * whole-key and the signature serialisers refuse (NULL, size 0) a type whose records hold
 * pointers (SIG_RINGCT20: its standalone byte forms carry its keys). */
uint8_t *ryx_enc_key_serialize_priv_key(ryx_enc_key_t *key, size_t *out_size);
uint8_t *ryx_enc_key_serialize_pub_key(ryx_enc_key_t *key, size_t *out_size);
/* 0; -1 bad arguments, size refused or no memory; -2 no reader slot; -3 reader refused. */
int ryx_enc_key_deserialize_priv_key(ryx_enc_key_t *key, const uint8_t *blob, size_t size);
int ryx_enc_key_deserialize_pub_key(ryx_enc_key_t *key, const uint8_t *blob, size_t size);

/* Whole key in the serialised-key form: new buffer (free()), size in *out_size. */
uint8_t *ryx_enc_key_serialize(ryx_enc_key_t *key, size_t *out_size);
ryx_enc_key_t *ryx_enc_key_deserialize(const void *buffer, size_t size);
ryx_enc_key_t *ryx_enc_key_dup(ryx_enc_key_t *key);

uint64_t ryx_enc_ser_priv_key_size(ryx_enc_key_t *key);
uint64_t ryx_enc_ser_pub_key_size(ryx_enc_key_t *key);
int ryx_enc_gen_key_public(ryx_enc_key_t *key, void *output);

int ryx_enc_key_signature_delete(ryx_enc_key_type type, void *signature);
uint8_t *ryx_enc_key_serialize_sign(ryx_enc_key_type type, void *signature, size_t *size);
void *ryx_enc_key_deserialize_sign(ryx_enc_key_type type, const uint8_t *blob, size_t *size);
uint64_t ryx_enc_calc_signature_unserialized_size(ryx_enc_key_t *key);

size_t ryx_enc_key_get_enc_size(ryx_enc_key_type type, size_t size);
size_t ryx_enc_key_get_dec_size(ryx_enc_key_type type, size_t size);

/* SHA3-256 of the serialised public key: 0; -1 bad arguments; -2 no blob; 1 empty blob. */
int ryx_enc_key_get_pkey_hash(ryx_enc_key_t *key, uint8_t out[32]);

/* Wipes `size` bytes (when there is a buffer) and frees it. */
void ryx_enc_free_secret(void *buffer, size_t size);

/* Fill functions of the rows (see the top of this header). */
void ryx_enc_key_row_iaes(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_oaes(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_bf_cbc(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_bf_ofb(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_gost_ofb(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_kuzn_ofb(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_salsa2012(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_seed_ofb(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_newhope_cpa_kem(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_msrln(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_picnic(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_sig_bliss(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_sig_tesla(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_sig_dilithium(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_sig_ringct20(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_kyber(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_sig_falcon(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_sig_sphincsplus(ryx_enc_key_callbacks *row);
void ryx_enc_key_row_multi_chained(ryx_enc_key_callbacks *row);

#ifdef __cplusplus
}
#endif
