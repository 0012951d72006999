// CRC-64/GO-ISO throughput on 1 MiB beside liblzma's CRC-64 (the XZ polynomial: another
// 64-bit CRC, the closest peer) and zlib's crc32; after the usual lines, a table of
// interleaved rounds (ryx_bench_pair.h): medians with their quartiles.
#include "ryx_bench_pair.h"
#include "ryx_crc64.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// One input shared by the registered benchmarks and the paired rounds, so their rates refer to the
// same bytes. It is built on the first call and then kept for the whole run.
const std::vector<unsigned char> &buffer()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        // The fixed seed gives the same bytes in every run; each byte keeps the low 8 bits of one
        // 64-bit draw.
        std::mt19937_64 gen(1);
        for (auto &b : d)
            b = static_cast<unsigned char>(gen());
        return d;
    }();
    return data;
}

void BM_ryx_crc64(benchmark::State &state)
{
    // Fetched before the loop, so that a first call that fills the buffer is not timed.
    const auto &data = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc64(data.data(), data.size()));
    // Total bytes over all iterations, from which the library derives the bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_zlib_crc32(benchmark::State &state)
{
    const auto &data = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, data.data(), uInt(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_lzma_crc64(benchmark::State &state)
{
    const auto &data = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(lzma_crc64(data.data(), data.size(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_ryx_crc64_portable(benchmark::State &state)
{
    const auto &data = buffer();
    // DoNotOptimize keeps the otherwise unused result alive, or the compiler could drop the call.
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_crc64_update_portable(~0ULL, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void s_pairs()
{
    const auto &data = buffer();
    // Bytes per call, which makes the rates of interleaved() bytes per second: 100 calls in 0.02 s
    // are 104,857,600 bytes, printed as 5242.88 MB/s after the 1e-6 scale.
    const double size = double(data.size());
    auto ours = [&] { benchmark::DoNotOptimize(crc64(data.data(), data.size())); };
    auto portable = [&] { benchmark::DoNotOptimize(ryx_crc64_update_portable(~0ULL, data.data(), data.size())); };
    auto lzma = [&] { benchmark::DoNotOptimize(lzma_crc64(data.data(), data.size(), 0)); };
    auto zlib = [&] { benchmark::DoNotOptimize(crc32(0L, data.data(), uInt(data.size()))); };
    printf("\nInterleaved rounds, thread CPU time, medians (ours / peer, higher is ours faster):\n");
    printf("(carry-less multiply path in use: %s)\n", ryx_crc64_uses_clmul() ? "yes" : "no");
    ryx_bench::print_header("MB/s");
    ryx_bench::print_row("CRC-64 1 MiB / lzma_crc64", ryx_bench::interleaved(ours, lzma, size), 1e-6, ">= 0.9x");
    ryx_bench::print_row("CRC-64 portable 1 MiB / lzma_crc64", ryx_bench::interleaved(portable, lzma, size), 1e-6,
                         "-");
    // Each row runs its own rounds, so the figure for ours here can differ from the one in the
    // first row.
    ryx_bench::print_row("CRC-64 1 MiB / zlib crc32", ryx_bench::interleaved(ours, zlib, size), 1e-6, "-");
}

BENCHMARK(BM_ryx_crc64);
BENCHMARK(BM_ryx_crc64_portable);
BENCHMARK(BM_lzma_crc64);
BENCHMARK(BM_zlib_crc32);

} // namespace

int main(int argc, char **argv)
{
    // Takes the library's own flags out of argv; a benchmark filter therefore limits the
    // registered cases but not s_pairs(), which runs regardless.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_pairs();
    return 0;
}
