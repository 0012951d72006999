// Small helpers shared by the cryptography tests: hex texts, owned keys and buffers.
#pragma once

#include "ryx_enc_key.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ryx_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hexBytes(const std::string &hex)
{
    Bytes out;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string h;
    for (char c : hex)
        if (c != ' ' && c != '\n')
            h += c;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(digit(h[i]) << 4 | digit(h[i + 1])));
    return out;
}

inline std::string toHex(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string toHex(const Bytes &b) { return toHex(b.data(), b.size()); }

struct KeyDeleter {
    void operator()(ryx_enc_key_t *k) const { ryx_enc_key_delete(k); }
};
using KeyPtr = std::unique_ptr<ryx_enc_key_t, KeyDeleter>;

// Takes a malloc'ed buffer of n bytes and frees it (call the producer first: argument
// order is unspecified).
inline Bytes takeBuffer(void *p, size_t n)
{
    Bytes out;
    if (p)
        out.assign((uint8_t *)p, (uint8_t *)p + n);
    free(p);
    return out;
}

// Bytes 0, 1, 2, ... (mod 256), as the vectors' sample messages.
inline Bytes counting(size_t n, uint8_t start = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(start + i);
    return b;
}

} // namespace ryx_test
