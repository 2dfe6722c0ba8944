#pragma once
// Message digests computed in the process, without a crypto library.
//
// hash h;
// h.init(HASH_SHA256);
// h.update(data, len);      // any number of times, any lengths
// h.final(digest);          // writes h.size() bytes
//
// A hash is a plain value of fixed size: nothing is allocated, and copying it
// (or calling copy) duplicates the running state. Misuse (an unknown
// algorithm, use before init or after final, copy to null) takes the
// assertion path; any data and any length are valid input.

#include <cstddef>
#include <cstdint>

#include "crypto/digests.h" // the chaining state is held by value

enum hash_t {
    HASH_NONE = 0,
    HASH_MD4 = 1,
    HASH_MD5 = 2,
    HASH_SHA1 = 3,
    HASH_SHA224 = 4,
    HASH_SHA256 = 5,
    HASH_SHA384 = 6,
    HASH_SHA512 = 7,
};

class hash {
public:
    // Starts an empty message; any earlier state is dropped.
    void init(hash_t type);
    void update(void const* data, size_t len);
    // Writes size() bytes. The hash is spent afterwards: init starts the next message.
    void final(void* digest);
    // Makes *to an independent duplicate of this running hash.
    void copy(hash* to) const;
    // Digest size in bytes of the algorithm given to init, also after final (a
    // caller compares the digest over it); 0 before the first init.
    size_t size() const;
    // Input block size in bytes (64 or 128), as HMAC needs it; 0 before the first init.
    size_t blockSize() const;

private:
    void Consume(unsigned char const* blocks, size_t count);
    void Pad(bool littleEndian, size_t block);

    hash_t type = HASH_NONE;
    bool spent = false;   // final was called; only init may follow
    uint64_t length = 0;  // message bytes so far
    size_t buffered = 0;  // bytes waiting in buffer for a whole block
    digest::State state = {};
    unsigned char buffer[128] = {};
};
