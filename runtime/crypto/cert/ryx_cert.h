/* Certificates: named signing keys with signatures by other certificates and typed
 * metadata items, kept in one process-wide table by name, and the certificate folders
 * ("resources"/"ca_folders") whose ".rcert" files are loaded at start.
 *
 * Names that become file names ("<folder>/<name>.rcert") must be 1 to 39 characters
 * without "/", "\\" or "..": other names are refused there.
 *
 * The table and the folder list are unlocked: certificates are managed from one thread.
 *
 * Log tag "ryx_cert". */
#pragma once

#include "ryx_binary_tree.h"
#include "ryx_enc_key.h"
#include "ryx_list.h"
#include "ryx_pkey.h"
#include "ryx_sign.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_CERT_ITEM_NAME_MAX 40 /* name field: 39 characters and the terminator */
#define RYX_CERT_PATH_MAX 1024    /* file paths: 1023 characters and the terminator */

typedef enum ryx_cert_metadata_type {
    RYX_CERT_META_STRING = 0,
    RYX_CERT_META_BOOL = 1,
    RYX_CERT_META_INT = 2,
    RYX_CERT_META_DATETIME = 3,
    RYX_CERT_META_DATETIME_PERIOD = 4,
    RYX_CERT_META_SIGN = 5,
    RYX_CERT_META_CUSTOM = 6,
} ryx_cert_metadata_type_t;

/* One metadata item, one allocation (free()): the key text and the value live in it. */
typedef struct ryx_cert_metadata {
    const char *key;
    uint32_t length;
    uint8_t type;
    uint8_t value[];
} ryx_cert_metadata_t;

typedef struct ryx_cert {
    ryx_enc_key_t *enc_key;               /* owned */
    char name[RYX_CERT_ITEM_NAME_MAX];
    ryx_list *signs;                      /* owned ryx_sign_t containers */
    ryx_binary_tree *metadata;            /* ryx_cert_metadata_t items by key */
} ryx_cert_t;

/* Creation and the table. */
ryx_cert_t *ryx_cert_new(const char *name);
ryx_cert_t *ryx_cert_generate_mem_with_seed(const char *name, ryx_enc_key_type key_type, const void *seed,
                                            size_t seed_size);
ryx_cert_t *ryx_cert_generate_mem(const char *name, ryx_enc_key_type key_type);
/* 0; -1 no certificate; -2 its name is already in the table; -3 no memory. */
int ryx_cert_add(ryx_cert_t *cert);
/* Generated, added and saved to the path; NULL (nothing kept) when any step fails. */
ryx_cert_t *ryx_cert_generate(const char *name, const char *path, ryx_enc_key_type key_type);
/* A certificate of the table (loaded into it when needed) or NULL; the text is not changed. */
ryx_cert_t *ryx_cert_find_by_name(const char *name);
/* New list of every certificate of the table, in insertion order (ryx_list_free). */
ryx_list *ryx_cert_get_all_mem(void);
/* Removes this certificate's table entry (not another certificate of the same name) and
 * frees it. */
void ryx_cert_delete(ryx_cert_t *cert);
void ryx_cert_delete_by_name(const char *name);
/* Comma-separated names into a new array (free()) of *count certificates; answers the sum
 * of their in-memory signature sizes. */
size_t ryx_cert_parse_str_list(const char *text, ryx_cert_t ***certs, size_t *count);
/* New key: the first certificate's key for count 1, else the keys of certs[start..count-1]
 * merged into a MULTI_CHAINED key. */
ryx_enc_key_t *ryx_cert_get_keys_from_certs(ryx_cert_t **certs, size_t count, size_t start);

/* Signing and keys. */
ryx_sign_t *ryx_cert_sign_with_hash_type(ryx_cert_t *cert, const void *data, size_t data_size, uint32_t hash_type);
size_t ryx_cert_sign_output_size(ryx_cert_t *cert);
int ryx_cert_sign_output(ryx_cert_t *cert, const void *data, size_t data_size, void *output, size_t *output_size);
/* Appends the signer's container over the certificate's serialised public key: 0, -1. */
int ryx_cert_add_cert_sign(ryx_cert_t *cert, ryx_cert_t *signer);
size_t ryx_cert_count_cert_sign(ryx_cert_t *cert);
ryx_pkey_t *ryx_cert_to_pkey(ryx_cert_t *cert);
char *ryx_cert_get_pkey_str(ryx_cert_t *cert, const char *format);
int ryx_cert_get_pkey_hash(ryx_cert_t *cert, uint8_t out[32]);
/* 0 when the container (sign_size bytes) is by this certificate's key; -3 another type,
 * -2 another key size, -4 bad arguments or malformed container, else memcmp's answer. */
int ryx_cert_compare_with_sign(ryx_cert_t *cert, const ryx_sign_t *sign, size_t sign_size);
const char *ryx_cert_get_str_recommended_sign(void);

/* Metadata. */
ryx_cert_metadata_t *ryx_cert_new_meta(const char *key, ryx_cert_metadata_type_t type, const void *value,
                                       size_t length);
void ryx_cert_add_meta(ryx_cert_t *cert, const char *key, ryx_cert_metadata_type_t type, const void *value,
                       size_t length);
/* Puts the item (taken) into the metadata, replacing an item of the same key; false
 * (the item freed) when the tree does not take it. */
bool ryx_cert_put_meta(ryx_cert_t *cert, ryx_cert_metadata_t *item);
/* The low `length` bytes (1, 2, 4 or 8) of value, little-endian, for types 1-4. */
void ryx_cert_add_meta_scalar(ryx_cert_t *cert, const char *key, ryx_cert_metadata_type_t type, uint64_t value,
                              size_t length);
ryx_cert_metadata_t *ryx_cert_get_meta(ryx_cert_t *cert, const char *key);
char *ryx_cert_get_meta_string(ryx_cert_t *cert, const char *key);
bool ryx_cert_get_meta_bool(ryx_cert_t *cert, const char *key);
int ryx_cert_get_meta_int(ryx_cert_t *cert, const char *key);
int ryx_cert_get_meta_time(ryx_cert_t *cert, const char *key);
int ryx_cert_get_meta_period(ryx_cert_t *cert, const char *key);
/* The stored container, or NULL when it is missing or shorter than its header says. */
ryx_sign_t *ryx_cert_get_meta_sign(ryx_cert_t *cert, const char *key);
void *ryx_cert_get_meta_custom(ryx_cert_t *cert, const char *key, size_t *length);
/* New text describing the certificate (free()). */
char *ryx_cert_dump(ryx_cert_t *cert);

/* Folders and files. */
int ryx_cert_init(void);
void ryx_cert_deinit(void);
void ryx_cert_add_folder(const char *path);
const char *ryx_cert_get_folder(size_t index);
ryx_cert_t *ryx_cert_add_file(const char *name, const char *folder);
int ryx_cert_delete_file(const char *name, const char *folder);
int ryx_cert_save_to_folder(ryx_cert_t *cert, const char *folder);

/* Whether the name may become a file name: 1 to 39 characters, no "/", "\\" or "..". */
bool ryx_cert_name_is_file_safe(const char *name);
/* Whether the certificate is the one the table holds under its name. */
bool ryx_cert_is_in_table(const ryx_cert_t *cert);

#ifdef __cplusplus
}
#endif
