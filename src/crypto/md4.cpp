// MD4 (RFC 1320). Kept for NTLM authentication only.

#include "crypto/bytes.h"
#include "crypto/digests.h"

namespace digest {

namespace {

using crypto_bytes::Rotl32;

// The message word taken in step i of rounds 2 and 3, and each round's shifts.
unsigned char const order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
unsigned char const order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
unsigned char const shifts[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};

// One step on the rotating registers v[0..3], starting at a = v[(16 - i) % 4].
template <typename F> void Step(uint32_t v[4], unsigned i, uint32_t x, unsigned s, F f)
{
    uint32_t& a = v[(16 - i) % 4];
    uint32_t const b = v[(17 - i) % 4], c = v[(18 - i) % 4], d = v[(19 - i) % 4];
    a = Rotl32(a + f(b, c, d) + x, s);
}

} // namespace

void Md4Blocks(State& state, unsigned char const* data, size_t blocks)
{
    for (; blocks; --blocks, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = crypto_bytes::LoadLe32(data + 4 * i);
        uint32_t v[4] = {state.w32[0], state.w32[1], state.w32[2], state.w32[3]};
        for (unsigned i = 0; i < 16; ++i)
            Step(v, i, x[i], shifts[0][i % 4], [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (~b & d); });
        for (unsigned i = 0; i < 16; ++i)
            Step(v, i, x[order2[i]] + 0x5a827999, shifts[1][i % 4],
                 [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (b & d) | (c & d); });
        for (unsigned i = 0; i < 16; ++i)
            Step(v, i, x[order3[i]] + 0x6ed9eba1, shifts[2][i % 4],
                 [](uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; });
        for (int i = 0; i < 4; ++i) state.w32[i] += v[i];
    }
}

} // namespace digest
