#pragma once
// Block and stream ciphers computed in the process, without a crypto library.
//
// Cipher c;
// c.Init(CIPHER_AES, key, 16, true);
// c.Crypt(in, out, 32);                  // two independent blocks (ECB)
// c.CtrCrypt(in, out, len, counter);     // counter mode, any length
//
// cipher type  key bytes        Block     Crypt                  CtrCrypt, Reset
// CIPHER_DES   8, 16 or 24 (1)  8 bytes   -                      -
// CIPHER_AES   16, 24 or 32     16 bytes  multiples of 16 (ECB)  yes
// CIPHER_RC4   1 to 256         -         any length (2)         -
// (1) 16 and 24 bytes give triple DES with the keys K1 K2 K1 and K1 K2 K3.
// (2) the keystream continues from one call to the next; both directions are the same XOR.
//
// Every misuse is a programming error and takes the assertion path: an
// unknown type or key length ("unsupported cipher"), an operation that the
// type does not offer or a use before Init ("Not implemented for cipher"),
// an AES Crypt length that is not a multiple of 16. In and out may be the
// same buffer. Nothing is allocated.

#include "crypto/aes.h" // the key schedules are held by value
#include "crypto/des.h"
#include "crypto/rc4.h"

enum cipher_t {
    CIPHER_NONE = 0,
    CIPHER_DES = 1,
    CIPHER_AES = 2,
    CIPHER_RC4 = 3,
};

class Cipher {
public:
    // Sets the type, key and direction; any earlier state is dropped. For AES
    // the counter-mode keystream starts at a fresh block.
    void Init(cipher_t type, unsigned char const* key, int keyLen, bool encrypt);
    // One block (8 bytes DES, 16 bytes AES) in the direction given to Init.
    void Block(unsigned char const* in, unsigned char* out);
    // AES: independent 16-byte blocks; RC4: the next len bytes of the stream.
    void Crypt(unsigned char const* in, unsigned char* out, int len);
    // AES counter mode, both directions alike: XORs with the encryption of
    // successive counter blocks. The counter (16 bytes, incremented as one
    // big-endian number) is advanced past every block whose keystream was
    // made; bytes left over from a partly used block are consumed first by
    // the next call, so the stream may be split anywhere.
    void CtrCrypt(unsigned char const* in, unsigned char* out, int len, unsigned char* counter);
    // AES: drops the rest of a partly used keystream block, so the next
    // CtrCrypt starts a fresh block at its counter.
    void Reset();

private:
    void Require(cipher_t offering) const;

    cipher_t type = CIPHER_NONE;
    bool encrypt = true;
    // AES keeps the encryption schedule even when decrypting: counter mode needs it.
    _quenlix_aes::aes_key aesEncrypt;
    _quenlix_aes::aes_key aesDecrypt;
    unsigned char keystream[16];
    unsigned keystreamUsed = 16;
    Des des;
    Rc4 rc4;
};
