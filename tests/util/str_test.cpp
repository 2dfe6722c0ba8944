// Bounded copies, URL and hexadecimal forms, escaping, numbers and the command line.

#include "util/str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "util/str_check.h"

using str_check::check;
using str_check::run;
using str_check::unterminated;

// ---- bounded copy ----------------------------------------------------------

TEST(StrCopy, ToStrCopiesAtMostSizeMinusOne)
{
    // Room is kept for the terminator: size 3 fits "ab", and size 1 fits only the terminator.
    check(str::to_str, {
                           {"abc", 4, "abc"},
                           {"abc", 3, "ab"},
                           {"abc", 1, ""},
                           {"", 4, ""},
                       });
}

TEST(StrCopy, ToStrxNeverCutsACharacter)
{
    // A trailing character that would be cut is dropped whole. The three-byte euro sign in 3 bytes
    // leaves no room for the terminator, so the result is empty; with 'a' first, 4 bytes hold only
    // 'a'. In the last row C3 A4 fills both bytes before the terminator, so the stray 80 simply
    // lies past the limit.
    check(str::to_strx, {
                            {"\xE2\x82\xAC", 3, ""},  // euro sign, one byte short
                            {"\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
                            {"a\xE2\x82\xAC", 4, "a"},
                            {"a\xC3\xA4", 3, "a"},
                            {"a\xC3\xA4", 4, "a\xC3\xA4"},
                            {"\xF0\x9D\x84\x9E", 4, ""},
                            {"\xF0\x9D\x84\x9Ez", 5, "\xF0\x9D\x84\x9E"},
                            {"abc", 3, "ab"},
                            // Broken text that the limit does not cut stays as it is.
                            {"a\xE2\x82", 8, "a\xE2\x82"},
                            {"\xC3\xA4\x80", 3, "\xC3\xA4"},
                        });
}

TEST(StrCopy, NLenReadsNoFurtherThanMax)
{
    // The bytes have no terminator, so n_len must stop at max. With 3 or 2 the result is max
    // itself.
    unterminated abc("abc");
    EXPECT_EQ(str::n_len(abc.data(), 3), 3u);
    EXPECT_EQ(str::n_len(abc.data(), 2), 2u);
    // A terminated literal stops at its terminator, giving 3 of a possible 10.
    EXPECT_EQ(str::n_len("abc", 10), 3u);
    EXPECT_EQ(str::n_len(nullptr, 10), 0u);
}

TEST(StrCopy, MallocStrcpy)
{
    // The copy is released with free, so it comes from the malloc heap.
    char* copy = str::malloc_strcpy("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    free(copy);
    EXPECT_EQ(str::malloc_strcpy(nullptr), nullptr);
}

TEST(StrCopy, StripWhitespace)
{
    // Leading and trailing whitespace is removed, including \v and \f; inner spaces stay. The
    // return value is the new length, and all-space text becomes empty.
    struct {
        char const* in;
        char const* expected;
    } const cases[] = {
        {"  a b \t\r\n", "a b"}, {"\v\fx", "x"}, {"x", "x"}, {"   ", ""}, {"", ""},
    };
    for (auto const& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(str::strip_whitespace(&s[0]), strlen(c.expected)) << c.in;
        EXPECT_STREQ(s.c_str(), c.expected);
    }
    EXPECT_EQ(str::strip_whitespace(nullptr), 0u);
}

TEST(StrCopy, SplitAndJoinAreReverse)
{
    // max caps the number of parts, so with 2 the second part holds the unsplit rest. Empty fields
    // are kept, and a trailing separator adds an empty last part. Empty text gives one empty part,
    // and max 0 gives none.
    struct {
        char const* in;
        char const* separators;
        unsigned max;
        std::vector<std::string> parts;
    } const cases[] = {
        {"a,b,,c", ",", 10, {"a", "b", "", "c"}},
        {"a,b,,c", ",", 2, {"a", "b,,c"}},
        {"a b;c", " ;", 10, {"a", "b", "c"}},
        {"abc", ",", 10, {"abc"}},
        {"", ",", 10, {""}},
        {"a,", ",", 10, {"a", ""}},
        {"a,b", ",", 0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        // Room for 10 pointers, the largest max used.
        char* parts[10];
        unsigned n = str::split(&s[0], c.separators, parts, c.max);
        ASSERT_EQ(n, c.parts.size());
        for (unsigned i = 0; i < n; i++) EXPECT_EQ(parts[i], c.parts[i]);
        // Joining restores the text only if max was not reached and there is a single separator to
        // put back. With " ;" the choice between separators is lost.
        if (n < 2 || c.max < 10 || strlen(c.separators) > 1) continue;
        char joined[16];
        EXPECT_EQ(str::join(parts, n, c.separators, joined, sizeof joined), strlen(c.in));
        EXPECT_STREQ(joined, c.in);
    }
    char* parts[2];
    EXPECT_EQ(str::split(nullptr, ",", parts, 2), 0u);
}

TEST(StrCopy, JoinIsBounded)
{
    // A null part is joined as empty, giving two separators in a row: "ab--cd" is 6 bytes.
    char const* parts[] = {"ab", nullptr, "cd"};
    auto join = [&](char* out, unsigned size) { return str::join(parts, 3, "-", out, size); };
    // Size 7 is exactly full; size 6 cuts the last byte, and sizes 1 and 0 give nothing.
    EXPECT_EQ(str_check::bounded(16, join), "ab--cd");
    EXPECT_EQ(str_check::bounded(7, join), "ab--cd");
    EXPECT_EQ(str_check::bounded(6, join), "ab--c");
    EXPECT_EQ(str_check::bounded(1, join), "");
    EXPECT_EQ(str_check::bounded(0, join), "");
    // A null parts array gives an empty result.
    EXPECT_EQ(str_check::bounded(4, [](char* out, unsigned size) { return str::join(nullptr, 3, "-", out, size); }),
              "");
}

TEST(StrCopy, ReplaceWritesWholeReplacementsOnly)
{
    // Replacements are written whole or not at all, and copying stops there. With 6 bytes, "a--b"
    // uses 4, and the next "--" would need 6 with no room for the terminator. An empty or null
    // from leaves the text as it is. A null to deletes each match, and a null text gives nothing.
    struct {
        char const* in;
        char const* from;
        char const* to;
        unsigned size;
        char const* expected;
    } const cases[] = {
        {"a-b-c", "-", "--", 16, "a--b--c"}, {"a-b-c", "-", "--", 8, "a--b--c"}, {"a-b-c", "-", "--", 7, "a--b--"},
        {"a-b-c", "-", "--", 6, "a--b"},  // the second "--" no longer fits whole
        {"a-b-c", "-", "--", 4, "a--"},      {"a-b-c", "-", "--", 3, "a"},       {"abab", "ab", "", 8, ""},
        {"aXbXXc", "XX", "y", 8, "aXbyc"},   {"abc", "", "x", 8, "abc"},         {"abc", nullptr, "x", 8, "abc"},
        {"abc", "b", nullptr, 8, "ac"},      {nullptr, "b", "x", 8, ""},         {"abc", "b", "x", 0, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.in ? c.in : "(null)") + " size " + std::to_string(c.size));
        EXPECT_EQ(str_check::bounded(
                      c.size, [&](char* out, unsigned size) { return str::replace(c.in, c.from, c.to, out, size); }),
                  c.expected);
    }
}

// ---- URL and hexadecimal ---------------------------------------------------

TEST(StrUrl, ToUrl)
{
    // A space becomes '+', and letters, digits and *-._ stay. Every other byte, including each
    // UTF-8 byte, becomes % and two upper-case hex digits, so C3 A4 gives %C3%A4.
    check(str::to_url, {
                           {"a b", 16, "a+b"},
                           {"&", 16, "%26"},
                           {"\xC3\xA4", 16, "%C3%A4"},
                           {"AZaz09*-._", 16, "AZaz09*-._"},
                           {"a/b?c=d", 16, "a%2Fb%3Fc%3Dd"},
                           {"\x01\x7F\xFF", 16, "%01%7F%FF"},
                           {"a&", 5, "a%26"},  // exactly full
                           {"a&", 4, "a"},     // an escape needs three bytes besides the terminator
                           {"a&", 2, "a"},
                           {"&", 1, ""},
                       });
}

TEST(StrUrl, ToUrlCfg)
{
    // This form escapes space as '+' and escapes +, %, CR, LF, <, >, { and }. It leaves UTF-8
    // bytes and / & ? = as they are.
    check(str::to_url_cfg, {
                               {"a b+c%\r\n<>{}", 64, "a+b%2Bc%25%0D%0A%3C%3E%7B%7D"},
                               {"\xC3\xA4/&?=", 16, "\xC3\xA4/&?="},
                               {"x%", 5, "x%25"},
                               {"x%", 4, "x"},
                           });
}

TEST(StrUrl, FromUrlInPlace)
{
    // A '%' without two hex digits stays, and hex digits of either case decode. An escape that
    // yields 0 is dropped, so a%00b becomes ab. In %%41 the first '%' stays and the escape after
    // it decodes.
    struct {
        char const* in;
        char const* expected;
    } const cases[] = {
        {"%41", "A"},    {"a+b", "a b"},         {"%4", "%4"},       {"%4g", "%4g"}, {"%", "%"},
        {"a%00b", "ab"}, {"%c3%A4", "\xC3\xA4"}, {"100%25", "100%"}, {"%%41", "%A"}, {"", ""},
    };
    for (auto const& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(str::from_url(&s[0]), strlen(c.expected)) << c.in;
        EXPECT_STREQ(s.c_str(), c.expected) << c.in;
    }
    EXPECT_EQ(str::from_url(nullptr), 0u);
}

TEST(StrUrl, FromUrlToBuffer)
{
    // The buffer form also drops %00 and holds size - 1 decoded bytes, so "%41%42" in 2 bytes
    // gives "A".
    check(static_cast<unsigned (*)(char const*, char*, unsigned)>(str::from_url), {
                                                                                      {"a+%41%00", 16, "a A"},
                                                                                      {"%41%42", 3, "AB"},
                                                                                      {"%41%42", 2, "A"},
                                                                                      {"%4", 16, "%4"},
                                                                                  });
}

TEST(StrHex, ToHexmemStopsAtANonDigit)
{
    // out starts as all 1, so untouched bytes can be told apart.
    unsigned char out[4] = {1, 1, 1, 1};
    char* end = nullptr;
    char const* hex = "0aFfz";
    // The two pairs 0a and Ff are read and 'z' stops the scan. The return value counts the bytes
    // written.
    EXPECT_EQ(str::to_hexmem(hex, out, sizeof out, false, &end), 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 1);
    // end points at the 'z' that stopped the scan.
    EXPECT_EQ(end, hex + 4);
}

TEST(StrHex, ToHexmemTrailingDigitAndFill)
{
    // An odd last digit fills the high half of a byte but is not counted, so "abc" gives AB C0 and
    // returns 1. With fill set the rest of out is zeroed, even for an empty or null text. Without
    // it, the rest is left as it was.
    struct {
        char const* hex;
        unsigned size;
        bool fill;
        unsigned expected;
        std::vector<unsigned char> bytes;  // out[0..size) afterwards, from 0x11 each
    } const cases[] = {
        {"abc", 4, true, 1, {0xAB, 0xC0, 0, 0}},
        {"abc", 4, false, 1, {0xAB, 0xC0, 0x11, 0x11}},
        {"abc", 1, true, 1, {0xAB}},
        {"a", 1, true, 0, {0xA0}},
        {"aabbcc", 2, false, 2, {0xAA, 0xBB}},
        {"", 2, true, 0, {0, 0}},
        {nullptr, 2, true, 0, {0, 0}},
        {"zz", 2, false, 0, {0x11, 0x11}},
        {"ab", 0, true, 0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.hex ? c.hex : "(null)");
        // guard_count extra bytes past size, all 0x11, show any write beyond the size.
        std::vector<unsigned char> out(c.size + str_check::guard_count, 0x11);
        EXPECT_EQ(str::to_hexmem(c.hex, out.data(), c.size, c.fill), c.expected);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.size), c.bytes);
        for (unsigned i = c.size; i < out.size(); i++) EXPECT_EQ(out[i], 0x11) << "written past size";
    }
    // A null destination gives 0.
    EXPECT_EQ(str::to_hexmem("ab", nullptr, 4, true), 0u);
}

