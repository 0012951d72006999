// SPHINCS+-SHA2-128f-simple: key pairs, signatures and verifications per second.
#include "ryx_sphincsplus.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// The constructor makes the pair, so a Keys declared before a loop adds nothing to the measured
// time.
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

// Each iteration signs the same 64 bytes with one key and overwrites the previous signature in
// sig.
void BM_Sign(benchmark::State &state)
{
    const Keys k;
    std::vector<uint8_t> sig(RYX_SPHINCSPLUS_BYTES), m(64, 0x42);
    size_t len = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_sphincsplus_signature(sig.data(), &len, m.data(), m.size(), k.sk));
}

// The signature is made once before the loop, as verification needs sig, the length that signing
// wrote to len, and the public key of the same pair.
void BM_Verify(benchmark::State &state)
{
    const Keys k;
    std::vector<uint8_t> sig(RYX_SPHINCSPLUS_BYTES), m(64, 0x42);
    size_t len = 0;
    ryx_sphincsplus_signature(sig.data(), &len, m.data(), m.size(), k.sk);
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_sphincsplus_verify(sig.data(), len, m.data(), m.size(), k.pk));
}

} // namespace

BENCHMARK(BM_Keypair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
