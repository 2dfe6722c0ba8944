/*
 * Standard base64 encoding and decoding. Decoding looks each character up in a 256-entry table
 * that is built at compile time from the alphabet.
 */
#include "util/base64.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr unsigned char NOT_BASE64 = 0xFF;

struct decode_table {
    unsigned char of[256];
    constexpr decode_table() : of()
    {
        // Every byte outside the alphabet, including '=' and the terminator 0, maps to NOT_BASE64,
        // which is what ends a decode.
        for (int c = 0; c < 256; c++) of[c] = NOT_BASE64;
        for (int i = 0; i < 64; i++) of[(unsigned char)alphabet[i]] = (unsigned char)i;
    }
};
constexpr decode_table sextets;

}  // namespace

int encode_base64(unsigned char const* data, char* out, int length)
{
    char* p = out;
    for (int i = 0; i < length; i += 3) {
        int left = length - i;
        // The missing bytes of a short last group count as 0. For example, "Ma" gives group
        // 0x4D6100 and encodes as "TWE=".
        unsigned group = data[i] << 16 | (left > 1 ? data[i + 1] << 8 : 0) | (left > 2 ? data[i + 2] : 0);
        *p++ = alphabet[group >> 18];
        *p++ = alphabet[group >> 12 & 0x3F];
        *p++ = left > 1 ? alphabet[group >> 6 & 0x3F] : '=';
        *p++ = left > 2 ? alphabet[group & 0x3F] : '=';
    }
    *p = 0;
    return (int)(p - out);
}

unsigned decode_base64_bin(char const* text, unsigned char* out, unsigned size)
{
    unsigned n = 0;
    while (text && n < size) {
        unsigned group = 0;
        int digits = 0;
        // Reads at most four characters and stops at the first one outside the alphabet, so it
        // never reads past a terminator.
        for (; digits < 4; digits++) {
            unsigned char sextet = sextets.of[(unsigned char)text[digits]];
            if (sextet == NOT_BASE64) break;
            group = group << 6 | sextet;
        }
        // Aligns a short group as if the missing digits were 0. For example, "TWE=" has 3 digits
        // and yields the two bytes of "Ma"; a single digit yields none.
        group <<= 6 * (4 - digits);
        // n digits carry n - 1 whole bytes
        for (int i = 0; i + 1 < digits && n < size; i++) out[n++] = (unsigned char)(group >> (16 - 8 * i));
        if (digits < 4) break;
        text += 4;
    }
    return n;
}

int decode_base64(char const* text, unsigned char* out, int size)
{
    if (size < 1) return 0;
    // One byte of `size` is kept back for the terminator written below.
    unsigned n = decode_base64_bin(text, out, (unsigned)size - 1);
    out[n] = 0;
    return (int)n;
}
