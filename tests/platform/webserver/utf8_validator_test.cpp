/*
 * Tests Utf8Validator, which checks UTF-8 incrementally across Feed calls. Every case is split
 * into two feeds at each possible position, so a sequence cut anywhere must get the same verdict
 * as when it arrives whole. A failure sticks through later feeds until Reset.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/webserver/utf8_validator.h"

namespace {

struct Utf8Case {
    char const* name;
    std::string bytes;
    bool valid;
};

// Covers encodings of one to four bytes and the forms that are refused: overlong sequences,
// surrogates, values above U+10FFFF, bad lead and continuation bytes, and sequences cut short.
Utf8Case const cases[] = {
    {"ascii", "hello", true},
    {"empty", "", true},
    {"two bytes", "\xC3\xA4", true},
    {"three bytes", "\xE2\x82\xAC", true},
    {"four bytes", "\xF0\x9F\x98\x80", true},
    {"highest code point", "\xF4\x8F\xBF\xBF", true},
    {"overlong slash", "\xC0\xAF", false},
    {"overlong two-byte lead", "\xC1\xBF", false},
    {"overlong three bytes", "\xE0\x80\xAF", false},
    {"overlong four bytes", "\xF0\x80\x80\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"lead F5", "\xF5\x80\x80\x80", false},
    {"lone continuation", "\x80", false},
    {"truncated", "\xE2\x82", false},
    {"lead then ascii", "\xC3" "a", false},
    {"byte FF", "\xFF", false},
};

// Feeds the bytes in two pieces split at split. Complete must also refuse a sequence still open at
// the end, as in the truncated case.
bool Check(std::string const& bytes, size_t split)
{
    Utf8Validator v;
    auto data = reinterpret_cast<uint8_t const*>(bytes.data());
    v.Feed(data, split);
    v.Feed(data + split, bytes.size() - split);
    return v.Complete();
}

TEST(Utf8Validator, CasesAtEverySplit)
{
    for (auto const& c : cases) {
        // split runs from 0 to the size inclusive, so both an empty first feed and an empty second
        // feed are tried.
        for (size_t split = 0; split <= c.bytes.size(); split++)
            EXPECT_EQ(c.valid, Check(c.bytes, split)) << c.name << " split at " << split;
    }
}

TEST(Utf8Validator, StaysFailedUntilReset)
{
    Utf8Validator v;
    EXPECT_FALSE(v.Feed(reinterpret_cast<uint8_t const*>("\xFF"), 1));
    EXPECT_FALSE(v.Feed(reinterpret_cast<uint8_t const*>("a"), 1));
    v.Reset();
    EXPECT_TRUE(v.Feed(reinterpret_cast<uint8_t const*>("a"), 1));
    EXPECT_TRUE(v.Complete());
}

}  // namespace
