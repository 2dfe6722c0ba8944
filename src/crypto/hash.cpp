/*
 * Drives the digest compression functions through a table of algorithm descriptions indexed by
 * hash_t. update fills a buffer with any partial block and hands whole blocks to the block
 * function directly. final pads with the length in bits, reads the digest out of the chaining
 * words in the algorithm's byte order and marks the hash spent. After that, update and final
 * assert until init is called again.
 */
#include "crypto/hash.h"

#include <cstring>

#include "crypto/bytes.h"
#include "runtime/assertion.h"

namespace {

struct Algorithm {
    size_t size;
    size_t blockSize;    // 128 means 64-bit words and a 128-bit length field
    bool littleEndian;   // MD4 and MD5 store words and length little-endian
    void const* start;   // the initial chaining words
    size_t startBytes;
    digest::BlockFunction blocks;
};

// Indexed by hash_t.
Algorithm const algorithms[] = {
    {0, 0, false, nullptr, 0, nullptr},
    {16, 64, true, digest::md5Start, sizeof digest::md5Start, digest::Md4Blocks},
    {16, 64, true, digest::md5Start, sizeof digest::md5Start, digest::Md5Blocks},
    {20, 64, false, digest::sha1Start, sizeof digest::sha1Start, digest::Sha1Blocks},
    {28, 64, false, digest::sha224Start, sizeof digest::sha224Start, digest::Sha256Blocks},
    {32, 64, false, digest::sha256Start, sizeof digest::sha256Start, digest::Sha256Blocks},
    {48, 128, false, digest::sha384Start, sizeof digest::sha384Start, digest::Sha512Blocks},
    {64, 128, false, digest::sha512Start, sizeof digest::sha512Start, digest::Sha512Blocks},
};

Algorithm const& Running(hash_t type, bool spent)
{
    // Rejects a hash whose type is HASH_NONE as well as one that is already finalized.
    ASSERT(type != HASH_NONE && !spent, "hash not initialized");
    return algorithms[type];
}

// Byte i of the digest taken from the chaining words.
unsigned char OutputByte(Algorithm const& algorithm, digest::State const& state, size_t i)
{
    // 64-bit words are read big-endian: byte 0 is the top byte of w64[0].
    if (algorithm.blockSize == 128) return uint8_t(state.w64[i / 8] >> (56 - 8 * (i % 8)));
    // Example: byte 5 of SHA-1 is w32[1] >> 16, while byte 5 of MD5 is w32[1] >> 8.
    unsigned const shift = algorithm.littleEndian ? 8 * (i % 4) : 24 - 8 * (i % 4);
    return uint8_t(state.w32[i / 4] >> shift);
}

} // namespace

void hash::init(hash_t newType)
{
    ASSERT(newType > HASH_NONE && newType <= HASH_SHA512, "hash::init not implemented");
    Algorithm const& algorithm = algorithms[newType];
    type = newType;
    spent = false;
    length = 0;
    buffered = 0;
    std::memcpy(&state, algorithm.start, algorithm.startBytes);
}

void hash::Consume(unsigned char const* blocks, size_t count)
{
    algorithms[type].blocks(state, blocks, count);
}

void hash::update(void const* data, size_t len)
{
    // Running is called before the len == 0 check, so even an empty update asserts on an
    // uninitialized or spent hash.
    size_t const block = Running(type, spent).blockSize;
    if (len == 0) return;
    auto in = static_cast<unsigned char const*>(data);
    length += len;
    // First tops up a partly filled buffer. If the input cannot fill it, everything stays buffered
    // for later.
    if (buffered) {
        size_t const take = len < block - buffered ? len : block - buffered;
        std::memcpy(buffer + buffered, in, take);
        buffered += take;
        in += take;
        len -= take;
        if (buffered < block) return;
        Consume(buffer, 1);
        buffered = 0;
    }
    // Whole blocks are consumed straight from the caller's data without copying.
    if (len >= block) {
        Consume(in, len / block);
        in += len - len % block;
        len %= block;
    }
    if (len) std::memcpy(buffer, in, len);
    // Afterwards buffered is always less than block.
    buffered = len;
}

// Appends the 0x80 byte, zeros and the message length in bits, and consumes
// the last block or two.
void hash::Pad(bool littleEndian, size_t block)
{
    size_t const lengthField = block / 8; // 8 or 16 bytes
    buffer[buffered++] = 0x80;
    // When the 0x80 byte leaves no room for the length field, this block is zero-filled and
    // consumed, and the length goes into one more block. Example: for SHA-256 with 60 bytes
    // buffered, the 0x80 makes it 61, which is above 56, so two blocks are consumed.
    if (buffered > block - lengthField) {
        std::memset(buffer + buffered, 0, block - buffered);
        Consume(buffer, 1);
        buffered = 0;
    }
    std::memset(buffer + buffered, 0, block - buffered);
    // Only the 16-byte field has room for the top bits of length * 8.
    uint64_t const bits = length << 3;
    if (littleEndian) {
        // Only MD4 and MD5 take this branch; their 8-byte length field is stored low byte first.
        for (int i = 0; i < 8; ++i) buffer[block - 8 + i] = uint8_t(bits >> 8 * i);
    }
    else {
        // length >> 61 holds the bits of length * 8 that lie above 64.
        if (lengthField == 16) crypto_bytes::StoreBe64(buffer + block - 16, length >> 61);
        crypto_bytes::StoreBe64(buffer + block - 8, bits);
    }
    Consume(buffer, 1);
}

void hash::final(void* digest)
{
    Algorithm const& algorithm = Running(type, spent);
    Pad(algorithm.littleEndian, algorithm.blockSize);
    auto out = static_cast<unsigned char*>(digest);
    for (size_t i = 0; i < algorithm.size; ++i) out[i] = OutputByte(algorithm, state, i);
    // Set only after the digest is written, so any further update or final asserts.
    spent = true;
}

void hash::copy(hash* to) const
{
    ASSERT(to != nullptr, "hash::copy null pointer");
    *to = *this;
}

size_t hash::size() const
{
    // With type HASH_NONE, size and blockSize both return 0 from the table's empty first entry.
    return algorithms[type].size;
}

size_t hash::blockSize() const
{
    return algorithms[type].blockSize;
}
