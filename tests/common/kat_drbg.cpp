/*
 * Replays the random bytes behind known-answer tests and reads their response files. KatDrbg turns
 * a 48-byte seed into a repeatable stream: block() encrypts a running counter, fill() joins
 * blocks, and update() replaces key and counter after each request. KatRandomSource installs such
 * a generator as the process-wide random source until it is destroyed. readKatFile() and katHex()
 * supply the seeds and expected values.
 */
#include "kat_drbg.h"

#include "ryx_common_utils.h"
#include "ryx_rand_seam.h"

#include <cstring>
#include <fstream>
#include <openssl/evp.h>
#include <stdexcept>

namespace ryx_test {

namespace {

void aes256_ecb(const uint8_t key[32], const uint8_t in[16], uint8_t out[16])
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 || EVP_EncryptUpdate(ctx, out, &len, in, 16) != 1
        || len != 16) {
        EVP_CIPHER_CTX_free(ctx);
        throw std::runtime_error("AES-256-ECB failed");
    }
    EVP_CIPHER_CTX_free(ctx);
}

int s_source(void *buffer, size_t size, void *arg)
{
    static_cast<KatDrbg *>(arg)->fill(static_cast<uint8_t *>(buffer), size);
    return 0;
}

} // namespace

KatDrbg::KatDrbg(const uint8_t seed[48])
{
    // Key and counter must be zero before update(), which already encrypts with them.
    memset(m_key, 0, sizeof(m_key));
    memset(m_v, 0, sizeof(m_v));
    update(seed);
}

KatDrbg KatDrbg::fileStart()
{
    uint8_t seed[48];
    for (int i = 0; i < 48; i++)
        seed[i] = (uint8_t)i;
    return KatDrbg(seed);
}

void KatDrbg::block(uint8_t out[16])
{
    // Adds one to the counter as a big-endian number: a byte that wraps to 0 carries into the one
    // before it, so an ending of 00 FF becomes 01 00. The step comes before encryption, so the
    // starting value itself is never encrypted.
    for (int i = 15; i >= 0; i--) {
        if (++m_v[i] != 0)
            break;
    }
    aes256_ecb(m_key, m_v, out);
}

void KatDrbg::update(const uint8_t *provided)
{
    uint8_t temp[48];
    for (int i = 0; i < 3; i++)
        block(temp + 16 * i);
    if (provided) {
        for (int i = 0; i < 48; i++)
            temp[i] ^= provided[i];
    }
    // The 48 bytes split into 32 for the next key and 16 for the next counter.
    memcpy(m_key, temp, 32);
    memcpy(m_v, temp + 32, 16);
}

void KatDrbg::fill(uint8_t *out, size_t len)
{
    uint8_t b[16];
    while (len) {
        block(b);
        // The unused rest of the last block is dropped: 20 bytes take two blocks and discard 12.
        const size_t n = len < 16 ? len : 16;
        memcpy(out, b, n);
        out += n;
        len -= n;
    }
    // The state changes after every request, so two calls for 16 bytes do not give the same bytes
    // as one call for 32. Callers must ask in the same portions as the generator of the file did.
    update(nullptr);
}

std::vector<uint8_t> KatDrbg::bytes(size_t len)
{
    std::vector<uint8_t> out(len);
    fill(out.data(), len);
    return out;
}

KatRandomSource::KatRandomSource(const uint8_t seed[48]) : m_drbg(seed)
{
    // The source keeps a pointer to the member m_drbg, so this object must stay at its address
    // while installed.
    ryx_random_set_source(s_source, &m_drbg);
}

KatRandomSource::KatRandomSource(const std::vector<uint8_t> &seed)
    : m_drbg(seed.size() == 48 ? seed.data() : throw std::invalid_argument("a KAT seed has 48 bytes"))
{
    ryx_random_set_source(s_source, &m_drbg);
}

KatRandomSource::~KatRandomSource()
{
    // Clears the source and does not bring back an earlier one, so these objects must not be
    // nested.
    ryx_random_set_source(nullptr, nullptr);
}

std::vector<KatEntry> readKatFile(const std::string &path)
{
    std::vector<KatEntry> entries;
    std::ifstream in(path);
    if (!in)
        return entries;
    KatEntry current;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '#')
            continue;
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            // Several blank lines in a row end only one entry, because current is empty after the
            // first.
            if (line.find_first_not_of(" \t") == std::string::npos && !current.empty()) {
                entries.push_back(current);
                current.clear();
            }
            continue;
        }
        current[line.substr(0, eq)] = line.substr(eq + 3);
    }
    // The last entry may end at the end of the file without a blank line.
    if (!current.empty())
        entries.push_back(current);
    return entries;
}

std::vector<uint8_t> katHex(const std::string &hex)
{
    std::vector<uint8_t> out;
    if (hex.size() % 2)
        return out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = ryx_hex_digit_value(hex[i]), lo = ryx_hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        // "a5" gives 10 << 4 | 5 = 165.
        out.push_back((uint8_t)(hi << 4 | lo));
    }
    return out;
}

std::string katPath(const std::string &relative)
{
    return std::string(RYX_KAT_DIR) + "/" + relative;
}

} // namespace ryx_test
