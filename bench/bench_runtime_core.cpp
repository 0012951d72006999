// Base64, Base58, SHA3-256/512, SHAKE128/256, cSHAKE256 and 128-bit ids of the runtime core
// beside OpenSSL and libsodium; after the usual lines a table puts each case's figures side
// by side. libsodium's Base64 is constant-time and ours is not: its column is labelled so
// and kept out of the ratio to OpenSSL, the like-for-like peer. SHA-3 over 1 MiB ends with
// interleaved rounds of ours and OpenSSL (ryx_bench_pair.h).
#include "ryx_base58.h"
#include "ryx_bench_pair.h"
#include "ryx_base64.h"
#include "ryx_keccak.h"
#include "ryx_rand.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
// Only the parts used: sodium.h would also declare its own randombytes().
#include <sodium/core.h>
#include <sodium/utils.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Repeatable test data, so each implementation gets the same bytes for a given n. It starts 7,
// 138, 13 (269 mod 256), and as 131 is odd, all 256 byte values occur before the pattern repeats.
std::vector<uint8_t> s_input(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 131 + 7);
    return b;
}

// Our encoder makes the text for all three decoders. The string is cut to the returned length, so
// spare room from the size macro is not passed on as input.
std::string s_base64_of(const std::vector<uint8_t> &in)
{
    std::string out(RYX_ENC_BASE64_ENCODE_SIZE(in.size()), '\0');
    out.resize(ryx_enc_base64_encode(in.data(), in.size(), &out[0], RYX_ENC_DATA_TYPE_B64));
    return out;
}

// Counts raw bytes, for decoding too, so encode and decode rates compare directly. It sets the
// bytes_per_second counter that TableReporter reads.
void s_bytes(benchmark::State &state, size_t n)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void encode_ryx(benchmark::State &state, size_t n)
{
    const auto in = s_input(n);
    std::string out(RYX_ENC_BASE64_ENCODE_SIZE(n) + 1, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_enc_base64_encode(in.data(), n, &out[0], RYX_ENC_DATA_TYPE_B64));
    s_bytes(state, n);
}

void encode_openssl(benchmark::State &state, size_t n)
{
    const auto in = s_input(n);
    // EVP_EncodeBlock ends its text with a NUL: 64 input bytes give 88 characters and need 89
    // bytes of room.
    std::vector<unsigned char> out(RYX_ENC_BASE64_ENCODE_SIZE(n) + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), in.data(), int(n)));
    s_bytes(state, n);
}

void encode_sodium(benchmark::State &state, size_t n)
{
    const auto in = s_input(n);
    // This length already includes the terminating NUL. The ORIGINAL variant is the standard
    // alphabet with padding.
    const size_t room = sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL);
    std::vector<char> out(room);
    for (auto _ : state)
        benchmark::DoNotOptimize(sodium_bin2base64(out.data(), room, in.data(), n, sodium_base64_VARIANT_ORIGINAL));
    s_bytes(state, n);
}

void decode_ryx(benchmark::State &state, size_t n)
{
    const std::string text = s_base64_of(s_input(n));
    std::vector<uint8_t> out(n + 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_enc_base64_decode(text.data(), text.size(), out.data(), RYX_ENC_DATA_TYPE_B64));
    s_bytes(state, n);
}

void decode_openssl(benchmark::State &state, size_t n)
{
    const std::string text = s_base64_of(s_input(n));
    // EVP_DecodeBlock writes whole groups of three and turns padding into zero bytes. For n = 64
    // the 88 characters decode to 66 bytes, which is why n alone would be too small.
    std::vector<uint8_t> out(n + 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()), int(text.size())));
    s_bytes(state, n);
}

void decode_sodium(benchmark::State &state, size_t n)
{
    const std::string text = s_base64_of(s_input(n));
    std::vector<uint8_t> out(n + 3);
    // Receives the decoded size. The two null arguments mean that no characters are skipped and
    // that the whole text must be valid Base64.
    size_t len = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len,
                                                   nullptr, sodium_base64_VARIANT_ORIGINAL));
    s_bytes(state, n);
}

