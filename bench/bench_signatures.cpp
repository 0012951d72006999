// Operations per second of the signature schemes, per parameter set, in one run, with the
// median cycles (time-stamp counter; nanoseconds off x86) of one operation as "cycles".
#include "ryx_bliss.h"
#include "ryx_dilithium.h"
#include "ryx_picnic.h"
#include "ryx_qtesla.h"

#include "bench_ticks.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The 56 bytes not listed are zero. Verification reads this same text, so sign_for_verify must
// sign exactly these 64 bytes.
const uint8_t kMsg[64] = {1, 2, 3, 4, 5, 6, 7, 8};

enum class Op { Keygen, Sign, Verify };

/* One scheme behind the calls the body measures. A fresh object serves each run of a case. */
class Scheme
{
public:
    virtual ~Scheme() = default;
    /* Work done once before the key generation loop. */
    virtual void before_keygen(int) {}
    /* One key pair of the set, released again. */
    virtual void keygen(int set) = 0;
    /* The key pair that signing and verifying use; op tells which of the two follows. */
    virtual void setup(int set, Op op) = 0;
    virtual void sign() = 0;
    /* Signs kMsg once for the verification loop. */
    virtual void sign_for_verify() = 0;
    virtual int verify() = 0;
};

/* Runs op once per iteration and reports the median ticks of one run. */
template <typename F>
void Timed(benchmark::State &st, F op)
{
    std::vector<uint64_t> ticks;
    for (auto _ : st) {
        const uint64_t start = bench_ticks();
        op();
        // The counter is read before push_back runs, so growth of the vector stays out of the
        // ticks, though it does count in the time the library itself reports.
        ticks.push_back(bench_ticks() - start);
    }
    st.counters[BENCH_TICKS_UNIT] = (double)bench_median(std::move(ticks));
}

// What runs before Timed is outside the measured loop. The order matters: setup makes the key that
// sign_for_verify signs with, and verify reads the signature which that call leaves in the object.
void Run(benchmark::State &st, Op op, Scheme &s)
{
    const int set = (int)st.range(0);
    if (op == Op::Keygen) {
        s.before_keygen(set);
        Timed(st, [&] { s.keygen(set); });
        return;
    }
    s.setup(set, op);
    if (op == Op::Sign) {
        Timed(st, [&] { s.sign(); });
        return;
    }
    s.sign_for_verify();
    Timed(st, [&] { benchmark::DoNotOptimize(s.verify()); });
}

/* Dilithium and qTESLA: records of a kind and packed bytes, freed by hand. */
struct DilithiumCalls {
    using pub_t = dilithium_public_key_t;
    using priv_t = dilithium_private_key_t;
    using sig_t = dilithium_signature_t;
    static constexpr auto keypair = dilithium_crypto_sign_keypair;
    static constexpr auto sign = dilithium_crypto_sign;
    // Takes the signature first, as tesla_crypto_sign_open does, and reorders the arguments for
    // the Dilithium call, so that KindBytes can write C::open(signature, message, size, key) for
    // both kinds.
    static int open(const sig_t *sig, const uint8_t *m, uint64_t n, const pub_t *pk)
    {
        return dilithium_crypto_sign_open(m, n, sig, pk);
    }
    /* The signer is deterministic: a new message each time. */
    static constexpr bool fresh_message = true;
};

struct TeslaCalls {
    using pub_t = tesla_public_key_t;
    using priv_t = tesla_private_key_t;
    using sig_t = tesla_signature_t;
    static constexpr auto keypair = tesla_crypto_sign_keypair;
    static constexpr auto sign = tesla_crypto_sign;
    static constexpr auto open = tesla_crypto_sign_open;
    static constexpr bool fresh_message = false;
};

// The scheme calls fill the data pointers of the records and this class frees them: within the
// operation for the local records of keygen and sign, in the destructor for the members.
template <typename C>
class KindBytes : public Scheme
{
public:
    ~KindBytes() override
    {
        // After a key generation run these pointers are still null from their {} initialisers, and
        // free does nothing with null.
        free(sig_.sig_data);
        free(pk_.data);
        free(sk_.data);
    }
    void keygen(int set) override
    {
        typename C::pub_t pk{};
        typename C::priv_t sk{};
        C::keypair(&pk, &sk, (uint32_t)set, nullptr, 0);
        // These frees run inside the measured operation, so their cost is part of the key
        // generation figure.
        free(pk.data);
        free(sk.data);
    }
    void setup(int set, Op) override { C::keypair(&pk_, &sk_, (uint32_t)set, "bench", 5); }
    void sign() override
    {
        const uint8_t *m = kMsg;
        if (C::fresh_message) {
            // Only the first byte changes, from 1 up to 255 and then 0, so the messages repeat
            // after 256 signatures.
            ++msg_[0];
            m = msg_;
        }
        typename C::sig_t sig{};
        C::sign(&sig, m, sizeof kMsg, &sk_);
        free(sig.sig_data);
    }
    void sign_for_verify() override { C::sign(&sig_, kMsg, sizeof kMsg, &sk_); }
    int verify() override { return C::open(&sig_, kMsg, sizeof kMsg, &pk_); }

private:
    typename C::pub_t pk_{};
    typename C::priv_t sk_{};
    typename C::sig_t sig_{};
    uint8_t msg_[sizeof kMsg] = {};
};

