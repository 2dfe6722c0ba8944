// UTF-8 character steps and case, the UTF-8 checks, comparison and patterns.

#include "util/str.h"

#include <gtest/gtest.h>

#include <string>

#include "util/str_check.h"

using str_check::check;
using str_check::unterminated;

// ---- character steps -------------------------------------------------------

TEST(StrUtf8, Ucs4CharDecodesOrReadsOneByteAsLatin1)
{
    struct {
        char const* in;
        unsigned code, length;
    } const cases[] = {
        {"A", 0x41, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9D\x84\x9E", 0x1D11E, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC3", 0xC3, 1},              // truncated at the terminator
        {"\xE2\x82", 0xE2, 1},          // truncated at the terminator
        {"\xC3Z", 0xC3, 1},             // missing continuation
        {"\xC0\x80", 0xC0, 1},          // overlong zero
        {"\xE0\x80\xAF", 0xE0, 1},      // overlong slash
        {"\xED\xA0\x80", 0xED, 1},      // surrogate
        {"\xF4\x90\x80\x80", 0xF4, 1},  // above U+10FFFF
        {"\x80", 0x80, 1},              // stray continuation
        {"\xFF", 0xFF, 1},
        {"", 0, 0},
    };
    for (auto const& c : cases) {
        char const* s = c.in;
        EXPECT_EQ(str::ucs4_char(s), c.code) << c.in;
        EXPECT_EQ((unsigned)(s - c.in), c.length) << c.in;
    }
    char const* s = nullptr;
    EXPECT_EQ(str::ucs4_char(s), 0u);
}

TEST(StrUtf8, Ucs4CharStopsAtEnd)
{
    unterminated euro("\xE2\x82\xAC");
    char const* s = euro.data();
    EXPECT_EQ(str::ucs4_char(s, euro.data() + 2), 0xE2u);  // the end cuts the character
    EXPECT_EQ(s, euro.data() + 1);
    s = euro.data();
    EXPECT_EQ(str::ucs4_char(s, euro.data() + 3), 0x20ACu);
    EXPECT_EQ(str::ucs4_char(s, euro.data() + 3), 0u);
    EXPECT_EQ(s, euro.data() + 3);
}

TEST(StrUtf8, Ucs4ToUtf8)
{
    struct {
        unsigned code;
        unsigned room;
        char const* expected;
    } const cases[] = {
        {0x41, 1, "A"},
        {0xE9, 2, "\xC3\xA9"},
        {0x20AC, 3, "\xE2\x82\xAC"},
        {0x1D11E, 4, "\xF0\x9D\x84\x9E"},
        {0xD800, 3, "\xEF\xBF\xBD"},
        {0x110000, 3, "\xEF\xBF\xBD"},
        {0xE9, 1, ""},  // does not fit: nothing written
        {0x1D11E, 3, ""},
        {0x41, 0, ""},
    };
    for (auto const& c : cases) {
        char out[8] = {};
        EXPECT_EQ(str::ucs4_to_utf8(c.code, out, c.room), strlen(c.expected)) << std::hex << c.code;
        EXPECT_STREQ(out, c.expected);
    }
    EXPECT_EQ(str::ucs4_to_utf8(0x41, nullptr, 4), 0u);
}

TEST(StrUtf8, NextAndPrevStepOverWholeCharacters)
{
    char const text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\x80z";
    unsigned const starts[] = {0, 1, 3, 6, 10, 11, 12};
    char const* s = text;
    for (unsigned i = 1; i < sizeof starts / sizeof starts[0]; i++) {
        s = str::next(s);
        EXPECT_EQ((unsigned)(s - text), starts[i]);
    }
    EXPECT_EQ(str::next(s), s) << "never past the terminator";
    for (unsigned i = sizeof starts / sizeof starts[0] - 1; i > 0; i--) {
        s = str::prev(text, s);
        EXPECT_EQ((unsigned)(s - text), starts[i - 1]);
    }
    EXPECT_EQ(str::prev(text, text), text);
    // A continuation byte whose lead lies before `begin` is stepped over alone.
    EXPECT_EQ(str::prev(text + 2, text + 3), text + 2);
    EXPECT_EQ(str::utf8_cnt(text), 6u);
    EXPECT_EQ(str::utf8_cnt(nullptr), 0u);
}

