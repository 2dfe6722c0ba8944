#pragma once
// Unpredictable values from the operating system (getrandom), for secrets:
// login challenges, session keys, file-buffer keys. IRandom is seeded from the
// clock and can be replayed, so nothing that guards access may come from it.
// Any thread may call these; they may block only in the first moments after
// boot, until the kernel's pool is initialised.

#include <cstddef>

#include "runtime/random.h"

class SecureRandom {
public:
    // Fills `length` bytes. False, with a log line and the buffer zeroed, when
    // the system cannot deliver; the caller must then not use the buffer.
    static bool Fill(void* buffer, size_t length);
    // Writes exactly n characters of the alphabet of IRandom::GetChars, each
    // drawn uniformly (6 random bits per character), without a terminating zero.
    // False as for Fill.
    static bool GetChars(char* buf, unsigned n, random_char_t type);
};
