/* ZKB++ proof system of Picnic version 1 over LowMC. */
#pragma once

#include "ryx_lowmc.h"

#include <cstddef>
#include <cstdint>

namespace ryx_picnic {

constexpr unsigned PICNIC_ZKB_MAX_N = 32;
constexpr unsigned ZKB_MAX_AND_BYTES = 143;
constexpr unsigned ZKB_MAX_UNRUH_BYTES = 32 + 143 + 32;

struct zkb_params {
    const ryx_lowmc::constants *lowmc = nullptr;
    unsigned n_bytes = 0;      /* LowMC block, key and seed bytes */
    unsigned and_bytes = 0;    /* transcript bytes: ceil(3 r s / 8) */
    unsigned seed_bytes = 0;
    unsigned digest_bytes = 0;
    unsigned rounds = 0;       /* ZKB++ rounds T */
    bool unruh = false;
};

bool zkb_params_for(zkb_params *p, unsigned n_bytes, unsigned rounds, bool unruh);
size_t zkb_max_signature_bytes(const zkb_params &p);

/* Deterministic signer; -1 when the signature would not fit in capacity. */
int zkb_sign(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *secret, const uint8_t *ciphertext,
             const uint8_t *plaintext, const uint8_t *msg, size_t msg_len, const zkb_params &p);
/* 0 valid, -1 otherwise. With `exact`, sig_len must be the proof's own length; without,
 * the proof starts the sig_len bytes and what follows it is not examined. */
int zkb_verify(const uint8_t *sig, size_t sig_len, const uint8_t *ciphertext, const uint8_t *plaintext,
               const uint8_t *msg, size_t msg_len, const zkb_params &p, bool exact);

} // namespace ryx_picnic
