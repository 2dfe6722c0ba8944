#pragma once
// DES (FIPS 46-3) and triple DES (encrypt-decrypt-encrypt), one 8-byte block
// at a time. Kept for NTLM authentication; nothing here is fast or meant to be.

#include <cstdint>

class Des {
public:
    // keyLen 8 (single DES), 16 (two-key triple DES: K1 K2 K1) or 24 (K1 K2 K3);
    // the caller checks it. Parity bits are ignored.
    void Init(unsigned char const* key, int keyLen, bool encrypt);
    // in and out may be the same buffer.
    void Block(unsigned char const* in, unsigned char* out) const;

private:
    // The subkeys of each pass in the order they are applied, so decryption
    // is the same loop as encryption.
    uint64_t subkeys[3][16];
    int passes; // 1 or 3
};
