// Today's NewHope1024-CPA and Dilithium kind 2 beside the same code of an earlier commit, in
// one program: scripts/bench-then-now links that commit's libraries with every ryx_ and
// dilithium_ symbol renamed to then_…. Rounds interleave (ryx_bench_pair.h), so a machine
// that changes speed slows both sides alike. The published reference figures were taken on
// another machine beside the code of commit fa80b7d; the ratio to that code carries over,
// and with it the ratio to the reference.
#include "ryx_bench_pair.h"
#include "ryx_dilithium.h"
#include "ryx_newhope1024cpa.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

extern "C" {
int then_ryx_newhope1024cpa_keypair(uint8_t *pk, uint8_t *sk, ryx_newhope_variant variant);
int then_ryx_newhope1024cpa_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk, ryx_newhope_variant variant);
int then_ryx_newhope1024cpa_dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk);
int then_dilithium_crypto_sign_keypair(dilithium_public_key_t *pk, dilithium_private_key_t *sk, uint32_t kind,
                                       const void *seed, uint64_t seed_size);
int then_dilithium_crypto_sign(dilithium_signature_t *sig, const uint8_t *m, uint64_t mlen,
                               const dilithium_private_key_t *sk);
int then_dilithium_crypto_sign_open(const uint8_t *m, uint64_t mlen, const dilithium_signature_t *sig,
                                    const dilithium_public_key_t *pk);
}

namespace {

uint8_t g_pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], g_sk[RYX_NEWHOPE1024_SECRETKEYBYTES];
uint8_t g_ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES], g_ss[RYX_NEWHOPE1024_SSBYTES];

dilithium_public_key_t g_dpk;
dilithium_private_key_t g_dsk;
dilithium_signature_t g_dsig;
uint8_t g_msg[64] = {1}, g_vmsg[64] = {7};
const uint32_t c_kind = 2;

template <typename Keypair>
void s_dilithium_keypair(Keypair keypair)
{
    dilithium_public_key_t pk{};
    dilithium_private_key_t sk{};
    if (keypair(&pk, &sk, c_kind, nullptr, 0) != 0)
        abort();
    free(pk.data); // the records are ours; the deleters free records too
    free(sk.data);
}

template <typename Sign>
void s_dilithium_sign(Sign sign)
{
    ++g_msg[1]; // the signer is deterministic: a new message each time
    dilithium_signature_t sig{};
    if (sign(&sig, g_msg, sizeof g_msg, &g_dsk) != 0)
        abort();
    dilithium_signature_delete(&sig);
}

struct row {
    const char *name;
    std::function<void()> now, then;
    double then_cycles, reference_cycles; // both from the machine of the published figures
};

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 21;
    ryx_newhope1024cpa_keypair(g_pk, g_sk, RYX_NEWHOPE_ROUND2);
    ryx_newhope1024cpa_enc(g_ct, g_ss, g_pk, RYX_NEWHOPE_ROUND2);
    dilithium_crypto_sign_keypair(&g_dpk, &g_dsk, c_kind, "then-now", 8);
    dilithium_crypto_sign(&g_dsig, g_vmsg, sizeof g_vmsg, &g_dsk);
    const row rows[] = {
        {"NewHope1024-CPA key pair", [] { ryx_newhope1024cpa_keypair(g_pk, g_sk, RYX_NEWHOPE_ROUND2); },
         [] { then_ryx_newhope1024cpa_keypair(g_pk, g_sk, RYX_NEWHOPE_ROUND2); }, 171000, 121000},
        {"NewHope1024-CPA encaps", [] { ryx_newhope1024cpa_enc(g_ct, g_ss, g_pk, RYX_NEWHOPE_ROUND2); },
         [] { then_ryx_newhope1024cpa_enc(g_ct, g_ss, g_pk, RYX_NEWHOPE_ROUND2); }, 280000, 174000},
        {"NewHope1024-CPA decaps", [] { ryx_newhope1024cpa_dec(g_ss, g_ct, g_sk); },
         [] { then_ryx_newhope1024cpa_dec(g_ss, g_ct, g_sk); }, 122000, 40000},
        {"Dilithium kind 2 key pair", [] { s_dilithium_keypair(dilithium_crypto_sign_keypair); },
         [] { s_dilithium_keypair(then_dilithium_crypto_sign_keypair); }, 522000, 220000},
        {"Dilithium kind 2 sign", [] { s_dilithium_sign(dilithium_crypto_sign); },
         [] { s_dilithium_sign(then_dilithium_crypto_sign); }, 1280000, 1000000},
        {"Dilithium kind 2 verify",
         [] {
             if (dilithium_crypto_sign_open(g_vmsg, sizeof g_vmsg, &g_dsig, &g_dpk) != 0)
                 abort();
         },
         [] {
             if (then_dilithium_crypto_sign_open(g_vmsg, sizeof g_vmsg, &g_dsig, &g_dpk) != 0)
                 abort();
         },
         323000, 226000},
    };
    printf("%-28s %10s %14s %14s %14s\n", "operation", "now/then", "spread (q1-q3)", "ref/then there", "now/ref");
    for (const row &r : rows) {
        const ryx_bench::pair_result p = ryx_bench::interleaved(std::cref(r.now), std::cref(r.then), 1.0, rounds);
        const double ref_over_then = r.then_cycles / r.reference_cycles; // speed of the reference over then's
        printf("%-28s %9.2fx %7.2f-%.2fx %13.2fx %13.2fx\n", r.name, p.ratio, p.low, p.high, ref_over_then,
               p.ratio / ref_over_then);
    }
    dilithium_signature_delete(&g_dsig);
    free(g_dpk.data);
    free(g_dsk.data);
    return 0;
}
