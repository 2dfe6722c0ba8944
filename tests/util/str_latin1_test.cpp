// UTF-8 and ISO 8859-1 conversions and the transcription to plain ASCII.

#include "util/str.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/capture_debug.h"
#include "util/str_check.h"

using str_check::check;
using str_check::unterminated;

namespace {

// The one line a bad encoding produces, with any caller address.
void expect_bad_encoding_logged(CaptureDebug const& log, std::string const& text)
{
    ASSERT_EQ(log.lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(log.lines[0], m, std::regex("str::to_latin1\\(1\\) - caller [0-9a-f]+ - bad encoding (.*)")))
        << log.lines[0];
    // The caller passes the text the log should show. The in-place test passes its expected
    // result, which is the converted prefix plus the untouched rest. The buffer test passes the
    // untouched source.
    EXPECT_EQ(m[1].str(), text);
}

}  // namespace

TEST(StrLatin1, ToLatin1InPlace)
{
    // Each case gives the input, the bytes expected in place afterwards, and whether one
    // bad-encoding line is expected. The returned length must equal the length of the expected
    // text.
    struct {
        char const* in;
        char const* expected;
        bool bad;
    } const cases[] = {
        {"a\xC3\xA4z", "a\xE4z", false},
        {"\xC2\x80\xC3\xBF", "\x80\xFF", false},
        {"plain", "plain", false},
        {"", "", false},
        {"\xE2\x82\xACuro", "\xE2\x82\xACuro", true},                        // above 255: kept as it is
        {"\xC3\xA4\xE2\x82\xAC\xC3\xB6", "\xE4\xE2\x82\xAC\xC3\xB6", true},  // the rest after the first bad byte too
        {"a\xC3", "a\xC3", true},                                            // truncated
        {"\xC3Z", "\xC3Z", true},                                            // missing continuation
        {"\xC1\x81", "\xC1\x81", true},                                      // overlong "A"
        {"\xC0\x80x", "\xC0\x80x", true},                                    // overlong zero must not cut the text
        {"\xE4t\xE4", "\xE4t\xE4", true},                                    // already Latin-1
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        CaptureDebug log;
        // A std::string copy is writable and carries its own terminator, so the conversion can
        // rewrite it in place.
        std::string s = c.in;
        // Worked example: "a\xC3\xA4z" is four bytes. The pair C3 A4 carries code point 0xE4,
        // which is written as the single byte E4, so the text shrinks to three bytes and 3 is
        // returned.
        EXPECT_EQ(str::to_latin1(&s[0]), strlen(c.expected));
        // Compared as C strings, so the result must be terminated at its new length. In the
        // overlong-zero case a 0 byte written into the middle would end the comparison early.
        EXPECT_STREQ(s.c_str(), c.expected);
        if (c.bad) expect_bad_encoding_logged(log, c.expected);
        else EXPECT_TRUE(log.lines.empty());
    }
    // A null text converts to nothing and returns 0.
    EXPECT_EQ(str::to_latin1(nullptr), 0u);
}

TEST(StrLatin1, ToLatin1ToBuffer)
{
    CaptureDebug log;
    // The cast selects the overload taking a source, a destination and a size. Size 3 holds E4 E4
    // and the terminator exactly. Size 2 holds one character and the terminator, and size 1 only
    // the terminator.
    check(static_cast<unsigned (*)(char const*, char*, unsigned)>(str::to_latin1),
          {
              {"\xC3\xA4\xC3\xA4", 3, "\xE4\xE4"},  // exactly full
              {"\xC3\xA4\xC3\xA4", 2, "\xE4"},
              {"\xC3\xA4\xC3\xA4", 1, ""},
              {"x\xE2\x82\xAC", 16, "x\xE2\x82\xAC"},
              {"x\xE2\x82\xAC", 3, "x\xE2"},  // the unchanged rest is bounded as well
          });
    // Only the last two rows hold the three-byte sequence above 255, so two lines are logged. The
    // first three rows are valid and log nothing.
    EXPECT_EQ(log.lines.size(), 2u) << "one line per conversion that met the bad bytes";
}

TEST(StrLatin1, ToLatin1LogsTheSource)
{
    CaptureDebug log;
    char out[16];
    // C3 A4 becomes E4 and the three bytes above 255 are copied as they are, so 1 + 3 = 4 bytes
    // are returned.
    EXPECT_EQ(str::to_latin1("\xC3\xA4\xE2\x82\xAC", out, sizeof out), 4u);
    expect_bad_encoding_logged(log, "\xC3\xA4\xE2\x82\xAC");
}

TEST(StrLatin1, CountedToLatin1)
{
    CaptureDebug log;
    // The source is handed over with an explicit length, so each conversion must stop at that
    // count rather than look for a terminator.
    unterminated text("\xC3\xA4z");
    // Converts the first length bytes into an 8-byte destination and returns the terminated
    // result.
    auto to_terminated = [&](unsigned length) {
        return str_check::bounded(
            8, [&](char* out, unsigned size) { return str::n_to_latin1(text.data(), length, out, size); });
    };
    EXPECT_EQ(to_terminated(3), "\xE4z");
    EXPECT_EQ(to_terminated(0), "");
    EXPECT_TRUE(log.lines.empty());
    // With a count of 1 only the lead byte C3 is seen, with no continuation, so it is copied
    // unchanged and one line is logged.
    EXPECT_EQ(to_terminated(1), "\xC3");  // the count cuts the character
    expect_bad_encoding_logged(log, "\xC3");

    auto to_counted = [&](unsigned size) {
        // This form writes no terminator, so a size of 2 holds E4 and z exactly, and a size of 0
        // gives nothing.
        return str_check::counted<char>(
            size, [&](char* out, unsigned n) { return str::n_to_latin1_n(text.data(), text.size(), out, n); });
    };
    EXPECT_EQ(to_counted(2),
              "\xE4z");  // exactly full, no terminator
    EXPECT_EQ(to_counted(1), "\xE4");
    EXPECT_EQ(to_counted(0), "");
    // A null destination gives 0 even with a size.
    EXPECT_EQ(str::n_to_latin1_n(text.data(), text.size(), nullptr, 4), 0u);
}

