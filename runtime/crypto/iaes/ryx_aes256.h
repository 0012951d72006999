/* AES-256 (FIPS 197) and plain CBC over whole blocks: with the CPU's AES instructions on
 * x86-64 where they exist (chosen at run time), else table-driven on 32-bit words.
 *
 * Keys are eight 32-bit words, each the big-endian reading of four key bytes
 * (ryx_aes256_key_words). The tables are computed from the field arithmetic at compile
 * time: h_te0..h_te4 for encryption, h_td0..h_td4 for decryption, rcon. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_AES_BLOCK 16u
#define RYX_AES256_KEY 32u
#define RYX_AES256_SCHEDULE_WORDS 60u

/* Round keys of the cipher (encryption) or of the equivalent inverse cipher. The table
 * path holds big-endian words, the AES-NI path the round keys' bytes in order; `aesni`
 * says which, so a schedule is always run by the path that expanded it. */
typedef struct ryx_aes256_schedule {
    uint32_t rk[RYX_AES256_SCHEDULE_WORDS];
    uint32_t aesni;
} ryx_aes256_schedule;

/* 1 when schedules expanded from now on use the CPU's AES instructions. */
int ryx_aes256_uses_aesni(void);
/* Nonzero: expand schedules for the table path even where AES-NI exists (tests and
 * benchmarks of the portable path); 0 restores the choice by the CPU. */
void ryx_aes256_force_table(int on);

/* Big-endian words of a 32-byte key. */
void ryx_aes256_key_words(const uint8_t key[32], uint32_t words[8]);
void ryx_aes256_expand_enc(const uint32_t key_words[8], ryx_aes256_schedule *schedule);
void ryx_aes256_expand_dec(const uint32_t key_words[8], ryx_aes256_schedule *schedule);
void ryx_aes256_encrypt_block(const ryx_aes256_schedule *schedule, const uint8_t in[16], uint8_t out[16]);
void ryx_aes256_decrypt_block(const ryx_aes256_schedule *schedule, const uint8_t in[16], uint8_t out[16]);
/* CBC over `blocks` whole blocks, chain (the vector, then the last ciphertext block)
 * updated; in and out may be one buffer. */
void ryx_aes256_cbc_encrypt_blocks(const ryx_aes256_schedule *schedule, uint8_t chain[16], const uint8_t *in,
                                   uint8_t *out, size_t blocks);
void ryx_aes256_cbc_decrypt_blocks(const ryx_aes256_schedule *schedule, uint8_t chain[16], const uint8_t *in,
                                   uint8_t *out, size_t blocks);

/* One block with the round keys expanded inside the call. */
void AES256_enc_cernelT(const uint8_t in[16], uint8_t out[16], const uint32_t key_words[8]);
/* The 60-word schedule of the equivalent inverse cipher. */
void Key_Shedule_for_decrypT(const uint32_t key_words[8], uint32_t schedule[60]);
void AES256_dec_cernelT(const uint8_t in[16], uint8_t out[16], const uint32_t schedule[60]);
/* Reverses the byte order of `count` words in place. */
void swap_endian(uint32_t *words, size_t count);
/* Plain CBC over size / 16 whole blocks (no padding); the 32-byte key is not changed.
 * Both return size. */
size_t IAES_256_CBC_encrypt(const uint8_t *in, uint8_t *out, const uint8_t iv[16], size_t size, const uint8_t key[32]);
size_t IAES_256_CBC_decrypt(const uint8_t *in, uint8_t *out, const uint8_t iv[16], size_t size, const uint8_t key[32]);
/* 16 * ((n + 1) / 16 + 1). */
size_t iaes_calc_block128_size(size_t n);

#ifdef __cplusplus
}
#endif
