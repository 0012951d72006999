/* KYBER key type over our Kyber512. */
#include "kex/ryx_enc_kyber.h"

#include "kex/ryx_enc_kem.h"
#include "ryx_kyber512.h"

namespace {

// Binds the Kyber512 primitives to the shared KEM helpers: one constant table carries the sizes
// and the keypair, encapsulation and decapsulation functions, and the generate, bob and alice
// entry points pass it on with the key. The initiator generates, the responder turns the public
// key into a reply and its own secret, and the initiator finishes from that ciphertext. The only
// data held here is the constant table; what changes during an exchange lives in the key.
const ryx_enc_kem s_kyber = {"ryx_enc_kyber",        RYX_KYBER512_PUBLICKEYBYTES, RYX_KYBER512_SECRETKEYBYTES,
                             RYX_KYBER512_CIPHERTEXTBYTES, ryx_kyber512_keypair, ryx_kyber512_enc,
                             ryx_kyber512_dec, false};

} // namespace

extern "C" {

void ryx_enc_kyber512_key_new(ryx_enc_key_t *key)
{
    ryx_enc_kex_key_init(key, RYX_ENC_KEY_TYPE_KYBER, ryx_enc_kyber512_gen_bob_shared_key,
                         ryx_enc_kyber512_gen_alice_shared_key);
}

void ryx_enc_kyber512_key_new_from_data_public(ryx_enc_key_t *, const void *, size_t) {}

int ryx_enc_kyber512_key_generate(ryx_enc_key_t *key, const void *, size_t, const void *, size_t, size_t)
{
    return ryx_enc_kem_generate(&s_kyber, key);
}

size_t ryx_enc_kyber512_gen_bob_shared_key(ryx_enc_key_t *key, const void *public_key, size_t size, void **reply)
{
    return ryx_enc_kem_bob(&s_kyber, key, public_key, size, reply);
}

// The unnamed pointer is ignored: the helper receives only the key, so the secret key must still
// be in it from generation.
size_t ryx_enc_kyber512_gen_alice_shared_key(ryx_enc_key_t *key, const void *, size_t size,
                                             const uint8_t *ciphertext)
{
    return ryx_enc_kem_alice(&s_kyber, key, size, ciphertext);
}

void ryx_enc_kyber512_key_delete(ryx_enc_key_t *key) { ryx_enc_kem_delete(key); }

void ryx_enc_key_row_kyber(ryx_enc_key_callbacks *row)
{
    ryx_enc_kex_row(row, ryx_enc_kyber512_gen_bob_shared_key, ryx_enc_kyber512_gen_alice_shared_key,
                    ryx_enc_kyber512_key_new, ryx_enc_kyber512_key_generate, ryx_enc_kyber512_key_delete);
    // Set after the shared fill, so this handler is the one that stays in the slot.
    row->key_new_from_data_public = ryx_enc_kyber512_key_new_from_data_public;
}

} // extern "C"
