// Stepping through UTF-8 characters, their case, and the UTF-8 checks.

#include "util/str.h"

#include <cstddef>
#include <cstdint>

namespace str {

namespace {

// Decodes one well-formed sequence of at most `avail` bytes at `p` into `c`.
// Returns its length, or 0 when the bytes there are not well-formed UTF-8
// (overlong, surrogate, above U+10FFFF, truncated). Stops reading at the first
// byte that is not a continuation, so never reads past a terminator.
unsigned decode(unsigned char const* p, size_t avail, unsigned& c)
{
    c = p[0];
    if (c < 0x80) return 1;
    // Continuation bytes (0x80-0xBF) and 0xF8-0xFF lead nothing.
    unsigned len = c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
    if (!len) return 0;
    static unsigned const smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    c &= 0x7F >> len;
    for (unsigned i = 1; i < len; i++) {
        if (i >= avail || (p[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    if (c < smallest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

// Steps over the text; false at the first malformed sequence. `multi` tells
// whether a multi-byte character was seen.
bool check_utf8(char const* s, size_t length, bool& multi)
{
    multi = false;
    auto p = (unsigned char const*)s;
    for (size_t i = 0; s && i < length && p[i];) {
        unsigned c;
        unsigned n = decode(p + i, length - i, c);
        if (!n) return false;
        multi |= n > 1;
        i += n;
    }
    return true;
}

// Upper and lower case side by side in [first, last]; the upper case is the
// code point whose lowest bit is `upper_parity`.
struct case_pairs {
    unsigned first, last, upper_parity;
};
case_pairs const adjacent_pairs[] = {
    {0x100, 0x12F, 0}, {0x132, 0x137, 0}, {0x139, 0x148, 1}, {0x14A, 0x177, 0}, {0x179, 0x17E, 1},
};

}  // namespace

unsigned ucs4_char(char const*& s, char const* end)
{
    if (!s) return 0;
    size_t avail = !end ? SIZE_MAX : end > s ? (size_t)(end - s) : 0;
    if (!avail || !*s) return 0;
    unsigned c;
    unsigned n = decode((unsigned char const*)s, avail, c);
    if (!n) {
        c = (unsigned char)*s;
        n = 1;
    }
    s += n;
    return c;
}

unsigned ichar(char const*& s, char const* end)
{
    return chr2lwr(ucs4_char(s, end));
}

unsigned ucs4_to_utf8(unsigned c, char* out, unsigned room)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    unsigned n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (!out || n > room) return 0;
    if (n == 1) {
        out[0] = (char)c;
        return 1;
    }
    static unsigned char const lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (unsigned i = n - 1; i > 0; i--, c >>= 6) out[i] = (char)(0x80 | (c & 0x3F));
    out[0] = (char)(lead[n] | c);
    return n;
}

char const* next(char const* s)
{
    ucs4_char(s);
    return s;
}

char const* prev(char const* begin, char const* s)
{
    if (!begin || !s || s <= begin) return s;
    char const* p = s - 1;
    while (p > begin && s - p < 4 && ((unsigned char)*p & 0xC0) == 0x80) p--;
    // Only a character that ends exactly at `s` is stepped over whole.
    char const* q = p;
    ucs4_char(q, s);
    return q == s ? p : s - 1;
}

unsigned utf8_cnt(char const* s)
{
    unsigned n = 0;
    while (ucs4_char(s)) n++;
    return n;
}

unsigned chr2lwr(unsigned c)
{
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (c < 0x100) return latin1_chr2lwr((unsigned char)c);
    for (auto const& r : adjacent_pairs)
        if (c >= r.first && c <= r.last) return (c & 1) == r.upper_parity ? c + 1 : c;
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

unsigned chr2upr(unsigned c)
{
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    if (c == 0xFF) return 0x178;
    if (c < 0x100) return latin1_chr2upr((unsigned char)c);
    for (auto const& r : adjacent_pairs)
        if (c >= r.first && c <= r.last) return (c & 1) != r.upper_parity ? c - 1 : c;
    if (c == 0x131) return 'I';
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if (c >= 0x3B1 && c <= 0x3C9) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

unsigned char latin1_chr2lwr(unsigned char c)
{
    bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    return upper ? c + 0x20 : c;
}

unsigned char latin1_chr2upr(unsigned char c)
{
    bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
    return lower ? c - 0x20 : c;
}

void n_caselwr(char* s, unsigned n)
{
    for (unsigned i = 0; s && i < n && s[i]; i++)
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] += 0x20;
}

void n_caseupr(char* s, unsigned n)
{
    for (unsigned i = 0; s && i < n && s[i]; i++)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] -= 0x20;
}

void caselwr(char* s)
{
    n_caselwr(s, ~0u);
}

void caseupr(char* s)
{
    n_caseupr(s, ~0u);
}

unsigned chr2hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return ~0u;
}

bool n_may_be_utf8(char const* s, unsigned length)
{
    bool multi;
    return check_utf8(s, length, multi);
}

bool may_be_utf8(char const* s)
{
    return n_may_be_utf8(s, ~0u);
}

bool n_must_be_utf8(char const* s, unsigned length)
{
    bool multi;
    return check_utf8(s, length, multi) && multi;
}

bool must_be_utf8(char const* s)
{
    return n_must_be_utf8(s, ~0u);
}

unsigned to_utf8(char const* in, char* out, unsigned size)
{
    return may_be_utf8(in) ? to_strx(in, out, size) : from_latin1(in, out, size);
}

}  // namespace str