TEST(StrHex, ToHexmemEndAfterTrailingDigit)
{
    unsigned char out[4];
    char* end = nullptr;
    char const* hex = "abc";
    str::to_hexmem(hex, out, sizeof out, false, &end);
    // The odd trailing 'c' was used, so end points past it, at the terminator.
    EXPECT_EQ(end, hex + 3);
}

TEST(StrHex, FromHexmem)
{
    unsigned char const data[] = {0x00, 0xAB, 0xFF, 0x10};
    char out[9];
    // Two lower-case digits per byte plus a terminator: 4 bytes need 9 chars. The return value is
    // out itself.
    EXPECT_EQ(str::from_hexmem(data, sizeof data, out), out);
    EXPECT_STREQ(out, "00abff10");
    // A length of 0 gives an empty string, and a null out gives null.
    EXPECT_STREQ(str::from_hexmem(data, 0, out), "");
    EXPECT_EQ(str::from_hexmem(data, 1, nullptr), nullptr);
}

// ---- escaping --------------------------------------------------------------

TEST(StrEscape, ToXml)
{
    // All five entities are written; "a&amp;" is 6 bytes, so 7 is exactly full.
    check(str::to_xml, {
                           {"<a href=\"x\">&'", 64, "&lt;a href=&quot;x&quot;&gt;&amp;&apos;"},
                           {"plain \xC3\xA4", 16, "plain \xC3\xA4"},
                           {"a&", 7, "a&amp;"},
                           {"a&", 6, "a"},  // the entity does not fit whole: the output ends before it
                           {"a&", 2, "a"},
                           {"a&", 1, ""},
                       });
}

