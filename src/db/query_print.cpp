/*
 * Formats SQL templates into a fixed buffer, quoting or escaping each argument according to the
 * directive that takes it. Every write goes through Output, which drops characters past its room
 * and records that it did. QueryPrintV copies plain characters and hands each "%" to Directive.
 * Directive reads the argument and returns where to go on, or null to stop, with Unknown recording
 * a bad directive.
 */
#include "db/query_print.h"

#include <cstdio>
#include <cstring>

namespace {

// Appends to a bounded buffer, remembering whether anything was cut.
class Output {
public:
    // `size` is at least 1: there is always room for the NUL.
    Output(char* buffer, size_t size) : buffer(buffer), room(size - 1) {}

    // The NUL goes at `length`, which never passes size - 1, so it always fits.
    size_t Finish()
    {
        buffer[length] = 0;
        return length;
    }
    bool Cut() const { return cut; }
    size_t Room() const { return room - length; }

    void Put(char c)
    {
        // Past the room a character is dropped and the cut recorded. Later calls keep dropping, so
        // quoted text ends wherever the room does.
        if (length < room)
            buffer[length++] = c;
        else
            cut = true;
    }
    void Put(char const* text)
    {
        while (*text) Put(*text++);
    }
    // Single quotes doubled; with `like`, a backslash before % and _.
    void PutEscaped(char const* text, bool doubleQuotes, bool like)
    {
        for (; *text; text++) {
            if (doubleQuotes && *text == '\'') Put('\'');
            if (like && (*text == '%' || *text == '_')) Put('\\');
            Put(*text);
        }
    }
    void PutText(char const* text, char quote, bool like)
    {
        // A null pointer prints the bare word NULL, without quotes.
        if (!text) return Put("NULL");
        if (quote) Put(quote);
        PutEscaped(text, true, like);
        if (quote) Put(quote);
    }
    void PutNumber(long long value)
    {
        char digits[24];
        snprintf(digits, sizeof(digits), "%lld", value);
        Put(digits);
    }
    void PutBool(bool value) { Put(value ? "TRUE" : "FALSE"); }
    // False, writing nothing, when the whole literal does not fit.
    bool PutBytea(unsigned char const* data, size_t len)
    {
        // Needs 4 characters for "'\x" and the closing quote, then 2 per byte: with 10 left, up to
        // 3 bytes fit.
        if (Room() < 4 || len > (Room() - 4) / 2) {
            cut = true;
            return false;
        }
        static char const hex[] = "0123456789abcdef";
        Put("'\\x");
        for (size_t i = 0; i < len; i++) {
            Put(hex[data[i] >> 4]);
            Put(hex[data[i] & 15]);
        }
        Put('\'');
        return true;
    }

private:
    char* const buffer;
    size_t const room;
    size_t length = 0;
    bool cut = false;
};

// Records the unknown directive as the log shows it: `before`, the `count`
// characters at `f` (fewer at the end of the template), and a closing quote.
void Unknown(QueryPrintStatus& status, char const* before, char const* f, size_t count)
{
    // The longest record, "pl'xy'" with its NUL, takes 7 characters, within the 8 of `unknown`.
    size_t n = strlen(before);
    memcpy(status.unknown, before, n);
    // Stops at the template's end, so a "%l" that ends the template records "'l'".
    for (size_t i = 0; i < count && f[i]; i++) status.unknown[n++] = f[i];
    status.unknown[n++] = '\'';
    status.unknown[n] = 0;
}

// Declared ahead because Directive hands the "%p" directives to it.
char const* PointerDirective(Output& out, char const* f, va_list& args, QueryPrintStatus& status);

// One directive after "%", `f` at its first character. Returns the character
// after the directive, or null when formatting ends.
char const* Directive(Output& out, char const* f, va_list& args, QueryPrintStatus& status)
{
    switch (*f) {
    case '%': out.Put('%'); return f + 1;
    case 's': out.PutText(va_arg(args, char const*), '\'', false); return f + 1;
    case 'S': out.PutText(va_arg(args, char const*), '"', false); return f + 1;
    case 'n': out.PutText(va_arg(args, char const*), 0, false); return f + 1;
    case 'e': out.PutText(va_arg(args, char const*), 0, true); return f + 1;
    case 'q': {
        char const* text = va_arg(args, char const*);
        out.Put(text ? text : "NULL");
        return f + 1;
    }
    case 'b': out.PutBool(va_arg(args, int) != 0); return f + 1;
    case 'i':
    // The argument is read as unsigned and printed signed: 4294967295 prints -1.
    case 'u': out.PutNumber(int(va_arg(args, unsigned int))); return f + 1;
    case 'd': {
        // A "d" without "u" falls through to the unknown case, recording two characters, as in
        // "'dx'".
        if (f[1] != 'u') break;
        unsigned char const* data = va_arg(args, unsigned char const*);
        size_t len = va_arg(args, size_t);
        if (!data) {
            out.Put("NULL");
            return f + 2;
        }
        // A literal that does not fit whole stops the formatting, and the status then shows the
        // output as cut.
        return out.PutBytea(data, len) ? f + 2 : nullptr;
    }
    case 'l':
        // "%lld" is unknown here and is recorded as "'lld'".
        if (f[1] != 'l' || (f[2] != 'i' && f[2] != 'u')) {
            Unknown(status, "'l", f + 1, 2);
            return nullptr;
        }
        out.PutNumber(va_arg(args, long long));
        return f + 3;
    case 'p': return PointerDirective(out, f + 1, args, status);
    default: break;
    }
    Unknown(status, "'", f, *f == 'd' ? 2 : 1);
    return nullptr;
}

char const* PointerDirective(Output& out, char const* f, va_list& args, QueryPrintStatus& status)
{
    switch (*f) {
    case 'i':
    case 'u': {
        int const* value = va_arg(args, int const*);
        value ? out.PutNumber(*value) : out.Put("NULL");
        return f + 1;
    }
    case 'b': {
        bool const* value = va_arg(args, bool const*);
        value ? out.PutBool(*value) : out.Put("NULL");
        return f + 1;
    }
    case 'l':
        if (f[1] != 'l' || (f[2] != 'i' && f[2] != 'u')) {
            Unknown(status, "pl'", f + 1, 2);
            return nullptr;
        }
        {
            long long const* value = va_arg(args, long long const*);
            value ? out.PutNumber(*value) : out.Put("NULL");
        }
        return f + 3;
    default: Unknown(status, "p'", f, 1); return nullptr;
    }
}

}  // namespace

