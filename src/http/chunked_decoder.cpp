/*
 * Runs a byte-at-a-time state machine over the chunked framing and copies chunk data in bulk.
 * Decode copies DATA with memcpy, bounded by the input, the output room and the chunk's remaining
 * count. It hands every other byte to Step, which advances the state or calls Fail. Once DONE or
 * BROKEN, Decode takes no input until Reset.
 */
#include "http/chunked_decoder.h"

#include <cstring>

#include "util/str.h"

namespace {

size_t const keptSizeText = 32;  // of a size line, for the log

// Tab is exempt because extensions and trailer fields may contain it.
bool Control(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

}  // namespace

void ChunkedDecoder::Reset()
{
    state = SIZE;
    remaining = 0;
    lineLength = trailerLength = 0;
    sizeText.clear();
    error = "";
}

ChunkedDecoder::Result ChunkedDecoder::Decode(unsigned char const* in, size_t inLength, size_t& consumed,
                                              unsigned char* out, size_t outLength, size_t& produced)
{
    consumed = produced = 0;
    while (consumed < inLength && state != DONE && state != BROKEN) {
        if (state == DATA) {
            size_t take = inLength - consumed;
            if (take > outLength - produced) take = outLength - produced;
            if (take > remaining) take = size_t(remaining);
            // take is zero only when the output is full, since remaining is above zero in DATA and
            // input is left; the call returns CHUNKED_MORE with the rest of the input unconsumed.
            if (!take) break;  // the output is full
            memcpy(out + produced, in + consumed, take);
            consumed += take;
            produced += take;
            remaining -= take;
            if (!remaining) state = DATA_CR;
            continue;
        }
        if (!Step(in[consumed++])) return CHUNKED_BROKEN;
    }
    if (state == BROKEN) return CHUNKED_BROKEN;
    return state == DONE ? CHUNKED_DONE : CHUNKED_MORE;
}

bool ChunkedDecoder::Step(unsigned char c)
{
    switch (state) {
    case SIZE:
    case EXTENSION:
        if (++lineLength > maxSizeLine) return Fail("size line too long");
        // Only the first 32 printable bytes are kept for the log, while lineLength still counts
        // every byte against maxSizeLine.
        if (sizeText.size() < keptSizeText && !Control(c)) sizeText += char(c);
        if (c == '\r') {
            if (sizeText.empty()) return Fail("no size");
            state = SIZE_LF;
            return true;
        }
        if (state == EXTENSION) return Control(c) ? Fail("control byte in an extension") : true;
        if (c == ';' || c == ' ' || c == '\t') {
            if (lineLength == 1) return Fail("no size");
            state = EXTENSION;
            return true;
        }
        if (str::chr2hexval(char(c)) > 15) return Fail("not a hexadecimal digit");
        // When any of the top four bits is set, shifting in another digit would lose them, so at
        // most 16 significant hex digits fit.
        if (remaining >> 60) return Fail("size too large");
        remaining = remaining << 4 | str::chr2hexval(char(c));
        return true;
    case SIZE_LF:
        if (c != '\n') return Fail("missing line feed");
        // A zero size marks the last chunk, so its line is followed by the trailer instead of
        // data.
        state = remaining ? DATA : TRAILER;
        return true;
    case DATA_CR:
        if (c != '\r') return Fail("chunk data longer than its size");
        state = DATA_LF;
        return true;
    case DATA_LF:
        if (c != '\n') return Fail("chunk data longer than its size");
        state = SIZE;
        lineLength = 0;
        sizeText.clear();
        return true;
    case TRAILER:
    case TRAILER_LINE:
        if (++trailerLength > maxTrailer) return Fail("trailer too long");
        if (c == '\r') {
            // A CR at the start of a line ends the trailer (FINAL_LF); after field bytes it ends
            // only that field line.
            state = state == TRAILER ? FINAL_LF : TRAILER_LF;
            return true;
        }
        if (Control(c)) return Fail("control byte in the trailer");
        state = TRAILER_LINE;
        return true;
    case TRAILER_LF:
    case FINAL_LF:
        if (c != '\n') return Fail("missing line feed");
        state = state == FINAL_LF ? DONE : TRAILER;
        return true;
    default:
        return Fail("data after the end");
    }
}

bool ChunkedDecoder::Fail(char const* why)
{
    state = BROKEN;
    error = why;
    return false;
}
