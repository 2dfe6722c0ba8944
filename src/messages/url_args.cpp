/*
 * Splits the query in place inside the copied resource name, so each Arg points into `text`. It
 * also reads numbers in base 8, 10 or 16 with an overflow check. "a?x=1&y&z=2" gives the path "a"
 * and the arguments x "1" and z "2".
 */
#include "messages/url_args.h"

#include <cstring>

#include "util/str.h"

UrlArgs::UrlArgs(char const* resourceName) : text(resourceName ? resourceName : "")
{
    size_t query = text.find('?');
    if (query == std::string::npos) return;
    text[query] = 0;
    // The text's own buffer holds the pieces: every "&" and "=" in the
    // query becomes a terminator, and nothing is added after this.
    char* p = &text[query + 1];
    while (*p && count < maxArgs) {
        char* end = strchr(p, '&');
        if (end) *end = 0;
        char* equals = strchr(p, '=');
        // An argument without "=" is skipped, but its "&" has already been cut, so the next
        // argument still parses.
        if (equals) {
            *equals = 0;
            args[count++] = {p, equals + 1};
        }
        if (!end) break;
        p = end + 1;
    }
}

char const* UrlArgs::Get(char const* name) const
{
    for (unsigned i = 0; i < count; i++)
        if (!strcmp(args[i].name, name)) return args[i].value;
    return nullptr;
}

bool UrlArgs::Number(char const* name, uint64_t& value) const
{
    char const* s = Get(name);
    value = 0;
    return s && ReadNumber(s, strlen(s), 0, value);
}

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 exceeds every base, so any other character fails the digit check.
    return 99;
}

}  // namespace

bool ReadNumber(char const* s, size_t length, int base, uint64_t& value)
{
    value = 0;
    if (base == 0) {
        if (length > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s += 2;
            length -= 2;
        }
        else {
            // A lone "0" stays decimal; "017" reads as octal 15. "0x" alone takes this branch and
            // fails on the "x".
            base = length > 1 && s[0] == '0' ? 8 : 10;
        }
    }
    if (!length) return false;
    uint64_t result = 0;
    for (size_t i = 0; i < length; i++) {
        int digit = DigitValue(s[i]);
        if (digit >= base) return false;
        // In base 10, 1844674407370955161 passes with the digit 5, giving UINT64_MAX, but fails
        // with 6, since (UINT64_MAX - 6) / 10 is 1844674407370955160.
        if (result > (UINT64_MAX - unsigned(digit)) / unsigned(base)) return false;
        result = result * unsigned(base) + unsigned(digit);
    }
    value = result;
    return true;
}

std::string UrlDecoded(char const* s, size_t length)
{
    std::string decoded(s, length);
    decoded.resize(str::from_url(&decoded[0]));
    return decoded;
}
