// SHA-224 and SHA-256 (FIPS 180-4), with the x86 SHA extensions where the
// processor has them: they run the rounds several times faster.

#include "crypto/bytes.h"
#include "crypto/cpu_features.h"
#include "crypto/digests.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 builds, where the extension path is compiled in; Sha256Blocks then picks it
// at run time.
#define HAVE_X86_SHA 1
#endif

namespace digest {

uint32_t const sha224Start[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                 0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
uint32_t const sha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

namespace {

using crypto_bytes::Rotr32;

uint32_t const rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Runs the 64 rounds in plain C++ over each 64-byte block and adds each result into h; used
// whenever the extension path is not.
void PortableBlocks(uint32_t h[8], unsigned char const* data, size_t blocks)
{
    for (; blocks; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = crypto_bytes::LoadBe32(data + 4 * i);
        uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = h[i];
        for (unsigned t = 0; t < 64; ++t) {
            // The schedule lives in a 16-word ring.
            if (t >= 16) {
                // (t + 1) % 16 is word t - 15, (t + 14) % 16 is t - 2 and (t + 9) % 16 is t - 7,
                // while w[t % 16] still holds t - 16, so the sum is added in place; at t = 16,
                // w[0] += s0(w[1]) + w[9] + s1(w[14]).
                uint32_t const w15 = w[(t + 1) % 16], w2 = w[(t + 14) % 16];
                w[t % 16] += (Rotr32(w15, 7) ^ Rotr32(w15, 18) ^ (w15 >> 3)) + w[(t + 9) % 16] +
                             (Rotr32(w2, 17) ^ Rotr32(w2, 19) ^ (w2 >> 10));
            }
            uint32_t const a = v[0], e = v[4];
            uint32_t const t1 = v[7] + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + ((e & v[5]) ^ (~e & v[6])) +
                                rounds[t] + w[t % 16];
            uint32_t const t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
            // Shifting v down one place makes the old a through g the new b through h; v[4] then
            // holds the old d, so it becomes d + t1, and a becomes t1 + t2.
            for (int i = 7; i > 0; --i) v[i] = v[i - 1];
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
}

#ifdef HAVE_X86_SHA
// The extensions keep the state as the word pairs ABEF and CDGH and run two
// rounds per instruction; the schedule advances four words per group.
__attribute__((target("sha,ssse3,sse4.1"))) void ExtensionBlocks(uint32_t h[8], unsigned char const* data,
                                                                 size_t blocks)
{
    // Reverses the bytes within each 32-bit lane so that the big-endian message words load as
    // numbers.
    __m128i const byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i const dcba = _mm_loadu_si128(reinterpret_cast<__m128i const*>(h));
    __m128i const hgfe = _mm_loadu_si128(reinterpret_cast<__m128i const*>(h + 4));
    // Rearranges h[0..7] into the ABEF and CDGH registers that the round instructions take; the
    // shuffles after the loop restore h's order.
    __m128i const cdab = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i const efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (; blocks; --blocks, data += 64) {
        // Kept for the feed-forward addition after the block's 64 rounds.
        __m128i const abefSaved = abef, cdghSaved = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        // Each group is four rounds over four schedule words. w is a ring of four vectors, so at
        // group 4 current holds group 0's words, w[1] holds group 1's, w[2] holds group 2's and
        // previous holds group 3's.
        for (int group = 0; group < 16; ++group) {
            __m128i& current = w[group % 4];
            if (group < 4) {
                current = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + 16 * group)), byteSwap);
            }
            else {
                // w[t-16] + s0(w[t-15]) + w[t-7], then + s1(w[t-2]).
                __m128i const previous = w[(group + 3) % 4];
                __m128i x = _mm_sha256msg1_epu32(current, w[(group + 1) % 4]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(previous, w[(group + 2) % 4], 4));
                current = _mm_sha256msg2_epu32(x, previous);
            }
            __m128i message =
                _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<__m128i const*>(rounds + 4 * group)));
            // Each rnds2 call runs two rounds from the low two words of message and updates one
            // register pair; the shuffle moves the upper two words down for the next two rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0e);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    __m128i const feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i const dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

} // namespace

void Sha256Blocks(State& state, unsigned char const* data, size_t blocks)
{
#ifdef HAVE_X86_SHA
    // The check runs on every call. Without SHA support reported by CryptoCpu, and on other
    // architectures, the portable rounds update the same state.w32.
    if (CryptoCpu().sha) return ExtensionBlocks(state.w32, data, blocks);
#endif
    PortableBlocks(state.w32, data, blocks);
}

} // namespace digest
