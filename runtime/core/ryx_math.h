/* Unsigned 128- and 256-bit integers and their text forms: plain integers and
 * "decimal" amounts with 18 fraction digits (a stored N stands for N / 10^18).
 * Functions returning `char *` without "new" in their description return a
 * per-thread buffer that stays valid until the thread's next call of the same kind. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct uint128 {
    uint64_t lo;
    uint64_t hi;
} uint128_t;

/* High half first. */
typedef struct uint256 {
    uint128_t hi;
    uint128_t lo;
} uint256_t;

#define RYX_DECIMAL_FRACTION_DIGITS 18
#define RYX_UINT256_MAX_DIGITS 78

extern const uint128_t uint128_0;
extern const uint256_t uint256_0;
extern const uint256_t uint256_max;
/* 10^0 .. 10^38 and 10^0 .. 10^77. */
extern const uint128_t c_pow10[39];
extern const uint256_t c_pow10_double[78];

/* Integer text, also in the scientific form "1.5e+3"; zero (and a log line) on failure. */
uint256_t ryx_uint256_scan_uninteger(const char *text);
/* Decimal text with a point and at most 18 fraction digits; zero on failure. */
uint256_t ryx_uint256_scan_decimal(const char *text);
/* n * 10^18 (never overflows 256 bits). */
uint256_t ryx_uint256_decimal_from_uint64(uint64_t n);

/* Per-thread integer text; with `decimal` given, also the per-thread decimal text. */
char *ryx_uint256_to_char(uint256_t value, char **decimal);
/* New copies (free()), NULL when memory runs out. */
char *ryx_uint256_uninteger_to_char(uint256_t value);
char *ryx_uint256_decimal_to_char(uint256_t value);
double ryx_uint256_decimal_to_double(uint256_t value);

/* Per-thread text rounded half-up to `digits` fraction digits (the flag is unused);
 * NULL for no text or a text longer than 79 characters. */
char *ryx_uint256_char_to_round_char(const char *text, unsigned int digits, bool flag);
char *ryx_uint256_decimal_to_round_char(uint256_t value, unsigned int digits, bool flag);

/* Narrowing: the low bits, with a log line when higher bits are lost. */
uint64_t ryx_uint256_to_uint64(uint256_t value);
uint128_t ryx_uint256_to_uint128(uint256_t value);
uint64_t ryx_uint128_to_uint64(uint128_t value);

uint128_t ryx_uint128_scan_uninteger(const char *text);
uint128_t ryx_uint128_scan_decimal(const char *text);
/* New texts (free()). */
char *ryx_uint128_uninteger_to_char(uint128_t value);
char *ryx_uint128_decimal_to_char(uint128_t value);

/* "0x" and up to 16 hex digits, or a decimal number: 0 with *out set, -1 otherwise. */
int ryx_id_uint64_parse(const char *text, uint64_t *out);

/* Arithmetic modulo 2^256. ryx_uint256_sum and MULT_256_256 return 1 when the result
 * overflowed, else 0;
 * ryx_uint256_div returns -1 for a zero divisor (results untouched), else 0. */
int ryx_uint256_sum(uint256_t a, uint256_t b, uint256_t *sum);
int MULT_256_256(uint256_t a, uint256_t b, uint256_t *product);
void LEFT_SHIFT_256(uint256_t a, uint256_t *result, int bits);
int ryx_uint256_div(uint256_t a, uint256_t b, uint256_t *quotient, uint256_t *remainder);

#ifdef __cplusplus
}
#endif
