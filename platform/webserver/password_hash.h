#pragma once
// Salted password hashes of the stand-in platform's users file:
//   pbkdf2-sha256$ITERATIONS$SALT$HASH
// SALT (16 bytes) and HASH (32 bytes) in lowercase hexadecimal. PBKDF2 with
// HMAC-SHA256 (RFC 8018) is OpenSSL's; the iteration count is stored with each
// hash, so a stronger count applies to new hashes without breaking old ones.

#include <cstddef>

class PasswordHash {
public:
    static constexpr unsigned iterations = 100000;
    // The longest stored form, with its terminating zero.
    static constexpr size_t maxLength = 128;

    // Writes the stored form of `password` with a fresh salt from the system's
    // random source. False, writing nothing, when no salt can be drawn.
    static bool Make(char const* password, char (&out)[maxLength]);
    // Whether `password` matches `stored`. False for a stored form that does
    // not parse, or whose count lies outside 1000..10000000 (a file could
    // otherwise stall the loop). Takes the same time for any wrong password.
    static bool Check(char const* password, char const* stored);
    // Whether `stored` is a well-formed stored form.
    static bool Valid(char const* stored);
};