TEST(StrUtf8, CaseOfOneCodePoint)
{
    struct {
        unsigned upper, lower;
    } const pairs[] = {
        {'A', 'a'},     {'Z', 'z'},     {0xC0, 0xE0},   {0xDE, 0xFE},   {0x178, 0xFF},  {0x100, 0x101}, {0x12E, 0x12F},
        {0x132, 0x133}, {0x139, 0x13A}, {0x147, 0x148}, {0x14A, 0x14B}, {0x176, 0x177}, {0x179, 0x17A}, {0x17D, 0x17E},
        {0x391, 0x3B1}, {0x3A9, 0x3C9}, {0x410, 0x430}, {0x42F, 0x44F}, {0x400, 0x450}, {0x40F, 0x45F},
    };
    for (auto const& p : pairs) {
        EXPECT_EQ(str::chr2lwr(p.upper), p.lower) << std::hex << p.upper;
        EXPECT_EQ(str::chr2upr(p.lower), p.upper) << std::hex << p.lower;
        EXPECT_EQ(str::chr2lwr(p.lower), p.lower) << std::hex << p.lower;
        EXPECT_EQ(str::chr2upr(p.upper), p.upper) << std::hex << p.upper;
    }
    for (unsigned c : {0x31u, 0x40u, 0xD7u, 0xF7u, 0xDFu, 0x138u, 0x149u, 0x3A2u, 0x20ACu})
        EXPECT_TRUE(str::chr2lwr(c) == c && str::chr2upr(c) == c) << std::hex << c;
    EXPECT_EQ(str::chr2lwr(0x130), (unsigned)'i');
    EXPECT_EQ(str::chr2upr(0x131), (unsigned)'I');
    EXPECT_EQ(str::chr2upr(0x3C2), 0x3A3u);
}

TEST(StrUtf8, Latin1Case)
{
    EXPECT_EQ(str::latin1_chr2lwr(0xC4), 0xE4);
    EXPECT_EQ(str::latin1_chr2upr(0xE4), 0xC4);
    EXPECT_EQ(str::latin1_chr2lwr('Q'), 'q');
    for (unsigned char c : {0xD7, 0xF7, 0xDF, 0xFF, 0xB5, 0x31}) {
        EXPECT_EQ(str::latin1_chr2lwr(c), c);
        EXPECT_EQ(str::latin1_chr2upr(c), c);
    }
}

TEST(StrUtf8, AsciiCaseInPlace)
{
    std::string s = "AbC\xC3\x84z";
    str::caselwr(&s[0]);
    EXPECT_EQ(s, "abc\xC3\x84z");
    str::caseupr(&s[0]);
    EXPECT_EQ(s, "ABC\xC3\x84Z");
    str::n_caselwr(&s[0], 2);
    EXPECT_EQ(s, "abC\xC3\x84Z");
    str::n_caseupr(&s[0], 1);
    EXPECT_EQ(s, "AbC\xC3\x84Z");
    str::caselwr(nullptr);
    str::n_caseupr(nullptr, 4);
}

TEST(StrUtf8, Chr2hexval)
{
    EXPECT_EQ(str::chr2hexval('0'), 0u);
    EXPECT_EQ(str::chr2hexval('9'), 9u);
    EXPECT_EQ(str::chr2hexval('a'), 10u);
    EXPECT_EQ(str::chr2hexval('F'), 15u);
    for (char c : {'g', 'G', '/', ':', '@', '`', '\0', '\xFF'}) EXPECT_EQ(str::chr2hexval(c), ~0u) << (int)c;
}

// ---- UTF-8 checks ----------------------------------------------------------

