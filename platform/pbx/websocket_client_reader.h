#pragma once
// The client side of RFC 6455 framing: the frames a server sends, which are
// never masked, taken from the front of a buffer that grows as bytes arrive.
// Each call yields at most one whole message (its fragments joined) or one
// control frame; what it used is erased from the buffer.

#include <cstddef>
#include <string>

#include "platform/webserver/websocket_frame.h"

class WebsocketClientReader {
public:
    // The longest message the reader joins; a longer one is a protocol error.
    static constexpr size_t maxMessage = 1 << 20;

    enum Kind {
        NEED_MORE,  // no whole message or control frame in the buffer yet
        MESSAGE,    // a text or binary message (`text`, `payload`)
        CONTROL,    // a ping, pong or close frame (`opcode`, `payload`)
        BROKEN,     // the server broke the protocol; the reader stays broken
    };
    struct Event {
        Kind kind = NEED_MORE;
        websocket_opcode_t opcode = WEBSOCKET_CONTINUATION;
        bool text = false;
        std::string payload;
    };

    Event Read(std::string& input);

private:
    Event Broken();

    bool broken = false;
    bool inMessage = false;  // a fragmented message has begun
    bool messageText = false;
    std::string message;
};
