// The stand-in PBX's reading of server frames: whole messages out of frames
// that arrive in any pieces, fragments joined around control frames, the
// three length forms, and every frame a server must not send.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pbx/websocket_client_reader.h"

namespace {

// One unmasked frame as a server writes it.
std::string Frame(bool fin, uint8_t opcode, std::string const& payload, uint8_t extraBits = 0)
{
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    size_t length = WriteWebsocketFrameHead(head, fin, websocket_opcode_t(opcode), payload.size());
    head[0] |= extraBits;
    return std::string(reinterpret_cast<char*>(head), length) + payload;
}

// What the reader makes of `input` fed in pieces of `piece` bytes: one entry
// per event, "text:...", "binary:...", "control <opcode>:..." or "broken".
std::vector<std::string> Events(std::string const& input, size_t piece)
{
    WebsocketClientReader reader;
    std::vector<std::string> events;
    std::string buffer;
    for (size_t at = 0; at < input.size(); at += piece) {
        buffer += input.substr(at, piece);
        for (;;) {
            WebsocketClientReader::Event event = reader.Read(buffer);
            if (event.kind == WebsocketClientReader::NEED_MORE) break;
            if (event.kind == WebsocketClientReader::BROKEN) {
                events.push_back("broken");
                return events;
            }
            if (event.kind == WebsocketClientReader::MESSAGE)
                events.push_back((event.text ? "text:" : "binary:") + event.payload);
            else
                events.push_back("control " + std::to_string(event.opcode) + ":" + event.payload);
        }
    }
    return events;
}

struct Case {
    char const* name;
    std::string input;
    std::vector<std::string> events;
};

TEST(WebsocketClientReader, MessagesFromFramesInAnyPieces)
{
    std::string const medium(300, 'm');
    std::string const large(70000, 'l');
    Case const cases[] = {
        {"one text frame", Frame(true, WEBSOCKET_TEXT, "hello"), {"text:hello"}},
        {"an empty message", Frame(true, WEBSOCKET_TEXT, ""), {"text:"}},
        {"a binary message", Frame(true, WEBSOCKET_BINARY, "\x01\x02"), {"binary:\x01\x02"}},
        {"16-bit length", Frame(true, WEBSOCKET_TEXT, medium), {"text:" + medium}},
        {"64-bit length", Frame(true, WEBSOCKET_TEXT, large), {"text:" + large}},
        {"fragments joined",
         Frame(false, WEBSOCKET_TEXT, "he") + Frame(false, WEBSOCKET_CONTINUATION, "ll") +
             Frame(true, WEBSOCKET_CONTINUATION, "o"),
         {"text:hello"}},
        {"a ping between fragments",
         Frame(false, WEBSOCKET_TEXT, "a") + Frame(true, WEBSOCKET_PING, "p") +
             Frame(true, WEBSOCKET_CONTINUATION, "b"),
         {"control 9:p", "text:ab"}},
        {"two messages", Frame(true, WEBSOCKET_TEXT, "1") + Frame(true, WEBSOCKET_TEXT, "2"), {"text:1", "text:2"}},
        {"a close with its code", Frame(true, WEBSOCKET_CLOSE, std::string("\x03\xe8", 2)),
         {"control 8:" + std::string("\x03\xe8", 2)}},
    };
    for (auto const& c : cases)
        for (size_t piece : {size_t(1), size_t(7), c.input.size()})
            EXPECT_EQ(c.events, Events(c.input, piece)) << c.name << " in pieces of " << piece;
}

TEST(WebsocketClientReader, FramesAServerMustNotSendBreakTheReader)
{
    std::string masked = Frame(true, WEBSOCKET_TEXT, "");
    masked[1] = char(masked[1] | 0x80);
    masked += std::string(4, '\0');
    Case const cases[] = {
        {"a masked frame", masked, {"broken"}},
        {"a reserved bit", Frame(true, WEBSOCKET_TEXT, "x", 0x40), {"broken"}},
        {"an unknown data opcode", Frame(true, 0x3, "x"), {"broken"}},
        {"an unknown control opcode", Frame(true, 0xB, "x"), {"broken"}},
        {"a continuation without a message", Frame(true, WEBSOCKET_CONTINUATION, "x"), {"broken"}},
        {"a new message inside one", Frame(false, WEBSOCKET_TEXT, "a") + Frame(true, WEBSOCKET_TEXT, "b"), {"broken"}},
        {"a fragmented control frame", Frame(false, WEBSOCKET_PING, "p"), {"broken"}},
        {"a long control frame", Frame(true, WEBSOCKET_PING, std::string(126, 'p')), {"broken"}},
        {"a message over the limit",
         Frame(false, WEBSOCKET_TEXT, std::string(WebsocketClientReader::maxMessage, 'x')) +
             Frame(true, WEBSOCKET_CONTINUATION, "y"),
         {"broken"}},
        {"good frames after a broken one", Frame(true, WEBSOCKET_TEXT, "x", 0x10) + Frame(true, WEBSOCKET_TEXT, "ok"),
         {"broken"}},
    };
    for (auto const& c : cases) EXPECT_EQ(c.events, Events(c.input, c.input.size())) << c.name;

    WebsocketClientReader reader;
    std::string input = Frame(true, 0x3, "x");
    EXPECT_EQ(WebsocketClientReader::BROKEN, reader.Read(input).kind);
    std::string good = Frame(true, WEBSOCKET_TEXT, "ok");
    EXPECT_EQ(WebsocketClientReader::BROKEN, reader.Read(good).kind) << "a broken reader stays broken";
}

}  // namespace
