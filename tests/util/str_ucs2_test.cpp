// 16-bit text: conversions from and to UTF-8 and Latin-1, and serialisation.

#include "util/str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/str_check.h"

using str_check::unterminated;

namespace {

typedef std::basic_string<unsigned short> ucs2;

// "aé€𝄞" in both forms.
char const mixed_utf8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
ucs2 const mixed_ucs2 = {'a', 0xE9, 0x20AC, 0xD834, 0xDD1E};

// A terminated 16-bit destination of `size` units, checked like the byte form.
template <class Write> ucs2 bounded16(unsigned size, Write write)
{
    ucs2 all = str_check::counted<unsigned short>(size, [&](unsigned short* out, unsigned n) {
        unsigned written = write(out, n);
        if (n) {
            EXPECT_LT(written, n);
            EXPECT_EQ(out[written], 0) << "not terminated";
        }
        return written;
    });
    return all;
}

// A copy of 16-bit units without terminator, in a block of exactly their length.
class unterminated16 {
public:
    explicit unterminated16(ucs2 const& units) : data_(new unsigned short[units.size() + !units.size()])
    {
        for (size_t i = 0; i < units.size(); i++) data_[i] = units[i];
        count = units.size();
    }
    ~unterminated16() { delete[] data_; }
    unterminated16(unterminated16 const&) = delete;
    unterminated16& operator=(unterminated16 const&) = delete;
    unsigned short const* data() const { return data_; }
    unsigned size() const { return count; }

private:
    unsigned short* data_;
    unsigned count;
};

}  // namespace

