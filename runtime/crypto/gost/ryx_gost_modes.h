/* Modes of operation of GOST R 34.13-2015 over Kuznyechik ("_14") and Magma ("_89"):
 * ECB, CBC, CTR, OFB, CFB and the MAC ("imit"), with the padding of procedure 2.
 *
 * n is the block length (16 or 8), m the register length (a multiple of n), s the segment
 * length. Every init function refuses (-1) when its mode, run over the worked example of
 * the standard (appendix A), differs from it; the example runs at the first init of each
 * mode and cipher in a process, and its outcome stands for the later ones. All functions
 * answer 0 or -1.
 * A stream mode context (CTR, OFB, CFB) takes calls of whole segments; one call may end
 * with a short segment, after which the context answers -1. The MAC takes any number of
 * calls of any length. Contexts are released (and wiped) by their free function. */
#pragma once

#include "gost/ryx_gost_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { RYX_GOST_CIPHER_14 = 1, RYX_GOST_CIPHER_89 = 2 };

typedef int (*ryx_gost_block_fn)(const uint8_t *in, uint8_t *out, const uint8_t *key, printout print_bytes,
                                 printout_uint32 print_words);

/* What every context starts with: the cipher and its key material. */
typedef struct ryx_gost_cipher_ctx {
    int cipher;
    uint8_t keys[RYX_GOST14_ROUND_KEYS]; /* Kuznyechik round keys, or the 32-byte Magma key */
    size_t n;
    printout print_bytes;
    printout_uint32 print_words;
    ryx_gost_block_fn encrypt;
    ryx_gost_block_fn decrypt;
} ryx_gost_cipher_ctx;

typedef struct ryx_gost_ecb_ctx {
    ryx_gost_cipher_ctx c;
} ryx_gost_ecb_ctx;

typedef struct ryx_gost_cbc_ctx {
    ryx_gost_cipher_ctx c;
    uint8_t *iv;  /* m bytes */
    size_t m;
    uint8_t *reg; /* m bytes */
} ryx_gost_cbc_ctx;

typedef struct ryx_gost_ctr_ctx {
    ryx_gost_cipher_ctx c;
    uint8_t counter[RYX_GOST14_BLOCK];
    size_t s;
    uint8_t gamma[RYX_GOST14_BLOCK];
} ryx_gost_ctr_ctx;

/* OFB and CFB. */
typedef struct ryx_gost_ofb_ctx {
    ryx_gost_cipher_ctx c;
    uint8_t *reg; /* m bytes: reg_inline when they fit, else allocated */
    uint8_t reg_inline[2 * RYX_GOST14_BLOCK];
    size_t m;
    size_t s;
    uint8_t gamma[RYX_GOST14_BLOCK];
} ryx_gost_ofb_ctx;
typedef ryx_gost_ofb_ctx ryx_gost_cfb_ctx;

typedef struct ryx_gost_imit_ctx {
    ryx_gost_cipher_ctx c;
    uint8_t k1[RYX_GOST14_BLOCK];
    uint8_t k2[RYX_GOST14_BLOCK];
    uint8_t chain[RYX_GOST14_BLOCK];
    uint8_t last[RYX_GOST14_BLOCK];
    size_t last_size; /* bytes held in last, 0..n */
    size_t s;         /* MAC bytes */
} ryx_gost_imit_ctx;

int init_ecb_14(const uint8_t *key, ryx_gost_ecb_ctx *ctx, printout print_bytes, printout_uint32 print_words);
int init_ecb_89(const uint8_t *key, ryx_gost_ecb_ctx *ctx, printout print_bytes, printout_uint32 print_words);
int encrypt_ecb(ryx_gost_ecb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
int decrypt_ecb(ryx_gost_ecb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
void free_ecb(ryx_gost_ecb_ctx *ctx);

int init_cbc_14(const uint8_t *key, ryx_gost_cbc_ctx *ctx, const uint8_t *iv, size_t m, printout print_bytes,
                printout_uint32 print_words);
int init_cbc_89(const uint8_t *key, ryx_gost_cbc_ctx *ctx, const uint8_t *iv, size_t m, printout print_bytes,
                printout_uint32 print_words);
/* The register restarts from the initial value at every call. */
int encrypt_cbc(ryx_gost_cbc_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
int decrypt_cbc(ryx_gost_cbc_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
void free_cbc(ryx_gost_cbc_ctx *ctx);

/* iv: n / 2 bytes; the counter is iv followed by n / 2 zero bytes. */
int init_ctr_14(const uint8_t *key, const uint8_t *iv, size_t s, ryx_gost_ctr_ctx *ctx, printout print_bytes,
                printout_uint32 print_words);
int init_ctr_89(const uint8_t *key, const uint8_t *iv, size_t s, ryx_gost_ctr_ctx *ctx, printout print_bytes,
                printout_uint32 print_words);
int crypt_ctr(ryx_gost_ctr_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
void free_ctr(ryx_gost_ctr_ctx *ctx);

int init_ofb_14(const uint8_t *key, ryx_gost_ofb_ctx *ctx, size_t s, const uint8_t *iv, size_t m,
                printout print_bytes, printout_uint32 print_words);
int init_ofb_89(const uint8_t *key, ryx_gost_ofb_ctx *ctx, size_t s, const uint8_t *iv, size_t m,
                printout print_bytes, printout_uint32 print_words);
int crypt_ofb(ryx_gost_ofb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
int encrypt_ofb(ryx_gost_ofb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
int decrypt_ofb(ryx_gost_ofb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
void free_ofb(ryx_gost_ofb_ctx *ctx);

int init_cfb_14(const uint8_t *key, ryx_gost_cfb_ctx *ctx, size_t s, const uint8_t *iv, size_t m,
                printout print_bytes, printout_uint32 print_words);
int init_cfb_89(const uint8_t *key, ryx_gost_cfb_ctx *ctx, size_t s, const uint8_t *iv, size_t m,
                printout print_bytes, printout_uint32 print_words);
int encrypt_cfb(ryx_gost_cfb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
int decrypt_cfb(ryx_gost_cfb_ctx *ctx, const uint8_t *in, uint8_t *out, size_t length);
void free_cfb(ryx_gost_cfb_ctx *ctx);

int init_imit_14(const uint8_t *key, size_t s, ryx_gost_imit_ctx *ctx, printout print_bytes,
                 printout_uint32 print_words);
int init_imit_89(const uint8_t *key, size_t s, ryx_gost_imit_ctx *ctx, printout print_bytes,
                 printout_uint32 print_words);
int imit(ryx_gost_imit_ctx *ctx, const uint8_t *data, size_t length);
/* Writes the s MAC bytes. */
int done_imit(ryx_gost_imit_ctx *ctx, uint8_t *mac);
void free_imit(ryx_gost_imit_ctx *ctx);

/* Writes 0x80 and zeros up to the next multiple of n (one to n bytes are added; the buffer
 * must hold them) and answers the new length; -1 for length 0 or n 0. */
int padd(uint8_t *buffer, size_t length, size_t n);
/* Length of the data before the padding (0x80 then zeros), or -1 when it ends otherwise. */
int unpadd(const uint8_t *data, size_t length);

#ifdef __cplusplus
}
#endif
