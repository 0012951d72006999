#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ryx_test {

// The AES-256 CTR_DRBG without derivation function that the NIST KAT generators use
// (key and counter start at zero, then one update with the 48-byte seed).
class KatDrbg
{
public:
    explicit KatDrbg(const uint8_t seed[48]);
    // The generator as the KAT files start it: seeded with the bytes 0, 1, ..., 47.
    static KatDrbg fileStart();
    void fill(uint8_t *out, size_t len);
    std::vector<uint8_t> bytes(size_t len);

private:
    void update(const uint8_t *provided);
    void block(uint8_t out[16]);
    uint8_t m_key[32];
    uint8_t m_v[16];
};

// Puts a KatDrbg seeded with `seed` behind randombytes() for its lifetime.
class KatRandomSource
{
public:
    explicit KatRandomSource(const uint8_t seed[48]);
    explicit KatRandomSource(const std::vector<uint8_t> &seed);
    ~KatRandomSource();
    KatRandomSource(const KatRandomSource &) = delete;
    KatRandomSource &operator=(const KatRandomSource &) = delete;

private:
    KatDrbg m_drbg;
};

// One entry of a KAT response file: "name = value" pairs, values as written.
using KatEntry = std::map<std::string, std::string>;

// Reads a .rsp file (entries separated by blank lines, '#' lines skipped). Empty on failure.
std::vector<KatEntry> readKatFile(const std::string &path);
// Hex text to bytes (upper or lower case); empty for an odd length or a bad digit.
std::vector<uint8_t> katHex(const std::string &hex);
// Absolute path of a file below tests/vectors/kat.
std::string katPath(const std::string &relative);

} // namespace ryx_test
