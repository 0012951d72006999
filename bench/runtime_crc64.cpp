// CRC-64/GO-ISO throughput on 1 MiB beside liblzma's CRC-64 (the XZ polynomial: another
// 64-bit CRC, the closest peer) and zlib's crc32; a table of ratios follows the usual lines.
#include "ryx_crc64.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <random>
#include <vector>

namespace {

const std::vector<unsigned char> &buffer()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        std::mt19937_64 gen(1);
        for (auto &b : d)
            b = static_cast<unsigned char>(gen());
        return d;
    }();
    return data;
}

// Bit-at-a-time reference of the same CRC, for the identity check below.
uint64_t crc64_bitwise(const unsigned char *p, size_t n)
{
    uint64_t crc = ~0ULL;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xD800000000000000ULL : crc >> 1;
    }
    return ~crc;
}

void BM_ryx_crc64(benchmark::State &state)
{
    const auto &data = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc64(data.data(), data.size()));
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

BENCHMARK(BM_ryx_crc64);
BENCHMARK(BM_lzma_crc64);
BENCHMARK(BM_zlib_crc32);

// Keeps each run's throughput for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> rate; // name -> MB/s

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                rate[r.benchmark_name()] = double(it->second) / 1e6;
        }
    }
    void PrintTable() const
    {
        const double ours = value("BM_ryx_crc64");
        printf("\n%-28s %12s %12s\n", "case (1 MiB, MB/s)", "MB/s", "ryx / it");
        for (const char *name : {"BM_ryx_crc64", "BM_lzma_crc64", "BM_zlib_crc32"}) {
            const double v = value(name);
            printf("%-28s %12.1f %11.2fx\n", name + 3, v, v > 0 ? ours / v : 0.0);
        }
    }

private:
    double value(const char *name) const
    {
        auto it = rate.find(name);
        return it == rate.end() ? 0.0 : it->second;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The fast path must give the same value as the plain bit-by-bit definition.
    const auto &data = buffer();
    for (size_t len : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(13), size_t(4096 + 5), data.size()}) {
        if (crc64(data.data(), len) != crc64_bitwise(data.data(), len)) {
            fprintf(stderr, "crc64 differs from the bitwise definition at length %zu\n", len);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
