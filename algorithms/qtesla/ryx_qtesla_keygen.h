/* qTESLA key generation as the published generator computes it: its Gaussian sampler and its
 * public-key arithmetic, so keys from a seed equal the published generator's keys. Internal to
 * the module. */
#pragma once

#include "ryx_qtesla.h"

#include <stddef.h>
#include <stdint.h>

namespace ryx_qtesla_keygen {

/* Kinds 1, 2 and 4 hash with SHAKE256 and cSHAKE256, kinds 0 and 3 with the 128-bit forms. */
constexpr bool wide_hash(uint32_t kind)
{
    return kind == 1 || kind == 2 || kind == 4;
}

/* Words the sampler buffer carries as zeros after its n words: a coefficient may read a few
 * words past the end (the published keys depend on those words reading zero). */
constexpr size_t GAUSS_PAD_WORDS = 64;

/* One attempt at a Gaussian polynomial from the 32-byte seed and the nonce (its low 8 bits
 * customise the cSHAKE stream). false when the draw runs past the padding: the attempt is
 * then rejected like a polynomial that fails its bound, and the caller goes on with the next
 * nonce. */
bool sample_gauss_poly(int64_t *x, const uint8_t *seed, unsigned nonce, const tesla_param_record &p);

/* t_i = a_i * s + e_i for i < k, with a_i given as the raw values below q drawn from seed_a,
 * in the generator's Montgomery arithmetic with its lazy reductions: for kinds 0 to 2 some
 * coefficients stay at q or a little above, as in the published keys; kinds 3 and 4 come out
 * in 0 ... q - 1. omega is a primitive 2n-th root of unity mod q. Negative results get q
 * added (the published code packs them wrongly). */
void public_poly(int64_t *t, const int64_t *a, const int64_t *s, const int64_t *e, const tesla_param_record &p,
                 uint32_t omega);

} // namespace ryx_qtesla_keygen
