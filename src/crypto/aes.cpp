/*
 * Implements AES block encryption, block decryption and counter mode, with S-boxes and round
 * tables derived at compile time from field arithmetic. aes_encrypt_key expands a key into column
 * words. aes_decrypt_key reverses those words and transforms them for the equivalent inverse
 * cipher, so decryption runs the same round structure as encryption. Each public entry point asks
 * CryptoCpu whether AES-NI is present and otherwise takes the table-driven path; both paths read
 * the same aes_key layout. Counter mode treats the 16-byte counter as one 128-bit big-endian
 * number and leaves it at the next unused block.
 */
#include "crypto/aes.h"

#include "crypto/bytes.h"
#include "crypto/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HAVE_X86_AES 1
#endif

namespace _quenlix_aes {

namespace {

using crypto_bytes::LoadLe32;
using crypto_bytes::Rotl32;
using crypto_bytes::StoreLe32;

// The tables are derived from the field arithmetic at compile time rather
// than typed in, so they cannot hold a typing error.
constexpr uint8_t Times2(uint8_t x) { return uint8_t(x << 1 ^ (x & 0x80 ? 0x1b : 0)); }

// Shift-and-add multiplication in the field: a is doubled at each step and XORed into product for
// each set bit of b. Example: for b = 3, product becomes a, then a ^ Times2(a).
constexpr uint8_t Multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (; b; b >>= 1, a = Times2(a))
        if (b & 1) product ^= a;
    return product;
}

// Called only with n from 1 to 4, in the affine map.
constexpr uint8_t Rotl8(uint8_t x, unsigned n) { return uint8_t(x << n | x >> (8 - n)); }

struct Tables {
    uint8_t sbox[256];
    // Filled by inverting sbox as it is built, which works because sbox maps 0..255 one to one.
    uint8_t inverseSbox[256];
    // Column words of SubBytes then MixColumns (encrypt), InvSubBytes then
    // InvMixColumns (decrypt), for a byte in row 0; row r is rotated by 8r bits.
    uint32_t encrypt[256];
    uint32_t decrypt[256];
};

// Row 0 goes in the low byte, the same order LoadLe32 gives when it reads a column's four bytes.
constexpr uint32_t Column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3)
{
    return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}

constexpr Tables MakeTables()
{
    Tables t = {};
    for (unsigned x = 0; x < 256; ++x) {
        // The multiplicative inverse is x^254 (0 stays 0), then the affine map.
        uint8_t inverse = 1, power = uint8_t(x);
        // Square-and-multiply over the bits of 254: power runs through x, x^2, x^4, ... and each
        // set bit of the exponent multiplies the current power into inverse.
        for (unsigned e = 254; e; e >>= 1, power = Multiply(power, power))
            if (e & 1) inverse = Multiply(inverse, power);
        // The result is stored in both directions, so inverseSbox[sbox[x]] == x for every x.
        uint8_t const s = inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63;
        t.sbox[x] = s;
        t.inverseSbox[s] = uint8_t(x);
    }
    // This runs as a second pass because it reads inverseSbox at every index, which is complete
    // only after the first loop. encrypt[x] is the MixColumns column (2s, s, s, 3s) for S-box
    // output s in row 0. decrypt[x] uses the inverse coefficients 14, 9, 13 and 11.
    for (unsigned x = 0; x < 256; ++x) {
        uint8_t const s = t.sbox[x], i = t.inverseSbox[x];
        t.encrypt[x] = Column(Multiply(s, 2), s, s, Multiply(s, 3));
        t.decrypt[x] = Column(Multiply(i, 14), Multiply(i, 9), Multiply(i, 13), Multiply(i, 11));
    }
    return t;
}

// constexpr makes the whole derivation run during compilation, so at run time the tables are
// constant data.
constexpr Tables tables = MakeTables();

// Row 0 is the low byte, matching Column.
uint8_t Byte(uint32_t word, unsigned row) { return uint8_t(word >> 8 * row); }

// Substitutes each byte of the word on its own; only the key expansion calls it.
uint32_t SubWord(uint32_t w)
{
    return Column(tables.sbox[Byte(w, 0)], tables.sbox[Byte(w, 1)], tables.sbox[Byte(w, 2)], tables.sbox[Byte(w, 3)]);
}

// Converts one encryption round key into its equivalent-inverse-cipher form. Each row's table word
// is rotated into place and XORed in, the same way Round combines them.
uint32_t InvMixColumn(uint32_t w)
{
    // The decrypt table applies InvSubBytes first; the S-box cancels it.
    uint32_t result = 0;
    for (unsigned row = 0; row < 4; ++row) result ^= Rotl32(tables.decrypt[tables.sbox[Byte(w, row)]], 8 * row);
    return result;
}