size_t QueryPrintV(char* buffer, size_t size, char const* format, va_list args, QueryPrintStatus& status)
{
    // With no room at all nothing is written, and only an empty template counts as complete.
    if (!size) {
        status.complete = !*format;
        return 0;
    }
    Output out(buffer, size);
    va_list list;
    // The local copy is a real va_list object that the helpers can take by reference to read the
    // arguments in order. A va_list parameter may have decayed to a pointer.
    va_copy(list, args);
    char const* f = format;
    // `f` becomes null when a directive ends the formatting.
    while (f && *f) {
        if (*f != '%') {
            out.Put(*f++);
            continue;
        }
        f = Directive(out, f + 1, list, status);
    }
    va_end(list);
    // Incomplete when anything was cut or when an unknown directive stopped the output.
    status.complete = !out.Cut() && !status.unknown[0];
    return out.Finish();
}

size_t EscapeSearchLiterals(char const* value, char* buffer, size_t size)
{
    // Size 0 writes nothing, not even the NUL.
    if (!size) return 0;
    Output out(buffer, size);
    out.PutEscaped(value, false, true);
    return out.Finish();
}

bool AppendQuery(std::string& out, char const* format, ...)
{
    char piece[8192];
    QueryPrintStatus status;
    va_list args;
    va_start(args, format);
    // A cut piece is still appended, up to where the buffer ended.
    size_t length = QueryPrintV(piece, sizeof(piece), format, args, status);
    va_end(args);
    out.append(piece, length);
    return status.complete;
}
