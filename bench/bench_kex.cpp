// Key generation, encapsulation and decapsulation of Kyber512 and NewHope1024 CPA KEM and
// the three steps of one MSRLN exchange, beside libsodium's X25519 (key pair and shared
// point) as the yardstick. First a table of median cycles (rdtsc) per operation with the
// ratio to X25519's shared-point step; then NewHope's steps beside Kyber512's in interleaved
// rounds on the thread's CPU clock (ryx_bench_pair.h), as cycles per operation (CPU time at
// the time-stamp counter's rate) with the published portable C's figures for NewHope; then
// Google Benchmark's operations per second.
#include "ryx_bench_pair.h"
#include "ryx_kyber512.h"
#include "ryx_msrln.h"
#include "ryx_newhope1024cpa.h"
#include "ryx_rand.h"
#include "bench_ticks.h"

#include <benchmark/benchmark.h>
#include <sodium/core.h>
#include <sodium/crypto_scalarmult.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Kyber
{
    uint8_t pk[RYX_KYBER512_PUBLICKEYBYTES], sk[RYX_KYBER512_SECRETKEYBYTES], ct[RYX_KYBER512_CIPHERTEXTBYTES];
    uint8_t ss[32];
    void keygen() { ryx_kyber512_keypair(pk, sk); }
    void enc() { ryx_kyber512_enc(ct, ss, pk); }
    void dec() { ryx_kyber512_dec(ss, ct, sk); }
};

struct NewHope
{
    uint8_t pk[RYX_NEWHOPE1024_PUBLICKEYBYTES], sk[RYX_NEWHOPE1024_SECRETKEYBYTES];
    uint8_t ct[RYX_NEWHOPE1024_CIPHERTEXTBYTES], ss[32];
    void keygen() { ryx_newhope1024cpa_keypair(pk, sk, RYX_NEWHOPE_ROUND2); }
    void enc() { ryx_newhope1024cpa_enc(ct, ss, pk, RYX_NEWHOPE_ROUND2); }
    void dec() { ryx_newhope1024cpa_dec(ss, ct, sk); }
};

struct Msrln
{
    uint8_t secret[RYX_MSRLN_SECRETKEY_BUFFER], msg[RYX_MSRLN_PUBLICKEY_BYTES], reply[RYX_MSRLN_REPLY_BYTES];
    uint8_t ka[32], kb[32];
    // Each step makes and frees its context, as the key type does.
    template <class F> static void withContext(F f)
    {
        ryx_msrln_context *c = ryx_msrln_allocate();
        ryx_msrln_initialize(c, randombytes, ryx_msrln_generate_a, ryx_msrln_get_error);
        f(c);
        ryx_msrln_free(c);
    }
    void keygen() { withContext([this](ryx_msrln_context *c) { ryx_msrln_key_generation_a(secret, msg, c); }); }
    void enc() { withContext([this](ryx_msrln_context *c) { ryx_msrln_secret_agreement_b(msg, kb, reply, c); }); }
    void dec() { ryx_msrln_secret_agreement_a(reply, secret, ka); }
};

struct X25519
{
    uint8_t sk[32], pk[32], peer_pk[32], shared[32];
    X25519()
    {
        uint8_t other[32];
        randombytes(other, sizeof other);
        crypto_scalarmult_base(peer_pk, other);
    }
    void keygen()
    {
        randombytes(sk, sizeof sk);
        crypto_scalarmult_base(pk, sk);
    }
    void shared_point() { benchmark::DoNotOptimize(crypto_scalarmult(shared, sk, peer_pk)); }
};

Kyber g_kyber;
NewHope g_newhope;
Msrln g_msrln;
X25519 g_x25519;

uint64_t medianCycles(const std::function<void()> &op, int runs)
{
    std::vector<uint64_t> t(runs);
    for (int i = 0; i < runs; i++) {
        uint64_t a = bench_ticks();
        op();
        t[i] = bench_ticks() - a;
    }
    return bench_median(std::move(t));
}

