#pragma once
// Byte-order loads and stores and rotations shared by the digests and ciphers.
// Assembled byte by byte so unaligned input stays legal on any host; compilers
// recognise the patterns and emit single loads, byte swaps and rotates.

#include <cstdint>

namespace crypto_bytes {

inline uint32_t LoadLe32(unsigned char const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t LoadBe32(unsigned char const* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t LoadBe64(unsigned char const* p)
{
    return uint64_t(LoadBe32(p)) << 32 | LoadBe32(p + 4);
}

inline void StoreLe32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void StoreBe64(unsigned char* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

inline uint32_t Rotl32(uint32_t v, unsigned n) { return v << n | v >> ((32 - n) & 31); }
inline uint32_t Rotr32(uint32_t v, unsigned n) { return v >> n | v << ((32 - n) & 31); }
inline uint64_t Rotr64(uint64_t v, unsigned n) { return v >> n | v << ((64 - n) & 63); }

} // namespace crypto_bytes
