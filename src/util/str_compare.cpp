// Comparison, prefix tests and wildcard patterns. Every form is one of three
// loops (compare, prefix, pattern) run with a reader that yields the next
// character of a text, already folded to the form being compared.

#include "util/str.h"

namespace str {

namespace {

// A single zero unit, so that a null 16-bit string reads as empty text.
unsigned short const empty16[1] = {0};

// Every public entry point passes its strings through one of these, so a null string compares and
// matches exactly like an empty one.
char const* or_empty(char const* s)
{
    return s ? s : "";
}
unsigned short const* or_empty(unsigned short const* s)
{
    return s ? s : empty16;
}

// Readers: the next character at `s` (advancing it), 0 at the terminator or at
// `end` (null: no limit).
template <class T> unsigned unit(T const*& s, T const* end)
{
    // The check against `end` comes before `*s`, so a counted text is never read past its limit.
    return s == end || !*s ? 0 : (unsigned)*s++;
}
unsigned byte(char const*& s, char const* end)
{
    // The unsigned char cast makes bytes 0x80-0xFF read as 128-255 rather than negative values, so
    // they sort after ASCII.
    return s == end || !*s ? 0 : (unsigned char)*s++;
}
unsigned ascii_lower(char const*& s, char const* end)
{
    unsigned c = byte(s, end);
    // Only A-Z are folded; bytes from 0x80 upward pass unchanged, so accented letters in different
    // cases still differ.
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}
unsigned latin1_lower(char const*& s, char const* end)
{
    return latin1_chr2lwr((unsigned char)byte(s, end));
}
unsigned utf8_lower(char const*& s, char const* end)
{
    // ucs4_char reads a malformed byte as its own value, so invalid text still compares byte by
    // byte instead of stopping early.
    return ichar(s, end);
}
unsigned ucs2_lower(unsigned short const*& s, unsigned short const* end)
{
    // Units are folded one at a time and surrogates are not joined, so characters above U+FFFF
    // compare by their surrogate units.
    return chr2lwr(unit(s, end));
}

unsigned same(unsigned c)
{
    return c;
}

// End of the first `n` bytes of `s`, never reading beyond them.
char const* limit(char const* s, unsigned n)
{
    return s + n_len(s, n);
}

template <class T, class Read, class Weight>
int compare(T const* a, T const* a_end, T const* b, T const* b_end, Read read, Weight weight)
{
    for (;;) {
        unsigned x = read(a, a_end), y = read(b, b_end);
        // If either side ends, the result is (x != 0) - (y != 0): 0 when both end together and -1
        // when only `a` ends. For example, "ab" against "abc" reads 0 and 'c' on the third step,
        // giving -1.
        if (!x || !y) return (x != 0) - (y != 0);
        unsigned wx = weight(x), wy = weight(y);
        // Results are only ever -1, 0 or 1, never a difference of characters.
        if (wx != wy) return wx < wy ? -1 : 1;
    }
}

template <class Read> int compare(char const* a, char const* b, Read read)
{
    return compare(or_empty(a), (char const*)nullptr, or_empty(b), (char const*)nullptr, read, same);
}

template <class Read> int n_compare(char const* a, char const* b, unsigned n, Read read)
{
    a = or_empty(a);
    b = or_empty(b);
    // The limit applies to each side separately. With utf8_lower, a character cut by the limit is
    // read as its separate bytes.
    return compare(a, limit(a, n), b, limit(b, n), read, same);
}

template <class Read> char const* prefix_match(char const* prefix, char const* s, Read read)
{
    // A null prefix is empty and matches any non-null `s`, which is returned unchanged.
    if (!s) return nullptr;
    prefix = or_empty(prefix);
    // When `s` ends first, its reader returns 0, which differs from the non-zero prefix character,
    // so the match fails without a separate length test.
    while (*prefix)
        if (read(prefix, nullptr) != read(s, nullptr)) return nullptr;
    // The result points just past the matched part of `s`; for example, match("ab", "abc") points
    // at "c".
    return s;
}

// Iterative wildcard match: on a mismatch only the most recent "*" takes one
// more character, which bounds the work by the product of the lengths.
template <class Read> bool pattern_match(char const* p, char const* s, Read read)
{
    if (!s) return false;
    p = or_empty(p);
    char const* star_p = nullptr;
    char const* star_s = nullptr;
    for (;;) {
        // A run of stars collapses to one. The pattern position after it and the text position
        // where the star still matches nothing are saved for backtracking.
        if (*p == '*') {
            while (*p == '*') p++;
            star_p = p;
            star_s = s;
            continue;
        }
        // The reads work on copies, so after a mismatch `p` and `s` still mark where the attempt
        // began.
        char const* p1 = p;
        char const* s1 = s;
        unsigned pc = read(p1, nullptr), sc = read(s1, nullptr);
        // "*" is tested on the raw byte but "?" after the read. A "?" matches any one character,
        // but never the end of the text.
        if (pc && sc && (pc == '?' || pc == sc)) {
            p = p1;
            s = s1;
            continue;
        }
        if (!pc && !sc) return true;
        // The read moves `star_s` on by one character. For example, "*b" against "ab" first tries
        // 'b' against 'a', then retries from "b" and matches.
        if (!star_p || !read(star_s, nullptr)) return false;
        p = star_p;
        s = star_s;
    }
}

unsigned collation_weight(unsigned c, unsigned short const* table)
{
    if (!table) return c;
    // Table weights fit in 16 bits, so every character from U+0100 upward sorts after all table
    // weights and, among themselves, by code point. Characters with equal table weights compare
    // equal.
    return c < 256 ? table[c] : 0x10000 + c;
}

}  // namespace

int cmp(char const* a, char const* b)
{
    return compare(a, b, byte);
}

int icmp(char const* a, char const* b)
{
    return compare(a, b, utf8_lower);
}

int n_icmp(char const* a, char const* b, unsigned n)
{
    return n_compare(a, b, n, utf8_lower);
}

int casecmp(char const* a, char const* b)
{
    return compare(a, b, ascii_lower);
}

int n_casecmp(char const* a, char const* b, unsigned n)
{
    return n_compare(a, b, n, ascii_lower);
}

int latin1_icmp(char const* a, char const* b)
{
    return compare(a, b, latin1_lower);
}

int latin1_n_icmp(char const* a, char const* b, unsigned n)
{
    return n_compare(a, b, n, latin1_lower);
}

int ucs2_cmp(unsigned short const* a, unsigned short const* b)
{
    return compare(or_empty(a), (unsigned short const*)nullptr, or_empty(b), (unsigned short const*)nullptr,
                   unit<unsigned short>, same);
}

int ucs2_icmp(unsigned short const* a, unsigned short const* b)
{
    return compare(or_empty(a), (unsigned short const*)nullptr, or_empty(b), (unsigned short const*)nullptr, ucs2_lower,
                   same);
}

int tcoll(char const* a, char const* b, unsigned short const* table)
{
    auto weight = [table](unsigned c) { return collation_weight(c, table); };
    return compare(
        or_empty(a), (char const*)nullptr, or_empty(b), (char const*)nullptr,
        [](char const*& s, char const* end) { return ucs4_char(s, end); }, weight);
}

// Units are not joined, so each surrogate is weighed on its own as 0x10000 plus its value.
int wtcoll(unsigned short const* a, unsigned short const* b, unsigned short const* table)
{
    auto weight = [table](unsigned c) { return collation_weight(c, table); };
    return compare(or_empty(a), (unsigned short const*)nullptr, or_empty(b), (unsigned short const*)nullptr,
                   unit<unsigned short>, weight);
}

char const* match(char const* prefix, char const* s)
{
    return prefix_match(prefix, s, byte);
}

char const* casematch(char const* prefix, char const* s)
{
    return prefix_match(prefix, s, ascii_lower);
}

char const* imatch(char const* prefix, char const* s)
{
    return prefix_match(prefix, s, utf8_lower);
}

char const* latin1_imatch(char const* prefix, char const* s)
{
    return prefix_match(prefix, s, latin1_lower);
}

bool imatch_pattern(char const* pattern, char const* s)
{
    return pattern_match(pattern, s, utf8_lower);
}

bool latin1_imatch_pattern(char const* pattern, char const* s)
{
    return pattern_match(pattern, s, latin1_lower);
}

unsigned diff(char const* a, char const* b)
{
    a = or_empty(a);
    b = or_empty(b);
    unsigned n = 0;
    while (a[n] && a[n] == b[n]) n++;
    return n;
}

}  // namespace str
