/*
 * Parses JSON text in place and writes JSON from a flat array of items kept in pre-order. Each
 * item stores its parent index (`base`), a name, and a value pointer. A container's count is its
 * number of descendants, so a subtree is the contiguous range that follows its container item; a
 * value's count is its length. decode() rewrites the caller's buffer (terminators, unescaped text)
 * and points items into it. The adders append items that point at caller storage. encode() and
 * write() walk a subtree and serialise it into bounded room, and to_url turns direct named values
 * into query parameters.
 */
#include "util/json_io.h"

#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/assertion.h"
#include "runtime/debug.h"
#include "util/str.h"

namespace {

// Bit flags that are combined in one table byte per character.
enum : unsigned char {
    SPACE = 0x1,     // whitespace between tokens
    TOKEN = 0x2,     // may start and continue an unquoted value
    STRING_STOP = 0x4,  // ends a run of plain string bytes: quote, backslash, end of text
    ESCAPED = 0x8,   // written escaped inside a quoted value
};

struct char_classes {
    unsigned char of[256];
    // Computed at compile time. ESCAPED marks bytes below 0x20 plus quote and backslash.
    // STRING_STOP includes 0, so a string scan halts at the end of the text. '.' and '+' are not
    // TOKEN bytes, so a token ends before them.
    constexpr char_classes() : of()
    {
        add(" \t\n\r", SPACE);
        for (int c = 0; c < 256; c++) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (letter || (c >= '0' && c <= '9') || c == '-') of[c] |= TOKEN;
            if (c < 0x20) of[c] |= ESCAPED;
        }
        of[0] |= STRING_STOP;
        add("\"\\", STRING_STOP | ESCAPED);
    }
    constexpr void add(char const* chars, unsigned char cls)
    {
        for (; *chars; chars++) of[(unsigned char)*chars] |= cls;
    }
};
constexpr char_classes classes;

inline bool is(char c, unsigned char cls)
{
    return classes.of[(unsigned char)c] & cls;
}

// The count field is 16 bits wide. A length of 70000, for example, is stored as 0xFFFF, and
// value_length then falls back to strlen.
constexpr unsigned short LENGTH_UNKNOWN = 0xFFFF;  // as a value's count: measure it with strlen

inline unsigned short value_count(size_t length)
{
    return length < LENGTH_UNKNOWN ? (unsigned short)length : LENGTH_UNKNOWN;
}

