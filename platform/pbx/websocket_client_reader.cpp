/*
 * Parses the frame at the front of input and then waits, returns it, or loops. A data frame that
 * does not finish its message is appended to message, and the next frame is read. Control frames
 * may arrive between fragments without disturbing the message being joined. Any violation leaves
 * the reader broken for good and drops the partial message.
 */
#include "platform/pbx/websocket_client_reader.h"

#include <cstdint>

namespace {

bool IsControl(unsigned opcode)
{
    return opcode & 0x8;
}

}  // namespace

WebsocketClientReader::Event WebsocketClientReader::Broken()
{
    broken = true;
    message.clear();
    Event event;
    event.kind = BROKEN;
    return event;
}

WebsocketClientReader::Event WebsocketClientReader::Read(std::string& input)
{
    if (broken) return Broken();
    for (;;) {
        Event event;
        if (input.size() < 2) return event;
        uint8_t const* data = reinterpret_cast<uint8_t const*>(input.data());
        bool const fin = data[0] & 0x80;
        unsigned const opcode = data[0] & 0x0F;
        // No extension is negotiated, and a server never masks.
        if ((data[0] & 0x70) || (data[1] & 0x80)) return Broken();
        size_t head = 2;
        uint64_t length = data[1] & 0x7F;
        // 126 and 127 announce a 2- or 8-byte big-endian length. For example, 0x81 0x7E 0x01 0x00
        // is a final text frame of 256 bytes after a 4-byte head.
        if (length == 126) head = 4;
        if (length == 127) head = 10;
        if (input.size() < head) return event;
        if (head > 2) {
            length = 0;
            for (size_t i = 2; i < head; i++) length = (length << 8) | data[i];
        }
        // Control frames must be final, short, and a close, ping or pong. Data frames must be
        // continuations exactly when a message is open, and the joined message must stay within
        // maxMessage; that check uses subtraction, so a huge length cannot overflow it.
        if (IsControl(opcode)) {
            if (!fin || length > WEBSOCKET_MAX_CONTROL_PAYLOAD ||
                (opcode != WEBSOCKET_CLOSE && opcode != WEBSOCKET_PING && opcode != WEBSOCKET_PONG))
                return Broken();
        }
        else if (opcode > WEBSOCKET_BINARY || (opcode == WEBSOCKET_CONTINUATION) != inMessage ||
                 length > maxMessage - message.size())
            return Broken();
        // Nothing is erased until the whole frame is in input.
        if (input.size() - head < length) return event;
        std::string payload = input.substr(head, size_t(length));
        input.erase(0, head + size_t(length));
        if (IsControl(opcode)) {
            event.kind = CONTROL;
            event.opcode = websocket_opcode_t(opcode);
            event.payload = std::move(payload);
            return event;
        }
        if (!inMessage) messageText = opcode == WEBSOCKET_TEXT;
        message += payload;
        inMessage = !fin;
        if (inMessage) continue;
        event.kind = MESSAGE;
        event.text = messageText;
        event.payload.swap(message);
        return event;
    }
}
