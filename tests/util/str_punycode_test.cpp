// Punycode of one label, checked against the sample strings of RFC 3492.

#include "util/str.h"

#include <gtest/gtest.h>

#include <string>

#include "util/str_check.h"

namespace {

// One sample: a name for the trace, the label in UTF-8, and its Punycode with no prefix.
struct sample {
    char const* name;
    char const* utf8;
    char const* punycode;
};

// Basic code points come first, then the last '-', then the encoded rest. The ASCII-only sample
// still ends with '-'. The last sample uses a code point beyond the BMP, written as four UTF-8
// bytes.
sample const samples[] = {
    {"German", "b\u00FCcher", "bcher-kva"},
    {"Arabic (Egyptian)",
     "\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
     "egbpdaj6bu4bxfgehfvwxn"},
    {"Chinese (simplified)", "\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"Chinese (traditional)", "\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},
    {"Russian",
     "\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E\u0440"
     "\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
     "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"Spanish", "Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"Japanese mixed", "3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {"ASCII only", "-> $1.00 <-", "-> $1.00 <--"},
    {"beyond the BMP", "a\U0001D11E", "a-zg8q"},
};

// Encodes into a destination of size bytes and returns the terminated result. decode below works
// the same way.
std::string encode(char const* in, unsigned size)
{
    return str_check::bounded(size, [&](char* out, unsigned n) { return str::to_punycode(in, out, n); });
}

std::string decode(char const* in, unsigned size)
{
    return str_check::bounded(size, [&](char* out, unsigned n) { return str::from_punycode(in, out, n); });
}

}  // namespace

TEST(StrPunycode, RfcSamplesBothWays)
{
    for (auto const& s : samples) {
        SCOPED_TRACE(s.name);
        // Each sample must encode to its Punycode and decode back to the same UTF-8.
        EXPECT_EQ(encode(s.utf8, 256), s.punycode);
        EXPECT_EQ(decode(s.punycode, 256), s.utf8);
    }
}

TEST(StrPunycode, DecodingIgnoresTheCaseOfDigits)
{
    // Digits are read in either case, as with the 'D' here.
    EXPECT_EQ(decode("b1abfaaepdrnnbgefbaDotcwatmq2g4l", 256), samples[4].utf8);  // as the RFC prints it
    // Basic code points keep their case, so upper-case input decodes to upper-case letters around
    // the ü.
    EXPECT_EQ(decode("BCHER-KVA", 64), "B\u00FCCHER");
}

TEST(StrPunycode, OutputIsWholeOrEmpty)
{
    // "bcher-kva" is 9 bytes, so 10 fits it with the terminator. Anything less gives an empty
    // result rather than a cut label.
    EXPECT_EQ(encode("b\u00FCcher", 10), "bcher-kva");  // exactly full
    EXPECT_EQ(encode("b\u00FCcher", 9), "");
    EXPECT_EQ(encode("b\u00FCcher", 1), "");
    EXPECT_EQ(encode("b\u00FCcher", 0), "");
    // b, ü in two bytes and cher make 7 bytes, so 8 is exactly full and 7 gives nothing.
    EXPECT_EQ(decode("bcher-kva", 8), "b\u00FCcher");  // exactly full: 7 bytes
    EXPECT_EQ(decode("bcher-kva", 7), "");
    // A null destination gives 0.
    EXPECT_EQ(str::to_punycode("b\u00FCcher", nullptr, 16), 0u);
    EXPECT_EQ(str::from_punycode("bcher-kva", nullptr, 16), 0u);
}

TEST(StrPunycode, MalformedInputFails)
{
    char const* const bad_punycode[] = {
        "bcher-kv!",          // not a digit
        "bcher-k",            // the number ends too early
        "-kva",               // a leading delimiter is a digit, and "-" is none
        "b\xC3\xBC-kva",      // a non-basic code point before the delimiter
        "99999999999999999",  // overflow
        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
        "ib9b",  // decodes into the surrogate range
        nullptr,
    };
    // The list ends with nullptr, so a null source must also give an empty result.
    for (char const* in : bad_punycode) EXPECT_EQ(decode(in, 256), "") << (in ? in : "(null)");
    // A bare FC byte is Latin-1, not UTF-8. C3 alone is truncated, and ED A0 80 encodes a
    // surrogate.
    char const* const bad_utf8[] = {"b\xFCrger", "\xC3", "\xED\xA0\x80", nullptr};
    for (char const* in : bad_utf8) EXPECT_EQ(encode(in, 256), "") << (in ? in : "(null)");
}

TEST(StrPunycode, LabelsAreLimitedTo255Characters)
{
    // 254 'a' plus one ü make 255 characters. This is still accepted and decodes back unchanged.
    std::string label(254, 'a');
    label += "\u00FC";
    std::string encoded = encode(label.c_str(), 512);
    EXPECT_FALSE(encoded.empty());
    EXPECT_EQ(decode(encoded.c_str(), 512), label);
    // One more 'a' makes 256 characters, and encoding fails.
    label += "a";
    EXPECT_EQ(encode(label.c_str(), 512), "");
    // 255 basic characters plus at least one decoded from "ba" exceed the limit, so decoding fails
    // too.
    EXPECT_EQ(decode((std::string(255, 'a') + "-ba").c_str(), 512), "");
}

TEST(StrPunycode, EmptyLabel)
{
    // An empty label gives an empty result both ways.
    EXPECT_EQ(encode("", 8), "");
    EXPECT_EQ(decode("", 8), "");
}
