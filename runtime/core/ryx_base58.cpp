/* Base58 (Bitcoin alphabet): repeated multiplication of a digit array, with scratch
 * space on the stack for short inputs and on the heap above that. */
#include "ryx_base58.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"

#include <cstdlib>
#include <cstring>

// Converts byte strings to Base58 text and back, and hex texts to Base58 and back by chaining both
// steps. Each leading zero byte stands as one '1', while the rest is treated as a single
// big-endian number whose base is changed digit by digit. Working memory comes from a zeroed
// scratch buffer released on every return path. The core encode and decode write into the caller's
// buffer and return a length, 0 meaning failure or empty input; the string wrappers return heap
// text that the caller frees.
#define LOG_TAG "ryx_enc_base58"

namespace {

// Encoding reads this array, decoding the table built from the literal in s_make_reverse, so the
// two spellings must stay identical or texts no longer round-trip.
const char c_b58_digits[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr size_t kStackScratch = 512;

struct ReverseTable {
    int8_t v[128];
};

constexpr ReverseTable s_make_reverse()
{
    ReverseTable t{};
    for (int i = 0; i < 128; i++)
        t.v[i] = -1;
    // For example v['A'] becomes 9, while '0', 'O', 'I' and 'l' keep -1 and are refused by the
    // decoder.
    for (int i = 0; i < 58; i++)
        t.v[(unsigned char)"123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"[i]] = (int8_t)i;
    return t;
}

constexpr ReverseTable s_b58_reverse = s_make_reverse();

/* Scratch of `count` elements: a stack array when small, the heap otherwise. */
template <typename T> class Scratch
{
public:
    // Both branches yield zeroed memory, which the conversions rely on as their starting value.
    // When the heap is used get() may be null, so callers check it first.
    explicit Scratch(size_t count)
        : m_ptr(count * sizeof(T) <= sizeof(m_local) ? (T *)m_local : (T *)calloc(count, sizeof(T)))
    {
        if (m_ptr == (T *)m_local)
            memset(m_local, 0, sizeof(m_local));
    }
    ~Scratch()
    {
        if (m_ptr != (T *)m_local)
            free(m_ptr);
    }
    // A copy would point into the other object's m_local or free the same heap block twice.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    T *get() const { return m_ptr; }

private:
    alignas(8) unsigned char m_local[kStackScratch];
    T *m_ptr;
};

/* n hex digits into (n + 1) / 2 bytes, an odd first digit making a byte of its own;
 * false for a character that is no hex digit. */
bool s_hex_to_bytes(const char *hex, size_t n, uint8_t *out)
{
    size_t o = 0, i = 0;
    // "abc" becomes the bytes 0x0a, 0xbc.
    if (n & 1) {
        int v = ryx_hex_digit_value(hex[0]);
        if (v < 0)
            return false;
        out[o++] = (uint8_t)v;
        i = 1;
    }
    for (; i < n; i += 2) {
        int hi = ryx_hex_digit_value(hex[i]), lo = ryx_hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[o++] = (uint8_t)(hi << 4 | lo);
    }
    return true;
}

} // namespace

size_t ryx_enc_base58_encode(const void *in_v, size_t size, char *out)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!in_v || !size)
        return 0;
    const uint8_t *in = (const uint8_t *)in_v;
    size_t zeros = 0;
    while (zeros < size && !in[zeros])
        zeros++;
    // One byte needs log 256 / log 58, about 1.366 digits, so 1.38 plus one always suffices: 32
    // bytes get 45 places.
    const size_t digits_room = (size - zeros) * 138 / 100 + 1;
    Scratch<uint8_t> scratch(digits_room);
    uint8_t *dig = scratch.get();
    if (!dig) {
        ryx_log_alloc_error();
        return 0;
    }
    /* dig[high .. digits_room) holds the base-58 digits reached so far. */
    size_t high = digits_room;
    for (size_t i = zeros; i < size; i++) {
        uint32_t carry = in[i];
        size_t j = digits_room;
        // Multiplies the number so far by 256 and adds the next byte, going left until the known
        // digits are done and no carry remains. Bytes 01 00: the first leaves digit 1, the second
        // makes 256 = 4 * 58 + 24, giving digits 4 and 24, the text "5R".
        while (j > 0 && (j > high || carry)) {
            j--;
            carry += 256u * dig[j];
            dig[j] = (uint8_t)(carry % 58);
            carry /= 58;
        }
        high = j;
    }
    size_t first = 0;
    while (first < digits_room && !dig[first])
        first++;
    memset(out, '1', zeros);
    size_t len = zeros;
    for (size_t j = first; j < digits_room; j++)
        out[len++] = c_b58_digits[dig[j]];
    out[len] = '\0';
    return len;
}