// One Keccak function of ours over n input bytes into a 64-byte output buffer.
template <typename Hash> void keccak_ryx(benchmark::State &state, size_t n, Hash hash)
{
    const auto in = s_input(n);
    // Sized for SHA3-512, the longest output used here; the other functions write 32 bytes.
    uint8_t md[64];
    for (auto _ : state) {
        hash(md, in.data(), n);
        benchmark::DoNotOptimize(md);
    }
    s_bytes(state, n);
}

// The array holds 20 bytes with its terminating NUL; cshake256_ryx passes sizeof - 1, the 19
// visible characters.
const uint8_t k_custom[] = "bench customisation";

void sha3_ryx(benchmark::State &state, size_t n)
{
    keccak_ryx(state, n, [](uint8_t *md, const uint8_t *in, size_t len) { ryx_sha3_256(md, in, len); });
}

// SHAKE has no fixed output length. The 32 bytes asked for here match what evp_digest requests
// from OpenSSL, so both sides squeeze the same amount.
void shake128_ryx(benchmark::State &state, size_t n)
{
    keccak_ryx(state, n, [](uint8_t *md, const uint8_t *in, size_t len) { ryx_shake128(md, 32, in, len); });
}

void sha3_512_ryx(benchmark::State &state, size_t n)
{
    keccak_ryx(state, n, [](uint8_t *md, const uint8_t *in, size_t len) { ryx_sha3_512(md, in, len); });
}

void shake256_ryx(benchmark::State &state, size_t n)
{
    keccak_ryx(state, n, [](uint8_t *md, const uint8_t *in, size_t len) { ryx_shake256(md, 32, in, len); });
}

void cshake256_ryx(benchmark::State &state, size_t n)
{
    keccak_ryx(state, n, [](uint8_t *md, const uint8_t *in, size_t len) {
        ryx_cshake256(md, 32, k_custom, sizeof(k_custom) - 1, in, len);
    });
}

void base58_encode_ryx(benchmark::State &state, size_t n)
{
    const auto in = s_input(n);
    std::vector<char> out(RYX_ENC_BASE58_ENCODE_SIZE(n));
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_enc_base58_encode(in.data(), n, out.data()));
    s_bytes(state, n);
}

// The text is encoded once before the loop, so only decoding is timed. The output buffer is sized
// from the real text length, and the rate counts the n decoded bytes.
void base58_decode_ryx(benchmark::State &state, size_t n)
{
    const auto in = s_input(n);
    std::vector<char> text(RYX_ENC_BASE58_ENCODE_SIZE(n));
    ryx_enc_base58_encode(in.data(), n, text.data());
    std::vector<uint8_t> out(RYX_ENC_BASE58_DECODE_SIZE(strlen(text.data())));
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_enc_base58_decode(text.data(), out.data()));
    s_bytes(state, n);
}

