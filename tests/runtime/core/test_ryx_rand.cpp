// Randomness and ids: the SHISHUA generator's published block and reseeding, no repeated
// values across threads, unique ids from many threads, random texts and id text forms, and
// draws that survive a program reusing the descriptors it did not open.
#include "ryx_base64.h"
#include "ryx_rand.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lower-case hex, read in slices of 256 digits: 128 bytes, or four 32-byte values. The text must
// stay lower case because it is compared with toHex() output.
const char kSeedZeroBlock[] =
    "955d96f90fb4aa53092d82e63a7c09e22ca5a4a5a75a5a39dc68b4125de7ce2b6b6efef58bd9cc4212dd744e81fd18b958f0625d38efcc1b"
    "6fdb0da336f7e5ee6bdbe8ea5cda40c75344d0d5bfc1d507e02cf51208711bea8882cfd6ccf71d0662c75ef1985df2c6d56d3d2e35dad685"
    "3ac176b74db7e026512dce348ba603f10ea27a7fcb038c71e2c7057d8fef24945197a6dd608098f9f4cc275dd19751ad0f4bf61896c9c284"
    "2e34609e2916384e719f7f056c2a70f4b8592c02d1d6f091065dac7ec8a75e2825fd081e0dacbf1a32c22e8239606c41f1b13cd6b59e04c4"
    "5afbfeb36700a9ef251cf572e1d74085dbcc0279491d7754962185687ae84102";

// Concatenates the values exactly as they lie in memory, so the comparisons with the published
// block also pin the member order of uint256_t. A limit of uint256_max leaves the whole 256-bit
// range open.
QByteArray draw_bytes(int values)
{
    QByteArray out;
    for (int i = 0; i < values; i++) {
        const uint256_t v = ryx_pseudo_random_get(uint256_max, nullptr);
        out.append(reinterpret_cast<const char *>(&v), sizeof(v));
    }
    return out;
}

bool is_b64_char(char c)
{
    // strchr also finds the terminating zero of the table, so without the test of c a zero byte
    // would pass as a base64 character.
    return c && strchr(b64_standart_table, c);
}

} // namespace

TEST(RyxRand, SeedZeroGivesThePublishedShishuaBlocks)
{
    // Seeding first makes the result independent of what earlier tests drew from the shared
    // generator.
    ryx_pseudo_random_seed(uint256_0);
    // Four values per step: the first step hands out the first published block.
    const QByteArray block = draw_bytes(4);
    EXPECT_EQ(block.toHex().left(256), QByteArray(kSeedZeroBlock).left(256));
    // The published vector continues into the next steps.
    const QByteArray more = draw_bytes(4);
    // No reseed in between: values five to eight have to match digits 256 to 511.
    EXPECT_EQ(more.toHex(), QByteArray(kSeedZeroBlock).mid(256, 256));
}

TEST(RyxRand, SameSeedGivesTheSameSequence)
{
    const uint256_t seed = {{0x0123456789ABCDEFULL, 42}, {7, 0xFEDCBA9876543210ULL}};
    ryx_pseudo_random_seed(seed);
    // Thirteen is three full steps of four values plus one, so the generator is left in the middle
    // of a step. The later reseed must also drop those unused values, or the second run would
    // start with leftovers.
    const QByteArray first = draw_bytes(13);
    ryx_pseudo_random_seed(uint256_0);
    draw_bytes(3);
    ryx_pseudo_random_seed(seed);
    EXPECT_EQ(draw_bytes(13), first);
    // Differs from the first seed by one in a single member, 43 against 42, and that must be
    // enough to change the sequence.
    const uint256_t other = {{0x0123456789ABCDEFULL, 43}, {7, 0xFEDCBA9876543210ULL}};
    ryx_pseudo_random_seed(other);
    EXPECT_NE(draw_bytes(13), first);
}

