/* The two block ciphers of GOST R 34.12-2015: Kuznyechik (128-bit block, "_14") and Magma
 * (64-bit block, "_89"). Byte strings are in the order the standard prints its values
 * (first byte most significant). Every function answers 0, or -1 when a pointer is missing;
 * the optional print functions receive intermediate values with labels named after the
 * function, for checking against the standard's worked examples. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_GOST14_BLOCK 16u
#define RYX_GOST89_BLOCK 8u
#define RYX_GOST_KEY 32u
#define RYX_GOST14_ROUND_KEYS 160u

typedef void (*printout)(const char *label, const uint8_t *bytes, size_t length);
typedef void (*printout_uint32)(const char *label, const uint32_t *words, size_t count);

/* Kuznyechik. */
int funcX(const uint8_t *a, const uint8_t *b, uint8_t *out, printout print);
int funcS(const uint8_t *in, uint8_t *out, printout print);
int funcReverseS(const uint8_t *in, uint8_t *out, printout print);
int funcR(const uint8_t *in, uint8_t *out, printout print);
int funcReverseR(const uint8_t *in, uint8_t *out, printout print);
int funcL(const uint8_t *in, uint8_t *out, printout print);
int funcReverseL(const uint8_t *in, uint8_t *out, printout print);
int funcLSX(const uint8_t *a, const uint8_t *b, uint8_t *out, printout print);
int funcReverseLSX(const uint8_t *a, const uint8_t *b, uint8_t *out, printout print);
/* Iteration constant C_number, number 1..32. */
int funcC(uint8_t number, uint8_t *out, printout print);
int funcF(const uint8_t *key1, const uint8_t *key2, const uint8_t *constant, uint8_t *out1, uint8_t *out2,
          printout print);
int ExpandKey(const uint8_t *key, uint8_t *round_keys, printout print);
int Encrypt_14(const uint8_t *plain, uint8_t *cipher, const uint8_t *round_keys, printout print_bytes,
               printout_uint32 print_words);
int Decrypt_14(const uint8_t *cipher, uint8_t *plain, const uint8_t *round_keys, printout print_bytes,
               printout_uint32 print_words);

/* Magma. */
uint32_t funcT(uint32_t a, printout_uint32 print);
uint32_t funcG(uint32_t a, uint32_t k, printout_uint32 print);
int Round(uint32_t *a1, uint32_t *a0, uint32_t k, printout_uint32 print);
int RoundShtrih(uint32_t *a1, uint32_t *a0, uint32_t k, printout_uint32 print);
/* 31 rounds and the final one with the keys at the 32 key offsets given. */
int CryptBlock(const uint8_t *in, uint8_t *out, const uint8_t *key, const uint8_t *offsets, printout_uint32 print);
int EncryptBlock(const uint8_t *in, uint8_t *out, const uint8_t *key, printout_uint32 print);
int DecryptBlock(const uint8_t *in, uint8_t *out, const uint8_t *key, printout_uint32 print);
int Encrypt_89(const uint8_t *in, uint8_t *out, const uint8_t *key, printout print_bytes,
               printout_uint32 print_words);
int Decrypt_89(const uint8_t *in, uint8_t *out, const uint8_t *key, printout print_bytes,
               printout_uint32 print_words);

#ifdef __cplusplus
}
#endif
