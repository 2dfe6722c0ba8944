/*
 * Tests the WebSocket frame reader, the frame head writer and the accept key. Frame and Close
 * build masked client frames with WriteWebsocketFrameHead and WebsocketMask. Read hands one wire
 * string to a single WebsocketFrameReader in slices of `step` bytes, moves on by each event's
 * `consumed` count, and gathers pieces, whole messages, control frames and the first error's close
 * code into a Seen. The cases check that the slice size never changes the outcome and that pieces
 * stay within maxPiece. They also check that each protocol violation yields close code 1002
 * (protocol error) or 1007 (invalid data).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webserver/websocket_frame.h"

namespace {

// The one masking key for every masked frame built here, so a head and its body are always masked
// alike.
uint8_t const mask[4] = {0x37, 0xFA, 0x21, 0x3D};

// A client frame: masked unless told otherwise; `first` replaces the first byte when set.
std::string Frame(bool fin, websocket_opcode_t opcode, std::string const& payload, bool masked = true, int first = -1)
{
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    // A null key writes an unmasked head. `n` grows with the payload size and with the four key
    // bytes.
    size_t n = WriteWebsocketFrameHead(head, fin, opcode, payload.size(), masked ? mask : nullptr);
    // The byte is set after writing, so the length and key bytes stay as written while the tests
    // forge reserved bits or opcodes the writer would not emit.
    if (first >= 0) head[0] = uint8_t(first);
    std::string body = payload;
    // Offset 0 because masking starts at the first payload byte.
    if (masked) WebsocketMask(reinterpret_cast<uint8_t*>(&body[0]), body.size(), mask, 0);
    // The length is given explicitly, since the head may hold zero bytes.
    return std::string(reinterpret_cast<char*>(head), n) + body;
}

// The close payload is the code, high byte first, then the reason; 1000 gives 0x03 0xE8.
std::string Close(uint16_t code, std::string const& reason = "")
{
    std::string payload;
    payload += char(code >> 8);
    payload += char(code & 0xFF);
    return Frame(true, WEBSOCKET_CLOSE, payload + reason);
}

// What the reader reported, in a form that compares easily.
struct Seen {
    // A "T:" or "B:" tag plus the bytes, with "|" appended when the piece is last.
    std::vector<std::string> pieces;  // "T:" or "B:" + bytes + "|" when last
    std::vector<std::string> messages;  // "T:" or "B:" + the whole message
    std::vector<std::string> controls;
    // The closeCode of the WEBSOCKET_ERROR event, or 0 when none came.
    int error = 0;
};

Seen Read(std::string wire, size_t step, size_t maxPiece = 65535)
{
    WebsocketFrameReader reader;
    Seen seen;
    uint8_t* data = reinterpret_cast<uint8_t*>(&wire[0]);
    std::string message;
    size_t at = 0;
    size_t arrived = 0;
    for (;;) {
        // New bytes are revealed only once the reader has consumed everything delivered so far;
        // with step 3 and a 7-byte wire, `arrived` goes 3, 6, 7.
        if (at == arrived) {
            if (arrived == wire.size()) break;
            arrived = std::min(wire.size(), arrived + step);
        }
        // The reader sees only the bytes it has not consumed yet.
        WebsocketEvent e = reader.Read(data + at, arrived - at, maxPiece);
        at += e.consumed;
        if (e.type == WEBSOCKET_DATA) {
            EXPECT_LE(e.pieceLength, maxPiece);
            std::string piece = (e.text ? "T:" : "B:") + std::string(reinterpret_cast<char*>(e.piece), e.pieceLength);
            message.append(reinterpret_cast<char*>(e.piece), e.pieceLength);
            if (e.last) {
                piece += "|";
                // The message takes its text flag from its last piece.
                seen.messages.push_back((e.text ? "T:" : "B:") + message);
                message.clear();
            }
            seen.pieces.push_back(piece);
        }
        if (e.type == WEBSOCKET_CONTROL) {
            // The payload comes from the reader, not the event, so it is copied right after the
            // event.
            std::string payload(reinterpret_cast<char const*>(reader.ControlPayload()), reader.ControlLength());
            // Formed as "opcode:closeCode:payload"; a ping gives "9:0:p".
            seen.controls.push_back(std::to_string(e.opcode) + ":" + std::to_string(e.closeCode) + ":" + payload);
        }
        if (e.type == WEBSOCKET_ERROR) {
            seen.error = e.closeCode;
            // Bytes after the first error are never read.
            break;
        }
    }
    return seen;
}

// A ping between the two fragments of a message must not break reassembly. The close frame's
// payload still carries the raw code bytes beside the parsed 1000.
TEST(WebsocketFrameReader, MessagesInAnyPieces)
{
    std::string wire = Frame(true, WEBSOCKET_TEXT, "hello") + Frame(true, WEBSOCKET_BINARY, std::string("\0\1\2", 3)) +
                       Frame(false, WEBSOCKET_TEXT, "frag") + Frame(true, WEBSOCKET_PING, "p") +
                       Frame(true, WEBSOCKET_CONTINUATION, "ment") + Close(1000, "bye");
    for (size_t step : {size_t(1), size_t(3), wire.size()}) {
        Seen seen = Read(wire, step);
        EXPECT_EQ(0, seen.error);
        std::vector<std::string> expected = {"T:hello", "B:" + std::string("\0\1\2", 3), "T:fragment"};
        EXPECT_EQ(expected, seen.messages) << step;
        ASSERT_EQ(2u, seen.controls.size()) << step;
        EXPECT_EQ("9:0:p", seen.controls[0]);
        EXPECT_EQ("8:1000:\x03\xE8" "bye", seen.controls[1]);
    }
}

// With whole frames delivered, each data frame yields exactly one piece, and the ping yields none.
TEST(WebsocketFrameReader, WholeFramesGiveOnePieceEach)
{
    std::string wire = Frame(false, WEBSOCKET_TEXT, "frag") + Frame(true, WEBSOCKET_PING, "p") +
                       Frame(true, WEBSOCKET_CONTINUATION, "ment");
    Seen seen = Read(wire, wire.size());
    ASSERT_EQ(2u, seen.pieces.size());
    EXPECT_EQ("T:frag", seen.pieces[0]);
    EXPECT_EQ("T:ment|", seen.pieces[1]);
}

TEST(WebsocketFrameReader, LongMessageIsSplitAtMaxPiece)
{
    std::string payload(100000, 'a');
    // 100000 bytes split as 65535 plus 34465; the sizes below add 2 for the tag and 1 for "|".
    Seen seen = Read(Frame(true, WEBSOCKET_BINARY, payload), 200000, 65535);
    ASSERT_EQ(2u, seen.pieces.size());
    EXPECT_EQ(2 + 65535u, seen.pieces[0].size());
    EXPECT_EQ(2 + 34465u + 1, seen.pieces[1].size());
    EXPECT_EQ('|', seen.pieces[1].back());
}

TEST(WebsocketFrameReader, EmptyMessagesAndEmptyLastFrames)
{
    // An empty non-final continuation gives no piece, while an empty final frame gives an empty
    // last piece, so three pieces are expected.
    Seen seen = Read(Frame(true, WEBSOCKET_TEXT, "") + Frame(false, WEBSOCKET_BINARY, "ab") +
                         Frame(false, WEBSOCKET_CONTINUATION, "") + Frame(true, WEBSOCKET_CONTINUATION, ""),
                     1000);
    ASSERT_EQ(3u, seen.pieces.size());
    EXPECT_EQ("T:|", seen.pieces[0]);
    EXPECT_EQ("B:ab", seen.pieces[1]);
    EXPECT_EQ("B:|", seen.pieces[2]);
}

TEST(WebsocketFrameReader, TextValidAcrossFragmentBoundaries)
{
    // The euro sign cut between two frames, then between two reads.
    std::string wire = Frame(false, WEBSOCKET_TEXT, "\xE2") + Frame(true, WEBSOCKET_CONTINUATION, "\x82\xAC");
    for (size_t step : {size_t(1), wire.size()}) {
        Seen seen = Read(wire, step);
        EXPECT_EQ(0, seen.error);
        EXPECT_EQ(std::vector<std::string>{"T:\xE2\x82\xAC"}, seen.messages);
    }
}

// A named wire that must end in an error with `code`.
struct BadCase {
    char const* name;
    std::string wire;
    int code;
};

TEST(WebsocketFrameReader, ProtocolViolationsTable)
{
    // The last two wires are written by hand, because Frame can only replace the first byte and
    // never the length byte.
    BadCase const cases[] = {
        {"reserved bit 1", Frame(true, WEBSOCKET_TEXT, "a", true, 0x80 | 0x40 | 1), 1002},
        {"reserved bit 3", Frame(true, WEBSOCKET_BINARY, "a", true, 0x80 | 0x10 | 2), 1002},
        {"unmasked", Frame(true, WEBSOCKET_TEXT, "a", false), 1002},
        {"opcode 3", Frame(true, WEBSOCKET_TEXT, "a", true, 0x80 | 3), 1002},
        {"opcode 11", Frame(true, WEBSOCKET_TEXT, "", true, 0x80 | 11), 1002},
        {"control of 126 bytes", Frame(true, WEBSOCKET_PING, std::string(126, 'p')), 1002},
        {"fragmented ping", Frame(false, WEBSOCKET_PING, "p"), 1002},
        {"continuation first", Frame(true, WEBSOCKET_CONTINUATION, "a"), 1002},
        {"text inside a message", Frame(false, WEBSOCKET_TEXT, "a") + Frame(true, WEBSOCKET_TEXT, "b"), 1002},
        {"invalid UTF-8", Frame(true, WEBSOCKET_TEXT, "a\xFF"), 1007},
        {"text ends inside a character", Frame(true, WEBSOCKET_TEXT, "\xE2\x82"), 1007},
        {"surrogate in a fragment", Frame(false, WEBSOCKET_TEXT, "ok") + Frame(true, WEBSOCKET_CONTINUATION, "\xED\xA0\x80"),
         1007},
        {"close of one byte", Frame(true, WEBSOCKET_CLOSE, "\x03"), 1002},
        {"close code 1005", Close(1005), 1002},
        {"close code 999", Close(999), 1002},
        {"close code 2000", Close(2000), 1002},
        {"close reason not UTF-8", Close(1000, "\xC0\xAF"), 1007},
        {"length 5 in the 16-bit form", std::string("\x81\xFE\x00\x05", 4) + std::string(4 + 5, 'x'), 1002},
        {"length with the top bit", std::string("\x82\xFF\x80\0\0\0\0\0\0\0", 10) + "mask", 1002},
    };
    for (auto const& c : cases) {
        // Each case is tried byte by byte and in one read.
        for (size_t step : {size_t(1), c.wire.size()}) EXPECT_EQ(c.code, Read(c.wire, step).error) << c.name;
    }
}

TEST(WebsocketFrameReader, CloseCodesAccepted)
{
    // Accepted codes include ones from the 3000–4999 range.
    for (uint16_t code : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4999}) {
        Seen seen = Read(Close(code, "why"), 100);
        EXPECT_EQ(0, seen.error) << code;
        ASSERT_EQ(1u, seen.controls.size());
    }
    // An empty close is reported as code 1005, although a sent 1005 is rejected in the table
    // above.
    Seen empty = Read(Frame(true, WEBSOCKET_CLOSE, ""), 100);
    ASSERT_EQ(1u, empty.controls.size());
    EXPECT_EQ("8:1005:", empty.controls[0]);
}

TEST(WebsocketFrameHead, LengthForms)
{
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    // The first head byte is the FIN bit 0x80 or'ed with the opcode.
    EXPECT_EQ(2u, WriteWebsocketFrameHead(head, true, WEBSOCKET_TEXT, 125));
    EXPECT_EQ(0x81, head[0]);
    EXPECT_EQ(125, head[1]);
    // 65535 needs the 126 marker and a 16-bit length.
    EXPECT_EQ(4u, WriteWebsocketFrameHead(head, false, WEBSOCKET_BINARY, 65535));
    EXPECT_EQ(0x02, head[0]);
    EXPECT_EQ(126, head[1]);
    EXPECT_EQ(0xFF, head[2]);
    // 65536 is 0x10000 in the 64-bit length held in bytes 2 to 9, so byte 7 is 1.
    EXPECT_EQ(10u, WriteWebsocketFrameHead(head, true, WEBSOCKET_BINARY, 65536));
    EXPECT_EQ(127, head[1]);
    EXPECT_EQ(1, head[7]);
    // Masking sets the top bit of byte 1 and adds four key bytes: 10 + 4.
    EXPECT_EQ(14u, WriteWebsocketFrameHead(head, true, WEBSOCKET_BINARY, 65536, mask));
    EXPECT_EQ(0x80 | 127, head[1]);
}

}  // namespace

namespace {

// With maxPiece 0 the reader still delivers control frames, but it stops data after the frame
// head. The ping frame is 2 + 4 + 1 = 7 bytes, and the text head is 6 bytes.
TEST(WebsocketFrameReader, WithoutWantedDataOnlyControlFramesAreTaken)
{
    std::string wire = Frame(true, WEBSOCKET_PING, "p") + Frame(true, WEBSOCKET_TEXT, "data") + Frame(true, WEBSOCKET_TEXT, "");
    WebsocketFrameReader reader;
    uint8_t* data = reinterpret_cast<uint8_t*>(&wire[0]);
    WebsocketEvent e = reader.Read(data, wire.size(), 0);
    EXPECT_EQ(WEBSOCKET_CONTROL, e.type);
    size_t at = e.consumed;
    e = reader.Read(data + at, wire.size() - at, 0);
    EXPECT_EQ(WEBSOCKET_NEED_MORE, e.type);
    at += e.consumed;
    EXPECT_EQ(6u + 1 + 6, at);  // the ping and the second head; the payload waits
    e = reader.Read(data + at, wire.size() - at, 2);
    EXPECT_EQ(WEBSOCKET_DATA, e.type);
    EXPECT_EQ("da", std::string(reinterpret_cast<char*>(e.piece), e.pieceLength));
    EXPECT_FALSE(e.last);
    at += e.consumed;
    e = reader.Read(data + at, wire.size() - at, 100);
    EXPECT_EQ("ta", std::string(reinterpret_cast<char*>(e.piece), e.pieceLength));
    EXPECT_TRUE(e.last);
    at += e.consumed;
    // The empty final frame's head is consumed, yet nothing is delivered while maxPiece is 0.
    e = reader.Read(data + at, wire.size() - at, 0);
    EXPECT_EQ(WEBSOCKET_NEED_MORE, e.type);
    at += e.consumed;
    EXPECT_EQ(wire.size(), at);
    // Zero new bytes are enough to deliver that empty last piece once maxPiece allows it.
    e = reader.Read(data + at, 0, 100);
    EXPECT_EQ(WEBSOCKET_DATA, e.type);
    EXPECT_EQ(0u, e.pieceLength);
    EXPECT_TRUE(e.last);
}

}  // namespace

namespace {

TEST(WebsocketAcceptKey, SampleOfTheProtocol)
{
    // 28 base64 characters of a 20-byte SHA-1 digest, plus the terminating NUL.
    char accept[29];
    ASSERT_TRUE(WebsocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ==", accept));
    EXPECT_STREQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", accept);
}

TEST(WebsocketAcceptKey, KeysThatAreNotSixteenBytes)
{
    char accept[29];
    // These keys are empty, too short, missing padding, followed by an extra character, or not
    // base64.
    for (char const* key : {"", "dGhlIHNhbXBsZQ==", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ==x", "!!!!!!!!!!!!!!!!!!!!!!=="})
        EXPECT_FALSE(WebsocketAcceptKey(key, accept)) << key;
    EXPECT_FALSE(WebsocketAcceptKey(nullptr, accept));
}

}  // namespace
