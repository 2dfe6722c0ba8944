/*
 * Checks the chunked transfer-coding decoder and the chunk-head writer. The Decode helper drives
 * one ChunkedDecoder as a connection would. It reveals the wire a few bytes at a time and passes
 * the unconsumed part to ChunkedDecoder::Decode. It appends each reported data piece, located by
 * offset and length, to a body, and advances by the consumed count until the decoder reports end
 * or error. Valid and invalid bodies run at several piece sizes, so no result may depend on where
 * the input was split. Further tests bound extensions, trailers and piece length, check that
 * decoding stops exactly at the body's end, and compare written chunk heads with their hex text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/webserver/chunked_coding.h"

namespace {

// Outcome of one Decode run: the last result reported, all body data joined in order, and the
// total number of wire bytes the decoder consumed.
struct Decoded {
    chunked_result_t result = CHUNKED_NEED_MORE;
    std::string body;
    size_t consumed = 0;
};

// Feeds `wire` in pieces of `step` bytes, as a connection would, pieces of body at most maxData.
Decoded Decode(std::string const& wire, size_t step, size_t maxData = 65535)
{
    ChunkedDecoder decoder;
    Decoded out;
    // at is how far the decoder has consumed and arrived is how much of the wire is visible so
    // far; the decoder only ever sees the bytes between them.
    size_t at = 0;
    size_t arrived = 0;
    for (;;) {
        // New bytes are revealed only once everything visible is consumed, e.g. a 20-byte wire
        // with step 7 becomes visible as 7, 14, then 20 bytes. If the whole wire is consumed
        // without END or ERROR, the loop stops with the last result, such as NEED_MORE for a cut
        // body.
        if (at == arrived) {
            if (arrived == wire.size()) break;
            arrived = std::min(wire.size(), arrived + step);
        }
        // The piece is relative to the pointer passed in: dataOffset and dataLength locate body
        // bytes counted from at, and consumed says how far to advance.
        ChunkedPiece piece = decoder.Decode(wire.data() + at, arrived - at, maxData);
        out.result = piece.result;
        if (piece.result == CHUNKED_DATA) {
            EXPECT_LE(piece.dataLength, maxData);
            // Copies from the original wire, so wrong offsets show up as a wrong body, not only
            // wrong lengths.
            out.body.append(wire, at + piece.dataOffset, piece.dataLength);
        }
        at += piece.consumed;
        if (piece.result == CHUNKED_END || piece.result == CHUNKED_ERROR) break;
    }
    // The total consumed lets tests check that the decoder stops exactly where the chunked body
    // ends.
    out.consumed = at;
    return out;
}

struct ValidCase {
    char const* name;
    std::string wire;
    std::string body;
};

// Each wire form with the body it must yield, covering extensions after the size with or without a
// blank, trailer lines after the last chunk, leading zeros in sizes, and a body that is only the
// last chunk.
ValidCase const valid[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
    {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
    {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
    {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", "hello"},
    {"extension", "5;name=value\r\nhello\r\n0;x\r\n\r\n", "hello"},
    {"blank before extension", "5 ;a=b\r\nhello\r\n0\r\n\r\n", "hello"},
    {"trailers", "5\r\nhello\r\n0\r\nExpires: never\r\nX-A: b\r\n\r\n", "hello"},
    {"empty body", "0\r\n\r\n", ""},
};

TEST(ChunkedDecoder, ValidBodiesInAnyPieces)
{
    for (auto const& c : valid) {
        // Steps of 1, 2 and 7 bytes split the wire inside sizes, CR LF pairs and data; the full
        // size delivers it at once. Every split must give END, the same body, and consume exactly
        // the whole wire.
        for (size_t step : {size_t(1), size_t(2), size_t(7), c.wire.size()}) {
            Decoded d = Decode(c.wire, step);
            EXPECT_EQ(CHUNKED_END, d.result) << c.name << " step " << step;
            EXPECT_EQ(c.body, d.body) << c.name << " step " << step;
            EXPECT_EQ(c.wire.size(), d.consumed) << c.name;
        }
    }
}

struct InvalidCase {
    char const* name;
    std::string wire;
};

// Each of these must end in ERROR however it is split: bare LF, folded trailer lines, control or
// NUL bytes, signs, data longer than its size and a sixteen-digit size are refused rather than
// tolerated.
InvalidCase const invalid[] = {
    {"no size", "\r\nhello\r\n0\r\n\r\n"},
    {"not hexadecimal", "g\r\nhello\r\n0\r\n\r\n"},
    {"sign", "+5\r\nhello\r\n0\r\n\r\n"},
    {"bare LF after size", "5\nhello\r\n0\r\n\r\n"},
    {"bare LF after data", "5\r\nhello\n0\r\n\r\n"},
    {"data longer than size", "3\r\nhello\r\n0\r\n\r\n"},
    {"size too long", "1000000000000000\r\n"},
    {"control byte in extension", "5;a\x01\r\nhello\r\n0\r\n\r\n"},
    {"folded trailer", "0\r\nA: b\r\n c\r\n\r\n"},
    {"bare LF at end", "0\r\n\n"},
    {"NUL in trailer", std::string("0\r\nA: \0\r\n\r\n", 11)},
};

TEST(ChunkedDecoder, InvalidBodiesFail)
{
    for (auto const& c : invalid) {
        // One-byte steps and the whole wire at once: the error must be found whether the offending
        // byte arrives alone or together with everything else.
        for (size_t step : {size_t(1), c.wire.size()}) {
            EXPECT_EQ(CHUNKED_ERROR, Decode(c.wire, step).result) << c.name << " step " << step;
        }
    }
}

TEST(ChunkedDecoder, LongExtensionFails)
{
    // The extension alone is maxLine plus one bytes, so the size line is longer than maxLine even
    // before its size and semicolon.
    std::string wire = "5;" + std::string(ChunkedDecoder::maxLine + 1, 'x') + "\r\nhello\r\n0\r\n\r\n";
    EXPECT_EQ(CHUNKED_ERROR, Decode(wire, wire.size()).result);
}

TEST(ChunkedDecoder, TrailersAreBounded)
{
    // Filler trailer lines are added until the trailer section is at least twice maxTrailers
    // bytes; 4096-byte pieces must still end in ERROR.
    std::string wire = "0\r\n";
    while (wire.size() < 2 * ChunkedDecoder::maxTrailers) wire += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    wire += "\r\n";
    EXPECT_EQ(CHUNKED_ERROR, Decode(wire, 4096).result);
}

TEST(ChunkedDecoder, PiecesRespectMaxData)
{
    std::string body(100, 'x');
    // Hex 64 is 100, the body length, so one chunk carries all 100 bytes; with maxData 30 the
    // decoder must hand it out in at least four pieces, each checked in Decode to be at most 30.
    std::string wire = "64\r\n" + body + "\r\n0\r\n\r\n";
    Decoded d = Decode(wire, wire.size(), 30);
    EXPECT_EQ(CHUNKED_END, d.result);
    EXPECT_EQ(body, d.body);
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody)
{
    // A following request's bytes come after the terminating empty line; consumed must point at
    // its first byte so that request can still be parsed.
    std::string wire = "3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1\r\n";
    Decoded d = Decode(wire, wire.size());
    EXPECT_EQ(CHUNKED_END, d.result);
    EXPECT_EQ(wire.find("GET"), d.consumed);
}

TEST(ChunkedEncoder, ChunkHeads)
{
    char out[32];
    struct {
        size_t size;
        char const* head;
    } const heads[] = {{0, "0\r\n"}, {1, "1\r\n"}, {255, "ff\r\n"}, {65535, "ffff\r\n"}, {65536, "10000\r\n"}};
    for (auto const& h : heads) {
        // WriteChunkHead returns the number of characters it wrote, and the comparison uses that
        // count rather than a terminator.
        size_t n = WriteChunkHead(out, h.size);
        EXPECT_EQ(std::string(h.head), std::string(out, n));
    }
}

}  // namespace
