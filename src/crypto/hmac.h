#pragma once
// Keyed digests (HMAC, RFC 2104) over any algorithm of `hash`.
//
// hmac m;
// m.init(HASH_SHA256, key, keyLen);   // any key length, 0 included
// m.update(data, len);                // any number of times
// m.final(mac);                       // writes m.size() bytes; init again for the next message
//
// A plain value like `hash`: no allocation, copy duplicates the running state.
// Misuse takes the assertion path with the texts of `hash`, and
// "hmac::copy null pointer" for a copy to null.

#include <cstddef>

#include "crypto/hash.h"

class hmac {
public:
    void init(hash_t type, void const* key, size_t keyLen);
    void update(void const* data, size_t len);
    void final(void* mac);
    void copy(hmac* to) const;
    // MAC size in bytes, the digest size of the algorithm given to init, also
    // after final; 0 before the first init.
    size_t size() const;

private:
    hash inner; // has absorbed key ^ ipad and then the message
    hash outer; // has absorbed key ^ opad
};
