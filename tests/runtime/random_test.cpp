/*
 * Checks the pseudo-random helpers against rand() itself. After srand with a fixed seed, Widened
 * and Expected recompute what GetRandom and GetChars must yield; re-seeding before the call under
 * test makes both sides read the same sequence. It also checks RandomAlphabet's two 64-character
 * tables, and that the secure source fills buffers and produces characters covering its whole
 * alphabet.
 */
#include "runtime/random.h"
#include "runtime/secure_random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

unsigned const seed = 4711;

// What GetRandom must make of the next two rand() values.
unsigned Widened()
{
    unsigned r1 = static_cast<unsigned>(rand());
    unsigned r2 = static_cast<unsigned>(rand());
    // The second value goes into the high bits and is XORed with the first, masked to 31 bits; for
    // example r1 = 5, r2 = 1 gives 65541.
    return ((r2 << 16) ^ r1) & 0x7fffffff;
}

std::string Expected(unsigned n, char const* alphabet)
{
    std::string chars;
    while (chars.size() < n) {
        unsigned v = Widened();
        // Takes 6-bit fields from bits 24, 16, 8 and 0, the top one first, and stops mid-value
        // once n characters exist. For n = 6, the first value gives four characters, the second
        // gives two, and its last two fields are dropped.
        for (int shift = 24; shift >= 0 && chars.size() < n; shift -= 8) chars += alphabet[(v >> shift) & 63];
    }
    return chars;
}

char const* const url = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!_";
char const* const base64 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";

TEST(RandomAlphabet, SelectsBySixtyFourDistinctCharacters)
{
    EXPECT_STREQ(RandomAlphabet(RANDOM_CHARS_URL), url);
    EXPECT_STREQ(RandomAlphabet(RANDOM_CHARS_BASE64), base64);
    // Any type other than the URL one is expected to fall back to the base64 table.
    EXPECT_STREQ(RandomAlphabet(static_cast<random_char_t>(7)), base64);
    for (char const* a : {url, base64}) EXPECT_EQ(std::set<char>(a, a + strlen(a)).size(), 64u);
}

TEST(IRandom, WidensTwoRandValues)
{
    srand(seed);
    unsigned expected[3] = {Widened(), Widened(), Widened()};
    srand(seed);
    for (unsigned e : expected) EXPECT_EQ(IRandom::GetRandom(), e);
}

// One value serves four characters: n characters consume (n + 3) / 4 values,
// and the last value's unused fields are dropped.
TEST(IRandom, GetCharsTakesFourCharactersFromEachValue)
{
    struct Case {
        unsigned n;
        random_char_t type;
        char const* alphabet;
    } const cases[] = {
        {0, RANDOM_CHARS_URL, url},     {1, RANDOM_CHARS_URL, url},       {4, RANDOM_CHARS_BASE64, base64},
        {6, RANDOM_CHARS_URL, url},     {6, RANDOM_CHARS_BASE64, base64}, {9, RANDOM_CHARS_URL, url},
        {16, RANDOM_CHARS_URL, url},    {16, static_cast<random_char_t>(3), base64},
    };
    for (auto const& c : cases) {
        srand(seed);
        std::string expected = Expected(c.n, c.alphabet);
        // GetChars must leave the generator at this same point; a value drawn too many or too few
        // shows here.
        int following = rand();

        srand(seed);
        char buf[32];
        // The '#' fill shows any write at buf[n].
        memset(buf, '#', sizeof(buf));
        IRandom::GetChars(buf, c.n, c.type);
        EXPECT_EQ(std::string(buf, c.n), expected) << "n=" << c.n;
        EXPECT_EQ(buf[c.n], '#') << "n=" << c.n << ": wrote past the end";
        EXPECT_EQ(rand(), following) << "n=" << c.n << ": consumed a wrong number of values";
    }
}

TEST(IRandom, InitSeedsOnlyTheFirstTime)
{
    // A fresh process, where Init has not run yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            srand(seed);
            int first = rand();
            srand(1);
            IRandom::Init(seed);
            exit(rand() == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    IRandom::Init(1);  // whether or not this one seeds, later ones must not
    srand(seed);
    int first = rand();
    srand(seed);
    // Had this call reseeded, rand would no longer repeat first.
    IRandom::Init(2);
    EXPECT_EQ(rand(), first);
}

TEST(SecureRandom, FillsBuffers)
{
    unsigned char a[64], b[64], zero[64] = {};
    ASSERT_TRUE(SecureRandom::Fill(a, sizeof(a)));
    ASSERT_TRUE(SecureRandom::Fill(b, sizeof(b)));
    // Two fills matching, or a fill staying all zero, would show output that does not change
    // between calls.
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    EXPECT_NE(memcmp(a, zero, sizeof(a)), 0);
    // A zero-length fill still succeeds, as does a 1 MiB one.
    EXPECT_TRUE(SecureRandom::Fill(a, 0));
    std::vector<unsigned char> large(1 << 20);
    EXPECT_TRUE(SecureRandom::Fill(large.data(), large.size()));
}

// 10000 draws miss one of 64 characters with a probability of about e^-156,
// so a character that never comes shows a bit that is never used.
TEST(SecureRandom, CharactersCoverExactlyTheAlphabet)
{
    for (random_char_t type : {RANDOM_CHARS_URL, RANDOM_CHARS_BASE64}) {
        // One extra byte past the 10000 requested holds a sentinel that must survive.
        std::vector<char> buf(10001, '#');
        ASSERT_TRUE(SecureRandom::GetChars(buf.data(), 10000, type));
        EXPECT_EQ(buf[10000], '#');
        std::set<char> seen(buf.begin(), buf.end() - 1);
        char const* alphabet = RandomAlphabet(type);
        EXPECT_EQ(seen, std::set<char>(alphabet, alphabet + 64));
    }
}

}  // namespace
