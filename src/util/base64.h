#pragma once
// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding.

// Encodes `length` bytes into `out`, which must hold 4 * ((length + 2) / 3) + 1
// characters; the last group is padded with "=". Writes a terminator and
// returns the number of characters; a length below 1 gives the empty string.
int encode_base64(unsigned char const* data, char* out, int length);

// Decode groups of four characters until the end of the text, a character
// outside the alphabet, or a full output; "=" ends a group early (one "="
// leaves two bytes, two leave one), and so does the end of the text. Bytes of
// a group that do not fit are dropped. Both return the number of bytes written.

// Writes a terminator after the data: data and terminator never exceed `size`.
int decode_base64(char const* text, unsigned char* out, int size);
// Raw bytes only, never more than `size`.
unsigned decode_base64_bin(char const* text, unsigned char* out, unsigned size);
