#pragma once
// Decompresses a gzip body as it streams through, for clients that do not
// accept gzip: the app's pieces go in one at a time, and the output comes out
// in portions of the caller's size, so a small compressed piece that expands
// hugely is written out portion by portion as the client takes it.

#include <cstddef>
#include <cstdint>

class GzipDecoder {
public:
    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(GzipDecoder const&) = delete;
    GzipDecoder& operator=(GzipDecoder const&) = delete;

    // Starts a new stream; false when the decompressor cannot be set up.
    bool Start();
    // The next compressed piece, copied; only when the previous one is used up.
    void Input(uint8_t const* data, size_t length);
    // Up to `room` decompressed bytes into `out`, their count as the result.
    size_t Output(uint8_t* out, size_t room);
    // Output of the current piece is left: call Output again before the next Input.
    bool More() const;
    bool Failed() const { return failed; }
    // The gzip stream is complete.
    bool Ended() const { return ended; }

private:
    struct State;
    State* state = nullptr;
    uint8_t* piece = nullptr;
    bool failed = false;
    bool ended = false;
    bool filled = false;  // the last Output filled its room: more may be waiting inside
};
