// Symmetric cipher throughput, ours beside OpenSSL's, on 16 KiB messages.
//
// The AES cases run three times in one run: in this process (OpenSSL as it finds the CPU,
// AES-NI on, and ours on AES-NI where the CPU has it) and in two child processes with
// OPENSSL_ia32cap masking AES-NI, and AES-NI with SSSE3 (OpenSSL's table-driven path),
// where ours is held to its table path. At the end the AES rows come from interleaved
// rounds of ours and OpenSSL (ryx_bench_pair.h), medians with quartiles, under the same three
// masks; the other ratio lines compare the MB/s of Google Benchmark's runs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "iaes/ryx_aes256.h"
#include "iaes/ryx_enc_iaes.h"
#include "ryx_bench_pair.h"
#include "ryx_common.h"
#include "ryx_enc_key.h"
#include "sym/ryx_enc_sym.h"

#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/seed.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A multiple of both the 16-byte and the 8-byte block, so the CBC cases without padding never meet
// a partial block.
const size_t c_size = 16384;
// Filled by s_run under the short names given there. A child prints it for s_child to parse and
// the parent reads it for the ratio lines, so a renamed case must be renamed in main too.
std::map<std::string, double> s_mbps; // last measured MB/s of each case

// Times the whole loop with its own clock, because the figure is needed after Google Benchmark has
// finished its report. The library may call a case several times while it looks for an iteration
// count; the last call overwrites the earlier ones. MB are decimal: 1000 iterations in 0.016384 s
// are 16384000 bytes, or 1000 MB/s.
template <typename F>
void s_run(benchmark::State &state, const char *name, F step)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        step();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c_size));
    if (seconds > 0)
        s_mbps[name] = double(state.iterations()) * c_size / seconds / 1e6;
}

// The output buffer has 64 bytes more than the message, as room for ciphertext that is longer than
// its plaintext.
struct Fixture {
    std::vector<uint8_t> in = std::vector<uint8_t>(c_size, 0x5a), out = std::vector<uint8_t>(c_size + 64);
    uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
};

// Fixed inputs give every run the same key material. The caller owns the key and releases it with
// ryx_enc_key_delete.
ryx_enc_key_t *s_key(int type)
{
    static const uint8_t kex[32] = {7, 7, 7}, seed[16] = {8, 8};
    return ryx_enc_key_new_generate(type, kex, sizeof(kex), seed, sizeof(seed), 32);
}

void BM_AES256_CBC_ours_encrypt(benchmark::State &state)
{
    Fixture f;
    ryx_enc_key_t *k = s_key(RYX_ENC_KEY_TYPE_IAES);
    s_run(state, "aes_ours_enc", [&] {
        benchmark::DoNotOptimize(k->encrypt_fast(k, f.in.data(), c_size, f.out.data(), f.out.size()));
    });
    ryx_enc_key_delete(k);
}

void BM_AES256_CBC_ours_decrypt(benchmark::State &state)
{
    Fixture f;
    ryx_enc_key_t *k = s_key(RYX_ENC_KEY_TYPE_IAES);
    std::vector<uint8_t> ct(c_size + 16);
    // Encrypts 16 bytes less than c_size so that the ciphertext with its padding fills c_size, the
    // length handed to decrypt_fast below. A plaintext of 16384 bytes would grow past that and the
    // timed call would see a cut-off message.
    k->encrypt_fast(k, f.in.data(), c_size - 16, ct.data(), ct.size());
    s_run(state, "aes_ours_dec", [&] {
        benchmark::DoNotOptimize(k->decrypt_fast(k, ct.data(), c_size, f.out.data(), f.out.size()));
    });
    ryx_enc_key_delete(k);
}

// The cipher is initialised inside the timed step, so each call pays for the key schedule and
// starts from the same IV. With padding off, whole blocks come out of the update call alone and no
// final call is needed.
void s_evp(benchmark::State &state, const char *name, int encrypt)
{
    Fixture f;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    s_run(state, name, [&] {
        int n = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, f.key, f.iv, encrypt);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, f.out.data(), &n, f.in.data(), int(c_size));
        benchmark::DoNotOptimize(n);
    });
    EVP_CIPHER_CTX_free(ctx);
}

