// Bounded copies, URL and hexadecimal forms, escaping, numbers and the command
// line. The character-set conversions live in str_utf8.cpp, str_latin1.cpp,
// str_ucs2.cpp and str_punycode.cpp.

#include "util/str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/str_sink.h"

namespace str {

namespace {

char const upper_hex[] = "0123456789ABCDEF";

// "%XX" (or the given lead character and two digits) for one byte.
bool put_escape(sink<char>& out, char lead, unsigned char c)
{
    // The high nibble picks the first digit and the low nibble the second, so byte 0x2F with lead
    // '%' gives "%2F".
    char const escape[3] = {lead, upper_hex[c >> 4], upper_hex[c & 15]};
    return out.put(escape, 3);
}

// Accepts the same six characters as isspace in the C locale, but never consults the locale and
// never sees a negative char value.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_alnum(unsigned char c)
{
    // OR-ing 0x20 folds ASCII upper case onto lower case, so one range test covers both cases.
    // Bytes from 0x80 upward stay at or above 0x80 after the fold, so they never pass.
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

char const* or_empty(char const* s)
{
    return s ? s : "";
}

}  // namespace

// ---- bounded copy ----------------------------------------------------------

unsigned to_str(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    // Measuring the source only up to the sink's remaining room means a long source is never
    // scanned beyond what can be copied.
    if (in) o.put(in, n_len(in, o.left()));
    return o.finish();
}

unsigned to_strx(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    if (!in) return o.finish();
    // in[n] is the first byte left out; when the whole source fits, it is the terminator and no
    // cut is possible.
    unsigned n = n_len(in, o.left());
    // Cut inside a character: the source continues with a continuation byte
    // and the lead byte before it announces more bytes than were kept.
    if (((unsigned char)in[n] & 0xC0) == 0x80) {
        unsigned lead = n;
        while (lead > 0 && n - lead < 3 && ((unsigned char)in[lead - 1] & 0xC0) == 0x80) lead--;
        // When lead reaches 0, every kept byte is a continuation byte; b is then 0, below 0xC0,
        // and nothing is dropped.
        unsigned char b = lead > 0 ? in[lead - 1] : 0;
        unsigned need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        // n - (lead - 1) counts the kept bytes of the cut character. For example, "aé" (61 C3 A9)
        // with n 2 gives lead 2, b C3 and need 2. Only 1 byte is kept, so n becomes 1 and the
        // output is "a".
        if (b >= 0xC0 && n - (lead - 1) < need) n = lead - 1;
    }
    o.put(in, n);
    return o.finish();
}

unsigned n_len(char const* s, unsigned max)
{
    if (!s) return 0;
    unsigned n = 0;
    while (n < max && s[n]) n++;
    return n;
}

char* malloc_strcpy(char const* s)
{
    if (!s) return nullptr;
    // The copy includes the terminator, so n counts it.
    size_t n = strlen(s) + 1;
    char* copy = (char*)malloc(n);
    if (copy) memcpy(copy, s, n);
    return copy;
}

unsigned strip_whitespace(char* s)
{
    if (!s) return 0;
    char const* begin = s;
    while (is_space(*begin)) begin++;
    unsigned n = strlen(begin);
    while (n && is_space(begin[n - 1])) n--;
    // memmove because the text and its new place overlap whenever leading blanks were skipped. An
    // all-blank string leaves n at 0 and s empty.
    memmove(s, begin, n);
    s[n] = 0;
    return n;
}

unsigned split(char* s, char const* separators, char** parts, unsigned max)
{
    if (!s || !parts || !max) return 0;
    separators = or_empty(separators);
    unsigned count = 0;
    parts[count++] = s;
    // Cutting stops once max parts exist, so the remainder stays whole. For example, "a,,b" with
    // max 3 gives "a", "", "b"; with max 2 it gives "a" and ",b".
    for (; *s && count < max; s++) {
        // A null separator set reads as empty, and strchr then finds nothing for a nonzero byte,
        // so the text stays one part.
        if (!strchr(separators, *s)) continue;
        *s = 0;
        parts[count++] = s + 1;
    }
    return count;
}

unsigned join(char const* const* parts, unsigned count, char const* separator, char* out, unsigned size)
{
    sink<char> o(out, size);
    for (unsigned i = 0; parts && i < count && o.left(); i++) {
        // A null separator adds nothing, because or_empty and n_len both treat null as empty.
        if (i) o.put(or_empty(separator), n_len(separator, o.left()));
        o.put(or_empty(parts[i]), n_len(parts[i], o.left()));
    }
    return o.finish();
}

unsigned replace(char const* in, char const* from, char const* to, char* out, unsigned size)
{
    sink<char> o(out, size);
    if (!in) return o.finish();
    unsigned from_len = from ? strlen(from) : 0;
    unsigned to_len = to ? strlen(to) : 0;
    while (*in) {
        // The length test guards the empty-`from` case: strncmp with length 0 would match at every
        // position without advancing. Matching runs left to right without overlap, so "aaa" with
        // "aa" replaced by "b" gives "ba".
        if (from_len && !strncmp(in, from, from_len)) {
            // Breaking at the first put that fails ends the output before the piece that did not
            // fit, instead of skipping it and copying later text.
            if (!o.put(to, to_len)) break;
            in += from_len;
        }
        else if (!o.put(*in++)) break;
    }
    return o.finish();
}

// ---- escaping --------------------------------------------------------------

namespace {

// The entity for a character that XML text must not carry literally, or null.
char const* xml_entity(unsigned c)
{
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

bool put_xml(sink<char>& o, unsigned c)
{
    if (char const* entity = xml_entity(c)) return o.put(entity, strlen(entity));
    return o.put((char)c);
}

}  // namespace

unsigned to_xml(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    for (; in && *in; in++)
        if (!put_xml(o, (unsigned char)*in)) break;
    return o.finish();
}

unsigned to_latin1_xml(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    // ucs4_char returns 0 only at the terminator, so every byte, broken or not, yields a
    // character. Values below 256 go out as single Latin-1 bytes; U+20AC, for example, becomes
    // "&#8364;".
    for (unsigned c; in && (c = ucs4_char(in));) {
        if (c < 256) {
            if (!put_xml(o, c)) break;
            continue;
        }
        char reference[16];
        unsigned n = snprintf(reference, sizeof reference, "&#%u;", c);
        if (!o.put(reference, n)) break;
    }
    return o.finish();
}

unsigned escape_quoted(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    for (; in && *in; in++) {
        char const escaped[2] = {'\\', *in};
        bool special = *in == '"' || *in == '\\';
        if (!(special ? o.put(escaped, 2) : o.put(*in))) break;
    }
    return o.finish();
}

unsigned escape_quoted_printable(char const* in, char* out, unsigned size)
{
    // Room for the "=" of a soft break at the end of a 76-character line.
    unsigned const line_max = 75;
    sink<char> o(out, size);
    unsigned column = 0;
    for (; in && *in; in++) {
        unsigned char c = *in;
        // Only the CR LF pair is a hard break. A lone CR or LF is not printable, so it is encoded
        // as "=0D" or "=0A".
        if (c == '\r' && in[1] == '\n') {
            if (!o.put("\r\n", 2)) break;
            in++;
            column = 0;
            continue;
        }
        // A blank stays literal only when more text follows on its line. At the end of a line or
        // of the input it becomes "=20" or "=09", and '=' itself always becomes "=3D".
        bool before_break = !in[1] || (in[1] == '\r' && in[2] == '\n');
        bool blank = c == ' ' || c == '\t';
        bool literal = (c >= 33 && c <= 126 && c != '=') || (blank && !before_break);
        unsigned n = literal ? 1 : 3;
        // For example, at column 74 an escape needs 3 more columns (77 > 75), so "=\r\n" comes
        // first and the escape starts the next line at column 3.
        bool soft_break = column + n > line_max;
        // Room is checked for the character and any soft break together, so a soft break is never
        // written without the character after it.
        if (o.left() < n + (soft_break ? 3 : 0)) break;
        if (soft_break) {
            o.put("=\r\n", 3);
            column = 0;
        }
        literal ? o.put((char)c) : put_escape(o, '=', c);
        column += n;
    }
    return o.finish();
}

unsigned to_id(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    for (; in && *in; in++) {
        unsigned char c = *in;
        // '_' is escaped too, as "_5F", which keeps the mapping one to one; for example, "a b"
        // becomes "a_20b".
        if (!(is_alnum(c) ? o.put((char)c) : put_escape(o, '_', c))) break;
    }
    return o.finish();
}

// ---- URL and hexadecimal ---------------------------------------------------

namespace {

bool url_keeps(unsigned char c)
{
    return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

bool url_cfg_keeps(unsigned char c)
{
    // The loop in encode_form stops at the terminator, so c is never 0 here, where strchr would
    // match the set's own terminator.
    return !strchr("+\r\n%<>{}", c);
}

unsigned encode_form(char const* in, char* out, unsigned size, bool (*keeps)(unsigned char))
{
    sink<char> o(out, size);
    for (; in && *in; in++) {
        unsigned char c = *in;
        // Space is tested before `keeps`, so it becomes "+" even under url_cfg_keeps, which would
        // otherwise keep it.
        bool ok = c == ' ' ? o.put('+') : keeps(c) ? o.put((char)c) : put_escape(o, '%', c);
        if (!ok) break;
    }
    return o.finish();
}

// Works in place as well: never writes ahead of what it has read.
unsigned decode_form(char const* in, char* out, unsigned room)
{
    unsigned n = 0;
    while (*in && n < room) {
        char c = *in++;
        if (c == '+') c = ' ';
        else if (c == '%' && chr2hexval(in[0]) < 16 && chr2hexval(in[1]) < 16) {
            c = (char)(chr2hexval(in[0]) << 4 | chr2hexval(in[1]));
            in += 2;
            // Dropping "%00" keeps the decoded text free of embedded terminators. For example,
            // "a%41+b" decodes to "aA b".
            if (!c) continue;
        }
        out[n++] = c;
    }
    return n;
}

}  // namespace

unsigned to_url(char const* in, char* out, unsigned size)
{
    return encode_form(in, out, size, url_keeps);
}

unsigned to_url_cfg(char const* in, char* out, unsigned size)
{
    return encode_form(in, out, size, url_cfg_keeps);
}

unsigned from_url(char* s)
{
    if (!s) return 0;
    // Room is unbounded because decoding never makes the text longer, so it cannot overrun s.
    unsigned n = decode_form(s, s, ~0u);
    s[n] = 0;
    return n;
}

unsigned from_url(char const* in, char* out, unsigned size)
{
    sink<char> o(out, size);
    if (in) o.advance(decode_form(in, o.cursor(), o.left()));
    return o.finish();
}

unsigned to_hexmem(char const* hex, unsigned char* out, unsigned size, bool fill, char** end)
{
    if (!out) size = 0;
    unsigned n = 0;
    bool half = false;  // a trailing single digit filled out[n]
    char const* p = hex ? hex : "";
    // p[1] is examined only after p[0] proved to be a digit, so reading never passes the
    // terminator.
    while (n < size && chr2hexval(p[0]) < 16) {
        unsigned high = chr2hexval(p[0]) << 4;
        if (chr2hexval(p[1]) >= 16) {
            out[n] = (unsigned char)high;
            half = true;
            p++;
            break;
        }
        out[n++] = (unsigned char)(high | chr2hexval(p[1]));
        p += 2;
    }
    // half can be true only while n < size, so out + n + half never passes the end. For example,
    // "abc" with size 4 gives AB C0 00 00 and returns 1.
    if (fill && out) memset(out + n + half, 0, size - n - half);
    if (end) *end = const_cast<char*>(p);
    return n;
}

unsigned to_hexmem(char const* hex, unsigned char* out, unsigned size, bool fill)
{
    return to_hexmem(hex, out, size, fill, nullptr);
}

char* from_hexmem(unsigned char const* data, unsigned length, char* out)
{
    static char const lower_hex[] = "0123456789abcdef";
    if (!out) return out;
    // With null data, only the terminator is written.
    if (!data) length = 0;
    for (unsigned i = 0; i < length; i++) {
        out[2 * i] = lower_hex[data[i] >> 4];
        out[2 * i + 1] = lower_hex[data[i] & 15];
    }
    out[2 * length] = 0;
    return out;
}

// ---- numbers and time ------------------------------------------------------

namespace {

// Exactly `digits` decimal digits into `value`, within [min, max].
bool read_number(char const*& s, unsigned digits, int min, int max, int& value)
{
    // s advances past every digit read, even on failure; callers then give up.
    value = 0;
    for (unsigned i = 0; i < digits; i++, s++) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + (*s - '0');
    }
    return value >= min && value <= max;
}

bool is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static int const days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12. In to_tm the && chain calls this only after the month has been read
    // and range-checked.
    return days[month - 1] + (month == 2 && is_leap(year));
}

}  // namespace

char const* to_tm(char const* s, struct tm* t)
{
    if (!s || !t) return nullptr;
    // Zeroing first leaves fields not given, including tm_isdst, at 0.
    memset(t, 0, sizeof *t);
    int year, month, day;
    if (!read_number(s, 4, 1, 9999, year) || *s++ != '-' || !read_number(s, 2, 1, 12, month) || *s++ != '-' ||
        !read_number(s, 2, 1, days_in_month(year, month), day))
        return nullptr;
    t->tm_year = year - 1900;
    t->tm_mon = month - 1;
    t->tm_mday = day;
    // For example, 2024-03-01 gives 31 + 29 + 0 = 60.
    for (int m = 1; m < month; m++) t->tm_yday += days_in_month(year, m);
    t->tm_yday += day - 1;
    // Day of the week by Sakamoto's method.
    static int const offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as part of the previous year. For example, 2024-03-01 gives (2024
    // + 506 - 20 + 5 + 2 + 1) % 7 = 5, a Friday (0 is Sunday).
    int y = year - (month < 3);
    t->tm_wday = (y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day) % 7;
    // A time is read only when the separator is followed by a digit. Otherwise the position after
    // the date is returned, so "2024-03-01 x" stops at " x".
    if ((*s != 'T' && *s != ' ') || s[1] < '0' || s[1] > '9') return s;
    s++;
    if (!read_number(s, 2, 0, 23, t->tm_hour) || *s++ != ':' || !read_number(s, 2, 0, 59, t->tm_min)) return nullptr;
    if (*s != ':') return s;
    s++;
    // 60 is accepted for a leap second.
    if (!read_number(s, 2, 0, 60, t->tm_sec)) return nullptr;
    if (*s == '.' && s[1] >= '0' && s[1] <= '9')
        for (s++; *s >= '0' && *s <= '9'; s++) {}
    return s;
}

unsigned from_ie_number(unsigned char const* ie, unsigned length, char* out, unsigned size)
{
    sink<char> o(out, size);
    if (!ie || !length) return o.finish();
    // The type-of-number field (mask 0x70) equal to 1 is what this code treats as international.
    bool international = (ie[0] & 0x70) == 0x10;
    // Without the extension bit, octet 3a (presentation and screening) follows.
    unsigned i = ie[0] & 0x80 ? 1 : 2;
    // "+" is written only when at least one digit octet follows.
    if (international && i < length) o.put('+');
    for (; i < length; i++) {
        char c = ie[i] & 0x7F;
        // The high bit is masked off; characters other than digits, '*' and '#' are skipped
        // silently.
        bool dial = (c >= '0' && c <= '9') || c == '*' || c == '#';
        if (dial && !o.put(c)) break;
    }
    return o.finish();
}

bool is_dial_string(char const* s)
{
    if (!s) return false;
    if (*s == '+') s++;
    // Rejects both "" and a lone "+".
    if (!*s) return false;
    for (; *s; s++)
        if (!((*s >= '0' && *s <= '9') || *s == '*' || *s == '#')) return false;
    return true;
}

bool is_true(char const* s)
{
    // Only "1" is compared exactly; for example, "YES" is true but "10" is false.
    return s && (!casecmp(s, "true") || !casecmp(s, "yes") || !casecmp(s, "on") || !strcmp(s, "1"));
}

unsigned fnv1a_hash(void const* data, unsigned length)
{
    unsigned hash = 2166136261u;
    auto p = (unsigned char const*)data;
    // Null data hashes like empty input and returns the initial value unchanged.
    for (unsigned i = 0; p && i < length; i++) hash = (hash ^ p[i]) * 16777619u;
    return hash;
}

unsigned fnv1a_hash(char const* s)
{
    return fnv1a_hash(s, s ? strlen(s) : 0);
}

// ---- command line ----------------------------------------------------------

char const* args_find(int argc, char const* const* argv, char const* option)
{
    // Rejecting an empty option keeps option[n - 1] in range.
    if (!argv || !option || !*option) return nullptr;
    size_t n = strlen(option);
    bool valued = option[n - 1] == '=';
    for (int i = 1; i < argc; i++) {
        char const* arg = argv[i];
        if (!arg || arg[0] != '-' || arg[1] != '-' || strncmp(arg + 2, option, n)) continue;
        // A valued option returns the text after "=": option "port=" on "--port=80" yields "80".
        // Any other option must end the argument, so "verbose" matches "--verbose" but not
        // "--verbose2", and yields a pointer to its terminator. The first match wins.
        if (valued || !arg[2 + n]) return arg + 2 + n;
    }
    return nullptr;
}

int parse_args(char* line, char** argv, int max)
{
    if (!line || !argv) return 0;
    int argc = 0;
    char const* r = line;
    char* w = line;
    while (argc < max) {
        while (*r == ' ' || *r == '\t') r++;
        if (!*r) break;
        argv[argc++] = w;
        bool quoted = false;
        // Quotes toggle grouping and are not copied, so w never gets ahead of r. For example, a "b
        // c"d gives "a" and "b cd"; an unclosed quote runs to the end of the line.
        for (; *r && (quoted || (*r != ' ' && *r != '\t')); r++) {
            if (*r == '"') quoted = !quoted;
            else *w++ = *r;
        }
        // The terminator may land on the separator just read: step past it first.
        bool more = *r != 0;
        if (more) r++;
        *w++ = 0;
        if (!more) break;
    }
    return argc;
}

}  // namespace str
