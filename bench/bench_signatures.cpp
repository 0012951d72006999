// Operations per second of the signature schemes, per parameter set, in one run.
#include "ryx_bliss.h"
#include "ryx_dilithium.h"
#include "ryx_picnic.h"
#include "ryx_qtesla.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

const uint8_t kMsg[64] = {1, 2, 3, 4, 5, 6, 7, 8};

void DilithiumKeygen(benchmark::State &st)
{
    for (auto _ : st) {
        dilithium_public_key_t pk{};
        dilithium_private_key_t sk{};
        dilithium_crypto_sign_keypair(&pk, &sk, (uint32_t)st.range(0), nullptr, 0);
        free(pk.data);
        free(sk.data);
    }
}

void DilithiumSign(benchmark::State &st)
{
    dilithium_public_key_t pk{};
    dilithium_private_key_t sk{};
    dilithium_crypto_sign_keypair(&pk, &sk, (uint32_t)st.range(0), "bench", 5);
    uint8_t msg[64] = {};
    for (auto _ : st) {
        ++msg[0]; // the signer is deterministic: a new message each time
        dilithium_signature_t sig{};
        dilithium_crypto_sign(&sig, msg, sizeof msg, &sk);
        free(sig.sig_data);
    }
    free(pk.data);
    free(sk.data);
}

void DilithiumVerify(benchmark::State &st)
{
    dilithium_public_key_t pk{};
    dilithium_private_key_t sk{};
    dilithium_crypto_sign_keypair(&pk, &sk, (uint32_t)st.range(0), "bench", 5);
    dilithium_signature_t sig{};
    dilithium_crypto_sign(&sig, kMsg, sizeof kMsg, &sk);
    for (auto _ : st)
        benchmark::DoNotOptimize(dilithium_crypto_sign_open(kMsg, sizeof kMsg, &sig, &pk));
    free(sig.sig_data);
    free(pk.data);
    free(sk.data);
}

void TeslaKeygen(benchmark::State &st)
{
    for (auto _ : st) {
        tesla_public_key_t pk{};
        tesla_private_key_t sk{};
        tesla_crypto_sign_keypair(&pk, &sk, (uint32_t)st.range(0), nullptr, 0);
        free(pk.data);
        free(sk.data);
    }
}

void TeslaSign(benchmark::State &st)
{
    tesla_public_key_t pk{};
    tesla_private_key_t sk{};
    tesla_crypto_sign_keypair(&pk, &sk, (uint32_t)st.range(0), "bench", 5);
    for (auto _ : st) {
        tesla_signature_t sig{};
        tesla_crypto_sign(&sig, kMsg, sizeof kMsg, &sk);
        free(sig.sig_data);
    }
    free(pk.data);
    free(sk.data);
}

void TeslaVerify(benchmark::State &st)
{
    tesla_public_key_t pk{};
    tesla_private_key_t sk{};
    tesla_crypto_sign_keypair(&pk, &sk, (uint32_t)st.range(0), "bench", 5);
    tesla_signature_t sig{};
    tesla_crypto_sign(&sig, kMsg, sizeof kMsg, &sk);
    for (auto _ : st)
        benchmark::DoNotOptimize(tesla_crypto_sign_open(&sig, kMsg, sizeof kMsg, &pk));
    free(sig.sig_data);
    free(pk.data);
    free(sk.data);
}

void PicnicKeygen(benchmark::State &st)
{
    picnic_private_key_t sk;
    picnic_public_key_t pk;
    picnic_keys_gen(&sk, &pk, (picnic_params_t)st.range(0), nullptr, 0); // constants generated once
    for (auto _ : st)
        picnic_keys_gen(&sk, &pk, (picnic_params_t)st.range(0), nullptr, 0);
}

void PicnicSign(benchmark::State &st)
{
    picnic_private_key_t sk;
    picnic_public_key_t pk;
    const auto set = (picnic_params_t)st.range(0);
    picnic_keys_gen(&sk, &pk, set, "bench", 5);
    std::vector<uint8_t> sig(picnic_signature_size(set));
    for (auto _ : st) {
        size_t len = sig.size();
        picnic_sign(&sk, kMsg, sizeof kMsg, sig.data(), &len);
    }
}

void PicnicVerify(benchmark::State &st)
{
    picnic_private_key_t sk;
    picnic_public_key_t pk;
    const auto set = (picnic_params_t)st.range(0);
    picnic_keys_gen(&sk, &pk, set, "bench", 5);
    std::vector<uint8_t> sig(picnic_signature_size(set));
    size_t len = sig.size();
    picnic_sign(&sk, kMsg, sizeof kMsg, sig.data(), &len);
    for (auto _ : st)
        benchmark::DoNotOptimize(picnic_verify(&pk, kMsg, sizeof kMsg, sig.data(), len));
}

void BlissKeygen(benchmark::State &st)
{
    uint8_t seed[64] = {7};
    entropy_t e;
    entropy_init(&e, seed);
    for (auto _ : st) {
        bliss_private_key_t sk{};
        bliss_b_private_key_gen(&sk, (bliss_kind_t)st.range(0), &e);
        bliss_b_private_key_delete(&sk);
    }
}

void BlissSign(benchmark::State &st)
{
    uint8_t seed[64] = {8};
    entropy_t e;
    entropy_init(&e, seed);
    bliss_private_key_t sk{};
    bliss_b_private_key_gen(&sk, (bliss_kind_t)st.range(0), &e);
    for (auto _ : st) {
        bliss_signature_t sig{};
        bliss_b_sign(&sig, &sk, kMsg, sizeof kMsg, &e);
        bliss_signature_delete(&sig);
    }
    bliss_b_private_key_delete(&sk);
}

void BlissVerify(benchmark::State &st)
{
    uint8_t seed[64] = {9};
    entropy_t e;
    entropy_init(&e, seed);
    bliss_private_key_t sk{};
    bliss_public_key_t pk{};
    bliss_b_private_key_gen(&sk, (bliss_kind_t)st.range(0), &e);
    bliss_b_private_key_extract(&pk, &sk);
    bliss_signature_t sig{};
    bliss_b_sign(&sig, &sk, kMsg, sizeof kMsg, &e);
    for (auto _ : st)
        benchmark::DoNotOptimize(bliss_b_verify(&sig, &pk, kMsg, sizeof kMsg));
    bliss_signature_delete(&sig);
    bliss_b_public_key_delete(&pk);
    bliss_b_private_key_delete(&sk);
}

} // namespace

BENCHMARK(DilithiumKeygen)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(DilithiumSign)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(DilithiumVerify)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(TeslaKeygen)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(TeslaSign)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(TeslaVerify)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(PicnicKeygen)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(PicnicSign)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(PicnicVerify)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BlissKeygen)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BlissSign)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BlissVerify)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
