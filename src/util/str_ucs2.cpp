// 16-bit text: conversions from and to UTF-8 and Latin-1, and serialisation.

#include "util/str.h"

#include "util/str_sink.h"

namespace str {

namespace {

typedef unsigned short unit;

// The next character of at most `count` units at `in`, joining a surrogate
// pair; a lone surrogate reads as U+FFFD. 0 at the terminator or the count.
unsigned read_ucs2(unit const*& in, unit const* begin, unsigned count)
{
    // `used` counts the units already consumed, so the `count` bound also holds for the second
    // unit of a pair.
    unsigned used = in - begin;
    if (used >= count || !*in) return 0;
    unsigned c = *in++;
    if (c < 0xD800 || c > 0xDFFF) return c;
    bool pair = c < 0xDC00 && used + 1 < count && *in >= 0xDC00 && *in <= 0xDFFF;
    if (!pair) return 0xFFFD;
    // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((c - 0xD800) << 10) + (*in++ - 0xDC00);
}

bool put_ucs2(sink<unit>& o, unsigned c)
{
    if (c < 0x10000) return o.put((unit)c);
    // The pair is put whole or not at all, so a full buffer never ends in half a pair.
    unit const pair[2] = {(unit)(0xD800 + ((c - 0x10000) >> 10)), (unit)(0xDC00 + ((c - 0x10000) & 0x3FF))};
    return o.put(pair, 2);
}

unsigned utf8_to_ucs2(char const* in, char const* end, unit* out, unsigned size, bool terminated)
{
    sink<unit> o(out, size, terminated);
    // Stops at the first character that does not fit. `terminated` decides whether a slot is kept
    // for the zero.
    for (unsigned c; in && (c = ucs4_char(in, end));)
        if (!put_ucs2(o, c)) break;
    return o.finish();
}

unsigned ucs2_to_utf8(unit const* in, unsigned count, char* out, unsigned size)
{
    sink<char> o(out, size);
    unit const* begin = in;
    // A count of ~0u reads up to the terminator.
    for (unsigned c; in && (c = read_ucs2(in, begin, count));)
        if (!put_utf8(o, c)) break;
    return o.finish();
}

unsigned serialise(unit const* in, unsigned char* out, unsigned size, bool big_endian)
{
    unsigned n = 0;
    for (; in && out && in[n] && 2 * n + 2 <= size; n++) {
        // For big-endian output the low byte goes to the odd index: for example, 0x00E9 becomes 00
        // E9. Only whole units are written, no terminator is added, and the result counts bytes.
        out[2 * n + big_endian] = (unsigned char)in[n];
        out[2 * n + !big_endian] = (unsigned char)(in[n] >> 8);
    }
    return 2 * n;
}

}  // namespace

unsigned to_ucs2(char const* in, unit* out, unsigned size)
{
    return utf8_to_ucs2(in, nullptr, out, size, true);
}

unsigned to_ucs2_n(char const* in, unit* out, unsigned size)
{
    return utf8_to_ucs2(in, nullptr, out, size, false);
}

unsigned n_to_ucs2(char const* in, unsigned length, unit* out, unsigned size)
{
    return utf8_to_ucs2(in, in + n_len(in, length), out, size, true);
}

unsigned from_ucs2(unit const* in, char* out, unsigned size)
{
    return ucs2_to_utf8(in, ~0u, out, size);
}

unsigned from_ucs2_n(unit const* in, unsigned count, char* out, unsigned size)
{
    return ucs2_to_utf8(in, count, out, size);
}

unsigned ucs2_to_ucs2(unit const* in, unit* out, unsigned size)
{
    sink<unit> o(out, size);
    for (unsigned i = 0; in && in[i] && o.put(in[i]); i++) {}
    return o.finish();
}

unsigned ucs2_to_le_n(unit const* in, unsigned char* out, unsigned size)
{
    return serialise(in, out, size, false);
}

unsigned ucs2_to_net_n(unit const* in, unsigned char* out, unsigned size)
{
    return serialise(in, out, size, true);
}

unsigned latin1_to_ucs2_n(char const* in, unit* out, unsigned size)
{
    // Each Latin-1 byte becomes the unit of the same value, with no terminator written.
    sink<unit> o(out, size, false);
    for (unsigned i = 0; in && in[i] && o.put((unsigned char)in[i]); i++) {}
    return o.finish();
}

unsigned ucs2_n_to_latin1(unit const* in, unsigned count, char* out, unsigned size)
{
    sink<char> o(out, size);
    unit const* begin = in;
    for (unsigned c; in && (c = read_ucs2(in, begin, count));)
        if (!o.put(c < 0x100 ? (char)c : '?')) break;
    return o.finish();
}

unsigned ucs2_cnt(unit const* s)
{
    unsigned n = 0;
    while (s && s[n]) n++;
    return n;
}

}  // namespace str
