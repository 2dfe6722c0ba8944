/*
 * Checks the gzip decoder against streams made with zlib. Gzip compresses a text into one gzip
 * member. Decode starts a GzipDecoder and feeds the compressed bytes in pieces with Input. After
 * each piece it calls Output into a fixed buffer for as long as More reports pending output, and
 * only then gives the next piece. Tests compare the expanded text, and read Failed and Ended
 * afterwards to tell good streams from corrupt, cut, trailing-junk and non-gzip input.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/webserver/gzip_decoder.h"

namespace {

std::string Gzip(std::string const& text)
{
    z_stream z = {};
    // Window bits of 16 plus MAX_WBITS make zlib write a gzip header and trailer instead of a zlib
    // stream; level 9 asks for the strongest compression.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound bounds the whole output, so one Z_FINISH call writes the complete stream; the
    // unused tail is cut off afterwards.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = (Bytef*)text.data();
    z.avail_in = unsigned(text.size());
    z.next_out = (Bytef*)&out[0];
    z.avail_out = unsigned(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Feeds `gzip` in pieces of `piece` bytes and takes output in portions of `portion`.
std::string Decode(std::string const& gzip, size_t piece, size_t portion, bool& failed, bool& ended)
{
    GzipDecoder decoder;
    EXPECT_TRUE(decoder.Start());
    std::string out;
    std::string buffer(portion, '\0');
    for (size_t at = 0; at < gzip.size(); at += piece) {
        size_t n = std::min(piece, gzip.size() - at);
        decoder.Input((uint8_t const*)gzip.data() + at, n);
        // Output runs at least once after every Input and again while More is true, so a piece
        // that expands beyond one portion is taken in several calls before the next piece arrives.
        do {
            size_t got = decoder.Output((uint8_t*)&buffer[0], portion);
            EXPECT_LE(got, portion);
            out.append(buffer, 0, got);
        } while (decoder.More());
    }
    failed = decoder.Failed();
    ended = decoder.Ended();
    return out;
}

TEST(GzipDecoder, ExpandsInBoundedPortions)
{
    // Three million mostly equal bytes with a letter every 997 positions compress to under a
    // fiftieth of their size, so one input piece expands to many portions of output.
    std::string text(3000000, 'z');
    for (size_t i = 0; i < text.size(); i += 997) text[i] = char('a' + i % 26);
    std::string gzip = Gzip(text);
    ASSERT_LT(gzip.size(), text.size() / 50);
    bool failed, ended;
    EXPECT_EQ(text, Decode(gzip, 1000, 65535, failed, ended));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(ended);
    // One-byte pieces and seven-byte portions test the smallest steps on both sides.
    EXPECT_EQ(text, Decode(gzip, 1, 7, failed, ended));
    EXPECT_TRUE(ended);
}

TEST(GzipDecoder, CorruptAndCutStreams)
{
    std::string gzip = Gzip("hello, hello, hello");
    bool failed, ended;
    std::string corrupt = gzip;
    // Flips bits in one byte of the compressed stream; the decoder may either fail or never reach
    // the end, and both are accepted.
    corrupt[12] ^= 0x55;
    Decode(corrupt, corrupt.size(), 100, failed, ended);
    EXPECT_TRUE(failed || !ended);
    // Without the last three bytes, the stream never ends.
    Decode(gzip.substr(0, gzip.size() - 3), 100, 100, failed, ended);
    EXPECT_FALSE(ended);
    // Bytes after the end of the gzip member make the decoder fail.
    Decode(gzip + "junk", 100, 100, failed, ended);
    EXPECT_TRUE(failed);
    Decode("not gzip at all", 100, 100, failed, ended);
    EXPECT_TRUE(failed);
}

}  // namespace