// Ticks of bench_ticks per second, over a short sleep-free spin.
double s_tick_rate()
{
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t c0 = bench_ticks();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(50)) {
    }
    const uint64_t c1 = bench_ticks();
    return double(c1 - c0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// NewHope1024 CPA steps beside Kyber512's in interleaved rounds; "ref" is the published
// portable C of NewHope measured on the build machine, ref / ours the goal (>= 1.0).
void s_newhope_pairs()
{
    struct Pair {
        const char *name;
        std::function<void()> newhope, kyber;
        double ref;
    };
    const Pair pairs[] = {
        {"keypair", [] { g_newhope.keygen(); }, [] { g_kyber.keygen(); }, 121000},
        {"encaps", [] { g_newhope.enc(); }, [] { g_kyber.enc(); }, 174000},
        {"decaps", [] { g_newhope.dec(); }, [] { g_kyber.dec(); }, 40000},
    };
    const double rate = s_tick_rate();
    printf("NewHope1024 CPA beside Kyber512, interleaved rounds, thread CPU time, medians\n");
    printf("(%s per operation = CPU seconds x %.0f MHz)\n", BENCH_TICKS_UNIT, rate / 1e6);
    printf("%-10s %14s %14s %16s %16s %12s %10s\n", "step", "newhope " BENCH_TICKS_UNIT, "kyber512 " BENCH_TICKS_UNIT,
           "newhope/kyber", "spread (q1-q3)", "ref " BENCH_TICKS_UNIT, "ref/ours");
    for (const Pair &p : pairs) {
        const ryx_bench::pair_result r = ryx_bench::interleaved(std::cref(p.newhope), std::cref(p.kyber), 1.0, 15);
        const double ours = rate / r.ours, kyber = rate / r.peer;
        // The ratio of rates inverted: how many times Kyber's time NewHope takes.
        printf("%-10s %14.0f %14.0f %15.2fx %7.2f-%.2fx %12.0f %9.2fx\n", p.name, ours, kyber, 1 / r.ratio,
               1 / r.high, 1 / r.low, p.ref, p.ref / ours);
    }
    printf("\n");
}

struct Row
{
    const char *name;
    std::function<void()> op;
};

const std::vector<Row> &rows()
{
    static const std::vector<Row> r = {
        {"x25519 keypair", [] { g_x25519.keygen(); }},
        {"x25519 shared point", [] { g_x25519.shared_point(); }},
        {"kyber512 keypair", [] { g_kyber.keygen(); }},
        {"kyber512 encaps", [] { g_kyber.enc(); }},
        {"kyber512 decaps", [] { g_kyber.dec(); }},
        {"newhope1024cpa keypair", [] { g_newhope.keygen(); }},
        {"newhope1024cpa encaps", [] { g_newhope.enc(); }},
        {"newhope1024cpa decaps", [] { g_newhope.dec(); }},
        {"msrln initiator keygen", [] { g_msrln.keygen(); }},
        {"msrln responder agreement", [] { g_msrln.enc(); }},
        {"msrln initiator agreement", [] { g_msrln.dec(); }},
    };
    return r;
}

void BM_op(benchmark::State &state, size_t index)
{
    const Row &row = rows()[index];
    for (auto _ : state)
        row.op();
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        return 1;
    // Prime every state (keys before the steps that use them) and check agreement once.
    g_x25519.keygen();
    g_kyber.keygen();
    g_kyber.enc();
    g_newhope.keygen();
    g_newhope.enc();
    g_msrln.keygen();
    g_msrln.enc();
    g_msrln.dec();
    uint8_t ss[32];
    ryx_kyber512_dec(ss, g_kyber.ct, g_kyber.sk);
    if (std::equal(ss, ss + 32, g_kyber.ss) == false || std::equal(g_msrln.ka, g_msrln.ka + 32, g_msrln.kb) == false) {
        fprintf(stderr, "exchange does not agree\n");
        return 1;
    }
    const uint64_t yard = medianCycles(rows()[1].op, 2001);
    printf("%-28s %12s %10s\n", "operation", BENCH_TICKS_UNIT, "/ x25519");
    for (const Row &r : rows()) {
        uint64_t c = medianCycles(r.op, 2001);
        printf("%-28s %12llu %10.2f\n", r.name, (unsigned long long)c, double(c) / double(yard));
    }
    printf("\n");
    s_newhope_pairs();
    for (size_t i = 0; i < rows().size(); i++)
        benchmark::RegisterBenchmark(rows()[i].name, [i](benchmark::State &s) { BM_op(s, i); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