TEST(RyxRand, ValuesStayWithinMaxAndRawKeepsTheDraw)
{
    ryx_pseudo_random_seed(uint256_0);
    // The limit is inclusive: 9 allows the ten values 0 to 9.
    const uint256_t max = {{0, 0}, {9, 0}};
    std::set<uint64_t> seen;
    for (int i = 0; i < 400; i++) {
        uint256_t raw = uint256_0;
        const uint256_t v = ryx_pseudo_random_get(max, &raw);
        ASSERT_TRUE(v.hi.hi == 0 && v.hi.lo == 0 && v.lo.hi == 0 && v.lo.lo <= 9);
        uint256_t q, rem;
        const uint256_t ten = {{0, 0}, {10, 0}};
        // The result must be the raw draw modulo max + 1. A raw value of 27, for example, divides
        // by 10 into quotient 2 and remainder 7, so v would be 7.
        ryx_uint256_div(raw, ten, &q, &rem);
        EXPECT_EQ(rem.lo.lo, v.lo.lo);
        seen.insert(v.lo.lo);
    }
    // With 400 draws the chance of missing one of ten even values is about 5 in 10^18, and the
    // fixed seed repeats the same draws on each run.
    EXPECT_EQ(seen.size(), 10u);
    // max 0 draws nothing: the sequence goes on where it was.
    ryx_pseudo_random_seed(uint256_0);
    uint256_t raw = uint256_max;
    const uint256_t zero = ryx_pseudo_random_get(uint256_0, &raw);
    EXPECT_EQ(memcmp(&zero, &uint256_0, sizeof(zero)), 0);
    // One value is 32 bytes, or 64 hex digits. Had the call with max 0 used up a value, this draw
    // would show digits 64 to 127 instead.
    EXPECT_EQ(draw_bytes(1).toHex(), QByteArray(kSeedZeroBlock).left(64));
}

TEST(RyxRand, GeneratorGivesNoRepeatedValueAcrossThreads)
{
    ryx_pseudo_random_seed(uint256_0);
    // One million draws in total, at four values per generator step.
    constexpr int kThreads = 8, kDraws = 125000;
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&got, t] {
            // The outer vector has its full size before the threads start and each thread touches
            // just its own element, so the results need no lock. Reserving keeps reallocation out
            // of the draw loop.
            got[t].reserve(kDraws);
            for (int i = 0; i < kDraws; i++) {
                const uint256_t v = ryx_pseudo_random_get(uint256_max, nullptr);
                // Folding 256 bits into 64 cannot hide a repeat, since equal values fold to equal
                // results. Among a million different random values a chance match has a
                // probability of about 3 in 10^8.
                got[t].push_back(v.lo.lo ^ v.hi.hi);
            }
        });
    for (std::thread &t : threads)
        t.join();
    std::vector<uint64_t> all;
    for (const auto &g : got)
        all.insert(all.end(), g.begin(), g.end());
    ASSERT_EQ(all.size(), size_t(kThreads) * kDraws);
    // Sorting puts equal values side by side, whichever threads drew them, so one pass over
    // neighbours finds a repeat.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a value was handed out twice";
}

TEST(RyxRand, IdsFromManyThreadsAreUnique)
{
    constexpr int kThreads = 8, kIds = 10000;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> ids128(kThreads);
    std::vector<std::vector<uint64_t>> ids64(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIds; i++) {
                const uint128_t id = ryx_uuid_generate_uint128();
                ids128[t].emplace_back(id.lo, id.hi);
                ids64[t].push_back(ryx_uuid_generate_uint64());
            }
        });
    for (std::thread &t : threads)
        t.join();
    // A set drops duplicates, so a size below 80000 reveals an id repeated within one thread or
    // between two.
    std::set<std::pair<uint64_t, uint64_t>> unique128;
    std::set<uint64_t> unique64;
    for (int t = 0; t < kThreads; t++) {
        unique128.insert(ids128[t].begin(), ids128[t].end());
        unique64.insert(ids64[t].begin(), ids64[t].end());
    }
    EXPECT_EQ(unique128.size(), size_t(kThreads) * kIds);
    EXPECT_EQ(unique64.size(), size_t(kThreads) * kIds);
}

