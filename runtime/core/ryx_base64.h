/* Base64 of RFC 4648 in the standard and URL-safe alphabets (padded), and the
 * unpadded B64_ codec (URL-safe output, either alphabet accepted on input).
 *
 * Not constant-time: both directions look tables up by the data's own values, so the
 * memory accessed (and the time taken) depends on the bytes. Do not use it where the
 * timing of encoding or decoding a secret could be observed; use a constant-time codec
 * (such as libsodium's sodium_bin2base64) there. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Outer form of encoded data; the Base64 codec takes the two text forms. */
typedef enum ryx_enc_data_type {
    RYX_ENC_DATA_TYPE_RAW = 0,
    RYX_ENC_DATA_TYPE_B64 = 1,         /* "+/" */
    RYX_ENC_DATA_TYPE_B64_URLSAFE = 2, /* "-_" */
} ryx_enc_data_type;

extern const char b64_standart_table[];
extern const char b64_table_url_safe[];

/* Characters of the padded form of n bytes. */
#define RYX_ENC_BASE64_ENCODE_SIZE(n) (4 * (((size_t)(n) + 2) / 3))
/* Bytes that decoding n characters can write at most. */
#define RYX_ENC_BASE64_DECODE_SIZE(n) (((size_t)(n) / 4) * 3 + 2)

/* Writes the padded text (no terminator); returns its length, 0 without an output
 * buffer or with an unknown type. */
size_t ryx_enc_base64_encode(const void *in, size_t size, char *out, ryx_enc_data_type type);
/* Decodes up to `size` characters, stopping at "=" or at the first character outside
 * the type's alphabet; returns the bytes written (no terminator). */
size_t ryx_enc_base64_decode(const char *in, size_t size, void *out, ryx_enc_data_type type);

/* New zero-terminated standard Base64 of the text's bytes; NULL when memory runs out. */
char *ryx_enc_strdup_to_base64(const char *text);
/* New zero-terminated bytes decoded with the URL-safe alphabet; NULL for no text,
 * the empty text or a single character. */
char *ryx_enc_strdup_from_base64(const char *text);

/* Upper bound of the output of B64_Encode (encoding non-zero) or B64_Decode. */
size_t B64_GetSize(size_t size, int encoding);
char B64_EncodeByte(uint8_t value);
uint8_t B64_DecodeByte(char c);
/* Unpadded, unterminated; both return the count written. No validation on input. */
size_t B64_Encode(const uint8_t *in, size_t size, char *out);
size_t B64_Decode(const char *in, size_t size, uint8_t *out);

#ifdef __cplusplus
}
#endif
