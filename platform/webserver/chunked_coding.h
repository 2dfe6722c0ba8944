#pragma once
// The chunked transfer coding of HTTP/1.1 (RFC 9112 section 7.1), both ways.
// The decoder reads a request body as it arrives in pieces and hands out the
// body bytes where they lie in the input, without copying. It is strict on
// purpose: a size line must be hexadecimal, every line ends with CR LF (a bare
// LF is refused), and sizes, extensions and trailers have limits. A front end
// that reads a chunked body differently from the server behind it is how
// requests get smuggled, so anything ambiguous is an error.

#include <cstddef>
#include <cstdint>

enum chunked_result_t {
    CHUNKED_NEED_MORE,  // all input consumed; more is needed
    CHUNKED_DATA,       // body bytes at data + dataOffset
    CHUNKED_END,        // the last chunk and the trailers are through; the body is complete
    CHUNKED_ERROR,      // not a valid chunked body
};

struct ChunkedPiece {
    chunked_result_t result = CHUNKED_NEED_MORE;
    size_t consumed = 0;  // input bytes used, the body bytes included
    size_t dataOffset = 0;
    size_t dataLength = 0;
};

class ChunkedDecoder {
public:
    // Longest size line (size and extensions) and the most trailer bytes taken.
    static constexpr size_t maxLine = 4096;
    static constexpr size_t maxTrailers = 16384;

    // Reads until body bytes are found (at most maxData, at least 1), the body
    // ends, an error shows, or the input is used up. Bytes after the end are not consumed.
    ChunkedPiece Decode(char const* data, size_t length, size_t maxData);
    bool Ended() const { return state == END; }
    void Reset();

private:
    enum state_t {
        SIZE_START,
        SIZE,
        EXTENSION,
        SIZE_LF,
        DATA,
        DATA_CR,
        DATA_LF,
        TRAILER_START,
        TRAILER,
        TRAILER_LF,
        LAST_LF,
        END,
        FAILED,
    };
    bool Step(char c);

    state_t state = SIZE_START;
    uint64_t chunkLeft = 0;
    size_t lineLength = 0;
    size_t trailerBytes = 0;
};

// Chunked output: the head of a chunk of `size` bytes (hexadecimal size, CR LF;
// at most 18 bytes), the CR LF after its data, and the last chunk with no trailers.
size_t WriteChunkHead(char* out, size_t size);
constexpr char CHUNK_END[] = "\r\n";
constexpr char LAST_CHUNK[] = "0\r\n\r\n";
