#pragma once
// RC4: one keystream that continues across Crypt calls; encryption and
// decryption are the same XOR.

#include <cstddef>
#include <cstdint>

class Rc4 {
public:
    // keyLen 1 to 256; the caller checks it.
    void Init(unsigned char const* key, int keyLen);
    // Any length; in and out may be the same buffer.
    void Crypt(unsigned char const* in, unsigned char* out, size_t len);

private:
    uint8_t s[256];
    uint8_t i, j;
};