TEST(StrLatin1, ToLatin1Transcribe)
{
    // Characters above 255 become a base letter: U+0141 gives L, U+017C gives z and U+0152 gives
    // O. The euro sign has no base letter and becomes '?'. U+00F3 is inside Latin-1 and stays F3.
    // A lone C3 is copied as it is.
    check(str::to_latin1_transcribe, {
                                         {"\u0141\u00F3\u017Cko \u20AC", 16, "L\xF3zko ?"},
                                         {"\xC5\x92\xC5\x93", 16, "Oo"},
                                         {"\xC3\xA4\xC3\xA4", 2, "\xE4"},
                                         {"\xC3", 4, "\xC3"},
                                     });
}

TEST(StrLatin1, FromLatin1)
{
    // Each byte from 80 to FF takes two UTF-8 bytes, so E4 becomes C3 A4. "E4 z" then needs 3
    // bytes plus the terminator, which is 4.
    check(str::from_latin1, {
                                {"\xE4z", 16, "\xC3\xA4z"},
                                {"\xE4z", 4, "\xC3\xA4z"},  // exactly full
                                {"\xE4z", 3, "\xC3\xA4"},
                                {"\xE4z", 2, ""},  // a character is written whole or not at all
                                {"\x80\xFF", 16, "\xC2\x80\xC3\xBF"},
                            });
}

TEST(StrLatin1, CountedFromLatin1)
{
    unterminated text("\xE4\xE4");
    auto terminated = [&](unsigned length, unsigned size) {
        return str_check::bounded(
            size, [&](char* out, unsigned n) { return str::from_latin1_n(text.data(), length, out, n); });
    };
    EXPECT_EQ(terminated(2, 8), "\xC3\xA4\xC3\xA4");
    EXPECT_EQ(terminated(1, 8), "\xC3\xA4");
    EXPECT_EQ(terminated(2, 4), "\xC3\xA4");
    EXPECT_EQ(str::from_latin1_n_len(text.data(), 2), 4u);
    EXPECT_EQ(str::from_latin1_n_len("a\xE4", 2), 3u);
    EXPECT_EQ(str::from_latin1_n_len("a\0\xE4", 3), 1u);
    EXPECT_EQ(str::from_latin1_n_len(nullptr, 3), 0u);

    auto counted = [&](unsigned size) {
        return str_check::counted<char>(
            size, [&](char* out, unsigned n) { return str::n_from_latin1_n(text.data(), text.size(), out, n); });
    };
    EXPECT_EQ(counted(4), "\xC3\xA4\xC3\xA4");  // exactly full, no terminator
    EXPECT_EQ(counted(3), "\xC3\xA4");
    EXPECT_EQ(counted(1), "");
}

TEST(StrLatin1, TranscribeToBasicLatin)
{
    // Latin-1 letters map to plain base letters, and thorn and eth map to two letters each. The
    // multiplication sign and the euro sign become '?'. "Th" needs 2 bytes plus the terminator, so
    // size 3 is exactly full.
    check(str::transcribe_to_basic_latin,
          {
              {"\xC3\x80\xC3\x86\xC3\xA0\xC3\xA6\xC3\x87\xC3\x91\xC3\x98\xC3\x9D\xC3\x9F", 32, "AAaaCNOYs"},
              {"\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C\xC3\xBF", 32, "EIOUy"},
              {"\xC3\x90\xC3\xB0 \xC3\x9E\xC3\xBE", 32, "Dhdh Thth"},
              {"\u0141\u00F3d\u017A \u0152", 32, "Lodz O"},
              {"\xE2\x82\xAC \xC3\x97", 32, "? ?"},
              {"\xC3\x9E", 3, "Th"},  // exactly full
              {"\xC3\x9E", 2, ""},    // "Th" is written whole or not at all
              {"a\xC3\xA4", 2, "a"},
          });
    // 300 input bytes yield 255 even with 512 bytes of room: the output is cut off at 255
    // characters.
    std::string many(300, 'a');
    char out[512];
    EXPECT_EQ(str::transcribe_to_basic_latin(many.c_str(), out, sizeof out), 255u);
}

TEST(StrLatin1, TranscriptionTable)
{
    struct {
        unsigned code;
        char base;
    } const cases[] = {{0x100, 'A'}, {0x107, 'c'}, {0x130, 'I'}, {0x141, 'L'}, {0x142, 'l'},
                       {0x152, 'O'}, {0x160, 'S'}, {0x178, 'Y'}, {0x17E, 'z'}, {0x17F, 's'}};
    // The table starts at code point 0x100, so 0x141 reads entry 0x41.
    for (auto const& c : cases) EXPECT_EQ(str::ucs2_to_latin1_transcribe[c.code - 0x100], c.base) << std::hex << c.code;
}
