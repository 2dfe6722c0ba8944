/*
 * Implements the server side of websocket framing. Read drives a per-frame state machine: ReadHead
 * gathers head bytes across calls, CheckHead validates them and sets up the frame, then
 * ReadPayload hands out data pieces while control payloads collect in a buffer until FinishControl
 * reports them. Message state (messageOpen, messageText, the UTF-8 validator) spans frames, so
 * control frames may arrive between fragments. Any violation goes through Fail, which makes every
 * later Read return the same error.
 */
#include "platform/webserver/websocket_frame.h"

#include <cstring>

#include "crypto/hash.h"
#include "util/base64.h"

namespace {

// Opcodes 8 to 15 have bit 3 set and are control frames.
bool IsControl(websocket_opcode_t opcode)
{
    return opcode & 0x8;
}

bool KnownOpcode(unsigned opcode)
{
    // Accepts 0 to 2 and 8 to 10; any other opcode makes CheckHead fail.
    return opcode <= WEBSOCKET_BINARY || (opcode >= WEBSOCKET_CLOSE && opcode <= WEBSOCKET_PONG);
}

// Head length once the first two bytes are known: 2, the extended length, the mask.
size_t HeadLength(uint8_t second)
{
    // Second byte 0xFE (mask bit, length 126) gives 2 + 4 + 2 = 8; 0xFF gives 2 + 4 + 8 = 14,
    // WEBSOCKET_MAX_FRAME_HEAD.
    size_t length = 2 + ((second & 0x80) ? 4 : 0);
    unsigned short7 = second & 0x7F;
    if (short7 == 126) length += 2;
    if (short7 == 127) length += 8;
    return length;
}

}  // namespace

bool WebsocketAcceptKey(char const* key, char out[29])
{
    static char const guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char nonce[20];
    // 24 Base64 characters decode to 16 bytes; the 20-byte buffer leaves room for the decoder. The
    // key text itself, not its decoded bytes, is hashed.
    if (!key || strlen(key) != 24 || decode_base64_bin(key, nonce, sizeof(nonce)) != 16) return false;
    hash sha1;
    sha1.init(HASH_SHA1);
    sha1.update(key, 24);
    sha1.update(guid, sizeof(guid) - 1);
    unsigned char digest[20];
    sha1.final(digest);
    // The 20-byte SHA-1 digest encodes to 28 Base64 characters.
    encode_base64(digest, out, sizeof(digest));
    return true;
}

bool WebsocketCloseCodeAllowed(uint16_t code)
{
    // 1004 to 1006 and 1015 are reserved for reporting and never appear on the wire.
    if (code >= 1000 && code <= 1014) return code != 1004 && code != 1005 && code != 1006;
    // Beyond 1000 to 1014, only the 3000 to 4999 range is accepted; 1015 and 1016 to 2999 fail.
    return code >= 3000 && code <= 4999;
}

size_t WriteWebsocketFrameHead(uint8_t* out, bool fin, websocket_opcode_t opcode, uint64_t length,
                               uint8_t const* mask)
{
    size_t n = 0;
    out[n++] = uint8_t((fin ? 0x80 : 0) | opcode);
    uint8_t maskBit = mask ? 0x80 : 0;
    // Length 300 takes the 16-bit form: 126, then 0x01 0x2C, a 4-byte head; 70000 takes 127 and
    // eight bytes, 10 in all.
    if (length < 126) {
        out[n++] = uint8_t(maskBit | length);
    }
    else if (length <= 0xFFFF) {
        out[n++] = maskBit | 126;
        out[n++] = uint8_t(length >> 8);
        out[n++] = uint8_t(length);
    }
    else {
        out[n++] = maskBit | 127;
        for (int shift = 56; shift >= 0; shift -= 8) out[n++] = uint8_t(length >> shift);
    }
    if (mask) {
        memcpy(out + n, mask, 4);
        n += 4;
    }
    return n;
}

void WebsocketMask(uint8_t* data, size_t length, uint8_t const mask[4], uint64_t offset)
{
    // Indexing by offset + i keeps the mask's phase when a payload is unmasked in several pieces:
    // byte 5 of a payload always uses mask[1].
    for (size_t i = 0; i < length; i++) data[i] ^= mask[(offset + i) & 3];
}

WebsocketEvent WebsocketFrameReader::Read(uint8_t* data, size_t length, size_t maxPiece)
{
    WebsocketEvent event;
    // Failure is sticky, so a caller that keeps feeding bytes gets the same close code each time.
    if (failed) {
        event.type = WEBSOCKET_ERROR;
        event.closeCode = failCode;
        return event;
    }
    size_t used = 0;
    for (;;) {
        if (!inPayload) {
            // False means either the head is still incomplete (NEED_MORE) or CheckHead failed
            // (ERROR); both stop this call.
            if (!ReadHead(data + used, length - used, used, event)) break;
            if (IsControl(opcode) && payloadLength == 0) {
                FinishControl(event);
                break;
            }
            // An empty non-final data frame yields no event; the loop goes on to the next head.
            if (payloadLength == 0 && !fin) {
                inPayload = false;
                continue;
            }
        }
        if (!IsControl(opcode)) {
            // An empty last frame still ends its message with a piece of 0 bytes.
            if (maxPiece == 0 || (used == length && payloadLength != 0)) break;
            uint64_t left = payloadLength - payloadDone;
            size_t take = left < length - used ? size_t(left) : length - used;
            if (take > maxPiece) take = maxPiece;
            ReadPayload(data + used, take, event);
            used += take;
            // At most one data piece per call; the caller calls again for the rest.
            break;
        }
        if (used == length) break;
        uint64_t left = payloadLength - payloadDone;
        size_t take = left < length - used ? size_t(left) : length - used;
        WebsocketMask(data + used, take, mask, payloadDone);
        // Control payloads collect across calls at offset controlLength; CheckHead has already
        // limited them to 125 bytes.
        memcpy(control + controlLength, data + used, take);
        controlLength += take;
        payloadDone += take;
        used += take;
        if (payloadDone == payloadLength) {
            FinishControl(event);
            break;
        }
    }
    event.consumed = used;
    return event;
}

