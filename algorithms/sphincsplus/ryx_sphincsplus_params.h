/* SPHINCS+ parameter record (73 bytes, packed, little-endian) carried by every SPHINCS+
 * key and signature, and the table of 18 configurations it is checked against.
 * Configuration 7 (SHA2-128f-simple) is the one that signs; the others serve the checks. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Byte offsets of the address fields. */
typedef struct __attribute__((packed)) sphincsplus_offsets {
    uint32_t spx_offset_layer;
    uint32_t spx_offset_tree;
    uint32_t spx_offset_type;
    uint32_t spx_offset_kp_addr2; /* key-pair address, high byte */
    uint32_t spx_offset_kp_addr1; /* key-pair address, low byte */
    uint32_t spx_offset_chain_addr;
    uint32_t spx_offset_hash_addr;
    uint32_t spx_offset_tree_hgt;
    uint32_t spx_offset_tree_index;
} sphincsplus_offsets_t;

typedef struct __attribute__((packed)) sphincsplus_base_params {
    uint32_t config;      /* 1 to 18; 0 is the empty row */
    uint32_t spx_n;       /* hash output bytes */
    uint32_t spx_full_height;
    uint32_t spx_d;       /* layers */
    uint32_t spx_fors_height;
    uint32_t spx_fors_trees;
    uint32_t spx_wots_w;
    uint32_t spx_addr_bytes;
    uint8_t spx_sha512;
    sphincsplus_offsets_t offsets;
} sphincsplus_base_params_t;

typedef struct __attribute__((packed)) sphincsplus_param_record {
    sphincsplus_base_params_t base_params;
    uint32_t difficulty; /* 0: simple */
} sphincsplus_param_record;

#define SPHINCSPLUS_CONFIG_COUNT 18u
#define SPHINCSPLUS_SIGNING_CONFIG 7u

/* 0; -1 NULL; -2 the first 69 bytes differ from the row of the record's id (also for an
 * id outside the table); -3 d is 0 or does not divide the full height; -5 w is neither
 * 16 nor 256; -6 n above 256. */
int sphincsplus_check_params(const sphincsplus_param_record *params);
/* 0 when the check passes, else -1. Keeps no state. */
int sphincsplus_set_params(const sphincsplus_param_record *params);
/* The check of table row `config` (1 to 18); -1 with "Wrong sphincplus sig config" otherwise. */
int sphincsplus_set_config(uint32_t config);
/* Copies row `config` into out: 0; -1 NULL out; -2 id outside 1 to 18. */
int sphincsplus_get_params(uint32_t config, sphincsplus_param_record *out);

#ifdef __cplusplus
}
#endif
