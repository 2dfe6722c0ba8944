#pragma once
// The body of an upload, taken one block at a time into a buffer of its own:
// one receive in flight, and no allocation per block. A block is filled up
// to blockSize (or the end of the body) by as many receives as the web
// server needs, so that the store gets few and even pieces. Bodies of a
// known size and chunked ones alike; a body may carry at most maxSize bytes.

#include <cstddef>
#include <cstdint>

class IWebserverPost;

class UploadBody {
public:
    static constexpr size_t blockSize = 16000;
    // The largest upload taken (256 MiB): a larger announced body is refused
    // before anything is stored, a chunked one as soon as it grows beyond.
    static constexpr uint64_t maxSize = uint64_t(256) << 20;

    // Whether a body of `dataSize` bytes (WS_BODY_SIZE_CHUNKED: open) may be
    // taken.
    static bool Acceptable(size_t dataSize);

    // What a receive result means.
    enum Outcome {
        MORE,       // the block is not full yet: Receive again
        BLOCK,      // Length() bytes in Buffer(), more to come
        LAST,       // Length() bytes in Buffer() (possibly none), the body's end
        CUT,        // the body ended before the bytes announced
        TOO_LARGE,  // the body grew beyond maxSize
    };

    // Once accepted: reads the size of the post's body.
    void Open(IWebserverPost* post);
    // No bytes are left to ask for: a body of size 0.
    bool Empty() const { return !chunked && !remaining; }
    // Asks the post for the next block, or the rest of the current one.
    void Receive(IWebserverPost* post);
    // The bytes of the receive have landed. A block handed out (BLOCK, LAST)
    // is the caller's until the next Receive.
    Outcome Received(size_t length);

    unsigned char const* Buffer() const { return buffer; }
    size_t Length() const { return length; }
    uint64_t Total() const { return total; }

private:
    uint64_t remaining = 0;
    uint64_t total = 0;
    size_t length = 0;  // in the block so far
    bool chunked = false;
    bool handedOut = false;
    unsigned char buffer[blockSize];
};
