/* Zero-terminated text helpers. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the UTF-8 form of the code point (1 to 6 bytes, the original UTF-8
 * scheme up to 31 bits) to out when given; returns its byte count. */
int ryx_unichar_to_utf8(uint32_t code_point, char *out);

#ifdef __cplusplus
}
#endif
