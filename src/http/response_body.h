#pragma once
// The body of one response as its framing delimits it: a known length,
// chunks, or everything until the server closes the connection (the framing
// of a response that announces neither). It decodes what arrives into the
// reader's buffer and tells where the body ends; bytes after the end are left
// to the caller.

#include <cstddef>
#include <cstdint>

#include "http/chunked_decoder.h"

class ResponseBody {
public:
    enum Framing {
        BODY_NONE,         // no body (204, 304)
        BODY_LENGTH,       // Content-Length
        BODY_CHUNKED,      // Transfer-Encoding: chunked
        BODY_UNTIL_CLOSE,  // the connection's end ends the body
    };
    enum Result {
        BODY_MORE,
        BODY_DONE,
        BODY_BROKEN,  // chunked framing broken: Chunks() tells how
    };

    void Start(Framing framing, uint64_t length);
    // Decodes from `in` into `out` (either may be empty); never takes input
    // beyond the end of the body.
    Result Take(unsigned char const* in, size_t inLength, size_t& consumed, unsigned char* out, size_t outLength,
                size_t& produced);
    bool Done() const { return done; }
    // The connection ended: complete for a body read until the close.
    bool EndsAtClose() const { return framing == BODY_UNTIL_CLOSE; }
    Framing GetFraming() const { return framing; }
    // Body bytes decoded so far.
    uint64_t Decoded() const { return decoded; }
    ChunkedDecoder const& Chunks() const { return chunks; }

private:
    Framing framing = BODY_NONE;
    uint64_t remaining = 0;  // BODY_LENGTH
    uint64_t decoded = 0;
    bool done = true;
    ChunkedDecoder chunks;
};
