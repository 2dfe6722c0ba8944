#pragma once
// Shared by the str tests: runs a conversion into a destination of exactly the
// size under test, followed by guard elements, and checks the rules every
// bounded conversion keeps (nothing past size, terminated, result = length).
// Counted sources are copied to heap blocks of their exact length so that the
// address sanitizer catches any read past them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace str_check {

typedef unsigned (*conversion)(char const* in, char* out, unsigned size);

unsigned const guard_count = 8;
char const guard = '\x5a';

// A terminated destination of `size` bytes: what `write` put there.
template <class Write> std::string bounded(unsigned size, Write write)
{
    std::vector<char> buffer(size + guard_count, guard);
    unsigned n = write(buffer.data(), size);
    for (unsigned i = size; i < size + guard_count; i++) EXPECT_EQ(buffer[i], guard) << "written past size " << size;
    if (!size) {
        EXPECT_EQ(n, 0u);
        return std::string();
    }
    std::string text(buffer.data(), strnlen(buffer.data(), size));
    EXPECT_LT(text.size(), size) << "not terminated";
    EXPECT_EQ(n, text.size());
    return text;
}

// A counted destination (no terminator) of `size` elements.
template <class T, class Write> std::basic_string<T> counted(unsigned size, Write write)
{
    std::vector<T> buffer(size + guard_count, (T)guard);
    unsigned n = write(buffer.data(), size);
    for (unsigned i = size; i < size + guard_count; i++) EXPECT_EQ(buffer[i], (T)guard) << "written past size " << size;
    EXPECT_LE(n, size);
    return std::basic_string<T>(buffer.data(), n < size ? n : size);
}

inline std::string run(conversion f, char const* in, unsigned size)
{
    return bounded(size, [&](char* out, unsigned n) { return f(in, out, n); });
}

struct text_case {
    char const* in;
    unsigned size;
    char const* expected;
};

// Every case, plus the rules that hold for any input: a null destination gets
// nothing and a null source gives an empty string.
inline void check(conversion f, std::vector<text_case> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("input \"") + (c.in ? c.in : "(null)") + "\" size " + std::to_string(c.size));
        EXPECT_EQ(run(f, c.in, c.size), c.expected);
        EXPECT_EQ(f(c.in, nullptr, c.size), 0u);
    }
    EXPECT_EQ(run(f, nullptr, 8), "");
    EXPECT_EQ(run(f, "x", 0), "");
}

// A copy of `text` without terminator, in a block of exactly its length.
class unterminated {
public:
    explicit unterminated(std::string const& text) : bytes(new char[text.size() ? text.size() : 1]), length(text.size())
    {
        memcpy(bytes, text.data(), text.size());
    }
    ~unterminated() { delete[] bytes; }
    unterminated(unterminated const&) = delete;
    unterminated& operator=(unterminated const&) = delete;
    char const* data() const { return bytes; }
    unsigned size() const { return length; }

private:
    char* bytes;
    unsigned length;
};

}  // namespace str_check
