/* The ".rcert" certificate file, in memory and on disk.
 *
 * Layout (packed, little-endian): u64 signature 0x0F300C4711E29380, i32 version 1, u8 0x00
 * with a private key / 0xF0 without, u32 signature type, u64 public blob size p, u64
 * private blob size v, u64 metadata size m, u32 last_used_time, 40-byte zero-padded name,
 * then the public blob, the private blob and the metadata items. A file is exactly
 * 85 + p + v + m bytes (sums taken in 64 bits).
 *
 * Metadata item: key text with its zero, u32 value length L, u8 type, L value bytes; items
 * in key order. A key's inheritor travels as the type-6 item "inheritor", written only
 * into files that hold the private key (for key exchanges it is the exchange secret).
 *
 * Saving is atomic: a temporary file (0600, created exclusively) beside the target is
 * written, synced and renamed over it, so a failed save leaves an existing file whole.
 *
 * Log tag "ryx_cert_file". */
#pragma once

#include "cert/ryx_cert.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_CERT_FILE_SIGNATURE 0x0F300C4711E29380ULL
#define RYX_CERT_FILE_VERSION 1
#define RYX_CERT_FILE_HEADER_SIZE 45u
#define RYX_CERT_FILE_DATA_OFFSET 85u /* header and name */
#define RYX_CERT_FILE_PRIVATE 0x00
#define RYX_CERT_FILE_PUBLIC_ONLY 0xF0
#define RYX_CERT_INHERITOR_KEY "inheritor"

#pragma pack(push, 1)
typedef struct ryx_cert_file_hdr {
    uint64_t sign;
    int32_t version;
    uint8_t type;
    uint32_t sign_type;
    uint64_t data_size;
    uint64_t data_pvt_size;
    uint64_t metadata_size;
    uint32_t ts_last_used;
} ryx_cert_file_hdr_t;
#pragma pack(pop)

/* New buffer of the metadata items (free()), their total in *length; the inheritor item
 * is included when the key holds a private key. NULL when there is nothing to write. */
uint8_t *ryx_cert_serialize_meta(ryx_cert_t *cert, size_t *length);
/* Reads items into the certificate's metadata (and its key's inheritor): 0, or -1 for no
 * certificate or an inheritor the key type refuses. */
int ryx_cert_deserialize_meta(ryx_cert_t *cert, const uint8_t *buffer, size_t length);

/* New buffer in the file layout (free()), its size in *length. */
uint8_t *ryx_cert_mem_save(ryx_cert_t *cert, size_t *length);
/* 0; -1 folders not created; -2 file not opened or not renamed into place; -3 not
 * serialised; -4 not written or synced. */
int ryx_cert_file_save(ryx_cert_t *cert, const char *path);
/* Removes the temporaries "<base>.XXXXXX" that killed saves left in the folder (with no base:
 * those of any "*.rcert"): only regular files of this user that no save in progress holds. */
void ryx_cert_file_remove_stale_temps(const char *folder, const char *base);
/* New certificate (not in the table) or NULL. */
ryx_cert_t *ryx_cert_mem_load(const void *buffer, size_t length);
/* Reads the file and adds the certificate to the table. When the table already holds
 * its name the certificate is returned outside the table and the caller deletes it
 * (ryx_cert_is_in_table tells). */
ryx_cert_t *ryx_cert_file_load(const char *path);

#ifdef __cplusplus
}
#endif
