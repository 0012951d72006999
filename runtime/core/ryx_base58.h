/* Base58 with the Bitcoin alphabet, and its conversions from and to "0x" hex texts. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Output room (terminator included) for encoding n bytes / decoding a text of l characters. */
#define RYX_ENC_BASE58_ENCODE_SIZE(n) ((size_t)(n) * 137 / 100 + 2)
#define RYX_ENC_BASE58_DECODE_SIZE(l) (2 * (size_t)(l) + 1)

/* Longest inputs of the text-form converters. */
#define RYX_ENC_BASE58_MAX_TEXT 16382  /* characters: 2 * 16382 + 1 = 32765 */
#define RYX_ENC_BASE58_MAX_HEX 65533   /* characters, "0x" included */

typedef struct ryx_enc_base58_hash_str {
    char s[45];
} ryx_enc_base58_hash_str_t;

/* Writes the text and a terminator; returns its length (0 for no bytes or a failure). */
size_t ryx_enc_base58_encode(const void *in, size_t size, char *out);
/* Longest text ryx_enc_base58_decode() takes, in characters: decoding costs the square of
 * the length, and the longest texts callers read (keys, hashes, certificates and the
 * text-form converters below) stay within this. A longer text is refused as invalid. */
#define RYX_ENC_BASE58_MAX_DECODE RYX_ENC_BASE58_MAX_TEXT

/* Writes the bytes and one zero byte after them; returns their count, 0 when invalid
 * (also for a text longer than RYX_ENC_BASE58_MAX_DECODE characters). */
size_t ryx_enc_base58_decode(const char *text, void *out);

/* New texts (free()); NULL on failure. */
char *ryx_enc_base58_encode_to_str(const void *in, size_t size);
ryx_enc_base58_hash_str_t ryx_enc_base58_encode_hash_to_str_static_(const uint8_t hash[32]);
char *ryx_enc_base58_from_hex_str_to_str(const char *hex);
char *ryx_enc_base58_to_hex_str_from_str(const char *text);

#ifdef __cplusplus
}
#endif
