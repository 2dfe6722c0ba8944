#pragma once
// The Digest authentication scheme: a server's challenge and the
// Authorization value that answers it (RFC 7616, and the older form without
// "qop" of RFC 2069). Algorithms MD5, MD5-sess, SHA-256 and SHA-256-sess;
// quality of protection "auth" only.

#include <string>

#include "crypto/hash.h"

class DigestAuth {
public:
    // Reads the parameters of a challenge (the text after "Digest "). False
    // when realm or nonce is missing, a parameter is malformed, the algorithm
    // is unknown or "qop" is offered without "auth".
    bool Challenge(char const* parameters);
    // The challenge said that the nonce of the previous answer had expired.
    bool Stale() const { return stale; }
    // The value of the Authorization field of one request (`method` as in the
    // request line, `uri` its target). Each call counts the nonce once more.
    std::string Answer(char const* user, char const* password, char const* method, char const* uri,
                       char const* cnonce);

private:
    std::string Hex(std::string const& text) const;

    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm;
    bool hasOpaque = false;
    bool qop = false;
    bool stale = false;
    bool session = false;
    hash_t type = HASH_MD5;
    unsigned nonceCount = 0;
};