void BM_AES256_CBC_openssl_encrypt(benchmark::State &state) { s_evp(state, "aes_openssl_enc", 1); }
// Decrypts the plain 0x5a fill rather than real ciphertext; without a padding check, any whole
// blocks will do and the work is the same.
void BM_AES256_CBC_openssl_decrypt(benchmark::State &state) { s_evp(state, "aes_openssl_dec", 0); }

// Shared by the ciphers that are measured in the encrypt direction only. The key is made and
// deleted outside the timed loop.
void s_ours(benchmark::State &state, const char *name, int type)
{
    Fixture f;
    ryx_enc_key_t *k = s_key(type);
    s_run(state, name, [&] {
        benchmark::DoNotOptimize(k->encrypt_fast(k, f.in.data(), c_size, f.out.data(), f.out.size()));
    });
    ryx_enc_key_delete(k);
}

void BM_GOST_OFB_ours(benchmark::State &state) { s_ours(state, "gost_ours", RYX_ENC_KEY_TYPE_GOST_OFB); }
void BM_KUZN_OFB_ours(benchmark::State &state) { s_ours(state, "kuzn_ours", RYX_ENC_KEY_TYPE_KUZN_OFB); }
void BM_SEED_OFB_ours(benchmark::State &state) { s_ours(state, "seed_ours", RYX_ENC_KEY_TYPE_SEED_OFB); }
void BM_BF_OFB_ours(benchmark::State &state) { s_ours(state, "bf_ofb_ours", RYX_ENC_KEY_TYPE_BF_OFB); }
void BM_BF_CBC_ours(benchmark::State &state) { s_ours(state, "bf_cbc_ours", RYX_ENC_KEY_TYPE_BF_CBC); }

void BM_SEED_OFB_openssl(benchmark::State &state)
{
    Fixture f;
    s_run(state, "seed_openssl", [&] {
        SEED_KEY_SCHEDULE ks;
        unsigned char iv[16];
        int num = 0;
        // The OFB call advances the IV and num in place, so each step starts from a fresh copy;
        // otherwise every message would continue the previous keystream.
        memcpy(iv, f.iv, 16);
        SEED_set_key(f.key, &ks);
        SEED_ofb128_encrypt(f.in.data(), f.out.data(), c_size, &ks, iv, &num);
        benchmark::DoNotOptimize(f.out.data());
    });
}

void s_bf(benchmark::State &state, const char *name, bool cbc)
{
    Fixture f;
    BF_KEY ks;
    // Done once, outside the timed step, so the Blowfish figures leave out its costly key
    // schedule.
    BF_set_key(&ks, 32, f.key);
    s_run(state, name, [&] {
        unsigned char iv[8];
        int num = 0;
        memcpy(iv, f.iv, 8);
        if (cbc)
            BF_cbc_encrypt(f.in.data(), f.out.data(), long(c_size), &ks, iv, BF_ENCRYPT);
        else
            BF_ofb64_encrypt(f.in.data(), f.out.data(), long(c_size), &ks, iv, &num);
        benchmark::DoNotOptimize(f.out.data());
    });
}

void BM_BF_OFB_openssl(benchmark::State &state) { s_bf(state, "bf_ofb_openssl", false); }
void BM_BF_CBC_openssl(benchmark::State &state) { s_bf(state, "bf_cbc_openssl", true); }

// Children are started with the filter AES256, which matches these function names; a case without
// that text in its name is left out of the masked runs.
BENCHMARK(BM_AES256_CBC_ours_encrypt);
BENCHMARK(BM_AES256_CBC_openssl_encrypt);
BENCHMARK(BM_AES256_CBC_ours_decrypt);
BENCHMARK(BM_AES256_CBC_openssl_decrypt);
BENCHMARK(BM_GOST_OFB_ours);
BENCHMARK(BM_KUZN_OFB_ours);
BENCHMARK(BM_SEED_OFB_ours);
BENCHMARK(BM_SEED_OFB_openssl);
BENCHMARK(BM_BF_OFB_ours);
BENCHMARK(BM_BF_OFB_openssl);
BENCHMARK(BM_BF_CBC_ours);
BENCHMARK(BM_BF_CBC_openssl);

