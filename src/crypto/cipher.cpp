/*
 * Dispatches Cipher operations to the DES, AES and RC4 code according to the type set in Init.
 * Require turns an operation the type lacks into an assertion. For AES counter mode the object
 * keeps one block of keystream between calls; keystreamUsed at 16 means none is left.
 */
#include "crypto/cipher.h"

#include "runtime/assertion.h"

using namespace _quenlix_aes;

void Cipher::Init(cipher_t newType, unsigned char const* key, int keyLen, bool newEncrypt)
{
    switch (newType) {
    case CIPHER_DES:
        ASSERT(keyLen == 8 || keyLen == 16 || keyLen == 24, "unsupported cipher");
        des.Init(key, keyLen, newEncrypt);
        break;
    case CIPHER_AES:
        ASSERT(keyLen == 16 || keyLen == 24 || keyLen == 32, "unsupported cipher");
        aes_encrypt_key(key, keyLen, &aesEncrypt);
        // The decryption schedule is made only when decrypting. The encryption schedule is always
        // kept because counter mode uses it.
        if (!newEncrypt) aes_decrypt_key(&aesEncrypt, &aesDecrypt);
        keystreamUsed = sizeof keystream;
        break;
    case CIPHER_RC4:
        ASSERT(keyLen >= 1 && keyLen <= 256, "unsupported cipher");
        rc4.Init(key, keyLen);
        break;
    default:
        FATAL("unsupported cipher");
    }
    type = newType;
    encrypt = newEncrypt;
}

void Cipher::Require(cipher_t offering) const
{
    ASSERT(type == offering, "Not implemented for cipher");
}

void Cipher::Block(unsigned char const* in, unsigned char* out)
{
    if (type == CIPHER_DES) return des.Block(in, out);
    Require(CIPHER_AES);
    if (encrypt) quen_aes_encrypt(in, out, &aesEncrypt);
    else quen_aes_decrypt(in, out, &aesDecrypt);
}

void Cipher::Crypt(unsigned char const* in, unsigned char* out, int len)
{
    // A negative len is passed to RC4 as zero.
    if (type == CIPHER_RC4) return rc4.Crypt(in, out, len > 0 ? size_t(len) : 0);
    Require(CIPHER_AES);
    ASSERT(len % 16 == 0, "Input length is not a multipe of the AES block size of 16 bytes");
    // Each block goes through Block, which takes the direction given to Init.
    for (int done = 0; done < len; done += 16) Block(in + done, out + done);
}

void Cipher::CtrCrypt(unsigned char const* in, unsigned char* out, int len, unsigned char* counter)
{
    Require(CIPHER_AES);
    if (len <= 0) return;
    size_t left = size_t(len);
    // Keystream left over from an earlier partial block is used first.
    for (; left && keystreamUsed < sizeof keystream; --left) *out++ = *in++ ^ keystream[keystreamUsed++];
    size_t const blocks = left / 16;
    // Whole blocks go straight to counter mode, which advances counter past each of them.
    quen_aes_ctr_blocks(in, out, blocks, counter, &aesEncrypt);
    in += 16 * blocks;
    out += 16 * blocks;
    left %= 16;
    if (left == 0) return;
    // A partial block: its unused keystream waits for the next call.
    static unsigned char const zeros[16] = {};
    // Encrypting zeros yields the next keystream block itself and advances counter. Only left
    // bytes of it are used now. Example: a len of 20 with no leftover gives one whole block, then
    // 4 bytes of a fresh block; keystreamUsed ends at 4 and counter has advanced by two.
    quen_aes_ctr_blocks(zeros, keystream, 1, counter, &aesEncrypt);
    for (keystreamUsed = 0; keystreamUsed < left; ++keystreamUsed)
        out[keystreamUsed] = in[keystreamUsed] ^ keystream[keystreamUsed];
}

void Cipher::Reset()
{
    Require(CIPHER_AES);
    keystreamUsed = sizeof keystream;
}