TEST(RyxRand, NoncesFillTheirBufferOnly)
{
    // One byte more than is asked for: byte 100 stays zero unless the call writes past its length.
    std::vector<uint8_t> a(101, 0), b(101, 0);
    ryx_uuid_generate_nonce(a.data(), 100);
    ryx_uuid_generate_nonce(b.data(), 100);
    EXPECT_NE(a, b);
    EXPECT_EQ(a[100], 0);
    EXPECT_NE(std::count(a.begin(), a.end(), 0), 101);
    // A null buffer and a zero length must both return quietly; there is no result to check, just
    // the absence of a crash.
    ryx_uuid_generate_nonce(nullptr, 10);
    ryx_uuid_generate_nonce(a.data(), 0);
}

TEST(RyxRand, RandomBase64WritesExactlyItsLength)
{
    for (size_t len : {0, 1, 3, 4, 6, 7, 8, 255, 256, 1000}) {
        SCOPED_TRACE(len);
        // Four guard characters outside the base64 alphabet. Rounding a length of 1 up to a full
        // group of 4 would overwrite three of them, and a terminating zero would overwrite one.
        std::string text(len + 4, '#');
        ASSERT_EQ(randombase64(&text[0], len), 0);
        EXPECT_TRUE(std::all_of(text.begin(), text.begin() + long(len), is_b64_char));
        EXPECT_EQ(text.substr(len), "####");
    }
}

TEST(RyxRand, RandomStringsUseTheWholeAlphabetEvenly)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 62 characters times 1000, so each is expected about 1000 times; the extra '#' guards the
    // end.
    std::string text(62000 + 1, '#');
    ryx_random_string_fill(&text[0], 62000);
    EXPECT_EQ(text.back(), '#') << "no terminator is written";
    // The guard has to go before the alphabet check below, which would otherwise report it.
    text.pop_back();
    for (char c : alphabet) {
        const long n = std::count(text.begin(), text.end(), c);
        // The standard deviation is about 31, so honest draws stay well inside 800 to 1200. Taking
        // a random byte modulo 62 would not: 256 is 4 * 62 + 8, so eight characters would average
        // 62000 * 5 / 256, about 1211.
        EXPECT_GT(n, 800) << c;
        EXPECT_LT(n, 1200) << c;
    }
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos);
    // Lengths just under and over the draw pool, where the top-up for rejected bytes matters.
    for (size_t n : {0, 1, 240, 241, 250, 255, 256, 257, 1000}) {
        std::string t(n + 1, '#');
        ryx_random_string_fill(&t[0], n);
        EXPECT_EQ(t.substr(0, n).find_first_not_of(alphabet), std::string::npos) << n;
        EXPECT_EQ(t[n], '#') << n;
    }
    // Unlike the fill function, this one ends its text with a zero byte, and the caller releases
    // it with free().
    char *s = ryx_random_string_create_alloc(17);
    ASSERT_TRUE(s);
    EXPECT_EQ(strlen(s), 17u);
    EXPECT_EQ(std::string(s).find_first_not_of(alphabet), std::string::npos);
    free(s);
}