TEST(StrUtf8, MayAndMustBeUtf8)
{
    struct {
        char const* in;
        bool may, must;
    } const cases[] = {
        {"abc", true, false},
        {"", true, false},
        {nullptr, true, false},
        {"a\xC3\xA9", true, true},
        {"\xF0\x9D\x84\x9E", true, true},
        {"\xE9t\xE9", false, false},  // Latin-1
        {"\xC3", false, false},
        {"\xE2\x82", false, false},
        {"\xC0\x80", false, false},
        {"\xED\xA0\x80", false, false},
        {"\xC3\xA9\x80", false, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(str::may_be_utf8(c.in), c.may) << (c.in ? c.in : "(null)");
        EXPECT_EQ(str::must_be_utf8(c.in), c.must) << (c.in ? c.in : "(null)");
    }
}

TEST(StrUtf8, CountedChecksStopAtTheCount)
{
    unterminated text("a\xC3\xA9");
    EXPECT_TRUE(str::n_may_be_utf8(text.data(), 3));
    EXPECT_TRUE(str::n_must_be_utf8(text.data(), 3));
    EXPECT_FALSE(str::n_may_be_utf8(text.data(), 2));  // the count cuts the character
    EXPECT_TRUE(str::n_may_be_utf8(text.data(), 1));
    EXPECT_FALSE(str::n_must_be_utf8(text.data(), 1));
    EXPECT_TRUE(str::n_may_be_utf8("a\0\xFF", 3)) << "a zero ends the text";
}

TEST(StrUtf8, ToUtf8)
{
    check(str::to_utf8, {
                            {"\xC3\xA9t\xC3\xA9", 16, "\xC3\xA9t\xC3\xA9"},
                            {"\xE9t\xE9", 16, "\xC3\xA9t\xC3\xA9"},
                            {"\xE9t\xE9", 5, "\xC3\xA9t"},
                            {"\xE9", 2, ""},
                            {"\xC3\xA9", 2, ""},
                        });
}

// ---- compare ---------------------------------------------------------------

int sign(int x)
{
    return (x > 0) - (x < 0);
}

TEST(StrCompare, CompareFunctions)
{
    typedef int (*compare)(char const*, char const*);
    struct {
        compare f;
        char const* name;
        char const* a;
        char const* b;
        int expected;
    } const cases[] = {
        {str::cmp, "cmp", "abc", "abc", 0},
        {str::cmp, "cmp", "abc", "abd", -1},
        {str::cmp, "cmp", "ab", "abc", -1},
        {str::cmp, "cmp", "\xE9", "a", 1},
        {str::cmp, "cmp", nullptr, "", 0},
        {str::cmp, "cmp", nullptr, "a", -1},
        {str::icmp, "icmp", "\u00C4BC", "\u00E4bc", 0},
        {str::icmp, "icmp", "\xCE\x91\xCE\x92", "\xCE\xB1\xCE\xB2", 0},  // Greek
        {str::icmp, "icmp", "\xD0\x96", "\xD0\xB6", 0},                  // Cyrillic
        {str::icmp, "icmp", "a", "B", -1},
        {str::icmp, "icmp", "\xC3\xA4", "z", 1},
        {str::icmp, "icmp", "\xC3", "\xC3\xA4", -1},  // a broken byte is its Latin-1 value
        {str::icmp, "icmp", "abc", nullptr, 1},
        {str::casecmp, "casecmp", "ABC", "abc", 0},
        {str::casecmp, "casecmp", "\xC3\x84", "\xC3\xA4", -1},
        {str::casecmp, "casecmp", "a", "B", -1},
        {str::latin1_icmp, "latin1_icmp", "\xC4x", "\xE4X", 0},
        {str::latin1_icmp, "latin1_icmp", "\xDF", "\xFF", -1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(sign(c.f(c.a, c.b)), c.expected)
            << c.name << "(" << (c.a ? c.a : "(null)") << ", " << (c.b ? c.b : "(null)") << ")";
}

TEST(StrCompare, CountedCompareReadsAtMostN)
{
    unterminated a("\u00C4BCx");
    unterminated b("\u00E4bcy");
    EXPECT_EQ(str::n_icmp(a.data(), b.data(), 4), 0);
    EXPECT_LT(str::n_icmp(a.data(), b.data(), 5), 0);
    EXPECT_EQ(str::n_icmp(a.data(), b.data(), 1), 0);  // both cut to the lead byte
    EXPECT_EQ(str::n_icmp("ab", "abc", 2), 0);
    EXPECT_LT(str::n_icmp("ab", "abc", 3), 0);
    unterminated c("ABCx");
    unterminated d("abcy");
    EXPECT_EQ(str::n_casecmp(c.data(), d.data(), 3), 0);
    EXPECT_LT(str::n_casecmp(c.data(), d.data(), 4), 0);
    EXPECT_EQ(str::latin1_n_icmp("\xC4z", "\xE4y", 1), 0);
    EXPECT_EQ(str::n_icmp(nullptr, "", 3), 0);
}

TEST(StrCompare, PrefixMatches)
{
    typedef char const* (*matcher)(char const*, char const*);
    struct {
        matcher f;
        char const* prefix;
        char const* s;
        char const* rest;  // null: no match
    } const cases[] = {
        {str::match, "Basic ", "Basic abc", "abc"},
        {str::match, "Basic ", "basic abc", nullptr},
        {str::match, "Basic ", "Basic", nullptr},
        {str::match, "", "x", "x"},
        {str::match, nullptr, "x", "x"},
        {str::match, "x", nullptr, nullptr},
        {str::casematch, "Basic ", "bASIC abc", "abc"},
        {str::casematch, "\xC3\x84", "\xC3\xA4", nullptr},
        {str::imatch, "\u00C4B", "\u00E4bc", "c"},
        {str::imatch, "\xC3\x84", "\xC3\xA5", nullptr},
        {str::latin1_imatch, "\xC4Z", "\xE4zc", "c"},
    };
    for (auto const& c : cases) {
        char const* rest = c.f(c.prefix, c.s);
        if (!c.rest) EXPECT_EQ(rest, nullptr) << (c.prefix ? c.prefix : "(null)");
        else EXPECT_STREQ(rest, c.rest);
    }
}

TEST(StrCompare, Diff)
{
    EXPECT_EQ(str::diff("abcd", "abxy"), 2u);
    EXPECT_EQ(str::diff("ab", "ab"), 2u);
    EXPECT_EQ(str::diff("ab", "abc"), 2u);
    EXPECT_EQ(str::diff(nullptr, "a"), 0u);
}

TEST(StrCompare, Ucs2)
{
    unsigned short const upper[] = {'A', 0x410, 0};
    unsigned short const lower[] = {'a', 0x430, 0};
    unsigned short const shorter[] = {'A', 0};
    EXPECT_LT(str::ucs2_cmp(upper, lower), 0);
    EXPECT_EQ(str::ucs2_cmp(upper, upper), 0);
    EXPECT_GT(str::ucs2_cmp(upper, shorter), 0);
    EXPECT_EQ(str::ucs2_icmp(upper, lower), 0);
    EXPECT_LT(str::ucs2_icmp(nullptr, lower), 0);
}

TEST(StrCompare, Collation)
{
    // Case-blind table: upper-case letters weigh as their lower case.
    unsigned short table[256];
    for (unsigned c = 0; c < 256; c++) table[c] = str::latin1_chr2lwr((unsigned char)c);
    EXPECT_EQ(str::tcoll("Ab", "aB", table), 0);
    EXPECT_LT(str::tcoll("a", "B", table), 0);
    EXPECT_GT(str::tcoll("\xE2\x82\xAC", "\xC3\xBF", table), 0);  // beyond the table: after it
    EXPECT_LT(str::tcoll("a", "ab", table), 0);
    EXPECT_GT(str::tcoll("a", "B", nullptr), 0);
    unsigned short const upper[] = {'A', 'B', 0};
    unsigned short const lower[] = {'a', 'b', 0};
    EXPECT_EQ(str::wtcoll(upper, lower, table), 0);
    EXPECT_LT(str::wtcoll(upper, lower, nullptr), 0);
}

// ---- pattern ---------------------------------------------------------------

TEST(StrPattern, WildcardsIgnoringCase)
{
    struct {
        char const* pattern;
        char const* s;
        bool matches;
    } const cases[] = {
        {"*.TXT", "file.txt", true},
        {"a?c", "abc", true},
        {"a?c", "a\u00E9c", true},  // "?" is one character, not one byte
        {"a??c", "a\u00E9c", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b", "ab c", false},
        {"*", "", true},
        {"", "", true},
        {"a*", "", false},
        {"", "a", false},
        {"**a**", "xax", true},
        {"\xC3\x84\xC3\x96*", "\xC3\xA4\xC3\xB6x", true},
        {"abc", "ABC", true},
        {"ab", "abc", false},
        {"*", nullptr, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(str::imatch_pattern(c.pattern, c.s), c.matches) << c.pattern << " ~ " << (c.s ? c.s : "(null)");
    EXPECT_TRUE(str::latin1_imatch_pattern("\xC4*?", "\xE4xyz"));
    EXPECT_FALSE(str::latin1_imatch_pattern("\xC4?", "\xE4"));
}

TEST(StrPattern, HostilePatternFinishes)
{
    std::string text(20000, 'a');
    EXPECT_FALSE(str::imatch_pattern("a*a*a*a*a*a*a*a*a*a*b", text.c_str()));
    EXPECT_TRUE(str::imatch_pattern("a*a*a*a*a*a*a*a*a*a*", text.c_str()));
}
