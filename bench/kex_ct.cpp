// Constant-time check of the key exchanges under valgrind's memcheck: secret inputs are
// marked undefined, so every branch or table index that depends on them is reported.
//   valgrind --error-exitcode=1 build-rel/bench/kex_ct
// Checked: Kyber512 and NewHope encapsulation (random draw secret) and decapsulation (secret
// key secret), MSRLN noise sampling of key generation and both agreement steps. Not
// checked: KEM key generation, whose public matrix is rejection-sampled from a seed that is
// hashed out of the secret draw (public data, but memcheck cannot tell).
#include "ryx_kyber512.h"
#include "ryx_msrln.h"
#include "ryx_newhope1024cpa.h"
#include "ryx_rand.h"
#include "ryx_rand_seam.h"

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

namespace {

size_t g_mark_min = 0; // draws at least this long are marked secret

int s_source(void *buffer, size_t size, void *)
{
    static uint8_t counter = 1;
    for (size_t i = 0; i < size; i++)
        static_cast<uint8_t *>(buffer)[i] = uint8_t(counter++ * 167u + i);
    if (size >= g_mark_min)
        VALGRIND_MAKE_MEM_UNDEFINED(buffer, size);
    return 0;
}

void secret(void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void open(void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

void kyber()
{
    static uint8_t pk[RYX_KYBER512_PUBLICKEYBYTES], sk[RYX_KYBER512_SECRETKEYBYTES];
    static uint8_t ct[RYX_KYBER512_CIPHERTEXTBYTES], ss[32], ss2[32];
    ryx_random_set_source(nullptr, nullptr);
    ryx_kyber512_keypair(pk, sk);
    ryx_random_set_source(s_source, nullptr);
    g_mark_min = 0;
    ryx_kyber512_enc(ct, ss, pk);
    open(ct, sizeof ct);
    secret(sk, sizeof sk);
    open(sk + 768, RYX_KYBER512_PUBLICKEYBYTES + 32); // the public key and its hash inside
    ryx_kyber512_dec(ss2, ct, sk);
    open(ss, 32);
    open(ss2, 32);
    printf("kyber512 %s\n", memcmp(ss, ss2, 32) == 0 ? "agrees" : "DISAGREES");
}

void newhope()
{
    static uint8_t pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], sk[RYX_NEWHOPE1024_SECRETKEYBYTES];
    static uint8_t ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES], ss[32], ss2[32];
    ryx_random_set_source(nullptr, nullptr);
    ryx_newhope1024cpa_keypair(pk, sk, RYX_NEWHOPE_ROUND2);
    ryx_random_set_source(s_source, nullptr);
    g_mark_min = 0;
    ryx_newhope1024cpa_enc(ct, ss, pk, RYX_NEWHOPE_ROUND2);
    open(ct, sizeof ct);
    secret(sk, sizeof sk);
    ryx_newhope1024cpa_dec(ss2, ct, sk);
    open(ss, 32);
    open(ss2, 32);
    printf("newhope1024cpa %s\n", memcmp(ss, ss2, 32) == 0 ? "agrees" : "DISAGREES");
}

void msrln()
{
    static uint8_t secretkey[RYX_MSRLN_SECRETKEY_BUFFER], msg[RYX_MSRLN_PUBLICKEY_BYTES];
    static uint8_t reply[RYX_MSRLN_REPLY_BYTES], ka[32], kb[32];
    ryx_random_set_source(s_source, nullptr);
    ryx_msrln_context *c = ryx_msrln_allocate();
    ryx_msrln_initialize(c, randombytes, ryx_msrln_generate_a, ryx_msrln_get_error);
    g_mark_min = RYX_MSRLN_ERROR_SEED_BYTES; // the seed of a is public, the noise secret
    ryx_msrln_key_generation_a(secretkey, msg, c);
    open(msg, sizeof msg);
    g_mark_min = 0;
    ryx_msrln_secret_agreement_b(msg, kb, reply, c);
    open(reply, sizeof reply);
    secret(secretkey, sizeof secretkey);
    ryx_msrln_secret_agreement_a(reply, secretkey, ka);
    ryx_msrln_free(c);
    open(ka, 32);
    open(kb, 32);
    printf("msrln %s\n", memcmp(ka, kb, 32) == 0 ? "agrees" : "DISAGREES");
}

} // namespace

int main()
{
    kyber();
    newhope();
    msrln();
    ryx_random_set_source(nullptr, nullptr);
    return 0;
}
