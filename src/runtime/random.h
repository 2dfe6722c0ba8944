#pragma once
// The process's non-cryptographic random source: the C library generator,
// seeded once at start-up, widened to 31 bits. Loop thread only (rand() is not
// synchronised). Its values are predictable from the seed: anything that guards
// access (challenges, session keys, file-buffer keys) comes from SecureRandom.

// Selects the alphabet of GetChars; both have 64 characters. The underlying
// type is fixed because any value other than 0 is valid and selects Base64.
enum random_char_t : int {
    RANDOM_CHARS_URL = 0,     // letters, digits, "!" and "_"
    RANDOM_CHARS_BASE64 = 1,  // letters, digits, "+" and "/"
};

// The 64 characters of the alphabet `type` selects (0 the URL one, any other
// value the Base64 one).
char const* RandomAlphabet(random_char_t type);

class IRandom {
public:
    // Seeds the generator the first time; later calls do nothing, so whoever
    // seeds first wins and a sequence is never restarted.
    static void Init(unsigned seed);
    // 31 random bits from two rand() values r1, r2: ((r2 << 16) ^ r1) & 0x7fffffff.
    static unsigned GetRandom();
    // Writes exactly n characters of the alphabet, without a terminating zero.
    // Each GetRandom() value gives four characters, from bits 24, 16, 8 and 0
    // (6 bits each), so n characters consume (n + 3) / 4 values.
    static void GetChars(char* buf, unsigned n, random_char_t type);
};