/* AES-256-CBC of ours beside OpenSSL's, 16 KiB per call, in interleaved rounds; `label`
 * names OpenSSL's code path, ours runs on the path the process chose. */
void s_aes_pairs(const char *label)
{
    const std::string ours = ryx_aes256_uses_aesni() ? "AES-NI" : "tables";
    Fixture f;
    ryx_enc_key_t *k = s_key(RYX_ENC_KEY_TYPE_IAES);
    std::vector<uint8_t> ct(c_size + 16);
    // Ciphertext for both decrypt sides, sized as in the decrypt case above. OpenSSL uses its own
    // key on it, which does not matter with padding off.
    k->encrypt_fast(k, f.in.data(), c_size - 16, ct.data(), ct.size());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    auto evp = [&](int encrypt, const uint8_t *in) {
        int n = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, f.key, f.iv, encrypt);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, f.out.data(), &n, in, int(c_size));
        benchmark::DoNotOptimize(n);
    };
    auto ours_enc = [&] {
        benchmark::DoNotOptimize(k->encrypt_fast(k, f.in.data(), c_size, f.out.data(), f.out.size()));
    };
    auto ours_dec = [&] {
        benchmark::DoNotOptimize(k->decrypt_fast(k, ct.data(), c_size, f.out.data(), f.out.size()));
    };
    auto peer_enc = [&] { evp(1, f.in.data()); };
    auto peer_dec = [&] { evp(0, ct.data()); };
    const std::string enc = "IAES enc, ours " + ours + " / " + label, dec = "IAES dec, ours " + ours + " / " + label;
    // Only the label "OpenSSL tables" sets a target of 1.0x; the SSSE3 and AES-NI rows show "-".
    // The test is on the text, so rewording the label in main would drop the target.
    const bool table = strstr(label, "tables") != nullptr;
    ryx_bench::print_row(enc.c_str(), ryx_bench::interleaved(ours_enc, peer_enc, double(c_size)),
                         1e-6, table ? ">= 1.0x" : "-");
    ryx_bench::print_row(dec.c_str(), ryx_bench::interleaved(ours_dec, peer_dec, double(c_size)),
                         1e-6, table ? ">= 1.0x" : "-");
    EVP_CIPHER_CTX_free(ctx);
    ryx_enc_key_delete(k);
}

/* Runs this program again with OPENSSL_ia32cap set and only the AES cases; echoes its
 * table and takes its "@ name MB/s" lines. */
std::map<std::string, double> s_child(const char *self, const char *mask)
{
    std::map<std::string, double> got;
    // The variables are set in front of the command, so they reach the child alone and this
    // process keeps its own OpenSSL path.
    const std::string cmd = std::string("OPENSSL_ia32cap='") + mask + "' RYX_BENCH_CHILD=1 '" + self +
                            "' --benchmark_filter=AES256";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return got;
    char line[512], name[128];
    double v = 0;
    while (fgets(line, sizeof(line), p)) {
        // A line such as "@ aes_ours_enc 812.5" is stored under that name; all other lines are
        // echoed. The width 127 leaves room for the terminator in name.
        if (sscanf(line, "@ %127s %lf", name, &v) == 2)
            got[name] = v;
        else
            fputs(line, stdout);
    }
    pclose(p);
    return got;
}

