/* LowMC block cipher as Picnic version 1 uses it: block = key = 128, 192 or 256 bits,
 * 10 S-boxes per round, 20, 30 or 38 rounds. Bit i of a byte string is bit 7 - i % 8 of
 * byte i / 8. The round matrices and constants come from the LowMC Grain LFSR, generated
 * once per size on first use. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ryx_lowmc {

constexpr unsigned MAX_BYTES = 32;
constexpr unsigned SBOXES = 10;

/* One state, key or matrix row. */
struct block {
    alignas(8) uint8_t b[MAX_BYTES];
};

inline unsigned get_bit(const uint8_t *s, unsigned i) { return (s[i >> 3] >> (7 - (i & 7))) & 1u; }
inline void set_bit(uint8_t *s, unsigned i, unsigned v)
{
    const uint8_t m = (uint8_t)(1u << (7 - (i & 7)));
    s[i >> 3] = (uint8_t)((s[i >> 3] & ~m) | (v ? m : 0));
}

inline void xor_block(block *r, const block &a, const block &b)
{
    for (unsigned i = 0; i < MAX_BYTES; ++i)
        r->b[i] = a.b[i] ^ b.b[i];
}

struct constants {
    unsigned n_bits = 0;
    unsigned n_bytes = 0;
    unsigned rounds = 0;
    std::vector<block> lin;   /* rounds x n rows */
    std::vector<block> key;   /* (rounds + 1) x n rows */
    std::vector<block> rc;    /* rounds */
};

/* Constants for a block size of 128, 192 or 256 bits (nullptr for another size). */
const constants *get_constants(unsigned n_bits);

/* out = M x, where M is n rows starting at `rows`. */
void mat_mul(block *out, const block *rows, const block &x, const constants &c);

/* The LowMC S-box layer on bits 0 to 29 (the rest passes unchanged). */
void sbox_layer(block *s);

/* Encrypts an n_bytes plaintext under an n_bytes key. */
void encrypt(uint8_t *ciphertext, const uint8_t *plaintext, const uint8_t *key, const constants &c);

} // namespace ryx_lowmc
