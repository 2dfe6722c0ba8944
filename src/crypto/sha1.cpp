// SHA-1 (FIPS 180-4).

#include "crypto/bytes.h"
#include "crypto/digests.h"

namespace digest {

uint32_t const sha1Start[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

void Sha1Blocks(State& state, unsigned char const* data, size_t blocks)
{
    using crypto_bytes::Rotl32;
    for (; blocks; --blocks, data += 64) {
        uint32_t w[16];
        // Each 64-byte block is read as sixteen big-endian 32-bit words.
        for (int i = 0; i < 16; ++i) w[i] = crypto_bytes::LoadBe32(data + 4 * i);
        uint32_t a = state.w32[0], b = state.w32[1], c = state.w32[2], d = state.w32[3], e = state.w32[4];
        // In the ring, (t + 13) % 16 is word t - 3, (t + 8) % 16 is t - 8 and (t + 2) % 16 is t -
        // 14, while t % 16 still holds t - 16 until it is overwritten; at t = 16 the new w[0]
        // comes from w[13], w[8], w[2] and w[0].
        for (unsigned t = 0; t < 80; ++t) {
            // The schedule lives in a 16-word ring.
            if (t >= 16) w[t % 16] = Rotl32(w[(t + 13) % 16] ^ w[(t + 8) % 16] ^ w[(t + 2) % 16] ^ w[t % 16], 1);
            uint32_t f, k;
            if (t < 20) f = (b & c) | (~b & d), k = 0x5a827999;
            else if (t < 40) f = b ^ c ^ d, k = 0x6ed9eba1;
            else if (t < 60) f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
            else f = b ^ c ^ d, k = 0xca62c1d6;
            uint32_t const next = Rotl32(a, 5) + f + e + k + w[t % 16];
            e = d;
            d = c;
            c = Rotl32(b, 30);
            b = a;
            a = next;
        }
        // The block's result is added into the chaining words modulo 2^32, and the next block
        // starts from that sum.
        state.w32[0] += a;
        state.w32[1] += b;
        state.w32[2] += c;
        state.w32[3] += d;
        state.w32[4] += e;
    }
}

} // namespace digest