inline size_t value_length(json_io::item const& it)
{
    return it.count == LENGTH_UNKNOWN ? strlen(it.value) : it.count;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the four hexadecimal digits at `s`, or -1. Stops at the first
// non-digit, so it never reads past a terminator.
int hex4(char const* s)
{
    // For example, "00e9" gives 0xE9, and "00g1" gives -1.
    int value = 0;
    for (int i = 0; i < 4; i++) {
        int digit = hex_digit(s[i]);
        if (digit < 0) return -1;
        value = value << 4 | digit;
    }
    return value;
}

inline bool is_high_surrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool is_low_surrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// For example, D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
inline unsigned join_surrogates(unsigned high, unsigned low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

constexpr unsigned REPLACEMENT_CHARACTER = 0xFFFD;

// Writes the UTF-8 form of `cp` (at most 4 bytes) and returns its length.
unsigned put_utf8(unsigned cp, char* out)
{
    // For example, 0xE9 is written as the two bytes C3 A9.
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12);
        out[1] = (char)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18);
    out[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (char)(0x80 | (cp >> 6 & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// One code point from UTF-16 units: joins a surrogate pair (consuming the
// second unit through `used`) and replaces a lone surrogate.
unsigned code_point(unsigned unit, int next, unsigned& used)
{
    // A `next` of -1 means there is no following unit, so a final high surrogate becomes U+FFFD.
    used = 1;
    if (is_high_surrogate(unit) && next >= 0 && is_low_surrogate((unsigned)next)) {
        used = 2;
        return join_surrogates(unit, (unsigned)next);
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) return REPLACEMENT_CHARACTER;
    return unit;
}

template <typename T> T clamp_to(long long value, long long low, long long high)
{
    // Used because strtol returns a long, which can be wider than int; out-of-range results
    // saturate instead of being cut.
    return (T)(value < low ? low : value > high ? high : value);
}

int to_int(char const* s)
{
    return clamp_to<int>(strtol(s, nullptr, 0), INT_MIN, INT_MAX);
}

unsigned to_unsigned(char const* s)
{
    // Base 0 accepts "0x10" as 16 and "010" as 8. A value beyond UINT_MAX saturates to UINT_MAX.
    unsigned long value = strtoul(s, nullptr, 0);
    return value > UINT_MAX ? UINT_MAX : (unsigned)value;
}

long long to_long64(char const* s)
{
    return strtoll(s, nullptr, 0);
}

unsigned long long to_ulong64(char const* s)
{
    return strtoull(s, nullptr, 0);
}

// Whether one of the 8 bytes in `word` must be escaped (below 0x20, quote or
// backslash). The test for "below 0x20" may also flag a byte next to one that
// is, which only sends the caller to the exact byte test.
inline bool has_escaped_byte(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    // XOR with the repeated quote byte turns each quote into a zero byte, so the same zero-byte
    // test finds quotes.
    uint64_t quote = word ^ (ones * '"');
    uint64_t backslash = word ^ (ones * '\\');
    // Subtracting 1 (or 0x20) from each byte sets the high bit of any byte that was below that
    // amount. The "& ~word" part drops bytes whose own high bit was already set, such as UTF-8
    // lead bytes.
    uint64_t found = ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    return found & highs;
}

// The number of bytes at the start of s[0..n) that are written as they are;
// quoted values are mostly plain text, so it goes eight bytes at a time.
size_t plain_run(char const* s, size_t n)
{
    size_t run = 0;
    // memcpy avoids unaligned loads. The byte loop below then finds the exact position inside a
    // flagged word. For example, with a quote at byte 13, the word 8..15 is flagged and the loop
    // stops at 13.
    for (uint64_t word; run + 8 <= n; run += 8) {
        memcpy(&word, s + run, 8);
        if (has_escaped_byte(word)) break;
    }
    while (run < n && !is(s[run], ESCAPED)) run++;
    return run;
}

constexpr unsigned char ANY_QUOTING = 0xFF;
constexpr unsigned char ANY_TYPE = 0xFF;

}  // namespace

// Recursive descent over the text, bounded by max_depth. Items are appended
// as they complete (containers when opened), which gives pre-order.
class json_io::parser {
public:
    // Parsing writes into json.buffer, so the text must be writable and stay alive as long as the
    // items are used.
    parser(json_io& json) : json(json), p(json.buffer) {}

    // Text that is empty or only whitespace succeeds with no items. Anything left after the first
    // value makes the parse fail.
    bool document()
    {
        skip_space();
        if (!*p) return true;
        if (!value(NONE, nullptr, 0)) return false;
        skip_space();
        return !*p;
    }

private:
    void skip_space()
    {
        while (is(*p, SPACE)) p++;
    }

    bool add(unsigned short base, char const* name, unsigned char type, unsigned char flags, char const* value,
             unsigned short count)
    {
        // A full item array fails the parse; it never overwrites existing items.
        if (json.items_used == capacity) return false;
        item& it = json.items[json.items_used++];
        it.count = count;
        it.type = type;
        it.flags = flags;
        it.base = base;
        it.name = name;
        it.value = value;
        return true;
    }

    bool value(unsigned short base, char const* name, unsigned depth)
    {
        char c = *p;
        if (c == '"') return string(base, name);
        if (c == '{') return container(base, name, OBJECT, '}', depth);
        if (c == '[') return container(base, name, ARRAY, ']', depth);
        if (is(c, TOKEN)) return token(base, name);
        return false;
    }

    // The container item is added before its members, giving pre-order. It keeps OPEN until its
    // close is read, so a failed parse leaves open containers marked.
    bool container(unsigned short base, char const* name, unsigned char type, char close, unsigned depth)
    {
        if (depth == max_depth) return false;
        unsigned short index = json.items_used;
        if (!add(base, name, type, OPEN, nullptr, 0)) return false;
        p++;
        bool complete = members(index, type, close, depth);
        // Set on failure too, so the array stays walkable. For example, {"a":1,"b":[2]} gives the
        // root a count of 3.
        json.items[index].count = (unsigned short)(json.items_used - index - 1);
        if (complete) json.items[index].flags = 0;
        return complete;
    }

    bool members(unsigned short index, unsigned char type, char close, unsigned depth)
    {
        skip_space();
        if (*p == close) {
            p++;
            return true;
        }
        for (;;) {
            char const* name = nullptr;
            // Only object members carry a name; array elements are added with a null name.
            if (type == OBJECT && !(name = member_name())) return false;
            if (!value(index, name, depth + 1)) return false;
            skip_space();
            char c = *p;
            if (c != ',' && c != close) return false;
            // The ',' or closing bracket is consumed first. Only then can the byte that ended the
            // previous token be overwritten with 0; in [1,2], the ',' becomes the terminator of
            // "1".
            p++;
            terminate_token();
            if (c == close) return true;
            skip_space();
        }
    }

    char const* member_name()
    {
        if (*p != '"') return nullptr;
        char* name = p + 1;
        // Names are not unescaped: a name ends at the next quote, which is overwritten with 0 to
        // terminate it.
        char* end = strchr(name, '"');
        if (!end) return nullptr;
        *end = 0;
        p = end + 1;
        skip_space();
        if (*p != ':') return nullptr;
        p++;
        skip_space();
        return name;
    }

    // The delimiter after a token is still to be read when the token ends, so
    // its terminator is written once the delimiter has been consumed.
    bool token(unsigned short base, char const* name)
    {
        char* start = p;
        while (is(*p, TOKEN)) p++;
        if (!add(base, name, VALUE, 0, start, value_count(p - start))) return false;
        // A following space can be overwritten at once. Any other delimiter is still needed by
        // members() and is terminated later through `pending`.
        if (is(*p, SPACE)) *p++ = 0;
        else if (*p) pending = p;
        return true;
    }

    void terminate_token()
    {
        if (!pending) return;
        *pending = 0;
        pending = nullptr;
    }

    // Unescaped text is moved down within the same buffer. The write position never passes the
    // read position, so no byte is overwritten before it is read.
    bool string(unsigned short base, char const* name)
    {
        char* start = ++p;
        while (!is(*p, STRING_STOP)) p++;
        char* end = p;
        if (*p == '\\') {
            end = unescape(p);
            if (!end) return false;
        }
        else if (*p != '"') return false;
        // p is on the closing quote, which end never passes
        p++;
        *end = 0;
        return add(base, name, VALUE, QUOTED, start, value_count(end - start));
    }

    // Resolves escapes from `out` on, moving the text down, until the closing
    // quote (left at p). Returns the end of the value, null for an unterminated string.
    char* unescape(char* out)
    {
        for (;;) {
            char c = *p;
            if (c == '"') return out;
            if (!c) return nullptr;
            if (c != '\\') {
                *out++ = c;
                p++;
                continue;
            }
            char e = p[1];
            char resolved = simple_escape(e);
            if (resolved) {
                *out++ = resolved;
                p += 2;
            }
            else if (e == 'u' && hex4(p + 2) >= 0) out += unicode_escape(out);
            else return skip_rest() ? out : nullptr;
        }
    }

    static char simple_escape(char e)
    {
        switch (e) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
        }
    }

    // p is on a \u escape with four valid digits. Never writes more than it
    // consumes: 6 text bytes give at most 3 UTF-8 bytes, a pair of 12 gives 4.
    unsigned unicode_escape(char* out)
    {
        unsigned unit = (unsigned)hex4(p + 2);
        p += 6;
        int next = p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
        unsigned used;
        unsigned cp = code_point(unit, next, used);
        if (used == 2) p += 6;
        return cp ? put_utf8(cp, out) : 0;
    }

    // An escape that ends the value: the rest of the string up to the first
    // unescaped quote is skipped. False when the text ends first.
    bool skip_rest()
    {
        for (;;) {
            char c = *p;
            if (c == '"') return true;
            if (!c) return false;
            // A backslash takes the next byte with it, so an escaped quote does not end the skip.
            if (c == '\\') {
                if (!p[1]) return false;
                p++;
            }
            p++;
        }
    }

    json_io& json;
    char* p;
    char* pending = nullptr;  // the delimiter after the last token, still to be read
};

// Serialises items with bounded output: once something does not fit, nothing
// more is written and ok() is false.
class json_io::writer {
public:
    // Callers pass a room that excludes the terminator, which they write themselves after a
    // successful walk.
    writer(json_io const& json, char* out, size_t room) : json(json), p(out), room(room) {}

    bool ok() const { return fits; }
    char* end() const { return p; }

    // Pre-order walk: the parents' base links serve as the stack of open containers.
    void tree(unsigned short root)
    {
        item const* items = json.items;
        // The index of the last item in the subtree: root plus its descendant count, or root alone
        // for a value.
        unsigned short last = (unsigned short)(root + span(root));
        unsigned short open = NONE;
        bool first = true;
        for (unsigned i = root; i <= last && fits; i++) {
            item const& it = items[i];
            // Closes every open container whose range open+1..open+count ends before i. For
            // {"a":[1],"b":2}, item 3 ("b") closes the array at 1 and stays inside the object at
            // 0.
            while (open != NONE && i > (unsigned)open + items[open].count) {
                open = close(open);
                first = false;
            }
            // A value item with a null pointer is left out entirely, including its separator and
            // name.
            if (it.type == VALUE && !it.value) continue;
            // The root of the walk gets neither a separator nor a name, so write() of a member
            // item produces only its value or container.
            if (i != root) {
                if (!first) put(',');
                if (items[it.base].type == OBJECT) member_name(it.name);
            }
            first = false;
            if (it.type == VALUE) value(it);
            else {
                put(it.type == OBJECT ? '{' : '[');
                open = (unsigned short)i;
                first = true;
            }
        }
        while (open != NONE && open != items[root].base) open = close(open);
    }

private:
    unsigned span(unsigned short index) const
    {
        return json.items[index].type == VALUE ? 0 : json.items[index].count;
    }

    unsigned short close(unsigned short open)
    {
        put(json.items[open].type == OBJECT ? '}' : ']');
        return json.items[open].base;
    }

    void put(char c)
    {
        if (!room) {
            fits = false;
            return;
        }
        *p++ = c;
        room--;
    }

    void put(char const* s, size_t n)
    {
        // All or nothing: on overflow room drops to 0, so every later put fails as well.
        if (n > room) {
            fits = false;
            room = 0;
            return;
        }
        memcpy(p, s, n);
        p += n;
        room -= n;
    }

    void member_name(char const* name)
    {
        size_t n = strlen(name);
        // The name is copied without escaping, with room checked for the two quotes and the colon.
        if (n + 3 > room) {
            fits = false;
            room = 0;
            return;
        }
        p[0] = '"';
        memcpy(p + 1, name, n);
        p[n + 1] = '"';
        p[n + 2] = ':';
        p += n + 3;
        room -= n + 3;
    }

    void value(item const& it)
    {
        if (!(it.flags & QUOTED)) put(it.value, value_length(it));
        else if (it.flags & UCS2) ucs2((unsigned short const*)it.value, it.count);
        else quoted(it.value, value_length(it));
    }

    void quoted(char const* s, size_t n)
    {
        put('"');
        for (;;) {
            size_t run = plain_run(s, n);
            put(s, run);
            if (run == n) break;
            escape(s[run]);
            s += run + 1;
            n -= run + 1;
        }
        put('"');
    }

    void escape(char c)
    {
        static char const letters[] = "btn\0fr";  // for the bytes 8 to 13
        static char const digits[] = "0123456789abcdef";
        char seq[6] = {'\\', c, '0', '0', 0, 0};
        if (c == '"' || c == '\\') put(seq, 2);
        else if (c >= '\b' && c <= '\r' && letters[c - '\b']) {
            seq[1] = letters[c - '\b'];
            put(seq, 2);
        }
        else {
            seq[1] = 'u';
            seq[4] = digits[(unsigned char)c >> 4];
            seq[5] = digits[c & 0xF];
            put(seq, 6);
        }
    }

    void ucs2(unsigned short const* units, unsigned short n)
    {
        put('"');
        for (unsigned i = 0; i < n;) {
            unsigned used;
            // A surrogate pair becomes one code point, and a lone surrogate becomes U+FFFD, before
            // the UTF-8 conversion.
            unsigned cp = code_point(units[i], i + 1 < n ? units[i + 1] : -1, used);
            i += used;
            char utf8[4];
            unsigned length = put_utf8(cp, utf8);
            if (length == 1 && is(utf8[0], ESCAPED)) escape(utf8[0]);
            else put(utf8, length);
        }
        put('"');
    }

    json_io const& json;
    char* p;
    size_t room;
    bool fits = true;
};

// Without a size, the output room is taken as unbounded.
json_io::json_io(char* buffer) : json_io(buffer, UINT_MAX) {}

json_io::json_io(char* buffer, unsigned size) : buffer(buffer), size(size), items_used(0) {}

// A failed parse still leaves the items read before the error in the array.
bool json_io::decode()
{
    items_used = 0;
    return parser(*this).document();
}

unsigned json_io::encode()
{
    if (!items_used || !size) return 0;
    // One byte of size is held back for the terminator. The text is written over the same buffer
    // that decode reads.
    writer w(*this, buffer, size - 1);
    w.tree(0);
    // On overflow, the buffer is left as the empty string and the result is 0, the same as for a
    // tree with no items.
    if (!w.ok()) {
        buffer[0] = 0;
        debug->printf("json_io::encode - buffer of %u bytes too small", size);
        return 0;
    }
    *w.end() = 0;
    return (unsigned)(w.end() - buffer);
}

bool json_io::write(unsigned short index, char*& out, unsigned short limit)
{
    // With no room at all, `out` is not touched. Otherwise a failure leaves a terminator at `out`,
    // which is not advanced.
    if (!limit) return false;
    if (index >= items_used) {
        *out = 0;
        return false;
    }
    writer w(*this, out, limit - 1u);
    w.tree(index);
    if (!w.ok()) {
        *out = 0;
        return false;
    }
    // On success `out` is advanced to the terminator, so further text can be appended there.
    out = w.end();
    *out = 0;
    return true;
}

void json_io::dump()
{
    static char const* const type_names[] = {"OBJECT", "ARRAY", "VALUE", "QUOTED"};
    for (unsigned i = 0; i < items_used && i < 256; i++) {
        item const& it = items[i];
        bool text = it.type == VALUE && it.value && !(it.flags & UCS2);
        unsigned type = it.type == VALUE && (it.flags & QUOTED) ? 3 : it.type;
        // Bounded by each value's length, not by a terminator.
        debug->printf("(%u): base=%u count=%u flags=%u %s=%s/%.*s", i, it.base, it.count, it.flags, type_names[type],
                      it.name ? it.name : "", text ? (int)value_length(it) : 0, text ? it.value : "");
    }
}

namespace {

// Query parameters into a bounded buffer. str::to_url stops silently when the
// room runs out; every "%" it wrote stands for one input byte in three output
// bytes, which tells whether the whole input was encoded.
class url_writer {
public:
    url_writer(char* out, unsigned room) : out(out), room(room) {}

    bool fits = true;
    char* out;

    void literal(char c)
    {
        // Once one byte does not fit, nothing more is written, even if later bytes would fit.
        if (!room) fits = false;
        if (!fits) return;
        *out++ = c;
        room--;
    }

    void encoded(char const* in)
    {
        if (!fits) return;
        // room + 1 hands over the byte reserved for a terminator.
        unsigned n = str::to_url(in, out, room + 1);
        size_t encoded = n;
        // Every '%' stands for three output bytes from one input byte. For example, five output
        // bytes with one '%' count as three input bytes, which must equal strlen(in).
        for (unsigned i = 0; i < n; i++) encoded -= out[i] == '%' ? 2 : 0;
        out += n;
        room -= n;
        if (encoded != (in ? strlen(in) : 0)) fits = false;
    }

private:
    unsigned room;
};

}  // namespace

unsigned json_io::to_url(unsigned short base, char* out, unsigned short size, char const* prefix, bool append)
{
    if (!size) return 0;
    url_writer w(out, size - 1u);
    // next_of_kind steps over subtrees, so only direct value children of base become parameters,
    // quoted or not.
    for (unsigned short i = NONE; (i = next_of_kind(base, i, VALUE, ANY_QUOTING)) != NONE;) {
        item const& it = items[i];
        if (!it.name || !it.value || (it.flags & UCS2)) continue;
        // Each parameter is built on a copy and kept only when it fits whole, so the output never
        // ends in half a parameter.
        url_writer parameter = w;
        // The '&' goes before every parameter but the first, or before the first too when
        // appending to existing parameters.
        if (append || w.out != out) parameter.literal('&');
        parameter.encoded(prefix);
        parameter.encoded(it.name);
        parameter.literal('=');
        parameter.encoded(it.value);
        if (!parameter.fits) break;
        w = parameter;
    }
    *w.out = 0;
    return (unsigned)(w.out - out);
}

bool json_io::on_open_chain(unsigned short base) const
{
    // The first item can only be the root.
    if (base == NONE) return items_used == 0;
    if (base >= items_used || items[base].type == VALUE) return false;
    // A subtree is contiguous, so base is an ancestor of the last item (or the
    // last item itself) exactly when its subtree reaches the end.
    return base + items[base].count == items_used - 1;
}

// The common path of the adders; NONE when nothing was added.
unsigned short json_io::append(unsigned short base, char const* name, unsigned char type, unsigned char flags,
                               char const* value, unsigned short count, char const* op)
{
    // The missing name is fatal before any other check, even when the item would have been refused
    // anyway.
    if (base < items_used && items[base].type == OBJECT && !name) FATAL(op);
    // Adding only under a container on the open chain keeps each subtree contiguous and the array
    // in pre-order.
    if ((type == VALUE && !value) || !on_open_chain(base) || items_used == capacity) return NONE;
    // Names are kept only under objects; array elements and the root drop them.
    if (base == NONE || items[base].type != OBJECT) name = nullptr;
    unsigned short index = items_used++;
    items[index] = item{count, type, flags, base, name, value};
    // Every ancestor up to the root gains one descendant, walking the base links.
    for (unsigned short p = base; p != NONE; p = items[p].base) items[p].count++;
    return index;
}

namespace {

// The adders' result: 0 when nothing was added.
inline unsigned short added(unsigned short index)
{
    return index == json_io::NONE ? 0 : index;
}

}  // namespace

unsigned short json_io::add_object(unsigned short base, char const* name)
{
    return added(append(base, name, OBJECT, 0, nullptr, 0, "json_io::add_object - item must have a name"));
}

unsigned short json_io::add_array(unsigned short base, char const* name)
{
    return added(append(base, name, ARRAY, 0, nullptr, 0, "json_io::add_array - item must have a name"));
}

unsigned short json_io::add_text(unsigned short base, char const* name, unsigned char flags, char const* value,
                                 unsigned short len, char const* op)
{
    // A null value keeps `len` as given; append then refuses it.
    unsigned short count = value && len == LENGTH_UNKNOWN ? value_count(strlen(value)) : len;
    return added(append(base, name, VALUE, flags, value, count, op));
}

unsigned short json_io::add_string(unsigned short base, char const* name, char const* value, unsigned short len)
{
    return add_text(base, name, QUOTED, value, len, "json_io::add_string - item must have a name");
}

// The units are converted when written, so their number must be exact.
unsigned short json_io::add_string(unsigned short base, char const* name, unsigned short const* ucs2,
                                   unsigned short len)
{
    // Counted up to a 0 unit and capped at 65534, so the count never equals the LENGTH_UNKNOWN
    // marker that the writer would not recognise for units.
    if (ucs2 && len == LENGTH_UNKNOWN) {
        len = 0;
        while (len < LENGTH_UNKNOWN - 1 && ucs2[len]) len++;
    }
    return added(append(base, name, VALUE, QUOTED | UCS2, (char const*)ucs2, len,
                        "json_io::add_string - item must have a name"));
}

unsigned short json_io::add_json(unsigned short base, char const* name, char const* text, unsigned short len)
{
    return add_text(base, name, 0, text, len, "json_io::add_json - item must have a name");
}

// The text of length `length` is already at `b`; `b` moves behind it only when it was added.
unsigned short json_io::add_rendered(unsigned short base, char const* name, unsigned char flags, char*& b,
                                     int length, char const* op)
{
    // `b` moves past the text and the terminator sprintf wrote. A refused item leaves `b` in
    // place, so the next number reuses that space.
    unsigned short index = append(base, name, VALUE, flags, b, value_count((size_t)length), op);
    if (index != NONE) b += length + 1;
    return added(index);
}

unsigned short json_io::add_int(unsigned short base, char const* name, int value, char*& b)
{
    // sprintf returns the length without the terminator, which add_rendered skips separately.
    return add_rendered(base, name, 0, b, sprintf(b, "%i", value), "json_io::add_int - item must have a name");
}

unsigned short json_io::add_unsigned(unsigned short base, char const* name, unsigned value, char*& b)
{
    return add_rendered(base, name, 0, b, sprintf(b, "%u", value), "json_io::add_unsigned - item must have a name");
}

unsigned short json_io::add_long64(unsigned short base, char const* name, long long value, char*& b)
{
    return add_rendered(base, name, 0, b, sprintf(b, "%lli", value), "json_io::add_long64 - item must have a name");
}

unsigned short json_io::add_ulong64(unsigned short base, char const* name, unsigned long long value, char*& b)
{
    return add_rendered(base, name, 0, b, sprintf(b, "%llu", value),
                        "json_io::add_ulong64 - item must have a name");
}

unsigned short json_io::add_printf(unsigned short base, char const* name, char*& b, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    // printf output is stored as a quoted value; a negative result from vsprintf adds nothing and
    // leaves `b` unmoved.
    int length = vsprintf(b, format, args);
    va_end(args);
    if (length < 0) return 0;
    return add_rendered(base, name, QUOTED, b, length, "json_io::add_printf - item must have a name");
}

unsigned short json_io::add_hexstring(unsigned short base, char const* name, unsigned char const* data,
                                      unsigned short len, char*& b)
{
    str::from_hexmem(data, len, b);
    // Two hex characters per data byte.
    return add_rendered(base, name, QUOTED, b, 2 * len, "json_io::add_hexstring - item must have a name");
}

unsigned short json_io::add_bool(unsigned short base, char const* name, bool value)
{
    return add_text(base, name, 0, value ? "true" : "false", LENGTH_UNKNOWN,
                    "json_io::add_bool - item must have a name");
}

unsigned short json_io::add_null(unsigned short base, char const* name)
{
    return add_text(base, name, 0, "null", LENGTH_UNKNOWN, "json_io::add_null - item must have a name");
}

unsigned short json_io::add_replace_string(unsigned short base, char const* name, char const* value,
                                           unsigned short len)
{
    static char const op[] = "json_io::add_replace_string - item must have a name";
    if (base < items_used && items[base].type == OBJECT && !name) FATAL(op);
    // Only a value directly under base with that name is replaced, keeping the tree shape.
    // Otherwise a new string is appended under the usual open-chain rule.
    unsigned short index = base == NONE ? NONE : find(base, name, VALUE, ANY_QUOTING);
    if (index == NONE) return add_text(base, name, QUOTED, value, len, op);
    item& it = items[index];
    // The flags become QUOTED alone, so a former UCS2 or unquoted value is then written as a
    // quoted UTF-8 string.
    it.flags = QUOTED;
    it.value = value;
    it.count = value && len == LENGTH_UNKNOWN ? value_count(strlen(value)) : len;
    return index;
}

unsigned short json_io::resolve(unsigned short base) const
{
    // NONE as base stands for the root, item 0, when any item exists.
    if (base == NONE) return items_used ? 0 : NONE;
    return base < items_used ? base : NONE;
}

unsigned short json_io::nextindex(unsigned short index) const
{
    item const& it = items[index];
    // The sibling step: a container is skipped together with all its descendants.
    return (unsigned short)(index + 1 + (it.type == VALUE ? 0 : it.count));
}

unsigned short json_io::next_of_kind(unsigned short base, unsigned short last, unsigned char type,
                                     unsigned char quoted) const
{
    base = resolve(base);
    if (base == NONE || items[base].type == VALUE) return NONE;
    unsigned end = base + items[base].count;
    // `last` must be an item inside base's range, so an iteration cannot wander out of the
    // container it started in.
    if (last != NONE && (last <= base || last > end)) return NONE;
    unsigned i = last == NONE ? base + 1u : nextindex(last);
    for (; i <= end; i = nextindex((unsigned short)i)) {
        item const& it = items[i];
        if (type != ANY_TYPE && it.type != type) continue;
        // Comparing the QUOTED and UCS2 bits together means 0 finds unquoted tokens only and
        // QUOTED finds UTF-8 strings only, while UCS2 strings match neither.
        if (it.type == VALUE && quoted != ANY_QUOTING && (it.flags & (QUOTED | UCS2)) != quoted) continue;
        return (unsigned short)i;
    }
    return NONE;
}

unsigned short json_io::find(unsigned short base, char const* name, unsigned char type, unsigned char quoted) const
{
    // Linear over direct children; the first match wins when a name repeats.
    if (!name) return NONE;
    for (unsigned short i = NONE; (i = next_of_kind(base, i, type, quoted)) != NONE;) {
        if (items[i].name && !strcmp(items[i].name, name)) return i;
    }
    return NONE;
}

unsigned short json_io::get_object(unsigned short base, char const* name)
{
    return find(base, name, OBJECT, ANY_QUOTING);
}

unsigned short json_io::get_array(unsigned short base, char const* name)
{
    return find(base, name, ARRAY, ANY_QUOTING);
}

char const* json_io::get_value(unsigned short base, unsigned char quoted, char const* name)
{
    // With quoted 0 only unquoted tokens match, so a quoted "5" is not found by the numeric
    // getters.
    unsigned short index = find(base, name, VALUE, quoted);
    return index == NONE ? nullptr : items[index].value;
}

unsigned short json_io::get_id(unsigned short base, unsigned char quoted, char const* name)
{
    return find(base, name, VALUE, quoted);
}

char const* json_io::get_string(unsigned short base, char const* name)
{
    return get_value(base, QUOTED, name);
}

namespace {

template <typename T> T convert(char const* value, bool* present, T (*to)(char const*))
{
    // An absent value reads as 0, with `present` false.
    if (present) *present = value != nullptr;
    return value ? to(value) : 0;
}

}  // namespace

int json_io::get_int(unsigned short base, char const* name, bool* present)
{
    return convert(get_value(base, 0, name), present, to_int);
}

unsigned json_io::get_unsigned(unsigned short base, char const* name, bool* present)
{
    return convert(get_value(base, 0, name), present, to_unsigned);
}

long long json_io::get_long64(unsigned short base, char const* name, bool* present)
{
    return convert(get_value(base, 0, name), present, to_long64);
}

unsigned long long json_io::get_ulong64(unsigned short base, char const* name, bool* present)
{
    return convert(get_value(base, 0, name), present, to_ulong64);
}

bool json_io::get_bool(unsigned short base, char const* name, bool* present)
{
    char const* value = get_value(base, 0, name);
    // `present` is true only for the literal tokens true and false. Any other value reads as false
    // with `present` false.
    bool is_true = value && !strcmp(value, "true");
    if (present) *present = is_true || (value && !strcmp(value, "false"));
    return is_true;
}

void json_io::get_bool_int(unsigned short base, char const* name, int& value, unsigned char* present)
{
    char const* text = get_value(base, 0, name);
    bool found = text != nullptr;
    if (found && !strcmp(text, "true")) value = 1;
    else if (found && !strcmp(text, "false")) value = 0;
    else if (found) {
        char* end;
        // The whole text must be a number: "0x1F" sets 31, while "12x" leaves `value` unchanged
        // and reports absent.
        long number = strtol(text, &end, 0);
        found = end != text && !*end;
        if (found) value = clamp_to<int>(number, INT_MIN, INT_MAX);
    }
    if (present) *present = found;
}

unsigned short json_io::get_object(unsigned short base, unsigned short& last)
{
    // Start with last = NONE. Each call stores the found index in `last` and returns it, ending
    // with NONE.
    return last = next_of_kind(base, last, OBJECT, ANY_QUOTING);
}

unsigned short json_io::get_array(unsigned short base, unsigned short& last)
{
    return last = next_of_kind(base, last, ARRAY, ANY_QUOTING);
}

char const* json_io::get_string(unsigned short base, unsigned short& last)
{
    last = next_of_kind(base, last, VALUE, QUOTED);
    return last == NONE ? nullptr : items[last].value;
}

char const* json_io::iterate_value(unsigned short base, unsigned short& last, bool* present)
{
    // Steps to the next unquoted value only; quoted strings are skipped.
    last = next_of_kind(base, last, VALUE, 0);
    char const* value = last == NONE ? nullptr : items[last].value;
    if (present) *present = value != nullptr;
    return value;
}

int json_io::get_int(unsigned short base, unsigned short& last, bool* present)
{
    // `present` is already set by iterate_value, so convert gets no pointer.
    return convert(iterate_value(base, last, present), nullptr, to_int);
}

unsigned json_io::get_unsigned(unsigned short base, unsigned short& last, bool* present)
{
    return convert(iterate_value(base, last, present), nullptr, to_unsigned);
}

long long json_io::get_long64(unsigned short base, unsigned short& last, bool* present)
{
    return convert(iterate_value(base, last, present), nullptr, to_long64);
}

unsigned long long json_io::get_ulong64(unsigned short base, unsigned short& last, bool* present)
{
    return convert(iterate_value(base, last, present), nullptr, to_ulong64);
}

unsigned short json_io::get_first(unsigned char type, unsigned short base)
{
    return next_of_kind(base, NONE, type, ANY_QUOTING);
}

unsigned short json_io::get_next(unsigned char type, unsigned short base, unsigned short last)
{
    return next_of_kind(base, last, type, ANY_QUOTING);
}

unsigned short json_io::get_next(unsigned short base, unsigned short last, unsigned char& type, unsigned char& flags,
                                 char const*& name, char const*& value)
{
    // Any kind of direct child qualifies. Its fields are copied out, so the caller can branch on
    // type and flags without reading the item itself.
    unsigned short index = next_of_kind(base, last, ANY_TYPE, ANY_QUOTING);
    if (index == NONE) return NONE;
    item const& it = items[index];
    type = it.type;
    flags = it.flags;
    name = it.name;
    value = it.value;
    return index;
}