bool WebsocketFrameReader::ReadHead(uint8_t const* data, size_t length, size_t& used, WebsocketEvent& event)
{
    size_t i = 0;
    for (; i < length; i++) {
        // The needed length is recomputed per byte because it is known only once head[1] is in:
        // 0x81 0x85 means a 6-byte head.
        size_t need = headLength < 2 ? 2 : HeadLength(head[1]);
        if (headLength == need) break;
        head[headLength++] = data[i];
    }
    used += i;
    if (headLength < 2 || headLength < HeadLength(head[1])) return false;
    headLength = 0;
    return CheckHead(event);
}

bool WebsocketFrameReader::CheckHead(WebsocketEvent& event)
{
    fin = head[0] & 0x80;
    unsigned code = head[0] & 0x0F;
    // Reserved bits must be clear, and a client frame must carry the mask bit.
    if (head[0] & 0x70 || !KnownOpcode(code) || !(head[1] & 0x80)) {
        Fail(event, WEBSOCKET_CLOSE_PROTOCOL_ERROR);
        return false;
    }
    opcode = websocket_opcode_t(code);
    unsigned short7 = head[1] & 0x7F;
    size_t at = 2;
    payloadLength = short7;
    if (short7 == 126) {
        payloadLength = uint64_t(head[2]) << 8 | head[3];
        at = 4;
    }
    else if (short7 == 127) {
        payloadLength = 0;
        for (int k = 0; k < 8; k++) payloadLength = payloadLength << 8 | head[2 + k];
        at = 10;
    }
    // A length must use the shortest form, and the 64-bit form has its top bit clear.
    bool longForm = (short7 == 126 && payloadLength < 126) || (short7 == 127 && payloadLength <= 0xFFFF) ||
                    (payloadLength >> 63);
    bool badControl = IsControl(opcode) && (!fin || payloadLength > WEBSOCKET_MAX_CONTROL_PAYLOAD);
    // A continuation frame is allowed only while a message is open, and a new text or binary frame
    // only while none is.
    bool badSequence = !IsControl(opcode) && ((opcode == WEBSOCKET_CONTINUATION) != messageOpen);
    if (longForm || badControl || badSequence) {
        Fail(event, WEBSOCKET_CLOSE_PROTOCOL_ERROR);
        return false;
    }
    memcpy(mask, head + at, 4);
    payloadDone = 0;
    controlLength = 0;
    inPayload = true;
    // Only a new message resets the UTF-8 state; continuation frames keep feeding the same
    // validator, so a character split across frames passes.
    if (opcode == WEBSOCKET_TEXT || opcode == WEBSOCKET_BINARY) {
        messageOpen = true;
        messageText = opcode == WEBSOCKET_TEXT;
        utf8.Reset();
    }
    return true;
}

void WebsocketFrameReader::ReadPayload(uint8_t* data, size_t length, WebsocketEvent& event)
{
    WebsocketMask(data, length, mask, payloadDone);
    payloadDone += length;
    bool frameDone = payloadDone == payloadLength;
    if (frameDone) inPayload = false;
    bool last = frameDone && fin;
    // Completeness is checked only with the last piece, so a multi-byte character split between
    // pieces is not rejected early.
    if (messageText && (!utf8.Feed(data, length) || (last && !utf8.Complete()))) {
        Fail(event, WEBSOCKET_CLOSE_INVALID_DATA);
        return;
    }
    if (last) messageOpen = false;
    event.type = WEBSOCKET_DATA;
    event.piece = data;
    event.pieceLength = length;
    event.text = messageText;
    event.last = last;
}

void WebsocketFrameReader::FinishControl(WebsocketEvent& event)
{
    inPayload = false;
    event.type = WEBSOCKET_CONTROL;
    event.opcode = opcode;
    if (opcode != WEBSOCKET_CLOSE) return;
    event.closeCode = WEBSOCKET_CLOSE_NO_STATUS;
    // An empty close frame is valid and reports WEBSOCKET_CLOSE_NO_STATUS.
    if (controlLength == 0) return;
    uint16_t code = controlLength >= 2 ? uint16_t(control[0] << 8 | control[1]) : 0;
    // A single byte cannot hold a code, so a 1-byte close payload is a protocol error, as is any
    // code WebsocketCloseCodeAllowed refuses.
    if (controlLength == 1 || !WebsocketCloseCodeAllowed(code)) {
        Fail(event, WEBSOCKET_CLOSE_PROTOCOL_ERROR);
        return;
    }
    Utf8Validator reason;
    // The reason, after the 2-byte code, must be complete UTF-8 on its own.
    if (!reason.Feed(control + 2, controlLength - 2) || !reason.Complete()) {
        Fail(event, WEBSOCKET_CLOSE_INVALID_DATA);
        return;
    }
    event.closeCode = code;
}

void WebsocketFrameReader::Fail(WebsocketEvent& event, uint16_t code)
{
    failed = true;
    failCode = code;
    event.type = WEBSOCKET_ERROR;
    event.closeCode = code;
    event.piece = nullptr;
    event.pieceLength = 0;
}
