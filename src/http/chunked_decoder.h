#pragma once
// Decodes a chunked message body (RFC 9112, 7.1) as it arrives in pieces:
// hexadecimal chunk sizes with optional extensions, the data, and the
// trailer fields after the last chunk, which are read and dropped. Every
// line must end with CR LF. A size line or the trailer longer than the
// limits below breaks the stream, so a peer cannot make the decoder wait
// forever on one line while the user sees no data.

#include <cstddef>
#include <cstdint>
#include <string>

class ChunkedDecoder {
public:
    static constexpr size_t maxSizeLine = 4096;  // size, extensions and CR LF
    static constexpr size_t maxTrailer = 16384;

    enum Result {
        CHUNKED_MORE,    // all input taken or output full; the body goes on
        CHUNKED_DONE,    // the body ended; input after it was not taken
        CHUNKED_BROKEN,  // malformed: Error() tells why
    };

    // Decodes from `in` into `out` until the input is used up, the output is
    // full or the body ends. `consumed` and `produced` tell how far it came.
    Result Decode(unsigned char const* in, size_t inLength, size_t& consumed, unsigned char* out, size_t outLength,
                  size_t& produced);
    void Reset();
    bool Done() const { return state == DONE; }
    // The size line read so far and what was wrong with it.
    std::string const& SizeText() const { return sizeText; }
    char const* Error() const { return error; }

private:
    enum State {
        SIZE,        // hexadecimal digits
        EXTENSION,   // after ";" up to the CR
        SIZE_LF,
        DATA,
        DATA_CR,
        DATA_LF,
        TRAILER,     // at the start of a trailer line or the final empty line
        TRAILER_LINE,
        TRAILER_LF,
        FINAL_LF,
        DONE,
        BROKEN,
    };

    bool Step(unsigned char c);
    bool Fail(char const* why);

    State state = SIZE;
    uint64_t remaining = 0;
    size_t lineLength = 0;
    size_t trailerLength = 0;
    std::string sizeText;
    char const* error = "";
};
