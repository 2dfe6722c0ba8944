#pragma once
// AES (FIPS 197): table-driven code, or AES-NI where the processor has it.
// Both read the same key schedules, so a schedule may be made before the
// choice and used by either.

#include <cstddef>
#include <cstdint>

namespace _quenlix_aes {

// Round keys as column words, the first byte of each column in the low bits,
// so that on x86 the words lie in memory exactly as the AES-NI instructions
// expect them.
struct aes_key {
    uint32_t words[60]; // (rounds + 1) * 4
    int rounds;         // 10, 12 or 14
};

// keyLen is 16, 24 or 32; the caller checks it.
void aes_encrypt_key(unsigned char const* key, int keyLen, aes_key* schedule);
// The schedule of the equivalent inverse cipher, derived from an encryption schedule.
void aes_decrypt_key(aes_key const* encryption, aes_key* decryption);

// One 16-byte block; in and out may be the same buffer.
void quen_aes_encrypt(unsigned char const* in, unsigned char* out, aes_key const* schedule);
void quen_aes_decrypt(unsigned char const* in, unsigned char* out, aes_key const* schedule);

// Counter mode over whole blocks: each block of in is XORed with the
// encryption of counter, which is then incremented as a 128-bit big-endian
// number. On return counter names the next unused block.
void quen_aes_ctr_blocks(unsigned char const* in, unsigned char* out, size_t blocks, unsigned char* counter,
                         aes_key const* schedule);

} // namespace _quenlix_aes