// One round over the four columns. Row r of new column c comes from column
// c + r when encrypting (ShiftRows) and c - r when decrypting, hence `step`.
void Round(uint32_t s[4], uint32_t const* table, unsigned step, uint32_t const* key)
{
    // The new columns collect in t, so every column is computed from the old state before s is
    // overwritten.
    uint32_t t[4];
    for (unsigned c = 0; c < 4; ++c) {
        t[c] = key[c];
        // With step 1, new column 0 takes rows 0 to 3 from s[0], s[1], s[2], s[3]. With step 3 it
        // takes them from s[0], s[3], s[2], s[1], which is c - r modulo 4.
        for (unsigned row = 0; row < 4; ++row) t[c] ^= Rotl32(table[Byte(s[(c + step * row) % 4], row)], 8 * row);
    }
    for (unsigned c = 0; c < 4; ++c) s[c] = t[c];
}

// The final round has no MixColumns step, so plain S-box bytes are shifted into their rows instead
// of table words. The result is XORed with the last round key and written straight to out.
void LastRound(uint32_t s[4], uint8_t const* sbox, unsigned step, uint32_t const* key, unsigned char* out)
{
    for (unsigned c = 0; c < 4; ++c) {
        uint32_t column = 0;
        for (unsigned row = 0; row < 4; ++row) column |= uint32_t(sbox[Byte(s[(c + step * row) % 4], row)]) << 8 * row;
        StoreLe32(out + 4 * c, column ^ key[c]);
    }
}

// Initial AddRoundKey, then rounds - 1 full rounds, then the last round. Decryption runs the same
// loop with the decrypt table and a schedule from aes_decrypt_key. All of in is read before out is
// written, so the two may be the same buffer.
void PortableBlock(unsigned char const* in, unsigned char* out, aes_key const* schedule, bool encrypt)
{
    uint32_t const* key = schedule->words;
    uint32_t s[4];
    for (unsigned c = 0; c < 4; ++c) s[c] = LoadLe32(in + 4 * c) ^ key[c];
    uint32_t const* table = encrypt ? tables.encrypt : tables.decrypt;
    unsigned const step = encrypt ? 1 : 3;
    for (int round = 1; round < schedule->rounds; ++round) Round(s, table, step, key + 4 * round);
    LastRound(s, encrypt ? tables.sbox : tables.inverseSbox, step, key + 4 * schedule->rounds, out);
}

// Adds one to the 16-byte big-endian counter. The carry moves left from byte 15 and stops at the
// first byte that does not wrap, so all 0xff wraps to all zeros.
void Increment(unsigned char* counter)
{
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0) break;
}

// Each keystream block is made from the counter before the counter is incremented. With blocks 0,
// neither out nor counter changes.
void PortableCtr(unsigned char const* in, unsigned char* out, size_t blocks, unsigned char* counter,
                 aes_key const* schedule)
{
    for (; blocks; --blocks, in += 16, out += 16) {
        unsigned char keystream[16];
        PortableBlock(counter, keystream, schedule, true);
        Increment(counter);
        for (int i = 0; i < 16; ++i) out[i] = in[i] ^ keystream[i];
    }
}

#ifdef HAVE_X86_AES
// Enables the AES instructions for these functions only. They are reached only when CryptoCpu
// reports AES.
#define AESNI __attribute__((target("aes,sse2")))

AESNI __m128i RoundKey(aes_key const* schedule, int round)
{
    // Loads four round-key words unaligned. This matches the instructions because aes_key stores
    // each column word with row 0 in its low byte, which on x86 is the byte order in memory.
    return _mm_loadu_si128(reinterpret_cast<__m128i const*>(schedule->words + 4 * round));
}

AESNI void NiEncrypt(unsigned char const* in, unsigned char* out, aes_key const* schedule)
{
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(in)), RoundKey(schedule, 0));
    // Same sequence as PortableBlock: XOR with key 0, aesenc for rounds 1 to rounds - 1, then
    // aesenclast with the last key.
    for (int round = 1; round < schedule->rounds; ++round) b = _mm_aesenc_si128(b, RoundKey(schedule, round));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(b, RoundKey(schedule, schedule->rounds)));
}

AESNI void NiDecrypt(unsigned char const* in, unsigned char* out, aes_key const* schedule)
{
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(in)), RoundKey(schedule, 0));
    // aesdec expects equivalent-inverse-cipher round keys, which is what aes_decrypt_key produces.
    // That is why one decryption schedule serves both paths.
    for (int round = 1; round < schedule->rounds; ++round) b = _mm_aesdec_si128(b, RoundKey(schedule, round));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesdeclast_si128(b, RoundKey(schedule, schedule->rounds)));
}

