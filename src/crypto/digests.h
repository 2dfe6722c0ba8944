#pragma once
// The compression functions behind `hash`. Each consumes whole blocks (64
// bytes; 128 for SHA-384 and SHA-512) into a state that was set from its
// algorithm's start words. Padding, length and output are common code in hash.cpp.

#include <cstddef>
#include <cstdint>

namespace digest {

// The chaining words: 32-bit ones for MD4 up to SHA-256, 64-bit ones for
// SHA-384 and SHA-512. Only the member of the running algorithm is used.
union State {
    uint32_t w32[8];
    uint64_t w64[8];
};

using BlockFunction = void (*)(State& state, unsigned char const* data, size_t blocks);

void Md4Blocks(State& state, unsigned char const* data, size_t blocks);
void Md5Blocks(State& state, unsigned char const* data, size_t blocks);
void Sha1Blocks(State& state, unsigned char const* data, size_t blocks);
void Sha256Blocks(State& state, unsigned char const* data, size_t blocks); // also SHA-224
void Sha512Blocks(State& state, unsigned char const* data, size_t blocks); // also SHA-384

extern uint32_t const md5Start[4]; // MD4 starts from the same words
extern uint32_t const sha1Start[5];
extern uint32_t const sha224Start[8];
extern uint32_t const sha256Start[8];
extern uint64_t const sha384Start[8];
extern uint64_t const sha512Start[8];

} // namespace digest
