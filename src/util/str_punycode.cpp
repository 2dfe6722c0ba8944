// Punycode (RFC 3492): the bootstring parameters and algorithms for one label.

#include "util/str.h"

#include "util/str_sink.h"

namespace str {

namespace {

// These are the bootstring values RFC 3492 fixes for Punycode; any other values would produce
// labels that no other implementation reads.
unsigned const base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
unsigned const initial_bias = 72, initial_n = 0x80;
// Bounds the stack arrays of code points in both directions.
unsigned const max_chars = 255;
unsigned const max_int = ~0u;

unsigned adapt(unsigned delta, unsigned points, bool first)
{
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    unsigned k = 0;
    // The loop divides by 35 while delta exceeds 455, adding 36 to `k` at each step.
    for (; delta > ((base - tmin) * tmax) / 2; k += base) delta /= base - tmin;
    return k + (base - tmin + 1) * delta / (delta + skew);
}

unsigned threshold(unsigned k, unsigned bias)
{
    // Clamps k - bias to the range 1..26. With bias 72: k=36 gives 1, k=80 gives 8, and k=108
    // gives 26.
    return k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
}

char encode_digit(unsigned d)
{
    return (char)(d < 26 ? 'a' + d : '0' + d - 26);
}

unsigned decode_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    // Returns 36, one past the last digit, as the rejection value that callers test with digit >=
    // base.
    return base;
}

unsigned fail(char* out, unsigned size)
{
    // A result of 0 means failure, and the output is then an empty string. An empty label also
    // returns 0.
    if (out && size) out[0] = 0;
    return 0;
}

// Writes the variable-length integer `q` with the current bias.
bool put_number(sink<char>& o, unsigned q, unsigned bias)
{
    for (unsigned k = base;; k += base) {
        unsigned t = threshold(k, bias);
        // A digit below the threshold ends the number. For example, q=5 with bias 72: k=36 gives
        // t=1, so the digit is 1 + 4 % 35 = 5 ('f') and q becomes 0; then k=72 writes 'a', giving
        // "fa".
        if (q < t) return o.put(encode_digit(q));
        if (!o.put(encode_digit(t + (q - t) % (base - t)))) return false;
        q = (q - t) / (base - t);
    }
}

}  // namespace

unsigned to_punycode(char const* in, char* out, unsigned size)
{
    // Length and encoding are checked before the copy loop, so `chars` cannot overflow.
    if (!in || !may_be_utf8(in) || utf8_cnt(in) > max_chars) return fail(out, size);
    unsigned chars[max_chars];
    unsigned count = 0;
    while (unsigned c = ucs4_char(in)) chars[count++] = c;

    sink<char> o(out, size);
    unsigned basic = 0;
    for (unsigned i = 0; i < count; i++) {
        if (chars[i] >= 0x80) continue;
        if (!o.put((char)chars[i])) return fail(out, size);
        basic++;
    }
    // The delimiter is written only when at least one basic code point was copied.
    if (basic && !o.put('-')) return fail(out, size);

    unsigned n = initial_n, delta = 0, bias = initial_bias;
    // `h` counts the characters already handled. Each pass handles the smallest remaining code
    // point that is at least `n`.
    for (unsigned h = basic; h < count; delta++, n++) {
        unsigned m = max_int;
        for (unsigned i = 0; i < count; i++)
            if (chars[i] >= n && chars[i] < m) m = chars[i];
        // Checks for overflow before multiplying.
        if (m - n > (max_int - delta) / (h + 1)) return fail(out, size);
        delta += (m - n) * (h + 1);
        n = m;
        for (unsigned i = 0; i < count; i++) {
            // A delta that wraps around to 0 is an overflow.
            if (chars[i] < n && ++delta == 0) return fail(out, size);
            if (chars[i] != n) continue;
            if (!put_number(o, delta, bias)) return fail(out, size);
            // Only the first adaptation divides by `damp`.
            bias = adapt(delta, h + 1, h == basic);
            delta = 0;
            h++;
        }
    }
    return o.finish();
}

unsigned from_punycode(char const* in, char* out, unsigned size)
{
    if (!in) return fail(out, size);
    // Scans at most one byte beyond the limit, which is enough to reject longer input without
    // reading all of it.
    unsigned length = n_len(in, 4 * max_chars + 1);
    if (length > 4 * max_chars) return fail(out, size);
    unsigned chars[max_chars];
    unsigned count = 0;

    // The basic code points are all before the last delimiter; a delimiter
    // in front of nothing is a digit like any other.
    unsigned basic = length;
    while (basic > 0 && in[basic - 1] != '-') basic--;
    // `basic` becomes the index of the last delimiter, or 0 when there is none.
    basic = basic ? basic - 1 : 0;
    if (basic > max_chars) return fail(out, size);
    for (; count < basic; count++) {
        if ((unsigned char)in[count] >= 0x80) return fail(out, size);
        chars[count] = (unsigned char)in[count];
    }
    unsigned pos = basic ? basic + 1 : 0;

    unsigned n = initial_n, i = 0, bias = initial_bias;
    while (pos < length) {
        unsigned old_i = i, w = 1;
        for (unsigned k = base;; k += base) {
            if (pos >= length) return fail(out, size);
            unsigned digit = decode_digit(in[pos++]);
            // The overflow tests run before `i` and `w` grow.
            if (digit >= base || digit > (max_int - i) / w) return fail(out, size);
            i += digit * w;
            unsigned t = threshold(k, bias);
            if (digit < t) break;
            if (w > max_int / (base - t)) return fail(out, size);
            w *= base - t;
        }
        bias = adapt(i - old_i, count + 1, old_i == 0);
        if (i / (count + 1) > max_int - n) return fail(out, size);
        n += i / (count + 1);
        // The quotient advances the code point, and the remainder is the insertion index among
        // count + 1 slots.
        i %= count + 1;
        // count == max_chars keeps room for the insertion. Values above U+10FFFF and surrogates
        // are rejected.
        if (count == max_chars || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return fail(out, size);
        for (unsigned j = count; j > i; j--) chars[j] = chars[j - 1];
        // `i` moves past the inserted character, because the next delta counts on from there.
        chars[i++] = n;
        count++;
    }

    // Output is written only after the whole label has decoded, so a failure leaves `out` empty.
    sink<char> o(out, size);
    for (unsigned j = 0; j < count; j++)
        if (!put_utf8(o, chars[j])) return fail(out, size);
    return o.finish();
}

}  // namespace str
