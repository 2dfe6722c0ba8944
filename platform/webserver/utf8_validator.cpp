/*
 * Feed runs a state machine whose state, the bytes still owed and the range allowed for the next
 * one, lasts between calls, so a character split across pieces is checked as a whole.
 */
#include "platform/webserver/utf8_validator.h"

bool Utf8Validator::Feed(uint8_t const* data, size_t length)
{
    size_t i = 0;
    while (!failed && i < length) {
        uint8_t byte = data[i++];
        if (pending) {
            if (byte < lower || byte > upper) {
                failed = true;
                break;
            }
            pending--;
            // Only the first continuation byte can have a narrowed range; later ones take the full
            // 80..BF.
            lower = 0x80;
            upper = 0xBF;
            continue;
        }
        if (byte < 0x80) continue;
        // The second byte's range is what rules out overlong forms, surrogates
        // (ED A0..BF) and code points past U+10FFFF (F4 90..).
        if (byte >= 0xC2 && byte <= 0xDF) {
            pending = 1;
        }
        else if (byte >= 0xE0 && byte <= 0xEF) {
            pending = 2;
            // E0 80 81 would be an overlong form of U+0001, so after E0 the next byte must be
            // A0..BF.
            if (byte == 0xE0) lower = 0xA0;
            if (byte == 0xED) upper = 0x9F;
        }
        else if (byte >= 0xF0 && byte <= 0xF4) {
            pending = 3;
            if (byte == 0xF0) lower = 0x90;
            if (byte == 0xF4) upper = 0x8F;
        }
        else {
            failed = true;
        }
    }
    return !failed;
}

void Utf8Validator::Reset()
{
    failed = false;
    pending = 0;
    lower = 0x80;
    upper = 0xBF;
}