/* The interleaved AES rows with OpenSSL's code path chosen by OPENSSL_ia32cap. */
void s_child_pairs(const char *self, const char *mask, const char *label)
{
    const std::string cmd = std::string("OPENSSL_ia32cap='") + mask + "' RYX_BENCH_PAIRS='" + label + "' '" + self + "'";
    // The child writes straight to the same stdout, so text still buffered here would otherwise
    // appear after its rows when the output goes to a file or pipe.
    fflush(stdout);
    if (system(cmd.c_str()) != 0)
        printf("%-40s (child run failed)\n", label);
}

// Prints nothing when either case was filtered out or ours has no usable rate to divide by. The
// quotient is OpenSSL over ours: 400 against 500 MB/s prints 1.25, so above 1 OpenSSL is faster,
// the reverse of the interleaved rows.
void s_ratio(const char *what, const std::map<std::string, double> &m, const char *ours, const char *peer)
{
    auto a = m.find(ours), b = m.find(peer);
    if (a == m.end() || b == m.end() || a->second <= 0)
        return;
    printf("%-44s ours %8.1f MB/s  OpenSSL %8.1f MB/s  OpenSSL/ours %.2f\n", what, a->second, b->second,
           b->second / a->second);
}

} // namespace

// One program in three roles, chosen by the environment. RYX_BENCH_PAIRS prints the interleaved
// AES rows and exits, RYX_BENCH_CHILD runs the filtered cases and prints "@" lines, and with
// neither set the parent starts those children and runs its own cases.
int main(int argc, char **argv)
{
    ryx_log_level_set(16);
    /* Beside OpenSSL's masked paths ours runs its portable tables, not the AES instructions. */
    const bool masked = getenv("RYX_BENCH_PAIRS") || getenv("RYX_BENCH_CHILD");
    // Comes before any key is made, so that all cases of a process run on one path.
    ryx_aes256_force_table(masked);
    if (const char *label = getenv("RYX_BENCH_PAIRS")) {
        s_aes_pairs(label);
        return 0;
    }
    const bool child = getenv("RYX_BENCH_CHILD") != nullptr;
    // Keeps a child from starting children of its own without end.
    if (!child) {
        printf("== AES cases with AES-NI masked (OPENSSL_ia32cap=~0x200000200000000)\n");
        s_child(argv[0], "~0x200000200000000");
        printf("== AES cases with AES-NI and SSSE3 masked (OPENSSL_ia32cap=~0x200020200000000)\n");
        s_child(argv[0], "~0x200020200000000");
        printf("== All cases, OpenSSL as it finds the CPU\n");
        fflush(stdout);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (child) {
        // Printed after the benchmark table, in the form that s_child scans for.
        for (const auto &e : s_mbps)
            printf("@ %s %f\n", e.first.c_str(), e.second);
        return 0;
    }
    printf("\nInterleaved rounds, thread CPU time, medians (ours / OpenSSL, higher is ours faster):\n");
    ryx_bench::print_header("MB/s");
    fflush(stdout);
    s_child_pairs(argv[0], "~0x200020200000000", "OpenSSL tables");
    s_child_pairs(argv[0], "~0x200000200000000", "OpenSSL SSSE3");
    // Runs in this process, with no mask set by the program.
    s_aes_pairs("OpenSSL AES-NI");
    printf("\n");
    s_ratio("SEED-OFB (key type over OpenSSL's SEED)", s_mbps, "seed_ours", "seed_openssl");
    s_ratio("BF-OFB (key type over OpenSSL's Blowfish)", s_mbps, "bf_ofb_ours", "bf_ofb_openssl");
    s_ratio("BF-CBC (key type over OpenSSL's Blowfish)", s_mbps, "bf_cbc_ours", "bf_cbc_openssl");
    // The count test comes first because operator[] would insert a zero entry for a filtered case.
    // The title hangs on the first letter alone, so a third name needs another way to choose it.
    for (const char *name : {"gost_ours", "kuzn_ours"})
        if (s_mbps.count(name))
            printf("%-44s ours %8.1f MB/s  (OpenSSL has no such cipher here)\n",
                   name[0] == 'g' ? "GOST_OFB (Magma)" : "KUZN_OFB (Kuznyechik)", s_mbps[name]);
    return 0;
}