// OpenSSL with a context and a fetched digest kept across calls: its fastest use.
void evp_digest(benchmark::State &state, size_t n, const char *name)
{
    const auto in = s_input(n);
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Extendable-output functions are finished through a call that takes the wanted length,
    // fixed-length digests through the ordinary one; the flag picks the branch in the loop.
    const bool xof = EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF;
    uint8_t out[32];
    for (auto _ : state) {
        // A finished context cannot take more data, so each iteration starts it again with the
        // same digest.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), n);
        if (xof)
            EVP_DigestFinalXOF(ctx, out, sizeof(out));
        else
            EVP_DigestFinal_ex(ctx, out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    s_bytes(state, n);
}

void sha3_openssl(benchmark::State &state, size_t n)
{
    evp_digest(state, n, "SHA3-256");
}

void shake128_openssl(benchmark::State &state, size_t n)
{
    evp_digest(state, n, "SHAKE128");
}

void sha3_512_openssl(benchmark::State &state, size_t n)
{
    evp_digest(state, n, "SHA3-512");
}

// OpenSSL 3 has no cSHAKE digest of its own: SHAKE256 is the yardstick for cSHAKE256 (the
// same sponge; cSHAKE adds one block for the customisation), and for SHAKE256 itself.
void shake256_openssl(benchmark::State &state, size_t n)
{
    evp_digest(state, n, "SHAKE256");
}

// Sets no byte count and is registered under a name without slashes, so it appears in the console
// lines but not in the closing table.
void uuid128(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ryx_uuid_generate_uint128());
}

using Bench = void (*)(benchmark::State &, size_t);

// main crosses sizes with impls to make one benchmark for each combination. The implementation
// names must be "ryx", "openssl" or "sodium", since PrintTable looks figures up by those strings.
struct Case {
    const char *group;
    std::vector<size_t> sizes;
    std::vector<std::pair<const char *, Bench>> impls;
};

// The shifts round down: 4096 gives "4KiB", but 1500 would give "1KiB". Two sizes of a group that
// shorten to the same name would share a table row, so use exact multiples.
std::string s_size_name(size_t n)
{
    if (n >= (1u << 20))
        return std::to_string(n >> 20) + "MiB";
    if (n >= 1024)
        return std::to_string(n >> 10) + "KiB";
    return std::to_string(n) + "B";
}

// Collects the figures for the closing side-by-side table.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    struct Cell {
        double bytes_per_second = 0;
        double ns = 0;
    };
    std::map<std::string, std::map<std::string, Cell>> rows; // "group size" -> impl -> figures
    // Row names in order of first appearance, because the map above sorts its keys and would lose
    // the order of the cases.
    std::vector<std::string> order;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            // Splits "group/impl/size" at its first and last slash. "Base64Encode/openssl/4KiB"
            // has them at 12 and 20, giving row "Base64Encode 4KiB" and implementation "openssl".
            // Names with fewer than two slashes are skipped.
            const size_t a = name.find('/'), b = name.rfind('/');
            if (a == std::string::npos || a == b)
                continue;
            const std::string row = name.substr(0, a) + " " + name.substr(b + 1);
            // This test must come before rows[row] below, which creates the entry and would make
            // every row look already known.
            if (!rows.count(row))
                order.push_back(row);
            auto it = r.counters.find("bytes_per_second");
            Cell &c = rows[row][name.substr(a + 1, b - a - 1)];
            // A run without the counter is stored as 0, which the table treats as no figure.
            c.bytes_per_second = it != r.counters.end() ? double(it->second) : 0;
            c.ns = r.GetAdjustedRealTime();
        }
    }

    void PrintTable() const
    {
        printf("\n%-22s %12s %12s %20s %14s %18s\n", "case (MB/s)", "ryx", "openssl", "sodium (const-time)",
               "ryx / openssl", "ryx / sodium (ct)");
        // Zero stands for a missing figure and prints as "-", so cases without an OpenSSL or
        // libsodium peer leave those columns and ratios blank.
        auto text = [](double v, const char *format) {
            char t[32] = "-";
            if (v > 0)
                snprintf(t, sizeof(t), format, v);
            return std::string(t);
        };
        for (const std::string &row : order) {
            const auto &impls = rows.at(row);
            // Gives decimal megabytes per second, or 0 if this implementation has no result in the
            // row.
            auto rate = [&](const char *impl) {
                auto it = impls.find(impl);
                return it == impls.end() ? 0.0 : it->second.bytes_per_second / 1e6;
            };
            // Both ratios are taken only when the peer's rate is above zero, which avoids dividing
            // by a missing result. With 900 for ryx and 600 for openssl the table shows 1.50x.
            const double ryx = rate("ryx"), ossl = rate("openssl"), sodium = rate("sodium");
            printf("%-22s %12.1f %12s %20s %14s %18s\n", row.c_str(), ryx, text(ossl, "%.1f").c_str(),
                   text(sodium, "%.1f").c_str(), text(ossl > 0 ? ryx / ossl : 0, "%.2fx").c_str(),
                   text(sodium > 0 ? ryx / sodium : 0, "%.2fx").c_str());
        }
    }
};