// Needs room in out_v for the result plus one terminating zero byte, which the returned length
// leaves out. On failure nothing is written to out_v.
size_t ryx_enc_base58_decode(const char *text, void *out_v)
{
    if (!text || !out_v)
        return 0;
    const uint8_t *s = (const uint8_t *)text;
    uint8_t *out = (uint8_t *)out_v;
    /* The work grows with the square of the length: longer texts than any caller
     * needs are refused before any of it. */
    const size_t len = strnlen(text, RYX_ENC_BASE58_MAX_DECODE + 1);
    if (len > RYX_ENC_BASE58_MAX_DECODE)
        return 0;
    const size_t room = 2 * len + 1;
    const size_t nwords = (room + 3) / 4;
    const unsigned int top_bytes = room % 4; /* bytes of the first word in use, 0 for all */
    // Marks the bytes of w[0] beyond room. For len 4, room is 9, so three words are used and only
    // the lowest byte of the first counts: the mask is 0xFFFFFF00.
    const uint32_t top_mask = top_bytes ? 0xFFFFFFFFu << (8 * top_bytes) : 0;

    size_t zeros = 0;
    while (zeros < len && s[zeros] == '1')
        zeros++;
    Scratch<uint32_t> scratch(nwords);
    uint32_t *w = scratch.get();
    if (!w) {
        ryx_log_alloc_error();
        return 0;
    }
    for (size_t i = zeros; i < len; i++) {
        // The high-bit test must come first, as the table has only 128 entries.
        if (s[i] & 0x80 || s_b58_reverse.v[s[i]] < 0)
            return 0;
        uint64_t carry = (uint64_t)s_b58_reverse.v[s[i]];
        // w[0] is the most significant word, so the carry runs from the last word to the first.
        for (size_t k = nwords; k-- > 0;) {
            uint64_t t = (uint64_t)w[k] * 58 + carry;
            w[k] = (uint32_t)t;
            carry = t >> 32;
        }
        if (carry || (w[0] & top_mask))
            return 0;
    }
    /* The words as `room` big-endian bytes; find the first non-zero one. */
    const size_t skip = top_bytes ? 4 - top_bytes : 0;
    // Stays at room when the value is zero, so "111" decodes to just its three zero bytes.
    size_t first = room;
    for (size_t b = 0; b < room; b++) {
        const size_t pos = b + skip;
        if ((w[pos / 4] >> (8 * (3 - pos % 4))) & 0xFF) {
            first = b;
            break;
        }
    }
    // Keeps the zeros plus the value bytes within room.
    if (first < zeros)
        return 0;
    memset(out, 0, zeros);
    size_t n = zeros;
    for (size_t b = first; b < room; b++) {
        const size_t pos = b + skip;
        out[n++] = (uint8_t)(w[pos / 4] >> (8 * (3 - pos % 4)));
    }
    out[n] = 0;
    return n;
}

char *ryx_enc_base58_encode_to_str(const void *in, size_t size)
{
    char *out = (char *)calloc(size * 137 / 100 + 3, 1);
    if (!out) {
        ryx_log_alloc_error();
        return nullptr;
    }
    ryx_enc_base58_encode(in, size, out);
    return out;
}

// Returned by value, so calls share no buffer. 32 bytes take up to 44 characters, plus the
// terminator; a null hash gives an empty string.
ryx_enc_base58_hash_str_t ryx_enc_base58_encode_hash_to_str_static_(const uint8_t hash[32])
{
    ryx_enc_base58_hash_str_t res;
    memset(&res, 0, sizeof(res));
    if (hash)
        ryx_enc_base58_encode(hash, 32, res.s);
    return res;
}

char *ryx_enc_base58_from_hex_str_to_str(const char *hex)
{
    const size_t len = hex ? strlen(hex) : 0;
    // Only a lower-case "0x" followed by at least one digit is taken.
    if (len <= 2 || hex[0] != '0' || hex[1] != 'x')
        return nullptr;
    if (len > RYX_ENC_BASE58_MAX_HEX) {
        log_it(RYX_LOG_ERROR, "Hex text of %zu characters is too long for Base58 (at most %d)", len,
               RYX_ENC_BASE58_MAX_HEX);
        return nullptr;
    }
    const size_t ndigits = len - 2, nbytes = (ndigits + 1) / 2;
    Scratch<uint8_t> bytes(nbytes);
    if (!bytes.get()) {
        ryx_log_alloc_error();
        return nullptr;
    }
    if (!s_hex_to_bytes(hex + 2, ndigits, bytes.get())) {
        log_it(RYX_LOG_ERROR, "Can't convert '%s' to Base58: not a hex text", hex);
        return nullptr;
    }
    return ryx_enc_base58_encode_to_str(bytes.get(), nbytes);
}

char *ryx_enc_base58_to_hex_str_from_str(const char *text)
{
    const size_t len = text ? strlen(text) : 0;
    // A character yields at most one byte, so seven or fewer could never reach the 8 bytes
    // required below.
    if (len <= 7)
        return nullptr;
    if (len > RYX_ENC_BASE58_MAX_TEXT) {
        log_it(RYX_LOG_ERROR, "Base58 text of %zu characters is too long (at most %d)", len, RYX_ENC_BASE58_MAX_TEXT);
        return nullptr;
    }
    Scratch<uint8_t> bytes(RYX_ENC_BASE58_DECODE_SIZE(len));
    if (!bytes.get()) {
        ryx_log_alloc_error();
        return nullptr;
    }
    const size_t n = ryx_enc_base58_decode(text, bytes.get());
    // Also catches a failed decode, which returns 0. Only whole groups of 8 bytes pass, so not
    // every text made from hex converts back: "0x0100" gives "5R", which is refused here.
    if (n < 8 || n % 8)
        return nullptr;
    // Two characters for the prefix, two per byte and the terminator: 19 for 8 bytes.
    char *out = (char *)malloc(2 * n + 3);
    if (!out) {
        ryx_log_alloc_error();
        return nullptr;
    }
    static const char hexdig[] = "0123456789ABCDEF";
    out[0] = '0', out[1] = 'x';
    for (size_t i = 0; i < n; i++) {
        out[2 + 2 * i] = hexdig[bytes.get()[i] >> 4];
        out[3 + 2 * i] = hexdig[bytes.get()[i] & 15];
    }
    out[2 * n + 2] = '\0';
    return out;
}
