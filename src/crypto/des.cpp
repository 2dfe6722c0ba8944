/*
 * Implements DES and triple DES with bit-by-bit permutation tables. Init builds one 16-subkey
 * schedule per pass and reverses it for passes that decrypt, so Block always runs the same Feistel
 * loop. Block applies the initial permutation, runs 16 rounds per pass with a half swap after each
 * pass, and ends with the inverse permutation.
 */
#include "crypto/des.h"

#include "crypto/bytes.h"

namespace {

// Bit tables number the bits of their input from 1, the most significant first.
unsigned char const initialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

unsigned char const expansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

unsigned char const permutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10, 2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};

unsigned char const keyChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

unsigned char const keyChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

unsigned char const keyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Row (outer bits) by column (inner four bits) of each S-box.
unsigned char const sboxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11, 9,  5,  3,  8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,  15, 12, 8, 2,  4,  9,  1,  7,  5,  11, 3, 14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,  8,  14, 12, 0, 1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15, 13, 8,  10, 1, 3,  15, 4,  2,  11, 6, 7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4, 6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,  1,  10, 13, 0,  6,  9, 8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15, 0,  3,  4, 7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,  3,  15, 0,  6, 10, 1,  13, 8,  9, 4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Picks outBits bits of an inBits-wide value, in table order.
uint64_t Permute(uint64_t in, unsigned inBits, unsigned char const* table, unsigned outBits)
{
    // Each picked bit shifts in at the low end, so table[0] lands in the highest of the outBits.
    // Example: entry 1 with inBits 64 picks bit 63, the most significant.
    uint64_t out = 0;
    for (unsigned i = 0; i < outBits; ++i) out = out << 1 | (in >> (inBits - table[i]) & 1);
    return out;
}

// The final permutation is the inverse of the initial one.
uint64_t InversePermute(uint64_t in)
{
    uint64_t out = 0;
    // Input bit i + 1 goes to output bit initialPermutation[i], which undoes Permute with that
    // table without needing a second table.
    for (unsigned i = 0; i < 64; ++i) out |= (in >> (63 - i) & 1) << (64 - initialPermutation[i]);
    return out;
}

uint32_t Feistel(uint32_t half, uint64_t subkey)
{
    // The 48-bit expansion of the half, XORed with the subkey, feeds the eight S-boxes six bits
    // each.
    uint64_t const mixed = Permute(half, 32, expansion, 48) ^ subkey;
    uint32_t substituted = 0;
    for (unsigned box = 0; box < 8; ++box) {
        // Box 0 reads bits 47 to 42 and box 7 reads bits 5 to 0.
        unsigned const six = unsigned(mixed >> (42 - 6 * box)) & 63;
        // The row is the outer two bits (bits 5 and 0) and the column the inner four. Example: six
        // = 0b100001 gives row 3, column 0.
        unsigned const row = (six >> 4 & 2) | (six & 1), column = six >> 1 & 15;
        // Each S-box gives four bits, concatenated with box 0 highest.
        substituted = substituted << 4 | sboxes[box][16 * row + column];
    }
    return uint32_t(Permute(substituted, 32, permutation, 32));
}

void Schedule(unsigned char const* key, uint64_t subkeys[16])
{
    uint64_t const chosen = Permute(crypto_bytes::LoadBe64(key), 64, keyChoice1, 56);
    // Choice 1 leaves 56 bits without the parity bits. c holds the top 28 and d the bottom 28.
    uint32_t c = uint32_t(chosen >> 28), d = uint32_t(chosen & 0xfffffff);
    for (int round = 0; round < 16; ++round) {
        unsigned const n = keyShifts[round];
        // Both halves rotate left within 28 bits, and the rotations accumulate from round to
        // round.
        c = (c << n | c >> (28 - n)) & 0xfffffff;
        d = (d << n | d >> (28 - n)) & 0xfffffff;
        subkeys[round] = Permute(uint64_t(c) << 28 | d, 56, keyChoice2, 48);
    }
}

// Swaps the subkeys end for end, which turns an encryption schedule into a decryption schedule.
void Reverse(uint64_t subkeys[16])
{
    for (int i = 0; i < 8; ++i) {
        uint64_t const t = subkeys[i];
        subkeys[i] = subkeys[15 - i];
        subkeys[15 - i] = t;
    }
}

} // namespace

void Des::Init(unsigned char const* key, int keyLen, bool encrypt)
{
    // Any keyLen other than 8 runs three passes.
    passes = keyLen == 8 ? 1 : 3;
    // Encryption runs E(K1) D(K2) E(K3); decryption D(K3) E(K2) D(K1).
    for (int pass = 0; pass < passes; ++pass) {
        int const keyIndex = encrypt ? pass : passes - 1 - pass;
        // keyIndex % (keyLen / 8) maps a third key back to K1 when only two keys are given.
        // Example: with keyLen 16 and decrypting, the passes use indices 2, 1 and 0, which select
        // K1, K2 and K1.
        Schedule(key + 8 * (keyIndex % (keyLen / 8)), subkeys[pass]);
        // When encrypting only the middle pass decrypts; when decrypting only the outer passes do.
        // With one pass this is simply !encrypt.
        bool const decryptPass = (pass == 1) == encrypt;
        if (decryptPass) Reverse(subkeys[pass]);
    }
}

void Des::Block(unsigned char const* in, unsigned char* out) const
{
    uint64_t const permuted = Permute(crypto_bytes::LoadBe64(in), 64, initialPermutation, 64);
    uint32_t left = uint32_t(permuted >> 32), right = uint32_t(permuted);
    for (int pass = 0; pass < passes; ++pass) {
        for (int round = 0; round < 16; ++round) {
            // The new right half is left XOR F(right, subkey), and the old right half becomes
            // left.
            uint32_t const next = left ^ Feistel(right, subkeys[pass][round]);
            left = right;
            right = next;
        }
        // The last round does not swap; the next pass starts from the swapped
        // halves because its initial permutation undoes this final one.
        uint32_t const t = left;
        left = right;
        right = t;
    }
    // All of in is read before out is written, so the two may be the same buffer.
    crypto_bytes::StoreBe64(out, InversePermute(uint64_t(left) << 32 | right));
}
