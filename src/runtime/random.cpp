/*
 * Draws 31-bit values from the C library generator, seeded once, and maps them onto a 64-character
 * alphabet.
 */
#include "runtime/random.h"

#include <cstdlib>

char const* RandomAlphabet(random_char_t type)
{
    return type == RANDOM_CHARS_URL ? "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!_"
                                    : "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
}

void IRandom::Init(unsigned seed)
{
    static bool seeded = false;
    if (seeded) return;
    seeded = true;
    srand(seed);
}

unsigned IRandom::GetRandom()
{
    unsigned r1 = static_cast<unsigned>(rand());
    unsigned r2 = static_cast<unsigned>(rand());
    return ((r2 << 16) ^ r1) & 0x7fffffff;
}

void IRandom::GetChars(char* buf, unsigned n, random_char_t type)
{
    char const* alphabet = RandomAlphabet(type);
    for (unsigned i = 0; i < n;) {
        unsigned v = GetRandom();
        // Masking 6 bits uses bits 24-29, 16-21, 8-13 and 0-5 of v, so bit 30 never reaches a
        // character.
        for (int shift = 24; shift >= 0 && i < n; shift -= 8) buf[i++] = alphabet[(v >> shift) & 63];
    }
}
