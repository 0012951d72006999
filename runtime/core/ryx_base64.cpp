/* Base64 codecs. Encoding looks up two characters per 12 bits; decoding ORs four
 * pre-shifted table entries per group, a high bit marking a character that ends the text. */
#include "ryx_base64.h"

#include "ryx_common.h"

#include <cstdlib>
#include <cstring>

// Converts between bytes and Base64 text by two routes over the same compile-time tables. The
// ryx_enc_ functions choose a table by type, pad their output and stop decoding at a character
// outside the alphabet. The B64_ functions encode from the URL-safe table without padding and
// decode by character arithmetic. Both handle whole groups of 3 bytes or 4 characters in a main
// loop and finish the remainder separately.
#define LOG_TAG "ryx_enc_base64"

// Tail characters come from these two arrays but whole groups from tables built out of separate
// literals below, so both copies of an alphabet must stay identical.
const char b64_standart_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char b64_table_url_safe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

namespace {

// Decoded values fill bits 0 to 23 at most, so bit 31 survives ORing four entries and one test
// covers a whole group.
constexpr uint32_t kStop = 0x80000000u;

struct Tables {
    uint16_t pairs[4096];   /* 12 bits -> two characters, in memory order */
    uint32_t dec[4][256];   /* character -> value << (18, 12, 6, 0), or kStop */
};

constexpr Tables s_make_tables(const char *alphabet)
{
    Tables t{};
    for (int i = 0; i < 4096; i++) {
        const unsigned char c0 = (unsigned char)alphabet[i >> 6], c1 = (unsigned char)alphabet[i & 63];
        /* Little-endian hosts store the low byte first. */
        t.pairs[i] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? (uint16_t)(c0 | (c1 << 8))
                                                               : (uint16_t)((c0 << 8) | c1);
    }
    // Must run before the alphabet is entered: whatever is not overwritten next, '=' included,
    // keeps kStop, which is how padding ends a decode.
    for (int k = 0; k < 4; k++)
        for (int c = 0; c < 256; c++)
            t.dec[k][c] = kStop;
    for (uint32_t v = 0; v < 64; v++)
        for (int k = 0; k < 4; k++)
            t.dec[k][(unsigned char)alphabet[v]] = v << (18 - 6 * k);
    return t;
}

constexpr Tables s_standard = s_make_tables("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Tables s_url_safe = s_make_tables("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

// RYX_ENC_DATA_TYPE_RAW also lands in the default case, so both callers return 0 for it.
const Tables *s_tables(ryx_enc_data_type type)
{
    switch (type) {
    case RYX_ENC_DATA_TYPE_B64:
        return &s_standard;
    case RYX_ENC_DATA_TYPE_B64_URLSAFE:
        return &s_url_safe;
    default:
        log_it(RYX_LOG_ERROR, "Unknown base64 standard");
        return nullptr;
    }
}

// Copying through memcpy keeps the two-byte store valid at an odd output address.
inline void s_put_pair(char *out, uint16_t pair)
{
    memcpy(out, &pair, 2);
}

} // namespace

size_t ryx_enc_base64_encode(const void *in_v, size_t size, char *out, ryx_enc_data_type type)
{
    if (!out)
        return 0;
    const Tables *t = s_tables(type);
    if (!t || (!in_v && size))
        return 0;
    const uint8_t *in = (const uint8_t *)in_v;
    const char *alphabet = type == RYX_ENC_DATA_TYPE_B64 ? b64_standart_table : b64_table_url_safe;
    char *o = out;
    size_t i = 0;
    // "Man" gives v = 0x4D616E: the upper 12 bits, 0x4D6, split into 19 and 22 ("TW"), the lower,
    // 0x16E, into 5 and 46 ("Fu"). Writing the test as i + 3 avoids the wrap that size - 3 would
    // have below three bytes.
    for (; i + 3 <= size; i += 3, o += 4) {
        const uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        s_put_pair(o, t->pairs[v >> 12]);
        s_put_pair(o + 2, t->pairs[v & 0xFFF]);
    }
    // The unused low bits of the last character are zero: a lone 0x4D gives 19 and 16, "TQ==".
    if (size - i == 1) {
        o[0] = alphabet[in[i] >> 2];
        o[1] = alphabet[(in[i] & 3) << 4];
        o[2] = o[3] = '=';
        o += 4;
    } else if (size - i == 2) {
        o[0] = alphabet[in[i] >> 2];
        o[1] = alphabet[(in[i] & 3) << 4 | in[i + 1] >> 4];
        o[2] = alphabet[(in[i + 1] & 15) << 2];
        o[3] = '=';
        o += 4;
    }
    return (size_t)(o - out);
}

size_t ryx_enc_base64_decode(const char *in_c, size_t size, void *out_v, ryx_enc_data_type type)
{
    if (!out_v || !size || !in_c)
        return 0;
    const Tables *t = s_tables(type);
    if (!t)
        return 0;
    const uint8_t *in = (const uint8_t *)in_c;
    uint8_t *out = (uint8_t *)out_v;
    size_t i = 0, o = 0;
    for (; i + 4 <= size; i += 4, o += 3) {
        const uint32_t v = t->dec[0][in[i]] | t->dec[1][in[i + 1]] | t->dec[2][in[i + 2]] | t->dec[3][in[i + 3]];
        // Leaves before writing and with i still at the group's start, so the loop below rereads
        // these four characters singly.
        if (v & kStop)
            break;
        out[o] = (uint8_t)(v >> 16);
        out[o + 1] = (uint8_t)(v >> 8);
        out[o + 2] = (uint8_t)v;
    }
    /* The last, short or stopped group: the characters before the stop. */
    uint32_t acc = 0;
    size_t n = 0;
    // Using n as the table column puts each value where a full group has it: "TWE=" leaves acc =
    // 0x4D6100 and n = 3, hence bytes 0x4D and 0x61.
    for (; i < size && n < 4; i++, n++) {
        const uint32_t v = t->dec[n][in[i]];
        if (v & kStop)
            break;
        acc |= v;
    }
    // One character carries only six bits, so n = 1 writes nothing.
    if (n >= 2)
        out[o++] = (uint8_t)(acc >> 16);
    if (n >= 3)
        out[o++] = (uint8_t)(acc >> 8);
    return o;
}

char *ryx_enc_strdup_to_base64(const char *text)
{
    if (!text) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const size_t len = strlen(text);
    char *out = (char *)malloc(RYX_ENC_BASE64_ENCODE_SIZE(len) + 1);
    if (!out) {
        ryx_log_alloc_error();
        return nullptr;
    }
    out[ryx_enc_base64_encode(text, len, out, RYX_ENC_DATA_TYPE_B64)] = '\0';
    return out;
}

char *ryx_enc_strdup_from_base64(const char *text)
{
    const size_t len = text ? strlen(text) : 0;
    if (len < 2)
        return nullptr;
    // Exact for a fully valid text: 6 characters give 4 bytes, plus one for the terminator.
    char *out = (char *)malloc(len * 3 / 4 + 1);
    if (!out) {
        ryx_log_alloc_error();
        return nullptr;
    }
    // Text that is invalid from its first character yields an empty string, not NULL.
    out[ryx_enc_base64_decode(text, len, out, RYX_ENC_DATA_TYPE_B64_URLSAFE)] = '\0';
    return out;
}

// Rounds up to whole groups and then adds the remainder again, so it overshoots: encoding 4 bytes
// reports 10 while B64_Encode writes 6.
size_t B64_GetSize(size_t size, int encoding)
{
    if (encoding)
        return 4 * ((size + 2) / 3) + (size % 3 == 1 ? 2 : size % 3 == 2 ? 3 : 0);
    return 3 * ((size + 3) / 4) + (size % 4 == 2 ? 1 : size % 4 == 3 ? 2 : 0);
}

char B64_EncodeByte(uint8_t value)
{
    return b64_table_url_safe[value & 63];
}

uint8_t B64_DecodeByte(char c)
{
    // The symbols go first because '+', '-' and '/' sort below ':' and '_' above 'Z', where the
    // range tests would take them for digits or lower-case letters.
    if (c == '+' || c == '-')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    // '0' is 48 and maps to 52; below, 'a' is 97 and maps to 26.
    if (c < ':')
        return (uint8_t)(c + 4);
    if (c > 'Z')
        return (uint8_t)(c - 71);
    return (uint8_t)(c - 65);
}

size_t B64_Encode(const uint8_t *in, size_t size, char *out)
{
    if (!in || !out)
        return 0;
    size_t i = 0, o = 0;
    for (; i + 3 <= size; i += 3, o += 4) {
        const uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        s_put_pair(out + o, s_url_safe.pairs[v >> 12]);
        s_put_pair(out + o + 2, s_url_safe.pairs[v & 0xFFF]);
    }
    if (size - i == 1) {
        out[o++] = B64_EncodeByte(in[i] >> 2);
        // Bits shifted above the low six are dropped by the mask in B64_EncodeByte: 0x4D becomes
        // 0xD0, then 16.
        out[o++] = B64_EncodeByte((uint8_t)(in[i] << 4));
    } else if (size - i == 2) {
        out[o++] = B64_EncodeByte(in[i] >> 2);
        out[o++] = B64_EncodeByte((uint8_t)(in[i] << 4 | in[i + 1] >> 4));
        out[o++] = B64_EncodeByte((uint8_t)(in[i + 1] << 2));
    }
    return o;
}

size_t B64_Decode(const char *in, size_t size, uint8_t *out)
{
    if (!in || !out)
        return 0;
    size_t i = 0, o = 0;
    for (; i + 4 <= size; i += 4, o += 3) {
        // The masks keep an out-of-alphabet result from spilling into its neighbours. '=' comes
        // back as 252 and counts as 60, so padding is decoded as data.
        const uint32_t v = (uint32_t)(B64_DecodeByte(in[i]) & 63) << 18 | (uint32_t)(B64_DecodeByte(in[i + 1]) & 63) << 12 |
                           (uint32_t)(B64_DecodeByte(in[i + 2]) & 63) << 6 | (B64_DecodeByte(in[i + 3]) & 63);
        out[o] = (uint8_t)(v >> 16);
        out[o + 1] = (uint8_t)(v >> 8);
        out[o + 2] = (uint8_t)v;
    }
    const size_t rest = size - i;
    if (rest == 1) {
        // A lone character still produces a byte here, its six bits at the top, whereas
        // ryx_enc_base64_decode drops it.
        out[o++] = (uint8_t)(B64_DecodeByte(in[i]) << 2);
    } else if (rest >= 2) {
        const uint8_t a = B64_DecodeByte(in[i]), b = B64_DecodeByte(in[i + 1]);
        // Only b needs the mask: its right shift would bring high bits down, while those of a fall
        // off in the cast.
        out[o++] = (uint8_t)(a << 2 | (b & 63) >> 4);
        if (rest == 3)
            out[o++] = (uint8_t)(b << 4 | (B64_DecodeByte(in[i + 2]) & 63) >> 2);
    }
    return o;
}
