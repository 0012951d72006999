// Falcon and SPHINCS+-SHA2-128f-simple: key pairs, signatures and verifications per second.
#include "ryx_falcon.h"
#include "ryx_sphincsplus.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Makes a new random pair on construction, which the signing and verifying cases do before their
// timed loops.
struct Keys {
    uint8_t pk[RYX_SPHINCSPLUS_PUBLICKEYBYTES];
    uint8_t sk[RYX_SPHINCSPLUS_SECRETKEYBYTES];
    Keys() { ryx_sphincsplus_keypair(pk, sk); }
};

void BM_Keypair(benchmark::State &state)
{
    uint8_t pk[RYX_SPHINCSPLUS_PUBLICKEYBYTES], sk[RYX_SPHINCSPLUS_SECRETKEYBYTES];
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_sphincsplus_keypair(pk, sk));
}

void BM_Sign(benchmark::State &state)
{
    const Keys k;
    std::vector<uint8_t> sig(RYX_SPHINCSPLUS_BYTES), m(64, 0x42);
    size_t len = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_sphincsplus_signature(sig.data(), &len, m.data(), m.size(), k.sk));
}

// One signature is made in setup and verified again and again, so the loop measures the accepting
// path only.
void BM_Verify(benchmark::State &state)
{
    const Keys k;
    std::vector<uint8_t> sig(RYX_SPHINCSPLUS_BYTES), m(64, 0x42);
    size_t len = 0;
    ryx_sphincsplus_signature(sig.data(), &len, m.data(), m.size(), k.sk);
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_sphincsplus_verify(sig.data(), len, m.data(), m.size(), k.pk));
}

// Both buffers are sized from logn before the constructor body runs, since key generation is given
// their exact sizes.
struct FalconKeys {
    std::vector<uint8_t> sk, pk;
    explicit FalconKeys(unsigned logn) : sk(ryx_falcon_privkey_size(logn)), pk(ryx_falcon_pubkey_size(logn))
    {
        ryx_falcon_keygen(logn, nullptr, 0, sk.data(), sk.size(), pk.data(), pk.size());
    }
};

void BM_FalconKeypair(benchmark::State &state)
{
    // The argument is the base-2 logarithm of the degree: 9 is Falcon-512 and 10 is Falcon-1024.
    const unsigned logn = (unsigned)state.range(0);
    std::vector<uint8_t> sk(ryx_falcon_privkey_size(logn)), pk(ryx_falcon_pubkey_size(logn));
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_falcon_keygen(logn, nullptr, 0, sk.data(), sk.size(), pk.data(), pk.size()));
}

void BM_FalconSign(benchmark::State &state)
{
    const unsigned logn = (unsigned)state.range(0);
    const FalconKeys k(logn);
    std::vector<uint8_t> sig(2000), m(64, 0x42);
    for (auto _ : state) {
        // Goes in as the room in sig and comes back as the signature length, so it is reset on
        // each pass. Compressed signatures vary in length, and without the reset a longer one
        // could be refused for lack of room.
        size_t len = sig.size();
        benchmark::DoNotOptimize(ryx_falcon_sign(RYX_FALCON_SIG_COMPRESSED, sig.data(), &len, k.sk.data(),
                                                 k.sk.size(), m.data(), m.size()));
    }
}

void BM_FalconVerify(benchmark::State &state)
{
    const unsigned logn = (unsigned)state.range(0);
    const FalconKeys k(logn);
    std::vector<uint8_t> sig(2000), m(64, 0x42);
    size_t len = sig.size();
    // After this call len holds the actual signature length, which is what verification must be
    // given instead of the 2000-byte buffer size.
    ryx_falcon_sign(RYX_FALCON_SIG_COMPRESSED, sig.data(), &len, k.sk.data(), k.sk.size(), m.data(), m.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_falcon_verify(sig.data(), len, 0, k.pk.data(), k.pk.size(), m.data(), m.size()));
}

} // namespace

BENCHMARK(BM_FalconKeypair)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FalconSign)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FalconVerify)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond);
// The reported name replaces the function name, so a filter has to use BM_SphincsKeypair, not
// BM_Keypair.
BENCHMARK(BM_Keypair)->Name("BM_SphincsKeypair")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sign)->Name("BM_SphincsSign")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Name("BM_SphincsVerify")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
