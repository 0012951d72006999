/* Random device, random numbers and texts, SHISHUA generator, unique ids. */
#include "ryx_rand.h"
#include "ryx_rand_seam.h"

#include "ryx_base64.h"
#include "ryx_common.h"
#include "ryx_file_utils.h"
#include "ryx_keccak.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

// Supplies random bytes, numbers, texts and ids, with randombytes as the source behind all of them
// except the SHISHUA values. Helpers that return a plain value cannot report a failure, so they
// draw through s_random_or_die and abort, while helpers with a status pass -1 on. The SHISHUA
// generator is separate: it is deterministic, shared by all threads under one mutex, and has to be
// seeded before its values are of use. Ids hash random words, the clock and a process-wide counter
// with SHAKE128.
#define LOG_TAG "ryx_rand"

namespace {

/* Descriptor of /dev/urandom, -1 until it has been opened: only for kernels or sandboxes
 * without getrandom(2), and at early boot while the kernel's pool is not yet ready. */
std::atomic<int> lock{-1};
std::mutex s_open_mutex;

/* SHISHUA: 16 state words, 16 output words, 4 counter words. */
uint64_t s_shishua_state[36];
// One block serves four 32-byte values, and the low two bits of s_shishua_idx pick the slot. The
// index wraps from 255 to 0; as 256 is a multiple of 4, the slot order goes on unbroken.
uint8_t s_shishua_out[128];
uint8_t s_shishua_idx;
std::mutex s_shishua_mutex;

const uint64_t phi[16] = {
    0x9E3779B97F4A7C15ULL, 0xF39CC0605CEDC834ULL, 0x1082276BF3A27251ULL, 0xF86C6A11D0C18E95ULL,
    0x2767F0B153D27B7FULL, 0x0347045B5BF1827FULL, 0x01886F0928403002ULL, 0xC1D64BA40F335E36ULL,
    0xF06AD7AE9717877EULL, 0x85839D6EFFBD7DC6ULL, 0x64D325D1C5371682ULL, 0xCADD0CCCFDFFBBE1ULL,
    0x626E33B8D04B4331ULL, 0xBBF73C790D94F79DULL, 0x471C4AB3ED3D82A5ULL, 0xFEC507705E4AE6E5ULL,
};

// Shared by the ids and nonces, so that calls within the same second still hash different input
// until the counter bits they use wrap.
std::atomic<uint32_t> s_global_counter{0};

/* Replacement source set by the test programs (see ryx_rand_seam.h); null in the product. */
std::atomic<ryx_random_source_fn> s_source{nullptr};
std::atomic<void *> s_source_arg{nullptr};

/* Per-thread store of ryx_random_public: `left` unused bytes at its end, valid while
 * `generation` is the process's fork generation (a child after fork has a new one). */
struct public_store {
    uint8_t bytes[256];
    size_t left;
    unsigned generation;
};
// A new thread starts with generation 0 while the process starts at 1, so the first use fills the
// store.
thread_local public_store s_public;
std::atomic<unsigned> s_fork_generation{1};
std::once_flag s_atfork_once;

// Runs in the child's own copy of memory, so the parent keeps its generation and store. Without
// the change both would hand out the same leftover bytes.
void s_after_fork_in_child()
{
    s_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

const char c_random_string_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int s_urandom_fd()
{
    int fd = lock.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    std::lock_guard<std::mutex> guard(s_open_mutex);
    // Loaded again under the mutex, since another thread may have opened the device after the
    // first check. A failed open leaves -1, so the next call tries again.
    fd = lock.load(std::memory_order_relaxed);
    if (fd < 0) {
        fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            lock.store(fd, std::memory_order_release);
    }
    return fd;
}

/* Reads size bytes from /dev/urandom: 0, or -1 when it cannot be opened or read. */
int s_read_device(uint8_t *p, size_t size)
{
    const int fd = s_urandom_fd();
    if (fd < 0)
        return -1;
    return ryx_file_read_full(fd, p, size) == size ? 0 : -1;
}

/* For callers without a failure path: stopping is the only safe answer. */
[[noreturn]] void s_random_failed()
{
    log_it(RYX_LOG_CRITICAL, "Can't read random bytes from /dev/urandom, the process ends");
    fprintf(stderr, "Can't read random bytes from /dev/urandom, the process ends\n");
    abort();
}

void s_random_or_die(void *buffer, size_t size)
{
    if (randombytes(buffer, size) != 0)
        s_random_failed();
}

/* One SHISHUA step: hands out the current output block, then advances the state. */
void s_shishua_step(uint64_t *st, uint8_t block[128])
{
    uint64_t *state = st, *output = st + 16, *counter = st + 32;
    // Written before the state moves on, so a block holds the output of the previous step or of
    // the last seeding round. Null skips the copy.
    if (block) {
        for (int i = 0; i < 16; i++)
            for (int b = 0; b < 8; b++)
                block[8 * i + b] = (uint8_t)(output[i] >> (8 * b));
    }
    static const int L[8] = {2, 3, 0, 1, 5, 6, 7, 4};
    static const int R[8] = {3, 0, 1, 2, 6, 7, 4, 5};
    for (int h = 0; h < 2; h++) {
        uint64_t *s = state + 8 * h, *o = output + 4 * h, t[8];
        for (int k = 0; k < 4; k++)
            s[4 + k] += counter[k];
        // t has to be complete before the next loop changes s, because each entry joins halves of
        // two words: t[0] has the high half of s[2] below the low half of s[3].
        for (int k = 0; k < 8; k++)
            t[k] = (s[L[k]] >> 32) | (s[R[k]] << 32);
        for (int k = 0; k < 4; k++) {
            const uint64_t lo = s[k] >> 1, hi = s[4 + k] >> 3;
            s[k] = lo + t[k];
            s[4 + k] = hi + t[4 + k];
            o[k] = lo ^ t[4 + k];
        }
    }
    // The last eight output words combine both halves of the state, so this follows the loop over
    // h. The counters grow by 7, 5, 3 and 1.
    for (int j = 0; j < 4; j++) {
        output[8 + j] = state[j] ^ state[12 + j];
        output[12 + j] = state[8 + j] ^ state[4 + j];
        counter[j] += 7 - 2 * j;
    }
}

/* 16 bytes of an id: two random words, the time, the counter (pre-increment). */
void s_id_input_128(uint8_t in[16])
{
    uint32_t rnd[2];
    s_random_or_die(rnd, sizeof(rnd));
    const uint32_t now = (uint32_t)time(nullptr);
    const uint32_t counter = s_global_counter.fetch_add(1, std::memory_order_relaxed);
    memcpy(in, &rnd[0], 4);
    memcpy(in + 4, &now, 4);
    memcpy(in + 8, &counter, 4);
    memcpy(in + 12, &rnd[1], 4);
}

} // namespace

void ryx_random_set_source(ryx_random_source_fn source, void *arg)
{
    // The function is cleared first and stored last, so a reader that picks up the new function
    // also sees the argument stored before it.
    s_source.store(nullptr, std::memory_order_release);
    s_source_arg.store(arg, std::memory_order_release);
    s_source.store(source, std::memory_order_release);
}

int randombytes(void *buffer, size_t size)
{
    if (!size)
        return 0;
    if (!buffer)
        return -1;
    if (const ryx_random_source_fn source = s_source.load(std::memory_order_acquire))
        return source(buffer, size, s_source_arg.load(std::memory_order_acquire)) == 0 ? 0 : -1;
    uint8_t *p = (uint8_t *)buffer;
    /* getrandom(2) needs no descriptor, so none is lost or turned into another file when
     * a program closes or reuses descriptors it did not open; one call per draw. */
    while (size) {
        // GRND_NONBLOCK makes an unready pool answer EAGAIN instead of blocking, and the device
        // read takes over. A call may return fewer bytes than asked, so p and size track what is
        // missing and the fallback fills only that part.
        const ssize_t n = getrandom(p, size, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == ENOSYS || errno == EPERM || errno == EAGAIN))
            return s_read_device(p, size);
        if (n <= 0)
            return -1;
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

int ryx_random_public(void *buffer, size_t size)
{
    public_store &store = s_public;
    // Requests above 64 bytes, a quarter of the store, go straight to randombytes. With a
    // replacement source set the store is bypassed too, so that each call reaches the source.
    if (!size || !buffer || size > sizeof(store.bytes) / 4 || s_source.load(std::memory_order_acquire))
        return randombytes(buffer, size);
    /* Registered before the first store is filled: no fork can copy a filled store unseen. */
    std::call_once(s_atfork_once, [] { pthread_atfork(nullptr, nullptr, s_after_fork_in_child); });
    const unsigned generation = s_fork_generation.load(std::memory_order_relaxed);
    // A remainder too small for the request is wiped, not joined with new bytes. With 12-byte
    // requests one fill serves 21 calls (252 bytes); the 22nd discards the last 4 and refills.
    if (store.generation != generation || store.left < size) {
        explicit_bzero(store.bytes, sizeof(store.bytes));
        // Emptied before the draw, so a failed draw leaves nothing for a later call to hand out.
        store.left = 0;
        if (randombytes(store.bytes, sizeof(store.bytes)) != 0)
            return -1;
        store.left = sizeof(store.bytes);
        store.generation = generation;
    }
    uint8_t *from = store.bytes + sizeof(store.bytes) - store.left;
    memcpy(buffer, from, size);
    explicit_bzero(from, size);
    store.left -= size;
    return 0;
}

uint32_t random_uint32_t(uint32_t max)
{
    uint32_t v;
    s_random_or_die(&v, sizeof(v));
    // max itself is excluded: 10 gives 0 to 9, unlike ryx_pseudo_random_get, which can return its
    // max.
    return max ? v % max : v;
}

uint8_t ryx_random_byte(void)
{
    uint8_t v;
    s_random_or_die(&v, sizeof(v));
    return v;
}

uint16_t ryx_random_uint16(void)
{
    uint16_t v;
    s_random_or_die(&v, sizeof(v));
    return v;
}

int randombase64(void *text_v, size_t length)
{
    if (!text_v && length)
        return -1;
    char *text = (char *)text_v;
    uint8_t bytes[3 * 64];
    size_t done = 0;
    while (length - done >= 4) {
        // Three bytes make four characters without padding, so whole groups go straight into the
        // text, at most 64 at a time. Length 10 takes two groups here and leaves two characters.
        const size_t groups = (length - done) / 4 < 64 ? (length - done) / 4 : 64;
        if (randombytes(bytes, 3 * groups))
            return -1;
        done += ryx_enc_base64_encode(bytes, 3 * groups, text + done, RYX_ENC_DATA_TYPE_B64);
    }
    if (length > done) {
        // The last one to three characters are cut from a full group encoded aside, which keeps
        // '=' padding out and writes nothing past length.
        char last[4];
        if (randombytes(bytes, 3))
            return -1;
        ryx_enc_base64_encode(bytes, 3, last, RYX_ENC_DATA_TYPE_B64);
        memcpy(text + done, last, length - done);
    }
    return 0;
}

void ryx_random_string_fill(char *out, size_t n)
{
    if (!out)
        return;
    /* Bytes below 248 = 4 * 62 map evenly onto the alphabet; the rest are drawn again. */
    uint8_t pool[256];
    size_t filled = 0;
    while (filled < n) {
        /* What is still missing, and a little more for the rejected bytes. */
        const size_t rest = n - filled;
        // 8 of 256 byte values are rejected, one in 32, so a sixteenth more plus one is drawn: 32
        // characters ask for 35 bytes. If too many are rejected, the outer loop draws again for
        // the rest.
        const size_t want = rest + rest / 16 + 1 < sizeof(pool) ? rest + rest / 16 + 1 : sizeof(pool);
        s_random_or_die(pool, want);
        for (size_t i = 0; i < want && filled < n; i++)
            if (pool[i] < 248)
                out[filled++] = c_random_string_alphabet[pool[i] % 62];
    }
}

char *ryx_random_string_create_alloc(size_t n)
{
    char *out = (char *)malloc(n + 1);
    if (!out) {
        ryx_log_alloc_error();
        return nullptr;
    }
    ryx_random_string_fill(out, n);
    out[n] = '\0';
    return out;
}

void ryx_pseudo_random_seed(uint256_t seed)
{
    uint64_t words[4];
    memcpy(words, &seed, sizeof(words));
    std::lock_guard<std::mutex> guard(s_shishua_mutex);
    // Output and counter words are cleared as well, so a seed gives the same sequence whatever ran
    // before.
    memset(s_shishua_state, 0, sizeof(s_shishua_state));
    memcpy(s_shishua_state, phi, sizeof(phi));
    for (int i = 0; i < 4; i++) {
        // The seed enters every second state word, rotated by two in the upper half: words 0 to 3
        // go to state 0, 2, 4, 6 and again to 12, 14, 8, 10.
        s_shishua_state[2 * i] ^= words[i];
        s_shishua_state[2 * i + 8] ^= words[(i + 2) % 4];
    }
    uint64_t *state = s_shishua_state, *output = s_shishua_state + 16;
    for (int round = 0; round < 13; round++) {
        s_shishua_step(s_shishua_state, nullptr);
        for (int j = 0; j < 4; j++) {
            state[j] = output[12 + j];
            state[4 + j] = output[8 + j];
            state[8 + j] = output[4 + j];
            state[12 + j] = output[j];
        }
    }
    // Index 0 makes the next ryx_pseudo_random_get fetch a new block instead of using one left
    // from before the seeding.
    s_shishua_idx = 0;
}

uint256_t ryx_pseudo_random_get(uint256_t max, uint256_t *raw)
{
    static_assert(sizeof(uint256_t) == 32, "uint256_t is four packed words");
    if (!memcmp(&max, &uint256_0, sizeof(max)))
        return uint256_0;
    uint256_t value;
    {
        /* Index and value together, so that no two callers share or tear a value. */
        std::lock_guard<std::mutex> guard(s_shishua_mutex);
        const uint8_t idx = s_shishua_idx++;
        if ((idx & 3) == 0)
            s_shishua_step(s_shishua_state, s_shishua_out);
        memcpy(&value, s_shishua_out + 32 * (idx & 3), sizeof(value));
    }
    if (raw)
        *raw = value;
    // The full range needs no reduction, and max + 1 would wrap to a zero divisor.
    if (!memcmp(&max, &uint256_max, sizeof(max)))
        return value;
    /* max + 1 cannot overflow here. */
    const uint256_t one = {{0, 0}, {1, 0}};
    // For max 9 the modulus is 10, and a value of 37 gives 7.
    uint256_t modulus, rem = uint256_0;
    ryx_uint256_sum(max, one, &modulus);
    ryx_uint256_div(value, modulus, nullptr, &rem);
    return rem;
}

uint128_t ryx_uuid_generate_uint128(void)
{
    uint8_t in[16];
    s_id_input_128(in);
    uint128_t id;
    static_assert(sizeof(id) == 16, "uint128_t is two packed words");
    ryx_shake128((uint8_t *)&id, sizeof(id), in, sizeof(in));
    return id;
}

void ryx_uuid_generate_nonce(void *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    uint8_t in[16];
    s_id_input_128(in);
    ryx_shake128((uint8_t *)buffer, size, in, sizeof(in));
}

uint64_t ryx_uuid_generate_uint64(void)
{
    uint16_t rnd[2];
    s_random_or_die(rnd, sizeof(rnd));
    // Only the low 16 bits of clock and counter fit the 8-byte input. They repeat after 65536
    // seconds and 65536 counter steps; the random halves vary the input beyond that.
    const uint16_t now = (uint16_t)time(nullptr);
    const uint16_t counter = (uint16_t)(s_global_counter.fetch_add(1, std::memory_order_relaxed) + 1);
    uint8_t in[8];
    memcpy(in, &rnd[0], 2);
    memcpy(in + 2, &now, 2);
    memcpy(in + 4, &counter, 2);
    memcpy(in + 6, &rnd[1], 2);
    uint64_t id;
    ryx_shake128((uint8_t *)&id, sizeof(id), in, sizeof(in));
    return id;
}

ryx_guuid_str_t ryx_guuid_to_hex_str_(ryx_guuid_t id)
{
    ryx_guuid_str_t res;
    // Two characters of prefix, 32 digits and the terminator fill the 35 bytes exactly. %016 keeps
    // leading zeros, which ryx_guuid_from_hex_str needs for its fixed length.
    snprintf(res.s, sizeof(res.s), "0x%016llX%016llX", (unsigned long long)id.upper, (unsigned long long)id.lower);
    return res;
}

ryx_guuid_t ryx_guuid_from_hex_str(const char *text, bool *ok)
{
    ryx_guuid_t id = {0, 0};
    // Length and digits are checked here because ryx_id_uint64_parse also takes shorter and
    // decimal texts. Only a lower-case x passes.
    bool valid = text && strlen(text) == 34 && text[0] == '0' && text[1] == 'x';
    for (size_t i = 2; valid && i < 34; i++)
        valid = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f') ||
                (text[i] >= 'A' && text[i] <= 'F');
    if (valid) {
        char half[19] = "0x";
        memcpy(half + 2, text + 2, 16);
        half[18] = '\0';
        valid = ryx_id_uint64_parse(half, &id.upper) == 0;
        memcpy(half + 2, text + 18, 16);
        valid = valid && ryx_id_uint64_parse(half, &id.lower) == 0;
    }
    // A failure in the second half must not leave the first half in the result.
    if (!valid)
        id.upper = id.lower = 0;
    if (ok)
        *ok = valid;
    return id;
}
