#pragma once
// RFC 6455 framing on the server side: WebsocketFrameReader takes the bytes a
// client sends, in any pieces, and turns them into message pieces and control
// frames, enforcing what the protocol requires of a client (masking, no
// reserved bits, short and unfragmented control frames, continuation only
// inside a message, UTF-8 in text messages and close reasons). The writer
// puts the head in front of a payload; server frames are never masked.

#include <cstddef>
#include <cstdint>

#include "platform/webserver/utf8_validator.h"

enum websocket_opcode_t : uint8_t {
    WEBSOCKET_CONTINUATION = 0x0,
    WEBSOCKET_TEXT = 0x1,
    WEBSOCKET_BINARY = 0x2,
    WEBSOCKET_CLOSE = 0x8,
    WEBSOCKET_PING = 0x9,
    WEBSOCKET_PONG = 0xA,
};

// Status codes of a close frame (RFC 6455 section 7.4.1).
enum websocket_close_code_t : uint16_t {
    WEBSOCKET_CLOSE_NORMAL = 1000,
    WEBSOCKET_CLOSE_GOING_AWAY = 1001,
    WEBSOCKET_CLOSE_PROTOCOL_ERROR = 1002,
    WEBSOCKET_CLOSE_NO_STATUS = 1005,     // never sent: a close frame without a code
    WEBSOCKET_CLOSE_ABNORMAL = 1006,      // never sent: the connection ended without a close frame
    WEBSOCKET_CLOSE_INVALID_DATA = 1007,  // text that is not UTF-8
    WEBSOCKET_CLOSE_POLICY = 1008,
    WEBSOCKET_CLOSE_TOO_BIG = 1009,
    WEBSOCKET_CLOSE_INTERNAL_ERROR = 1011,
};

constexpr size_t WEBSOCKET_MAX_CONTROL_PAYLOAD = 125;
constexpr size_t WEBSOCKET_MAX_FRAME_HEAD = 14;

// Whether a client may send `code` in a close frame.
bool WebsocketCloseCodeAllowed(uint16_t code);

// The Sec-WebSocket-Accept value (28 characters and a NUL) answering a
// Sec-WebSocket-Key; false for a key that is not the Base64 of 16 bytes.
bool WebsocketAcceptKey(char const* key, char out[29]);

// Writes the head of one frame (2 to 14 bytes) and returns its length. With a
// mask (4 bytes) the head says so; the caller masks the payload (test clients do).
size_t WriteWebsocketFrameHead(uint8_t* out, bool fin, websocket_opcode_t opcode, uint64_t length,
                               uint8_t const* mask = nullptr);
// XORs `length` bytes with the mask, starting at `offset` bytes into the payload.
void WebsocketMask(uint8_t* data, size_t length, uint8_t const mask[4], uint64_t offset);

enum websocket_event_t {
    WEBSOCKET_NEED_MORE,  // all input consumed, nothing to report yet
    WEBSOCKET_DATA,       // a piece of a text or binary message
    WEBSOCKET_CONTROL,    // a whole ping, pong or close frame
    WEBSOCKET_ERROR,      // the client broke the protocol; close with `closeCode`
};

struct WebsocketEvent {
    websocket_event_t type = WEBSOCKET_NEED_MORE;
    size_t consumed = 0;  // input bytes used, the piece included
    // WEBSOCKET_DATA: the payload bytes, unmasked in place inside the input.
    uint8_t* piece = nullptr;
    size_t pieceLength = 0;
    bool text = false;  // the message is text
    bool last = false;  // the piece ends the message
    // WEBSOCKET_CONTROL: the opcode; the payload is the reader's ControlPayload().
    // A close frame's code is `closeCode` (WEBSOCKET_CLOSE_NO_STATUS without one).
    websocket_opcode_t opcode = WEBSOCKET_CONTINUATION;
    // WEBSOCKET_ERROR: the code to close with; WEBSOCKET_CONTROL of a close: the client's code.
    uint16_t closeCode = 0;
};

class WebsocketFrameReader {
public:
    // Reads from `data` (unmasking in place) until one event is complete or the
    // input is used up. A data piece holds at most `maxPiece` bytes; the rest of
    // the frame is reported by the following calls. With `maxPiece` 0 the reader
    // stops before the payload of a data frame (NEED_MORE), so control frames can
    // be taken while nobody wants data. An empty final frame still yields a
    // piece of 0 bytes, so every message has a last piece. After
    // WEBSOCKET_ERROR the reader stays failed.
    WebsocketEvent Read(uint8_t* data, size_t length, size_t maxPiece);

    uint8_t const* ControlPayload() const { return control; }
    size_t ControlLength() const { return controlLength; }
    // A data message has begun and its last piece is still to come.
    bool InMessage() const { return messageOpen; }

private:
    bool ReadHead(uint8_t const* data, size_t length, size_t& used, WebsocketEvent& event);
    bool CheckHead(WebsocketEvent& event);
    void ReadPayload(uint8_t* data, size_t length, WebsocketEvent& event);
    void FinishControl(WebsocketEvent& event);
    void Fail(WebsocketEvent& event, uint16_t code);

    bool failed = false;
    uint16_t failCode = 0;
    // The head of the current frame, while it is being read.
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    size_t headLength = 0;
    bool inPayload = false;
    bool fin = false;
    websocket_opcode_t opcode = WEBSOCKET_CONTINUATION;
    uint8_t mask[4] = {};
    uint64_t payloadLength = 0;
    uint64_t payloadDone = 0;
    // The data message being received, across its frames.
    bool messageOpen = false;
    bool messageText = false;
    Utf8Validator utf8;
    uint8_t control[WEBSOCKET_MAX_CONTROL_PAYLOAD];
    size_t controlLength = 0;
};
