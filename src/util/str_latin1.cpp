// UTF-8 and ISO 8859-1, and the transcription of Latin letters to plain ASCII.

#include "util/str.h"

#include <cstdint>

#include "runtime/debug.h"
#include "util/str_sink.h"

namespace str {

// Rows of 16, U+0100 to U+017F.
char const ucs2_to_latin1_transcribe[] =
    "AaAaAaCcCcCcCcDd"
    "DdEeEeEeEeEeGgGg"
    "GgGgHhHhIiIiIiIi"
    "IiIiJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOo"
    "OoOoRrRrRrSsSsSs"
    "SsTtTtTtUuUuUuUu"
    "UuUuWwYyYZzZzZzs";

namespace {

static_assert(sizeof ucs2_to_latin1_transcribe == 128 + 1, "one entry per code point of Latin Extended-A");

// Reads at most `length` bytes of `in` (up to a terminator; ~0u: no limit) and
// writes at most `room` bytes to `out`, which may be `in` itself: the output
// never runs ahead of the input. `bad` tells whether the rest had to be copied
// unchanged.
unsigned utf8_to_latin1(char const* in, unsigned length, char* out, unsigned room, bool& bad)
{
    auto p = (unsigned char const*)in;
    unsigned i = 0;
    unsigned n = 0;
    bad = false;
    while (i < length && p[i] && n < room) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out[n++] = (char)c;
            i++;
        }
        // Only the leads C2 and C3 carry 0x80-0xFF: C0 and C1 are overlong
        // forms, which could smuggle a zero or an ASCII delimiter through.
        else if ((c == 0xC2 || c == 0xC3) && i + 1 < length && (p[i + 1] & 0xC0) == 0x80) {
            out[n++] = (char)((c & 0x1F) << 6 | (p[i + 1] & 0x3F));
            i += 2;
        }
        else {
            bad = true;
            while (i < length && p[i] && n < room) out[n++] = (char)p[i++];
        }
    }
    return n;
}

// The text goes out with a precision because a counted source has no
// terminator of its own.
void log_bad_encoding(void const* caller, char const* text, unsigned length)
{
    if (debug)
        debug->printf("str::to_latin1(1) - caller %x - bad encoding %.*s", (unsigned)(uintptr_t)caller, (int)length,
                      text);
}

// The buffer forms; `terminated` tells whether `out` gets a terminator.
unsigned to_latin1_buffer(void const* caller, char const* in, unsigned length, char* out, unsigned size,
                          bool terminated)
{
    sink<char> o(out, size, terminated);
    if (!in || !o.left()) return o.finish();
    bool bad;
    o.advance(utf8_to_latin1(in, length, o.cursor(), o.left(), bad));
    if (bad) log_bad_encoding(caller, in, n_len(in, length));
    return o.finish();
}

unsigned from_latin1_buffer(char const* in, unsigned length, char* out, unsigned size, bool terminated)
{
    sink<char> o(out, size, terminated);
    for (unsigned i = 0; in && i < length && in[i]; i++)
        if (!put_utf8(o, (unsigned char)in[i])) break;
    return o.finish();
}

// Plain ASCII letters for U+00C0 to U+00FF; eth and thorn take an "h" after.
char const latin1_letters[] =
    "AAAAAAACEEEEIIII"
    "DNOOOOO?OUUUUYTs"
    "aaaaaaaceeeeiiii"
    "dnooooo?ouuuuyty";

}  // namespace

unsigned to_latin1(char* s)
{
    if (!s) return 0;
    bool bad;
    unsigned n = utf8_to_latin1(s, ~0u, s, ~0u, bad);
    s[n] = 0;
    if (bad) log_bad_encoding(__builtin_return_address(0), s, n);
    return n;
}

unsigned to_latin1(char const* in, char* out, unsigned size)
{
    return to_latin1_buffer(__builtin_return_address(0), in, ~0u, out, size, true);
}

unsigned n_to_latin1(char const* in, unsigned length, char* out, unsigned size)
{
    return to_latin1_buffer(__builtin_return_address(0), in, length, out, size, true);
}

unsigned n_to_latin1_n(char const* in, unsigned length, char* out, unsigned size)
{
    return to_latin1_buffer(__builtin_return_address(0), in, length, out, size, false);
}

unsigned to_latin1_transcribe(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    for (unsigned c; in && (c = ucs4_char(in));) {
        char latin1 = c < 0x100 ? (char)c : c < 0x180 ? ucs2_to_latin1_transcribe[c - 0x100] : '?';
        if (!o.put(latin1)) break;
    }
    return o.finish();
}

unsigned from_latin1(char const* in, char* out, unsigned size)
{
    return from_latin1_buffer(in, ~0u, out, size, true);
}

unsigned from_latin1_n(char const* in, unsigned length, char* out, unsigned size)
{
    return from_latin1_buffer(in, length, out, size, true);
}

unsigned n_from_latin1_n(char const* in, unsigned length, char* out, unsigned size)
{
    return from_latin1_buffer(in, length, out, size, false);
}

unsigned from_latin1_n_len(char const* in, unsigned length)
{
    unsigned n = 0;
    for (unsigned i = 0; in && i < length && in[i]; i++) n += (unsigned char)in[i] < 0x80 ? 1 : 2;
    return n;
}

unsigned transcribe_to_basic_latin(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    unsigned c;
    for (unsigned count = 0; in && count < 255 && (c = ucs4_char(in)); count++) {
        char piece[2] = {'?', 'h'};
        unsigned n = 1;
        if (c < 0x80) piece[0] = (char)c;
        else if (c >= 0xC0 && c < 0x100) {
            piece[0] = latin1_letters[c - 0xC0];
            if ((c & 0xDF) == 0xD0 || (c & 0xDF) == 0xDE) n = 2;
        }
        else if (c >= 0x100 && c < 0x180) piece[0] = ucs2_to_latin1_transcribe[c - 0x100];
        if (!o.put(piece, n)) break;
    }
    return o.finish();
}

}  // namespace str