TEST(StrUcs2, ToUcs2)
{
    struct {
        char const* in;
        unsigned size;
        ucs2 expected;
    } const cases[] = {
        {mixed_utf8, 8, mixed_ucs2},
        {mixed_utf8, 6, mixed_ucs2},           // exactly full
        {mixed_utf8, 5, {'a', 0xE9, 0x20AC}},  // a surrogate pair is never split
        {mixed_utf8, 1, {}},
        {mixed_utf8, 0, {}},
        {"\xE9t", 8, {0xE9, 't'}},  // not UTF-8: read as Latin-1
        {nullptr, 8, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(bounded16(c.size, [&](unsigned short* out, unsigned n) { return str::to_ucs2(c.in, out, n); }),
                  c.expected);
    }
    EXPECT_EQ(str::to_ucs2("a", nullptr, 4), 0u);
}

TEST(StrUcs2, ToUcs2Counted)
{
    auto counted = [](unsigned size) {
        return str_check::counted<unsigned short>(
            size, [](unsigned short* out, unsigned n) { return str::to_ucs2_n(mixed_utf8, out, n); });
    };
    EXPECT_EQ(counted(5), mixed_ucs2);  // exactly full, no terminator
    EXPECT_EQ(counted(4), ucs2({'a', 0xE9, 0x20AC}));
    EXPECT_EQ(counted(0), ucs2());

    unterminated text("a\xC3\xA9");
    auto from_counted = [&](unsigned length) {
        return bounded16(8,
                         [&](unsigned short* out, unsigned n) { return str::n_to_ucs2(text.data(), length, out, n); });
    };
    EXPECT_EQ(from_counted(3), ucs2({'a', 0xE9}));
    EXPECT_EQ(from_counted(2), ucs2({'a', 0xC3}));  // the count cuts the character
    EXPECT_EQ(from_counted(0), ucs2());
}

TEST(StrUcs2, FromUcs2)
{
    struct {
        ucs2 in;
        unsigned size;
        char const* expected;
    } const cases[] = {
        {mixed_ucs2, 16, mixed_utf8},
        {mixed_ucs2, 11, mixed_utf8},  // exactly full
        {mixed_ucs2, 10, "a\xC3\xA9\xE2\x82\xAC"},
        {mixed_ucs2, 4, "a\xC3\xA9"},
        {mixed_ucs2, 1, ""},
        {{0xD800, 'A'}, 16, "\uFFFDA"},  // lone high surrogate
        {{0xDC00}, 16, "\xEF\xBF\xBD"},  // lone low surrogate
        {{0xDD1E, 0xD834}, 16, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(
            str_check::bounded(c.size, [&](char* out, unsigned n) { return str::from_ucs2(c.in.c_str(), out, n); }),
            c.expected);
    }
    char out[4];
    EXPECT_EQ(str::from_ucs2(nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(StrUcs2, FromUcs2CountedStopsAtTheCount)
{
    unterminated16 units(mixed_ucs2);
    auto convert = [&](unsigned count, unsigned size) {
        return str_check::bounded(size,
                                  [&](char* out, unsigned n) { return str::from_ucs2_n(units.data(), count, out, n); });
    };
    EXPECT_EQ(convert(5, 16), mixed_utf8);
    EXPECT_EQ(convert(2, 16), "a\xC3\xA9");
    EXPECT_EQ(convert(4, 16), "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD");  // the count cuts the pair
    EXPECT_EQ(convert(0, 16), "");
    EXPECT_EQ(convert(5, 0), "");
    unsigned short const with_zero[] = {'a', 0, 'b'};
    char out[8];
    EXPECT_EQ(str::from_ucs2_n(with_zero, 3, out, sizeof out), 1u);
}

TEST(StrUcs2, Ucs2ToUcs2)
{
    ucs2 const text = {'a', 'b', 'c'};
    auto copy = [&](unsigned size) {
        return bounded16(size,
                         [&](unsigned short* out, unsigned n) { return str::ucs2_to_ucs2(text.c_str(), out, n); });
    };
    EXPECT_EQ(copy(4), text);
    EXPECT_EQ(copy(3), ucs2({'a', 'b'}));
    EXPECT_EQ(copy(1), ucs2());
    EXPECT_EQ(copy(0), ucs2());
}

TEST(StrUcs2, Serialise)
{
    ucs2 const text = {0x1234, 0x00AB};
    struct {
        unsigned (*f)(unsigned short const*, unsigned char*, unsigned);
        unsigned size;
        std::vector<unsigned char> expected;
    } const cases[] = {
        {str::ucs2_to_le_n, 4, {0x34, 0x12, 0xAB, 0x00}},
        {str::ucs2_to_net_n, 4, {0x12, 0x34, 0x00, 0xAB}},
        {str::ucs2_to_le_n, 3, {0x34, 0x12}},  // whole units only
        {str::ucs2_to_net_n, 1, {}},
    };
    for (auto const& c : cases) {
        auto bytes = str_check::counted<unsigned char>(
            c.size, [&](unsigned char* out, unsigned n) { return c.f(text.c_str(), out, n); });
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), c.expected);
    }
    unsigned char out[4];
    EXPECT_EQ(str::ucs2_to_le_n(nullptr, out, sizeof out), 0u);
}

TEST(StrUcs2, Latin1)
{
    auto widen = [](unsigned size) {
        return str_check::counted<unsigned short>(
            size, [](unsigned short* out, unsigned n) { return str::latin1_to_ucs2_n("\xE4z", out, n); });
    };
    EXPECT_EQ(widen(2), ucs2({0xE4, 'z'}));
    EXPECT_EQ(widen(1), ucs2({0xE4}));

    unterminated16 units({0xE4, 0x20AC, 0xD834, 0xDD1E, 'A'});
    auto narrow = [&](unsigned count, unsigned size) {
        return str_check::bounded(
            size, [&](char* out, unsigned n) { return str::ucs2_n_to_latin1(units.data(), count, out, n); });
    };
    EXPECT_EQ(narrow(5, 8), "\xE4??A");  // the pair is one character
    EXPECT_EQ(narrow(5, 4), "\xE4??");
    EXPECT_EQ(narrow(1, 8), "\xE4");
}

TEST(StrUcs2, Count)
{
    EXPECT_EQ(str::ucs2_cnt(mixed_ucs2.c_str()), 5u);
    EXPECT_EQ(str::ucs2_cnt(ucs2().c_str()), 0u);
    EXPECT_EQ(str::ucs2_cnt(nullptr), 0u);
}
