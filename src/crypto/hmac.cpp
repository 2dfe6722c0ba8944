/*
 * Computes HMAC with two running hashes. init has inner absorb the key XORed with 0x36 and outer
 * the key XORed with 0x5c, each padded with zeros to one block. update feeds only inner, and final
 * hashes inner's digest into outer, whose digest is the MAC.
 */
#include "crypto/hmac.h"

#include "runtime/assertion.h"

namespace {

size_t const maxBlock = 128;
size_t const maxDigest = 64;

// Absorbs the key padded to one block and XORed with the pad byte.
void StartKeyed(hash& h, hash_t type, unsigned char const* key, size_t keyLen, unsigned char pad)
{
    h.init(type);
    unsigned char block[maxBlock];
    size_t const blockSize = h.blockSize();
    // Key bytes past keyLen count as zero, so an empty key gives a block of pad bytes alone.
    for (size_t i = 0; i < blockSize; ++i) block[i] = uint8_t((i < keyLen ? key[i] : 0) ^ pad);
    h.update(block, blockSize);
}

} // namespace

void hmac::init(hash_t type, void const* key, size_t keyLen)
{
    unsigned char digest[maxDigest];
    inner.init(type);
    if (keyLen > inner.blockSize()) {
        // Keys longer than a block are replaced by their digest.
        inner.update(key, keyLen);
        keyLen = inner.size();
        inner.final(digest);
        key = digest;
    }
    StartKeyed(inner, type, static_cast<unsigned char const*>(key), keyLen, 0x36);
    StartKeyed(outer, type, static_cast<unsigned char const*>(key), keyLen, 0x5c);
}

void hmac::update(void const* data, size_t len)
{
    inner.update(data, len);
}

void hmac::final(void* mac)
{
    unsigned char digest[maxDigest];
    size_t const digestSize = inner.size();
    inner.final(digest);
    outer.update(digest, digestSize);
    outer.final(mac);
}

void hmac::copy(hmac* to) const
{
    ASSERT(to != nullptr, "hmac::copy null pointer");
    *to = *this;
}

size_t hmac::size() const
{
    return inner.size();
}
