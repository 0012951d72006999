// The GOST, Blowfish and SEED key types beside OpenSSL. Ours draws a random vector for every
// message; the peer resets its context to a vector per message: Kuznyechik-OFB and
// Magma-OFB on 1 MiB against the GOST provider (gostprov of libengine-gost-openssl:
// kuznyechik-ofb, and magma-cbc, as it has no Magma OFB; key and vector set per message),
// Blowfish-CBC/OFB and SEED-OFB on 64-byte messages against OpenSSL's legacy provider (key
// set once, vector reset per message). Google Benchmark's lines first, then the table of
// interleaved medians (ryx_bench_pair.h).
#include "ryx_bench_pair.h"
#include "ryx_common.h"
#include "ryx_enc_key.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t c_large = 1 << 20, c_small = 64;

/* One key type and its OpenSSL peer on messages of `size` bytes. */
struct row {
    const char *what;
    int type;
    const char *peer_cipher; /* OpenSSL name */
    size_t size;
    bool peer_rekeys;        /* the peer sets key and vector per message, else the vector only */
    const char *goal;
};

const row c_rows[] = {
    {"KUZN_OFB, 1 MiB / kuznyechik-ofb", RYX_ENC_KEY_TYPE_KUZN_OFB, "kuznyechik-ofb", c_large, true, ">= 0.80x"},
    {"GOST_OFB (Magma), 1 MiB / magma-cbc", RYX_ENC_KEY_TYPE_GOST_OFB, "magma-cbc", c_large, true, ">= 0.80x"},
    {"BF_CBC, 64 B / bf-cbc", RYX_ENC_KEY_TYPE_BF_CBC, "bf-cbc", c_small, false, ">= 0.95x"},
    {"BF_OFB, 64 B / bf-ofb", RYX_ENC_KEY_TYPE_BF_OFB, "bf-ofb", c_small, false, ">= 0.95x"},
    {"SEED_OFB, 64 B / seed-ofb", RYX_ENC_KEY_TYPE_SEED_OFB, "seed-ofb", c_small, false, ">= 0.95x"},
};

struct ours_side {
    ryx_enc_key_t *key;
    std::vector<uint8_t> in, out;
    ours_side(int type, size_t size) : in(size, 0x5a), out(size + 64)
    {
        static const uint8_t kex[32] = {7, 7, 7}, seed[16] = {8, 8};
        key = ryx_enc_key_new_generate(type, kex, sizeof(kex), seed, sizeof(seed), 32);
    }
    ~ours_side() { ryx_enc_key_delete(key); }
    void operator()() { benchmark::DoNotOptimize(key->encrypt_fast(key, in.data(), in.size(), out.data(), out.size())); }
};

struct peer_side {
    EVP_CIPHER *cipher = nullptr;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool rekeys;
    std::vector<uint8_t> in, out;
    uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
    peer_side(const row &r) : rekeys(r.peer_rekeys), in(r.size, 0x5a), out(r.size + 64)
    {
        cipher = EVP_CIPHER_fetch(nullptr, r.peer_cipher, nullptr);
        if (!cipher)
            return;
        /* Blowfish takes a 16-byte key by default, SEED 16, the GOST ciphers 32. */
        EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~peer_side()
    {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    void operator()()
    {
        int n = 0;
        EVP_EncryptInit_ex2(ctx, nullptr, rekeys ? key : nullptr, iv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
        benchmark::DoNotOptimize(n);
    }
};

bool s_providers()
{
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    return OSSL_PROVIDER_load(nullptr, "gostprov") != nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    ryx_log_level_set(16);
    const bool gost = s_providers();
    if (!gost)
        printf("GOST provider (gostprov, Debian's libengine-gost-openssl) missing: the GOST rows have no peer\n");
    for (const row &r : c_rows) {
        auto ours = std::make_shared<ours_side>(r.type, r.size);
        auto peer = std::make_shared<peer_side>(r);
        benchmark::RegisterBenchmark((std::string(r.what) + " ours").c_str(), [ours, r](benchmark::State &st) {
            for (auto _ : st)
                (*ours)();
            st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(r.size));
        });
        if (peer->cipher)
            benchmark::RegisterBenchmark((std::string(r.what) + " peer").c_str(), [peer, r](benchmark::State &st) {
                for (auto _ : st)
                    (*peer)();
                st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(r.size));
            });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("\nInterleaved rounds, thread CPU time, medians (ours / peer, higher is ours faster):\n");
    ryx_bench::print_header("MB/s");
    for (const row &r : c_rows) {
        ours_side ours(r.type, r.size);
        peer_side peer(r);
        if (!ours.key) {
            printf("%-40s key type could not be made\n", r.what);
            continue;
        }
        if (!peer.cipher) {
            const long n = ryx_bench::batch_size(ours, 0.05);
            const double rate = double(r.size) * double(n) / ryx_bench::timed(ours, n);
            ryx_bench::print_missing(r.what, rate, 1e-6, "peer missing");
            continue;
        }
        ryx_bench::print_row(r.what, ryx_bench::interleaved(std::ref(ours), std::ref(peer), double(r.size)), 1e-6,
                             r.goal);
    }
    return 0;
}
