/*
 * Tests ChunkedDecoder, which turns an HTTP chunked body into its data bytes. A helper feeds the
 * text in pieces of any size into an output buffer of any size, so that every split through size
 * lines, extensions, data and trailers is tried. The tests also check that decoding stops exactly
 * at the end of the body and leaves later bytes unread. Each malformed input must end in
 * CHUNKED_BROKEN with its own error text, both byte by byte and in one piece.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/chunked_decoder.h"

namespace {

// The result starts as CHUNKED_MORE, so input that runs out before the last chunk reads as
// unfinished.
struct Decoded {
    ChunkedDecoder::Result result = ChunkedDecoder::CHUNKED_MORE;
    std::string data;
    size_t rest = 0;  // input after the end
};

// Feeds the text in pieces of `step` bytes into an output of `room` bytes.
Decoded Decode(std::string const& text, size_t step, size_t room)
{
    ChunkedDecoder decoder;
    Decoded out;
    std::string buffer(room, '\0');
    size_t at = 0;
    while (at < text.size()) {
        size_t piece = std::min(step, text.size() - at);
        size_t used = 0;
        // One piece may take several calls, because the output room can be smaller than the data
        // on hand; Decode is called again until the piece is used up.
        while (used < piece) {
            size_t consumed, produced;
            out.result = decoder.Decode(reinterpret_cast<unsigned char const*>(text.data() + at + used), piece - used,
                                        consumed, reinterpret_cast<unsigned char*>(&buffer[0]), room, produced);
            out.data.append(buffer, 0, produced);
            used += consumed;
            if (out.result != ChunkedDecoder::CHUNKED_MORE) {
                // rest counts what follows the body: the unread part of this piece plus every
                // later piece, e.g. 15 bytes of status line in the second test.
                out.rest = text.size() - at - used;
                return out;
            }
            // A call that neither consumes nor produces needs more than this piece holds; because
            // at advances only by what was consumed, the next piece starts at the first unread
            // byte, and the decoder sees those bytes again with more behind them.
            if (!consumed && !produced) break;
        }
        at += used;
    }
    return out;
}

}  // namespace

TEST(ChunkedDecoder, DecodesInEverySplit)
{
    // The first chunk carries an extension, the second has the hex size 1A (26 letters), and the
    // last chunk is followed by two trailer fields; none of this may reach the data.
    std::string const text = "5;name=value\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n";
    for (size_t step : {1, 2, 3, 7, 100}) {
        // A room of 1 forces one output byte per call.
        for (size_t room : {1, 4, 1000}) {
            Decoded out = Decode(text, step, room);
            EXPECT_EQ(out.result, ChunkedDecoder::CHUNKED_DONE) << step << " " << room;
            EXPECT_EQ(out.data, "helloabcdefghijklmnopqrstuvwxyz") << step << " " << room;
            EXPECT_EQ(out.rest, 0u);
        }
    }
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody)
{
    Decoded out = Decode("3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK", 1000, 1000);
    EXPECT_EQ(out.result, ChunkedDecoder::CHUNKED_DONE);
    EXPECT_EQ(out.data, "abc");
    EXPECT_EQ(out.rest, 15u);
    EXPECT_EQ(Decode("0\r\n\r\n", 1, 1).result, ChunkedDecoder::CHUNKED_DONE);
    // Without the zero-size last chunk and the final empty line, the body is unfinished.
    EXPECT_EQ(Decode("3\r\nabc\r\n", 1000, 1000).result, ChunkedDecoder::CHUNKED_MORE);
}

TEST(ChunkedDecoder, MalformedInput)
{
    // Both texts are built from the decoder's own limits, so they pass those limits by a few bytes
    // whatever the limits are.
    std::string const longLine = "1;" + std::string(ChunkedDecoder::maxSizeLine, 'x') + "\r\na\r\n0\r\n\r\n";
    std::string const longTrailer = "0\r\nX: " + std::string(ChunkedDecoder::maxTrailer, 'y') + "\r\n\r\n";
    struct {
        std::string text;
        char const* error;
    } const cases[] = {
        {"\r\n", "no size"},
        {";x\r\n", "no size"},
        {"g\r\n", "not a hexadecimal digit"},
        {"-1\r\n", "not a hexadecimal digit"},
        {"11111111111111111\r\n", "size too large"},
        {"3\rabc", "missing line feed"},
        {"3\r\nabcd\r\n", "chunk data longer than its size"},
        {"3\r\nabc\n0\r\n\r\n", "chunk data longer than its size"},
        {"3;a\x01\r\nabc\r\n", "control byte in an extension"},
        {"0\r\nX\x01: 1\r\n\r\n", "control byte in the trailer"},
        {"0\r\n\rx", "missing line feed"},
        {longLine, "size line too long"},
        {longTrailer, "trailer too long"},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.text.substr(0, 40));
        for (size_t step : {1, 1000}) {
            ChunkedDecoder decoder;
            std::string buffer(64, '\0');
            ChunkedDecoder::Result result = ChunkedDecoder::CHUNKED_MORE;
            // Feeding stops at the first result other than CHUNKED_MORE, and the last result must
            // be CHUNKED_BROKEN.
            for (size_t at = 0; at < test.text.size() && result == ChunkedDecoder::CHUNKED_MORE;) {
                size_t consumed, produced;
                result = decoder.Decode(reinterpret_cast<unsigned char const*>(test.text.data() + at),
                                        std::min(step, test.text.size() - at), consumed,
                                        reinterpret_cast<unsigned char*>(&buffer[0]), buffer.size(), produced);
                at += consumed;
            }
            EXPECT_EQ(result, ChunkedDecoder::CHUNKED_BROKEN);
            EXPECT_STREQ(decoder.Error(), test.error);
        }
    }
}
