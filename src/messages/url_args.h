#pragma once
// The query arguments of a request's resource name: "path?name=value&...".
// Values stay as they came (not URL-decoded); only the first 10 arguments
// count, and an argument without "=" is left out. The resource name is
// copied, so an UrlArgs may outlive it.

#include <cstddef>
#include <cstdint>
#include <string>

class UrlArgs {
public:
    static constexpr unsigned maxArgs = 10;

    explicit UrlArgs(char const* resourceName);
    UrlArgs(UrlArgs const&) = delete;
    UrlArgs& operator=(UrlArgs const&) = delete;

    // The resource name up to the first "?".
    char const* Path() const { return text.c_str(); }
    size_t Count() const { return count; }
    // The value of the first argument of that name, or null.
    char const* Get(char const* name) const;
    // The value of `name` as a number (ReadNumber with automatic base). False
    // when it is absent or not a number; `value` is 0 then.
    bool Number(char const* name, uint64_t& value) const;

private:
    struct Arg {
        char const* name;
        char const* value;
    };

    std::string text;  // the path and the arguments, each ended by a zero byte
    Arg args[maxArgs];
    unsigned count = 0;
};

// Reads all of s[0..length) as an unsigned number in `base` (10, or 0 for
// automatic: "0x" hexadecimal, a leading "0" octal, else decimal). False, with
// `value` 0, for an empty text, any other character (signs and blanks
// included) or a number beyond 64 bits.
bool ReadNumber(char const* s, size_t length, int base, uint64_t& value);

// The text URL-decoded ("+" a space, "%XX" a byte; a decoded zero byte is
// dropped, so the result is a C string as it stands).
std::string UrlDecoded(char const* s, size_t length);