TEST(StrEscape, ToLatin1Xml)
{
    // Characters inside Latin-1 become single bytes, and the rest become decimal references:
    // U+20AC is 8364 and U+1D11E is 119070. "a&#8364;" is 8 bytes, so 9 holds it and 8 stops after
    // 'a'.
    check(str::to_latin1_xml, {
                                  {"\xC3\xA4<\xE2\x82\xAC", 32, "\xE4&lt;&#8364;"},
                                  {"\xF0\x9D\x84\x9E", 32, "&#119070;"},
                                  {"a\xE2\x82\xAC", 8, "a"},
                                  {"a\xE2\x82\xAC", 9, "a&#8364;"},
                              });
}

TEST(StrEscape, EscapeQuoted)
{
    // A quote or backslash gains a backslash, so "a\"" is 3 bytes. Size 4 fits it, and size 3
    // leaves only 'a'.
    check(str::escape_quoted, {
                                  {"a\"b\\c", 16, "a\\\"b\\\\c"},
                                  {"a\"", 4, "a\\\""},
                                  {"a\"", 3, "a"},
                              });
}

TEST(StrEscape, EscapeQuotedPrintable)
{
    // '=' and bytes of 80 and above become =XX. A space or tab before CRLF or at the end is
    // escaped, and a lone LF is escaped as =0A. CRLF passes through as a line break.
    check(str::escape_quoted_printable, {
                                            {"a=b", 16, "a=3Db"},
                                            {"x \r\ny\t", 32, "x=20\r\ny=09"},
                                            {"a b", 16, "a b"},
                                            {"\xC3\xA9", 16, "=C3=A9"},
                                            {"a\nb", 16, "a=0Ab"},
                                            {"a=", 5, "a=3D"},
                                            {"a=", 4, "a"},
                                        });
}