// N counter blocks at once: the AES instructions have a latency of several
// cycles but accept a new block every cycle, so independent blocks overlap.
template <int N>
AESNI inline void NiCtrGroup(unsigned char const* in, unsigned char* out, uint64_t& high, uint64_t& low,
                             __m128i const* keys, int rounds)
{
    __m128i b[N];
    for (int j = 0; j < N; ++j) {
        // _mm_set_epi64x puts its first argument in the upper half. The byte-swapped low word
        // therefore lands in bytes 8 to 15 and the byte-swapped high word in bytes 0 to 7, which
        // rebuilds the big-endian counter in memory order.
        b[j] = _mm_xor_si128(_mm_set_epi64x(int64_t(__builtin_bswap64(low)), int64_t(__builtin_bswap64(high))), keys[0]);
        // A carry out of the low 64 bits increments high, so the two halves act as one 128-bit
        // counter.
        if (++low == 0) ++high;
    }
    // Rounds are the outer loop, so each round key is applied to all N independent blocks back to
    // back.
    for (int round = 1; round < rounds; ++round)
        for (int j = 0; j < N; ++j) b[j] = _mm_aesenc_si128(b[j], keys[round]);
    for (int j = 0; j < N; ++j) {
        // Input is loaded only after every keystream block is ready, then XORed and stored block
        // by block.
        __m128i const data = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in + 16 * j));
        b[j] = _mm_xor_si128(_mm_aesenclast_si128(b[j], keys[rounds]), data);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), b[j]);
    }
}

AESNI void NiCtr(unsigned char const* in, unsigned char* out, size_t blocks, unsigned char* counter,
                 aes_key const* schedule)
{
    // Fifteen slots hold the initial key plus the 14 round keys of a 32-byte key.
    __m128i keys[15];
    for (int round = 0; round <= schedule->rounds; ++round) keys[round] = RoundKey(schedule, round);
    // The counter is kept as two native 64-bit halves during the loop and written back once at the
    // end, which leaves it where PortableCtr would.
    uint64_t high = crypto_bytes::LoadBe64(counter), low = crypto_bytes::LoadBe64(counter + 8);
    // Groups of eight blocks first, then the remaining zero to seven one at a time.
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) NiCtrGroup<8>(in, out, high, low, keys, schedule->rounds);
    for (; blocks; --blocks, in += 16, out += 16) NiCtrGroup<1>(in, out, high, low, keys, schedule->rounds);
    crypto_bytes::StoreBe64(counter, high);
    crypto_bytes::StoreBe64(counter + 8, low);
}
#endif

} // namespace

void aes_encrypt_key(unsigned char const* key, int keyLen, aes_key* schedule)
{
    // keyWords is 4, 6 or 8, which gives 10, 12 or 14 rounds and 4 * (rounds + 1) words: 44, 52 or
    // 60. Example: a 16-byte key yields 44 words, and each word after the fourth is w[i - 4] XOR a
    // transform of w[i - 1].
    int const keyWords = keyLen / 4;
    schedule->rounds = keyWords + 6;
    uint32_t* w = schedule->words;
    for (int i = 0; i < keyWords; ++i) w[i] = LoadLe32(key + 4 * i);
    uint8_t roundConstant = 1;
    for (int i = keyWords; i < 4 * (schedule->rounds + 1); ++i) {
        uint32_t t = w[i - 1];
        // Every keyWords-th word gets RotWord, SubWord and the round constant. XORing the constant
        // into the low byte puts it in row 0, and the constant doubles in the field each time: 1,
        // 2, 4 and so on.
        if (i % keyWords == 0) {
            // RotWord moves the first byte last: a right rotation of the column word.
            t = SubWord(crypto_bytes::Rotr32(t, 8)) ^ roundConstant;
            roundConstant = Times2(roundConstant);
        }
        else if (keyWords > 6 && i % keyWords == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - keyWords] ^ t;
    }
}

// Reverses the round keys and applies InvMixColumn to every key except the first and last.
// decryption must be a different object from encryption: keys are written from the front while
// being read from the back.
void aes_decrypt_key(aes_key const* encryption, aes_key* decryption)
{
    int const rounds = encryption->rounds;
    decryption->rounds = rounds;
    for (int round = 0; round <= rounds; ++round) {
        for (int c = 0; c < 4; ++c) {
            uint32_t const w = encryption->words[4 * (rounds - round) + c];
            decryption->words[4 * round + c] = round == 0 || round == rounds ? w : InvMixColumn(w);
        }
    }
}

void quen_aes_encrypt(unsigned char const* in, unsigned char* out, aes_key const* schedule)
{
#ifdef HAVE_X86_AES
    // CryptoCpu is consulted on every call, so switching the feature off takes effect from the
    // next block.
    if (CryptoCpu().aes) return NiEncrypt(in, out, schedule);
#endif
    PortableBlock(in, out, schedule, true);
}

void quen_aes_decrypt(unsigned char const* in, unsigned char* out, aes_key const* schedule)
{
#ifdef HAVE_X86_AES
    if (CryptoCpu().aes) return NiDecrypt(in, out, schedule);
#endif
    PortableBlock(in, out, schedule, false);
}

void quen_aes_ctr_blocks(unsigned char const* in, unsigned char* out, size_t blocks, unsigned char* counter,
                         aes_key const* schedule)
{
#ifdef HAVE_X86_AES
    if (CryptoCpu().aes) return NiCtr(in, out, blocks, counter, schedule);
#endif
    PortableCtr(in, out, blocks, counter, schedule);
}

} // namespace _quenlix_aes
