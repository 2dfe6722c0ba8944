/*
 * Tests the base64 routines in both directions. The vectors check that the encoder pads and
 * zero-terminates its text, and that the text decoder accepts missing padding and stops at padding
 * or at a character outside the alphabet. Both decoders must stop at the output size. A round trip
 * of every byte value checks that nothing is lost at any length.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct vector_case {
    char const* data;
    char const* text;
};

// The published test vectors of the standard alphabet.
vector_case const vectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesWithPadding)
{
    for (auto const& v : vectors) {
        char out[16];
        // The '#' fill makes the string check fail if the encoder left out the terminating zero.
        memset(out, '#', sizeof(out));
        int n = encode_base64((unsigned char const*)v.data, out, (int)strlen(v.data));
        EXPECT_EQ((int)strlen(v.text), n) << v.data;
        EXPECT_STREQ(v.text, out);
    }
    char out[4] = "###";
    // A negative length encodes nothing but still writes the terminating zero.
    EXPECT_EQ(0, encode_base64((unsigned char const*)"x", out, -1));
    EXPECT_STREQ("", out);
}

TEST(Base64, DecodesWithAndWithoutPadding)
{
    for (auto const& v : vectors) {
        unsigned char out[16];
        EXPECT_EQ((int)strlen(v.data), decode_base64(v.text, out, sizeof(out))) << v.text;
        EXPECT_STREQ(v.data, (char const*)out);
    }
    struct {
        char const* text;
        char const* data;
    } const cases[] = {
        {"Zm9vYg", "foob"},     // the end of the text ends the group
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},       // a single character carries no whole byte
        {"Zg==Zm8=", "f"},      // padding ends the data
        {"Zm9v\nYmFy", "foo"},  // so does a character outside the alphabet
        {"Zm-v", "f"},
    };
    for (auto const& c : cases) {
        unsigned char out[16];
        EXPECT_EQ((int)strlen(c.data), decode_base64(c.text, out, sizeof(out))) << c.text;
        EXPECT_STREQ(c.data, (char const*)out) << c.text;
    }
}

TEST(Base64, SmallOutputTruncatesAtSize)
{
    for (int size = 0; size <= 7; size++) {
        unsigned char out[8];
        memset(out, '#', sizeof(out));
        int n = decode_base64("Zm9vYmFy", out, size);
        // decode_base64 keeps one byte of the size for the zero. Size 4 gives "foo" and a zero, so
        // n is 3, and size 0 writes nothing at all.
        EXPECT_EQ(size ? size - 1 : 0, n);
        if (size) {
            EXPECT_EQ(0, out[n]);
        }
        // The '#' at out[size] shows that nothing was written past the size.
        EXPECT_EQ('#', out[size]) << size;
        EXPECT_EQ(0, memcmp("foobar", out, n));

        memset(out, '#', sizeof(out));
        // decode_base64_bin writes no terminator, so it fills the whole size, up to the six bytes
        // that "Zm9vYmFy" decodes to.
        EXPECT_EQ((unsigned)std::min(size, 6), decode_base64_bin("Zm9vYmFy", out, size));
        EXPECT_EQ('#', out[size]) << size;
    }
}

TEST(Base64, EveryByteSurvivesTheRoundTrip)
{
    unsigned char data[256];
    // The descending values cover every byte value. The lengths 254, 255 and 256 leave two, zero
    // and one bytes for the last group.
    for (int i = 0; i < 256; i++) data[i] = (unsigned char)(255 - i);
    for (int length : {254, 255, 256}) {
        char text[400];
        int n = encode_base64(data, text, length);
        // Every started group of three bytes becomes four characters. 254 and 255 bytes give 85
        // groups and 340 characters, and 256 bytes give 86 groups and 344 characters.
        EXPECT_EQ((length + 2) / 3 * 4, n);
        unsigned char back[256];
        EXPECT_EQ((unsigned)length, decode_base64_bin(text, back, sizeof(back)));
        EXPECT_EQ(0, memcmp(data, back, length));
    }
}

}  // namespace
