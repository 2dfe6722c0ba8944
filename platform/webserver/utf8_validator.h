#pragma once
// Checks that a byte stream is well-formed UTF-8 while it arrives in pieces:
// a websocket text message is valid only as a whole, but its fragments (and
// the reads that carry them) may cut a character anywhere. Overlong forms,
// surrogates and code points above U+10FFFF are rejected, as RFC 3629 asks.

#include <cstddef>
#include <cstdint>

class Utf8Validator {
public:
    // False once the bytes so far cannot begin a well-formed text; stays false until Reset.
    bool Feed(uint8_t const* data, size_t length);
    // True when the bytes fed so far end on a character boundary.
    bool Complete() const { return !failed && pending == 0; }
    void Reset();

private:
    bool failed = false;
    uint8_t pending = 0;  // continuation bytes still owed by the current character
    uint8_t lower = 0x80; // range allowed for the next continuation byte
    uint8_t upper = 0xBF;
};
