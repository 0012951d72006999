/* CRC-64 of byte ranges: the reflected CRC with polynomial 0x1B (CRC-64/GO-ISO). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Continues a reflected CRC-64 register over n bytes (no initial or final xor). */
uint64_t crc64_update(uint64_t crc, const void *bytes, size_t n);
/* CRC-64/GO-ISO: register starts at all ones, result is complemented. */
uint64_t crc64(const void *bytes, size_t n);
/* crc64_update without the carry-less multiply path (what armhf and older x86 run). */
uint64_t ryx_crc64_update_portable(uint64_t crc, const void *bytes, size_t n);
/* 1 when crc64_update folds with PCLMULQDQ on this CPU. */
int ryx_crc64_uses_clmul(void);
/* Self-test of the tables: 0, or -1 with a critical log line. */
int ryx_crc64_init(void);

#ifdef __cplusplus
}
#endif
