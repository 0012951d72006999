/* Keccak-f[1600], the Keccak sponge and the FIPS 202 / SP 800-185 functions built on it:
 * SHA3-256, SHA3-512, SHAKE128, SHAKE256 and cSHAKE128/256 (empty function name).
 *
 * A sponge is absorbed (any number of calls), finished once (padding with its domain
 * suffix), then squeezed any number of times. Buffers may be NULL only with a length of 0. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RYX_KECCAK_STATE_BYTES 200u

/* Rates in bytes. */
#define RYX_SHAKE128_RATE 168u
#define RYX_SHAKE256_RATE 136u
#define RYX_SHA3_256_RATE 136u
#define RYX_SHA3_512_RATE 72u

/* Domain suffixes: the suffix bits followed by the first bit of the padding. */
#define RYX_KECCAK_SUFFIX_KECCAK 0x01u
#define RYX_KECCAK_SUFFIX_SHA3 0x06u
#define RYX_KECCAK_SUFFIX_SHAKE 0x1Fu
#define RYX_KECCAK_SUFFIX_CSHAKE 0x04u

typedef struct ryx_keccak_sponge {
    uint64_t state[25];
    unsigned int rate;  /* bytes, 1 to 199 */
    unsigned int pos;   /* bytes used of the current block */
    uint8_t suffix;
    uint8_t squeezing;  /* set by ryx_keccak_sponge_finish */
} ryx_keccak_sponge;

/* Generic instance counted in bits, as the key types state their hashes:
 * rate + capacity = 1600, the rate a whole number of bytes, the output length in bits
 * (a multiple of 8; 0 when the caller only squeezes). */
typedef struct ryx_keccak_hash {
    ryx_keccak_sponge sponge;
    size_t out_bytes;
} ryx_keccak_hash;

/* The permutation on 25 lanes, lane (x, y) at index x + 5y, bytes little-endian. */
void ryx_keccak_f1600(uint64_t state[25]);
/* The permutation with complemented lanes, for any CPU: what ryx_keccak_f1600 runs unless
 * the CPU has BMI1 and BMI2, when it runs the ANDN form. */
void ryx_keccak_f1600_portable(uint64_t state[25]);
/* 1 when ryx_keccak_f1600 takes the ANDN form. */
int ryx_keccak_uses_andn(void);

/* 0, or -1 for a rate outside 1..199 bytes or a zero suffix. */
int ryx_keccak_sponge_init(ryx_keccak_sponge *sponge, unsigned int rate_bytes, uint8_t suffix);
/* -1 once the sponge is squeezing. */
int ryx_keccak_sponge_absorb(ryx_keccak_sponge *sponge, const uint8_t *in, size_t len);
/* Pads and switches to squeezing; a second call does nothing. */
void ryx_keccak_sponge_finish(ryx_keccak_sponge *sponge);
/* Finishes first when needed; consecutive calls continue the output stream. */
void ryx_keccak_sponge_squeeze(ryx_keccak_sponge *sponge, uint8_t *out, size_t len);

/* 0, or -1 for rate + capacity other than 1600, a rate not a whole number of bytes,
 * an output length not a whole number of bytes, or a zero suffix. */
int ryx_keccak_hash_init(ryx_keccak_hash *hash, unsigned int rate_bits, unsigned int capacity_bits,
                         unsigned int out_bits, uint8_t suffix);
int ryx_keccak_hash_update(ryx_keccak_hash *hash, const uint8_t *in, size_t len);
/* Writes out_bits / 8 bytes (nothing when out is NULL); the stream goes on with _squeeze. */
int ryx_keccak_hash_final(ryx_keccak_hash *hash, uint8_t *out);
int ryx_keccak_hash_squeeze(ryx_keccak_hash *hash, uint8_t *out, size_t len);

/* One-shot hashes. */
void ryx_sha3_256(uint8_t out[32], const uint8_t *in, size_t len);
void ryx_sha3_512(uint8_t out[64], const uint8_t *in, size_t len);
void ryx_shake128(uint8_t *out, size_t out_len, const uint8_t *in, size_t len);
void ryx_shake256(uint8_t *out, size_t out_len, const uint8_t *in, size_t len);

/* Incremental forms: _init, then ryx_keccak_sponge_absorb, then _final / squeezing. */
void ryx_sha3_256_init(ryx_keccak_sponge *sponge);
void ryx_sha3_256_final(ryx_keccak_sponge *sponge, uint8_t out[32]);
void ryx_sha3_512_init(ryx_keccak_sponge *sponge);
void ryx_sha3_512_final(ryx_keccak_sponge *sponge, uint8_t out[64]);
void ryx_shake128_init(ryx_keccak_sponge *sponge);
void ryx_shake256_init(ryx_keccak_sponge *sponge);

/* Absorbs the whole input and finishes: the sponge is ready for squeezing blocks. */
void ryx_shake128_absorb(ryx_keccak_sponge *sponge, const uint8_t *in, size_t len);
void ryx_shake256_absorb(ryx_keccak_sponge *sponge, const uint8_t *in, size_t len);
/* Writes nblocks whole blocks (168 or 136 bytes each) of output. */
void ryx_shake128_squeezeblocks(uint8_t *out, size_t nblocks, ryx_keccak_sponge *sponge);
void ryx_shake256_squeezeblocks(uint8_t *out, size_t nblocks, ryx_keccak_sponge *sponge);

/* SHAKE128 / SHAKE256 of four inputs of one length: nblocks whole blocks (168 / 136 bytes
 * each) of each output. Four at once where the CPU has AVX2 (faster still with AVX-512VL),
 * else one after the other. */
void ryx_shake128_x4(uint8_t *const out[4], size_t nblocks, const uint8_t *const in[4], size_t len);
void ryx_shake256_x4(uint8_t *const out[4], size_t nblocks, const uint8_t *const in[4], size_t len);

/* Forms of the four-way SHAKE: one bit each; ryx_keccak_x4_forms gives those this CPU runs
 * (SERIAL always), ryx_shake_x4_form runs one of them (SERIAL for any other) at the rate of
 * SHAKE128 (RYX_SHAKE128_RATE) or else of SHAKE256. */
#define RYX_KECCAK_X4_SERIAL 1
#define RYX_KECCAK_X4_AVX2 2
#define RYX_KECCAK_X4_AVX512 4
int ryx_keccak_x4_forms(void);
void ryx_shake_x4_form(int form, unsigned int rate, uint8_t *const out[4], size_t nblocks,
                       const uint8_t *const in[4], size_t len);

/* cSHAKE with an empty function name and the customisation string `custom`
 * (with an empty customisation too it is SHAKE, as SP 800-185 defines). */
void ryx_cshake128_init(ryx_keccak_sponge *sponge, const uint8_t *custom, size_t custom_len);
void ryx_cshake256_init(ryx_keccak_sponge *sponge, const uint8_t *custom, size_t custom_len);
void ryx_cshake128(uint8_t *out, size_t out_len, const uint8_t *custom, size_t custom_len,
                   const uint8_t *in, size_t len);
void ryx_cshake256(uint8_t *out, size_t out_len, const uint8_t *custom, size_t custom_len,
                   const uint8_t *in, size_t len);

#ifdef __cplusplus
}
#endif