// SHA-3 over 1 MiB, ours and OpenSSL's (context and fetched digest kept) in interleaved
// rounds: medians with their quartiles.
void s_sha3_pairs()
{
    const size_t n = 1 << 20;
    const auto in = s_input(n);
    EVP_MD *md256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr), *md512 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Large enough for the 64 bytes of SHA3-512; all the lambdas below write to it.
    uint8_t out[64];
    // One context serves both digests, because each call initialises it again with the digest it
    // is given.
    auto evp = [&](EVP_MD *md) {
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), n);
        EVP_DigestFinal_ex(ctx, out, nullptr);
        benchmark::DoNotOptimize(out);
    };
    auto ours256 = [&] {
        ryx_sha3_256(out, in.data(), n);
        benchmark::DoNotOptimize(out);
    };
    auto ours512 = [&] {
        ryx_sha3_512(out, in.data(), n);
        benchmark::DoNotOptimize(out);
    };
    auto peer256 = [&] { evp(md256); };
    auto peer512 = [&] { evp(md512); };
    printf("\nInterleaved rounds, thread CPU time, medians (ours / OpenSSL, higher is ours faster):\n");
    ryx_bench::print_header("MB/s");
    // Passing n as the work per call makes the rates bytes per second, and 1e-6 scales them to the
    // MB/s of the header.
    ryx_bench::print_row("SHA3-256 1 MiB", ryx_bench::interleaved(ours256, peer256, double(n)), 1e-6, ">= 0.95x");
    ryx_bench::print_row("SHA3-512 1 MiB", ryx_bench::interleaved(ours512, peer512, double(n)), 1e-6, "-");
    // The lambdas hold references to the context and digests, so these are freed only after the
    // last row has been measured.
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md256);
    EVP_MD_free(md512);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede other libsodium calls. It returns 1 if the library was already initialised,
    // so only a negative result is a failure.
    if (sodium_init() < 0)
        return 1;
    const std::vector<Case> cases = {
        {"Base64Encode", {64, 4096, 1 << 20}, {{"ryx", encode_ryx}, {"openssl", encode_openssl}, {"sodium", encode_sodium}}},
        {"Base64Decode", {64, 4096, 1 << 20}, {{"ryx", decode_ryx}, {"openssl", decode_openssl}, {"sodium", decode_sodium}}},
        {"SHA3-256", {64, 1 << 20}, {{"ryx", sha3_ryx}, {"openssl", sha3_openssl}}},
        {"SHAKE128", {64, 1 << 20}, {{"ryx", shake128_ryx}, {"openssl", shake128_openssl}}},
        {"SHA3-512", {64, 1 << 20}, {{"ryx", sha3_512_ryx}, {"openssl", sha3_512_openssl}}},
        {"SHAKE256", {64, 1 << 20}, {{"ryx", shake256_ryx}, {"openssl", shake256_openssl}}},
        {"cSHAKE256", {64, 1 << 20}, {{"ryx", cshake256_ryx}, {"openssl", shake256_openssl}}},
        // No peer: Base58 is in neither library. Its cost grows with the square of the length.
        {"Base58Encode", {32, 256, 2048}, {{"ryx", base58_encode_ryx}}},
        {"Base58Decode", {32, 256, 2048}, {{"ryx", base58_decode_ryx}}},
    };
    // Implementations form the innermost loop, so peers are registered next to each other for the
    // same input size.
    for (const Case &c : cases)
        for (size_t n : c.sizes)
            for (const auto &impl : c.impls) {
                // ReportRuns takes this name apart again, so the order of the three parts and the
                // slashes must stay in step with it.
                const std::string name = std::string(c.group) + "/" + impl.first + "/" + s_size_name(n);
                // The function and size are captured by value because the benchmarks run later,
                // when these loop variables no longer exist.
                benchmark::RegisterBenchmark(name.c_str(), [fn = impl.second, n](benchmark::State &st) { fn(st, n); });
            }
    benchmark::RegisterBenchmark("UuidGenerateUint128", uuid128);

    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the figures ReportRuns gathered during the run; cases excluded by a filter have no
    // row.
    reporter.PrintTable();
    benchmark::Shutdown();
    // These rounds are not registered benchmarks, so they run whatever the filter selects.
    s_sha3_pairs();
    return 0;
}
