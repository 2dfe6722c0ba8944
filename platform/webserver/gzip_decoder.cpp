/*
 * Wraps one zlib inflate stream that expects a gzip wrapper. Start sets up or resets the stream.
 * Input hands it one copied piece, and Output is called while More is true to drain that piece
 * into portions of the caller's size. The piece buffer is kept across streams and freed only by
 * the destructor. Once the stream fails or ends, Output gives nothing more.
 */
#include "platform/webserver/gzip_decoder.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "runtime/assertion.h"
#include "webserver/webserver_wire.h"

struct GzipDecoder::State {
    z_stream stream;
};

GzipDecoder::GzipDecoder() {}

GzipDecoder::~GzipDecoder()
{
    if (state) inflateEnd(&state->stream);
    delete state;
    free(piece);
}

bool GzipDecoder::Start()
{
    // Start may be called again on a used decoder, so the old stream is ended before a new one
    // replaces it.
    if (state) inflateEnd(&state->stream);
    delete state;
    state = new State();
    failed = ended = filled = false;
    // 16 + window bits: a gzip wrapper, not a zlib one.
    if (inflateInit2(&state->stream, 16 + MAX_WBITS) != Z_OK) {
        delete state;
        state = nullptr;
        failed = true;
        return false;
    }
    // Allocated only once, at full WS_MAX_DATA_SIZE capacity, and reused by later streams.
    if (!piece) piece = (uint8_t*)malloc(WS_MAX_DATA_SIZE);
    ASSERT(piece, "GzipDecoder: out of memory");
    return true;
}

void GzipDecoder::Input(uint8_t const* data, size_t length)
{
    ASSERT(state && !More() && length <= WS_MAX_DATA_SIZE, "GzipDecoder::Input misuse");
    // The copy lets the caller's data go away after this call, because inflate keeps reading
    // next_in over several Output calls.
    memcpy(piece, data, length);
    state->stream.next_in = piece;
    state->stream.avail_in = unsigned(length);
}

size_t GzipDecoder::Output(uint8_t* out, size_t room)
{
    if (!state || failed || ended || !room) return 0;
    state->stream.next_out = out;
    state->stream.avail_out = unsigned(room);
    int result = inflate(&state->stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) ended = true;
    // Z_BUF_ERROR only says no progress was possible: more input is needed.
    else if (result != Z_OK && result != Z_BUF_ERROR) failed = true;
    // Bytes after the end of the stream do not belong to it.
    if (ended && state->stream.avail_in) failed = true;
    // If the room was filled exactly, inflate may still hold output even with avail_in at 0, so
    // More stays true until an Output call leaves some room unused.
    filled = state->stream.avail_out == 0;
    return room - state->stream.avail_out;
}

bool GzipDecoder::More() const
{
    return state && !failed && !ended && (state->stream.avail_in || filled);
}
