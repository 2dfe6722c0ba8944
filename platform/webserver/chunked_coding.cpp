/*
 * Decodes and encodes the HTTP/1.1 chunked transfer coding. ChunkedDecoder is a byte-at-a-time
 * state machine: Step checks each size, extension, line-end and trailer byte, and Decode runs Step
 * until it reaches body bytes, which it returns in place as an offset and length. Decode works on
 * input that arrives in pieces and resumes from the saved state, chunkLeft, lineLength and
 * trailerBytes, so Reset must run before each new body. WriteChunkHead builds the head of an
 * outgoing chunk.
 */
#include "platform/webserver/chunked_coding.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Control bytes other than tab never belong in a size line or a trailer.
bool IsControl(char c)
{
    unsigned char u = (unsigned char)c;
    return (u < 0x20 && u != '\t') || u == 0x7F;
}

}  // namespace

ChunkedPiece ChunkedDecoder::Decode(char const* data, size_t length, size_t maxData)
{
    ChunkedPiece piece;
    size_t i = 0;
    // Decode returns on the first body bytes, so a chunk head and its data never come back in one
    // piece. Example: with "a\r\n0123456789" and maxData 4, the result is offset 3, length 4,
    // consumed 7.
    while (i < length) {
        if (state == DATA) {
            size_t take = length - i;
            if (take > chunkLeft) take = size_t(chunkLeft);
            // A maxData of 0 would give an empty data piece.
            if (take > maxData) take = maxData;
            chunkLeft -= take;
            // Body bytes of a chunk end only where the chunk ends, so the CR LF after them is
            // expected next.
            if (chunkLeft == 0) state = DATA_CR;
            piece.result = CHUNKED_DATA;
            piece.dataOffset = i;
            piece.dataLength = take;
            piece.consumed = i + take;
            return piece;
        }
        // The loop stops before END, so bytes after the body, such as a pipelined next request,
        // stay unconsumed.
        if (state == END) break;
        if (!Step(data[i++])) {
            state = FAILED;
            piece.result = CHUNKED_ERROR;
            // The consumed count includes the byte that failed. Once in FAILED, every later byte
            // fails too.
            piece.consumed = i;
            return piece;
        }
    }
    piece.result = state == END ? CHUNKED_END : CHUNKED_NEED_MORE;
    piece.consumed = i;
    return piece;
}

bool ChunkedDecoder::Step(char c)
{
    switch (state) {
    case SIZE_START:
    case SIZE: {
        // Digits and extension bytes share lineLength, so maxLine limits the whole size line.
        // Example: "1a" gives chunkLeft 0x1a = 26.
        int digit = HexValue(c);
        if (digit >= 0) {
            // 15 digits keep any size far below the 64-bit limit.
            if (++lineLength > 15) return false;
            chunkLeft = chunkLeft << 4 | unsigned(digit);
            state = SIZE;
            return true;
        }
        // A size line must begin with at least one hex digit.
        if (state == SIZE_START) return false;
        if (c == '\r') {
            state = SIZE_LF;
            return true;
        }
        if (c != ';' && c != ' ' && c != '\t') return false;
        state = EXTENSION;
        return true;
    }
    case EXTENSION:
        if (c == '\r') {
            state = SIZE_LF;
            return true;
        }
        return !IsControl(c) && ++lineLength <= maxLine;
    case SIZE_LF:
        if (c != '\n') return false;
        lineLength = 0;
        // A size of 0 is the last chunk, and the trailer section follows it.
        state = chunkLeft ? DATA : TRAILER_START;
        return true;
    case DATA_CR:
        state = DATA_LF;
        return c == '\r';
    case DATA_LF:
        state = SIZE_START;
        return c == '\n';
    case TRAILER_START:
        if (c == '\r') {
            state = LAST_LF;
            return true;
        }
        // A line beginning with white space would be an obsolete line folding.
        if (c == ' ' || c == '\t') return false;
        state = TRAILER;
        // trailerBytes is never reset between trailer lines, so maxTrailers limits the whole
        // trailer section. CR LF bytes are not counted.
        return !IsControl(c) && ++trailerBytes <= maxTrailers;
    case TRAILER:
        if (c == '\r') {
            state = TRAILER_LF;
            return true;
        }
        return !IsControl(c) && ++trailerBytes <= maxTrailers;
    case TRAILER_LF:
        state = TRAILER_START;
        return c == '\n';
    // For "0\r\n\r\n", the sequence is SIZE_LF, TRAILER_START, then the CR moves to LAST_LF and
    // the LF moves to END.
    case LAST_LF:
        state = END;
        return c == '\n';
    case DATA:
    case END:
    case FAILED:
        break;
    }
    return false;
}

void ChunkedDecoder::Reset()
{
    state = SIZE_START;
    chunkLeft = 0;
    lineLength = 0;
    trailerBytes = 0;
}

size_t WriteChunkHead(char* out, size_t size)
{
    // Writes the size as lowercase hex with no leading zeros, followed by CR LF. Example: 300
    // becomes "12c\r\n" and the return is 5. A size of 0 becomes "0\r\n". The 16-byte buffer holds
    // every digit of a 64-bit size.
    static char const digits[] = "0123456789abcdef";
    char reversed[16];
    size_t n = 0;
    do {
        reversed[n++] = digits[size & 0xF];
        size >>= 4;
    } while (size);
    size_t length = 0;
    while (n) out[length++] = reversed[--n];
    out[length++] = '\r';
    out[length++] = '\n';
    return length;
}