TEST(RyxRand, SmallRandomNumbers)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 300; i++) {
        // The limit is exclusive here, unlike in ryx_pseudo_random_get: 7 gives 0 to 6.
        const uint32_t v = random_uint32_t(7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
    std::set<uint32_t> full;
    for (int i = 0; i < 50; i++)
        full.insert(random_uint32_t(0));
    // Fifty draws from 2^32 values hardly ever repeat, so the bound of 45 leaves ample room for
    // chance.
    EXPECT_GT(full.size(), 45u) << "max 0 gives the whole 32-bit range";
    uint8_t buf[64] = {0};
    EXPECT_EQ(randombytes(buf, sizeof(buf)), 0);
    // A length of zero succeeds, while a null buffer with a length to fill is an error.
    EXPECT_EQ(randombytes(buf, 0), 0);
    EXPECT_EQ(randombytes(nullptr, 4), -1);
}

TEST(RyxRand, GlobalIdTextForms)
{
    // upper is printed first, and both halves are padded to 16 digits: 255 becomes
    // 00000000000000FF.
    const ryx_guuid_t id = {1, 255};
    EXPECT_STREQ(ryx_guuid_to_hex_str_(id).s, "0x000000000000000100000000000000FF");
    bool ok = false;
    ryx_guuid_t back = ryx_guuid_from_hex_str("0x000000000000000100000000000000ff", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(back.upper == 1 && back.lower == 255);
    // Zero is a valid id and also what a failed parse returns, so ok is what tells the two apart.
    back = ryx_guuid_from_hex_str(("0x" + std::string(32, '0')).c_str(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(back.upper == 0 && back.lower == 0);
    back = ryx_guuid_from_hex_str("0xFEDCBA9876543210FFFFFFFFFFFFFFFF", &ok);
    EXPECT_TRUE(ok && back.upper == 0xFEDCBA9876543210ULL && back.lower == UINT64_MAX);
    // In order: one digit short, a non-hex last digit, a wrong prefix, one digit too many, and no
    // text.
    for (const char *bad : {"0x0000000000000000000000000000000", "0x0000000000000000000000000000000g",
                            "1x00000000000000000000000000000000", "0x000000000000000000000000000000000", ""}) {
        // Reset for each case, or a false left by the previous one would hide a parser that does
        // not set it.
        ok = true;
        back = ryx_guuid_from_hex_str(bad, &ok);
        EXPECT_FALSE(ok) << bad;
        EXPECT_TRUE(back.upper == 0 && back.lower == 0);
    }
    ryx_guuid_from_hex_str(nullptr, &ok);
    EXPECT_FALSE(ok);
}

// Daemons close or reuse descriptors they did not open. In a child every descriptor open
// on /dev/urandom is turned into one of /dev/zero; the draws there must stay random.
TEST(RyxRand, DrawsSurviveTheRandomDeviceDescriptorBeingReused)
{
    // Drawing before the fork means that a descriptor the library keeps open already exists and is
    // inherited by the child.
    uint8_t warm[16];
    ASSERT_EQ(randombytes(warm, sizeof(warm)), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int zero = open("/dev/zero", O_RDONLY);
        std::vector<int> device;
        // The descriptors are collected first and replaced afterwards, because dup2 during the
        // walk would change the directory being read.
        if (DIR *d = opendir("/proc/self/fd")) {
            while (const dirent *e = readdir(d)) {
                char link[300], target[PATH_MAX];
                snprintf(link, sizeof(link), "/proc/self/fd/%s", e->d_name);
                // readlink adds no zero byte, so the text is built from the returned length. It
                // fails for "." and "..", which are directories, and n > 0 skips them.
                const ssize_t n = readlink(link, target, sizeof(target) - 1);
                if (n > 0 && std::string(target, size_t(n)) == "/dev/urandom")
                    device.push_back(atoi(e->d_name));
            }
            closedir(d);
        }
        // dup2 keeps the descriptor number but changes what it refers to, so a read through a
        // remembered number would return zeros.
        for (int fd : device)
            dup2(zero, fd);
        uint8_t drawn[32];
        const uint8_t zeros[32] = {0};
        // _exit ends the child without running the parent's test reporting or exit handlers a
        // second time; the exit code carries the verdict.
        _exit(zero >= 0 && randombytes(drawn, sizeof(drawn)) == 0 && memcmp(drawn, zeros, sizeof(drawn)) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Vectors come from a per-thread store; a child after fork must not hand out the bytes its
// parent still holds (a repeated OFB vector under one key repeats the keystream).
TEST(RyxRand, PublicDrawsDifferBetweenParentAndChildAfterFork)
{
    uint8_t first[8], parent[16], child[16];
    // Fills the store of this thread before the fork, so the child starts with a copy of it.
    ASSERT_EQ(ryx_random_public(first, sizeof(first)), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool ok = ryx_random_public(child, sizeof(child)) == 0 &&
                        write(fds[1], child, sizeof(child)) == ssize_t(sizeof(child));
        _exit(ok ? 0 : 1);
    }
    // With the parent's write end closed, a child that exits without writing makes the read below
    // return 0 instead of waiting for ever.
    close(fds[1]);
    ASSERT_EQ(ryx_random_public(parent, sizeof(parent)), 0);
    ASSERT_EQ(read(fds[0], child, sizeof(child)), ssize_t(sizeof(child)));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // If the child went on with the copied store, both processes would get the same next 16 bytes.
    EXPECT_NE(memcmp(parent, child, sizeof(parent)), 0);
    EXPECT_NE(memcmp(first, parent, sizeof(first)), 0);
}