TEST(StrEscape, EscapeQuotedPrintableKeepsLinesShort)
{
    std::string in(100, 'a');
    char out[128];
    str::escape_quoted_printable(in.c_str(), out, sizeof out);
    // After 75 characters a soft break of '=' and CRLF is inserted, so no line exceeds 76
    // characters.
    std::string expected = std::string(75, 'a') + "=\r\n" + std::string(25, 'a');
    EXPECT_STREQ(out, expected.c_str());
}

TEST(StrEscape, ToId)
{
    // Letters and digits stay, and every other byte becomes '_' plus two upper-case hex digits.
    // '_' itself is escaped as _5F.
    check(str::to_id, {
                          {"a b_1", 16, "a_20b_5F1"},
                          {"\xC3\xA4", 16, "_C3_A4"},
                          {"a-", 5, "a_2D"},
                          {"a-", 4, "a"},
                      });
}

// ---- numbers and time ------------------------------------------------------

TEST(StrNumbers, ToTm)
{
    // tm_year counts from 1900 and tm_mon from 0; the weekday and day of the year are computed.
    // 2024-02-29 is a Thursday (4) and day 59 counting from 0. A fraction of a second is taken,
    // second 60 is allowed and seconds may be left out. The rest starts at the first character not
    // taken, such as a zone or a space.
    struct {
        char const* in;
        int year, mon, mday, hour, min, sec, wday, yday;
        char const* rest;
    } const cases[] = {
        {"2024-02-29T13:45:59.123Z", 124, 1, 29, 13, 45, 59, 4, 59, "Z"},
        {"2024-01-01", 124, 0, 1, 0, 0, 0, 1, 0, ""},
        {"2023-12-31 23:59+01", 123, 11, 31, 23, 59, 0, 0, 364, "+01"},
        {"2024-12-31 x", 124, 11, 31, 0, 0, 0, 2, 365, " x"},
        {"2000-03-01T00:00:60", 100, 2, 1, 0, 0, 60, 3, 60, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        struct tm t;
        char const* rest = str::to_tm(c.in, &t);
        ASSERT_NE(rest, nullptr);
        EXPECT_STREQ(rest, c.rest);
        EXPECT_EQ(t.tm_year, c.year);
        EXPECT_EQ(t.tm_mon, c.mon);
        EXPECT_EQ(t.tm_mday, c.mday);
        EXPECT_EQ(t.tm_hour, c.hour);
        EXPECT_EQ(t.tm_min, c.min);
        EXPECT_EQ(t.tm_sec, c.sec);
        EXPECT_EQ(t.tm_wday, c.wday);
        EXPECT_EQ(t.tm_yday, c.yday);
    }
}

TEST(StrNumbers, ToTmRejectsMalformedDates)
{
    // Rejected: February 29 outside a leap year, month 13 or 0, a one-digit month or day, hour 24,
    // minute 60, second 61, an hour without minutes, year 0, empty text and null.
    char const* const bad[] = {
        "2023-02-29",          "2024-13-01",    "2024-00-10", "2024-1-01", "2024-01-01T24:00", "2024-01-01T12:60",
        "2024-01-01T12:00:61", "2024-01-01T12", "0000-01-01", "",          "2024-01-0",        nullptr};
    struct tm t;
    for (char const* s : bad) EXPECT_EQ(str::to_tm(s, &t), nullptr) << (s ? s : "(null)");
    // A null tm is refused as well.
    EXPECT_EQ(str::to_tm("2024-01-01", nullptr), nullptr);
}

TEST(StrNumbers, FromIeNumber)
{
    // 0x91 gives a leading '+' and 0x81 gives none. When the first octet's top bit is clear, octet
    // 3a follows and is skipped, so 01 80 '7' gives "7". With size 3 only "12" fits, and with 2
    // only the '+'. Only a first octet, or none at all, gives nothing.
    struct {
        std::vector<unsigned char> ie;
        unsigned size;
        char const* expected;
    } const cases[] = {
        {{0x91, '4', '9', '1'}, 16, "+491"},                                     // international, ISDN plan
        {{0x81, '0', '7', '*', '#'}, 16, "07*#"}, {{0x01, 0x80, '7'}, 16, "7"},  // octet 3a follows
        {{0x81, '1', '2', '3'}, 3, "12"},         {{0x91, '1'}, 2, "+"},        {{0x91}, 16, ""}, {{}, 16, ""},
    };
    for (auto const& c : cases) {
        unterminated ie(std::string(c.ie.begin(), c.ie.end()));
        EXPECT_EQ(str_check::bounded(c.size,
                                     [&](char* out, unsigned size) {
                                         return str::from_ie_number((unsigned char const*)ie.data(), ie.size(), out,
                                                                    size);
                                     }),
                  c.expected);
    }
}

TEST(StrNumbers, IsDialStringAndIsTrue)
{
    // Digits, '*', '#' and one leading '+' pass. A bare '+', a doubled '+', letters, spaces, empty
    // text and null fail.
    for (char const* s : {"+49*#1", "0", "#"}) EXPECT_TRUE(str::is_dial_string(s)) << s;
    for (char const* s : {"", "+", "12a", "1 2", "++1", (char const*)nullptr})
        EXPECT_FALSE(str::is_dial_string(s)) << (s ? s : "(null)");
    // "true", "yes" and "on" in any case, and "1", are true. Other text such as "truex", "2" or
    // "no" is false.
    for (char const* s : {"true", "TRUE", "Yes", "on", "1"}) EXPECT_TRUE(str::is_true(s)) << s;
    for (char const* s : {"false", "0", "", "2", "truex", "no", (char const*)nullptr})
        EXPECT_FALSE(str::is_true(s)) << (s ? s : "(null)");
}

TEST(StrNumbers, Fnv1aHash)
{
    // The empty text leaves the 32-bit offset basis unchanged, and null hashes like empty text.
    EXPECT_EQ(str::fnv1a_hash(""), 0x811C9DC5u);
    EXPECT_EQ(str::fnv1a_hash("a"), 0xE40C292Cu);
    EXPECT_EQ(str::fnv1a_hash("foobar"), 0xBF9CF968u);
    EXPECT_EQ(str::fnv1a_hash("foobar", 6), 0xBF9CF968u);
    EXPECT_EQ(str::fnv1a_hash(nullptr), 0x811C9DC5u);
    char const bytes[] = {'a', 0, 'b'};
    // The counted form also hashes the 0 byte, so 'a', 0, 'b' differs from "a".
    EXPECT_NE(str::fnv1a_hash(bytes, 3), str::fnv1a_hash("a"));
}

// ---- command line ----------------------------------------------------------

TEST(StrArgs, ArgsFind)
{
    // A name ending in '=' returns the value after it; a name without '=' gives "" when an
    // argument is exactly "--" plus that name. "--empty=" yields an empty value.
    char const* argv[] = {"--segfaulted", "--manager=/tmp/m", "--segfaulted", "--log-flags=0x1",
                          "plain",        "--manager-x=1",    "--empty="};
    int argc = sizeof argv / sizeof argv[0];
    EXPECT_STREQ(str::args_find(argc, argv, "manager="), "/tmp/m");
    EXPECT_STREQ(str::args_find(argc, argv, "segfaulted"), "");
    EXPECT_STREQ(str::args_find(argc, argv, "empty="), "");
    // A name that is only a prefix, a name missing the '=' of a valued argument, an argument
    // without "--", an empty name and a null argv all give null.
    EXPECT_EQ(str::args_find(argc, argv, "segfault"), nullptr);
    EXPECT_EQ(str::args_find(argc, argv, "log-flags"), nullptr);
    EXPECT_EQ(str::args_find(argc, argv, "plain"), nullptr);
    EXPECT_EQ(str::args_find(argc, argv, ""), nullptr);
    EXPECT_EQ(str::args_find(2, argv, "segfaulted"), nullptr);  // argv[0] is the program
    EXPECT_EQ(str::args_find(argc, nullptr, "manager="), nullptr);
}

TEST(StrArgs, ParseArgs)
{
    // Arguments split at spaces and tabs. Quotes group text, are removed, and join with the text
    // next to them, so d"e f"g gives "de fg". An unclosed quote runs to the end, "" gives one
    // empty argument, and max caps the count.
    struct {
        char const* line;
        int max;
        std::vector<std::string> args;
    } const cases[] = {
        {"a  \"b c\"\td\"e f\"g", 8, {"a", "b c", "de fg"}},
        {"  lead trail  ", 8, {"lead", "trail"}},
        {"a b c", 2, {"a", "b"}},
        {"\"\"", 8, {""}},
        {"\"open quote", 8, {"open quote"}},
        {"", 8, {}},
        {"a", 0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        // Room for 8, the largest max used.
        char* argv[8];
        int argc = str::parse_args(&line[0], argv, c.max);
        ASSERT_EQ(argc, (int)c.args.size());
        for (int i = 0; i < argc; i++) EXPECT_EQ(argv[i], c.args[i]);
    }
    char* argv[2];
    EXPECT_EQ(str::parse_args(nullptr, argv, 2), 0);
}
