// Hostile input for every conversion: broken and truncated UTF-8, random bytes
// and every destination size. Run under the address sanitizer, these catch any
// read past a source or write past a destination; the shared checks catch a
// missing terminator or a result that disagrees with the text.

#include "util/str.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/capture_debug.h"
#include "util/str_check.h"

using str_check::unterminated;

namespace {

// The Latin-1 conversions log every bad encoding; kept away from the process log.
class StrMalformed : public ::testing::Test {
protected:
    // The capture lives as long as the fixture, so it covers every conversion a test runs.
    CaptureDebug log;
};

// Builds the shared inputs: every prefix of one mixed text, fixed malformed sequences, and 300
// random strings.
std::vector<std::string> hostile_texts()
{
    std::vector<std::string> texts;
    // Every prefix of a text with characters of each length and escapes.
    std::string const mixed = "a%4\xC3\xA9+%41\xE2\x82\xAC&<\"\\ \xF0\x9D\x84\x9E=\r\n-";
    // n runs to the full size, so both the empty text and the whole text are included. Many
    // prefixes end inside a multibyte character.
    for (size_t n = 0; n <= mixed.size(); n++) texts.push_back(mixed.substr(0, n));
    // The fixed cases include an overlong zero, a surrogate, a sequence above the highest code
    // point, stray continuation bytes, a five-byte lead, bare and short percent escapes, a bare
    // Punycode prefix and a long digit run.
    for (char const* s : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80\x80\x80", "\xF8\x88\x80\x80\x80", "%",
                          "%0", "%00", "xn--", "-", "99999999999999"})
        texts.push_back(s);
    // A fixed seed gives the same random texts on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    char const specials[] = "%+&<>\"'\\-=\r\n \t";
    for (int i = 0; i < 300; i++) {
        // Lengths run from 0 to 23 bytes.
        std::string s(random() % 24, ' ');
        for (auto& c : s) {
            unsigned pick = random() % 4;
            // Each of the four kinds is picked with equal chance. The first is a high byte from 80
            // to FF. The second is a special character, where sizeof specials - 1 leaves out the
            // array's terminator. The third is a lead byte from C0 to F7 (0xC0 + 0..0x37). The
            // fourth is a byte from '0' to 'z' ('0' + 0..74).
            c = pick == 0   ? (char)(0x80 + random() % 0x80)
                : pick == 1 ? specials[random() % (sizeof specials - 1)]
                : pick == 2 ? (char)(0xC0 + random() % 0x38)
                            : (char)('0' + random() % 75);
            // A 0 byte would end the text early when it is used as a C string, so it is replaced.
            if (!c) c = '0';
        }
        texts.push_back(s);
    }
    return texts;
}

}  // namespace

TEST_F(StrMalformed, TerminatedSourcesEverySize)
{
    // Every entry takes a source, a destination and a size. The two casts select that overload
    // where a name is overloaded.
    str_check::conversion const conversions[] = {
        str::to_str,
        str::to_strx,
        str::to_url,
        str::to_url_cfg,
        static_cast<unsigned (*)(char const*, char*, unsigned)>(str::from_url),
        str::to_xml,
        str::to_latin1_xml,
        str::escape_quoted,
        str::escape_quoted_printable,
        str::to_id,
        static_cast<unsigned (*)(char const*, char*, unsigned)>(str::to_latin1),
        str::to_latin1_transcribe,
        str::from_latin1,
        str::to_utf8,
        str::transcribe_to_basic_latin,
        str::to_punycode,
        str::from_punycode,
    };
    for (auto const& text : hostile_texts()) {
        // The copy gets exactly one terminator, so the source ends right after its last byte.
        std::vector<char> source(text.begin(), text.end());
        source.push_back(0);
        // Sizes go from 0 to 3 * length + 8, so a 10-byte text is tried with every size from 0 to
        // 38. This puts a cut at each possible place.
        for (unsigned f = 0; f < sizeof conversions / sizeof conversions[0]; f++)
            for (unsigned size = 0; size <= 3 * text.size() + 8; size++)
                str_check::run(conversions[f], source.data(), size);
    }
}

TEST_F(StrMalformed, CountedSourcesEverySize)
{
    for (auto const& text : hostile_texts()) {
        // Every prefix length of the unterminated bytes is tried, down to 0.
        unterminated in(text);
        for (unsigned length = 0; length <= in.size(); length++) {
            // Sizes go up to 2 * length + 4. Latin-1 to UTF-8 takes at most two bytes per byte, so
            // the largest sizes fit the whole output.
            for (unsigned size = 0; size <= 2 * length + 4; size++) {
                str_check::bounded(size,
                                   [&](char* out, unsigned n) { return str::n_to_latin1(in.data(), length, out, n); });
                str_check::bounded(
                    size, [&](char* out, unsigned n) { return str::from_latin1_n(in.data(), length, out, n); });
                str_check::counted<char>(
                    size, [&](char* out, unsigned n) { return str::n_to_latin1_n(in.data(), length, out, n); });
                str_check::counted<char>(
                    size, [&](char* out, unsigned n) { return str::n_from_latin1_n(in.data(), length, out, n); });
                str_check::counted<unsigned short>(
                    size, [&](unsigned short* out, unsigned n) { return str::n_to_ucs2(in.data(), length, out, n); });
            }
            char room[128];
            // The longest hostile text is 25 bytes, which is at most 50 UTF-8 bytes, so 128 bytes
            // hold the whole result. The measured length must match what the conversion reports.
            EXPECT_EQ(str::from_latin1_n_len(in.data(), length),
                      str::from_latin1_n(in.data(), length, room, sizeof room));
            // These results are not checked; the calls run so that their reads over the counted
            // source take place.
            str::n_may_be_utf8(in.data(), length);
            str::n_icmp(in.data(), in.data(), length);
            str::latin1_n_icmp(in.data(), in.data(), length);
            str::n_casecmp(in.data(), in.data(), length);
            // Steps through the prefix one character at a time, stopping once ucs4_char yields 0
            // at the end pointer.
            for (char const* p = in.data(); str::ucs4_char(p, in.data() + length);) {}
        }
    }
}

TEST_F(StrMalformed, InPlaceAndComparisons)
{
    auto texts = hostile_texts();
    for (auto const& text : texts) {
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back(0);
        // The bound requires that in-place decoding keeps or shortens the text.
        EXPECT_LE(str::from_url(copy.data()), text.size());
        // The vector is refilled because from_url rewrote it.
        copy.assign(text.begin(), text.end());
        copy.push_back(0);
        EXPECT_LE(str::to_latin1(copy.data()), text.size());
        str::utf8_cnt(text.c_str());
        // Walks backwards from the end with prev. Each step must move left, or the loop would not
        // end.
        for (char const* p = text.c_str() + text.size(); p > text.c_str();) {
            char const* before = str::prev(text.c_str(), p);
            ASSERT_LT(before, p);
            p = before;
        }
        unsigned char bytes[64];
        str::to_hexmem(text.c_str(), bytes, sizeof bytes, true);
        EXPECT_EQ(str::icmp(text.c_str(), text.c_str()), 0);
        // The pattern "*" must match any text, including the empty prefix.
        EXPECT_TRUE(str::imatch_pattern("*", text.c_str()));
        // Texts picked by index serve as subjects, so hostile patterns are matched against hostile
        // subjects.
        str::imatch_pattern(text.c_str(), texts[texts.size() / 2].c_str());
        str::latin1_imatch_pattern(text.c_str(), texts[texts.size() / 3].c_str());
    }
}
