/* Zero-terminated text helpers. */
#include "ryx_strfuncs.h"

#include "ryx_common.h"

#define LOG_TAG "ryx_strfunc"

int ryx_unichar_to_utf8(uint32_t code_point, char *out)
{
    /* Only 31 bits fit the six-byte form. */
    code_point &= 0x7FFFFFFFu;
    int len;
    unsigned char first;
    if (code_point < 0x80) {
        len = 1;
        first = 0x00;
    } else if (code_point < 0x800) {
        len = 2;
        first = 0xC0;
    } else if (code_point < 0x10000) {
        len = 3;
        first = 0xE0;
    } else if (code_point < 0x200000) {
        len = 4;
        first = 0xF0;
    } else if (code_point < 0x4000000) {
        len = 5;
        first = 0xF8;
    } else {
        len = 6;
        first = 0xFC;
    }
    if (out) {
        for (int i = len - 1; i > 0; i--) {
            out[i] = (char)((code_point & 0x3F) | 0x80);
            code_point >>= 6;
        }
        out[0] = (char)(code_point | first);
    }
    return len;
}
