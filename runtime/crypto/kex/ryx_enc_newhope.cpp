/* NEWHOPE_CPA_KEM key type over our NewHope1024 CPA KEM. */
#include "kex/ryx_enc_newhope.h"

#include "kex/ryx_enc_kem.h"
#include "ryx_file_utils.h"
#include "ryx_newhope1024cpa.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Fits the NewHope1024 CPA primitives to the shared KEM helpers: two small adapters fix the
// round-2 argument so that key generation and encapsulation match the function shapes the constant
// table needs. The key entry points then pass that table and the key to the helpers, in the order
// generate, bob, alice. A separate memory probe, which uses no key state, shares the file.
int s_keypair(uint8_t *pk, uint8_t *sk) { return ryx_newhope1024cpa_keypair(pk, sk, RYX_NEWHOPE_ROUND2); }
int s_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) { return ryx_newhope1024cpa_enc(ct, ss, pk, RYX_NEWHOPE_ROUND2); }

/* A CPA key: one decapsulation, then its secret key is wiped. */
const ryx_enc_kem s_newhope = {"ryx_enc_newhope_pke", RYX_NEWHOPE1024_PUBLICKEYBYTES, RYX_NEWHOPE1024_SECRETKEYBYTES,
                               RYX_NEWHOPE1024_CIPHERTEXTBYTES, s_keypair, s_enc, ryx_newhope1024cpa_dec, true};

} // namespace

extern "C" {

void ryx_enc_newhope_kem_key_new(ryx_enc_key_t *key)
{
    ryx_enc_kex_key_init(key, RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM, ryx_enc_newhope_gen_bob_shared_key,
                         ryx_enc_newhope_gen_alice_shared_key);
}

int ryx_enc_newhope_kem_key_new_generate(ryx_enc_key_t *key, const void *, size_t, const void *, size_t, size_t)
{
    return ryx_enc_kem_generate(&s_newhope, key);
}

size_t ryx_enc_newhope_gen_bob_shared_key(ryx_enc_key_t *key, const void *public_key, size_t size, void **reply)
{
    return ryx_enc_kem_bob(&s_newhope, key, public_key, size, reply);
}

size_t ryx_enc_newhope_gen_alice_shared_key(ryx_enc_key_t *key, const void *, size_t size,
                                            const uint8_t *ciphertext)
{
    return ryx_enc_kem_alice(&s_newhope, key, size, ciphertext);
}

void ryx_enc_newhope_kem_key_delete(ryx_enc_key_t *key) { ryx_enc_kem_delete(key); }

// Lets the kernel do the writing: read() into an unmapped or read-only address fails with an
// error, where a direct store would raise a signal. The probe destroys the buffer's contents, so
// call it only before the buffer holds data.
int is_writeable_memory(void *buffer, size_t size)
{
    int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    // Failing to open the device gives the same answer as memory that cannot be written.
    if (fd < 0)
        return 0;
    const size_t done = ryx_file_read_full(fd, buffer, size);
    close(fd);
    // A partial fill counts as not writeable, although the bytes reached are already zeroed.
    return done == size ? 1 : 0;
}

void ryx_enc_key_row_newhope_cpa_kem(ryx_enc_key_callbacks *row)
{
    ryx_enc_kex_row(row, ryx_enc_newhope_gen_bob_shared_key, ryx_enc_newhope_gen_alice_shared_key,
                    ryx_enc_newhope_kem_key_new, ryx_enc_newhope_kem_key_new_generate, ryx_enc_newhope_kem_key_delete);
}

} // extern "C"
