/*
 * Holds the RC4 permutation s and the indices i and j. Init shuffles s under the key and resets i
 * and j, and each Crypt call advances the same keystream and XORs it into out.
 */
#include "crypto/rc4.h"

void Rc4::Init(unsigned char const* key, int keyLen)
{
    for (int k = 0; k < 256; ++k) s[k] = uint8_t(k);
    uint8_t mixed = 0;
    for (int k = 0; k < 256; ++k) {
        mixed = uint8_t(mixed + s[k] + key[k % keyLen]);
        uint8_t const t = s[k];
        s[k] = s[mixed];
        s[mixed] = t;
    }
    i = j = 0;
}

void Rc4::Crypt(unsigned char const* in, unsigned char* out, size_t len)
{
    for (size_t k = 0; k < len; ++k) {
        i = uint8_t(i + 1);
        j = uint8_t(j + s[i]);
        uint8_t const t = s[i];
        s[i] = s[j];
        s[j] = t;
        out[k] = in[k] ^ s[uint8_t(s[i] + s[j])];
    }
}
