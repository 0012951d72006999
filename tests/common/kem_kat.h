#pragma once
// Key-encapsulation known-answer entries (count, seed, pk, sk, ct, ss) and a random source
// that fails on a chosen call, for the KEM tests.
#include "kat_drbg.h"
#include "ryx_rand_seam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ryx_test {

struct KemKat
{
    std::string count;
    std::vector<uint8_t> seed, pk, sk, ct, ss;
};

// Every entry of a KEM response file below tests/vectors/kat; fails the test when the file
// cannot be read or an entry lacks a field.
inline std::vector<KemKat> readKemKats(const std::string &relative)
{
    std::vector<KemKat> out;
    for (const KatEntry &e : readKatFile(katPath(relative))) {
        KemKat k;
        for (const char *f : {"count", "seed", "pk", "sk", "ct", "ss"})
            if (!e.count(f))
                ADD_FAILURE() << relative << ": entry without " << f;
        k.count = e.at("count");
        k.seed = katHex(e.at("seed"));
        k.pk = katHex(e.at("pk"));
        k.sk = katHex(e.at("sk"));
        k.ct = katHex(e.at("ct"));
        k.ss = katHex(e.at("ss"));
        out.push_back(std::move(k));
    }
    EXPECT_FALSE(out.empty()) << relative;
    return out;
}

// What one exchange made: public key, secret key, ciphertext, the encapsulated secret and
// the decapsulated one; ok is false when a step failed.
struct KemRun
{
    KemRun() = default;
    KemRun(size_t pk_size, size_t sk_size, size_t ct_size)
        : pk(pk_size), sk(sk_size), ct(ct_size), ss(32), ss_dec(32)
    {
    }
    std::vector<uint8_t> pk, sk, ct, ss, ss_dec;
    bool ok = false;
};

// Runs `run` for every entry of the file with the entry's DRBG behind randombytes() and
// expects all five outputs to equal the entry's.
inline void expectKemKats(const std::string &relative, size_t entries,
                          const std::function<KemRun(const KemKat &)> &run)
{
    const auto kats = readKemKats(relative);
    ASSERT_EQ(kats.size(), entries) << relative;
    for (const auto &k : kats) {
        SCOPED_TRACE(relative + " count " + k.count);
        KemRun r;
        {
            KatRandomSource drbg(k.seed);
            r = run(k);
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pk, k.pk);
        EXPECT_EQ(r.sk, k.sk);
        EXPECT_EQ(r.ct, k.ct);
        EXPECT_EQ(r.ss, k.ss);
        EXPECT_EQ(r.ss_dec, k.ss);
    }
}

// randombytes() answers the first `good` calls (with 0x5A bytes) and fails from then on.
class FailingRandomSource
{
public:
    explicit FailingRandomSource(int good) : m_left(good) { ryx_random_set_source(s_fill, this); }
    ~FailingRandomSource() { ryx_random_set_source(nullptr, nullptr); }
    FailingRandomSource(const FailingRandomSource &) = delete;
    FailingRandomSource &operator=(const FailingRandomSource &) = delete;

private:
    static int s_fill(void *buffer, size_t size, void *arg)
    {
        auto *self = static_cast<FailingRandomSource *>(arg);
        if (self->m_left-- <= 0)
            return -1;
        memset(buffer, 0x5A, size);
        return 0;
    }
    int m_left;
};

} // namespace ryx_test