class Picnic : public Scheme
{
public:
    /* Constants generated once. */
    void before_keygen(int set) override { keygen(set); }
    void keygen(int set) override { picnic_keys_gen(&sk_, &pk_, (picnic_params_t)set, nullptr, 0); }
    void setup(int set, Op) override
    {
        picnic_keys_gen(&sk_, &pk_, (picnic_params_t)set, "bench", 5);
        sig_.resize(picnic_signature_size((picnic_params_t)set));
    }
    void sign() override
    {
        // len_ carries the buffer's capacity in and the signature's length out, so it is set back
        // to the full size before each call; otherwise a shorter signature would shrink the room
        // offered to the next one.
        len_ = sig_.size();
        picnic_sign(&sk_, kMsg, sizeof kMsg, sig_.data(), &len_);
    }
    void sign_for_verify() override { sign(); }
    int verify() override { return picnic_verify(&pk_, kMsg, sizeof kMsg, sig_.data(), len_); }

private:
    picnic_private_key_t sk_;
    picnic_public_key_t pk_;
    std::vector<uint8_t> sig_;
    size_t len_ = 0;
};

// e_ has no initial value: before_keygen or setup must seed it before a key or a signature is
// drawn from it. It then runs on from one iteration to the next without reseeding.
class Bliss : public Scheme
{
public:
    ~Bliss() override
    {
        bliss_signature_delete(&sig_);
        bliss_b_public_key_delete(&pk_);
        bliss_b_private_key_delete(&sk_);
    }
    void before_keygen(int) override { seed(7); }
    void keygen(int set) override
    {
        bliss_private_key_t sk{};
        bliss_b_private_key_gen(&sk, (bliss_kind_t)set, &e_);
        bliss_b_private_key_delete(&sk);
    }
    void setup(int set, Op op) override
    {
        // Fixed seeds start each run of a case from the same state; signing and verifying get
        // different ones.
        seed(op == Op::Sign ? 8 : 9);
        bliss_b_private_key_gen(&sk_, (bliss_kind_t)set, &e_);
        if (op == Op::Verify)
            bliss_b_private_key_extract(&pk_, &sk_);
    }
    void sign() override
    {
        bliss_signature_t sig{};
        bliss_b_sign(&sig, &sk_, kMsg, sizeof kMsg, &e_);
        bliss_signature_delete(&sig);
    }
    void sign_for_verify() override { bliss_b_sign(&sig_, &sk_, kMsg, sizeof kMsg, &e_); }
    int verify() override { return bliss_b_verify(&sig_, &pk_, kMsg, sizeof kMsg); }

private:
    void seed(uint8_t first)
    {
        uint8_t s[64] = {first};
        entropy_init(&e_, s);
    }
    entropy_t e_;
    bliss_private_key_t sk_{};
    bliss_public_key_t pk_{};
    bliss_signature_t sig_{};
};

// Gives each scheme a plain function of the same type, which a row of kCases can hold as its make
// pointer.
template <typename S>
std::unique_ptr<Scheme> Make()
{
    return std::make_unique<S>();
}

struct Case {
    const char *name;
    Op op;
    std::unique_ptr<Scheme> (*make)();
    // Both ends are included: 0 and 3 register the arguments 0, 1, 2 and 3, and Run reads the
    // current one as its set.
    int first, last; // parameter sets
    benchmark::TimeUnit unit;
};

const Case kCases[] = {
    {"DilithiumKeygen", Op::Keygen, Make<KindBytes<DilithiumCalls>>, 0, 3, benchmark::kMicrosecond},
    {"DilithiumSign", Op::Sign, Make<KindBytes<DilithiumCalls>>, 0, 3, benchmark::kMicrosecond},
    {"DilithiumVerify", Op::Verify, Make<KindBytes<DilithiumCalls>>, 0, 3, benchmark::kMicrosecond},
    {"TeslaKeygen", Op::Keygen, Make<KindBytes<TeslaCalls>>, 0, 4, benchmark::kMicrosecond},
    {"TeslaSign", Op::Sign, Make<KindBytes<TeslaCalls>>, 0, 4, benchmark::kMicrosecond},
    {"TeslaVerify", Op::Verify, Make<KindBytes<TeslaCalls>>, 0, 4, benchmark::kMicrosecond},
    {"PicnicKeygen", Op::Keygen, Make<Picnic>, 1, 6, benchmark::kMicrosecond},
    {"PicnicSign", Op::Sign, Make<Picnic>, 1, 6, benchmark::kMillisecond},
    {"PicnicVerify", Op::Verify, Make<Picnic>, 1, 6, benchmark::kMillisecond},
    {"BlissKeygen", Op::Keygen, Make<Bliss>, 0, 4, benchmark::kMicrosecond},
    {"BlissSign", Op::Sign, Make<Bliss>, 0, 4, benchmark::kMicrosecond},
    {"BlissVerify", Op::Verify, Make<Bliss>, 0, 4, benchmark::kMicrosecond},
};

// The initialiser runs before main, so the cases are registered by the time BENCHMARK_MAIN runs
// them. It must stay below kCases, and that table must outlive the runs, as each lambda holds a
// reference to its row. The object from make is a temporary that lives until Run returns and then
// releases its keys.
[[maybe_unused]] const bool kRegistered = [] {
    for (const Case &c : kCases)
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State &st) { Run(st, c.op, *c.make()); })
            ->DenseRange(c.first, c.last)
            ->Unit(c.unit);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
