/*
 * Connects one client websocket to an app without touching a socket. ClientInput feeds client
 * bytes to the frame reader and routes each event: data pieces go to the app only after AppRecv,
 * control frames go to Control, and protocol errors end the session. App sends become frames
 * through UWebsocketSession::WebsocketSessionOutput. The closeSent and ended flags order the close
 * handshake, and End reports the end to the owner once.
 */
#include "platform/webserver/websocket_session.h"

#include "webserver/webserver_wire.h"

size_t WebsocketSession::ClientInput(uint8_t* data, size_t length)
{
    size_t used = 0;
    while (!ended) {
        // After our close only the client's close matters; its data is dropped unread by the app.
        size_t maxPiece = closeSent ? WS_MAX_DATA_SIZE : wanted;
        WebsocketEvent event = reader.Read(data + used, length - used, maxPiece);
        used += event.consumed;
        if (event.type == WEBSOCKET_NEED_MORE) break;
        if (event.type == WEBSOCKET_ERROR) {
            // The client is told why with the reader's code before the session ends as aborted.
            SendClose(event.closeCode);
            End(WS_CLOSE_ABORTED);
            break;
        }
        if (event.type == WEBSOCKET_CONTROL) {
            Control(event);
            continue;
        }
        if (closeSent) continue;
        unsigned flags = (event.text ? WS_WEBSOCKET_FLAG_TEXT : 0) | (event.last ? 0 : WS_WEBSOCKET_FLAG_FRAGMENT);
        // Each piece uses up the app's receive; with wanted 0 the reader stops before the next
        // payload, which stays unconsumed in the returned count.
        wanted = 0;
        user->WebsocketSessionPiece(event.piece, event.pieceLength, flags);
    }
    return used;
}

void WebsocketSession::Control(WebsocketEvent const& event)
{
    if (event.opcode == WEBSOCKET_PING) {
        if (closeSent) return;
        uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
        size_t n = WriteWebsocketFrameHead(head, true, WEBSOCKET_PONG, reader.ControlLength());
        // The pong echoes the ping's payload and is passed with appSend false, so the app is owed
        // no send result for it.
        user->WebsocketSessionOutput(head, n, reader.ControlPayload(), reader.ControlLength(), false);
        return;
    }
    if (event.opcode != WEBSOCKET_CLOSE) return;
    // The client's code is echoed; a close without code is answered with a plain one.
    uint16_t code = event.closeCode;
    if (code == WEBSOCKET_CLOSE_NO_STATUS) code = WEBSOCKET_CLOSE_NORMAL;
    // If we closed first, this close is the client's answer and needs no reply; either way the
    // handshake is complete.
    if (!closeSent) SendClose(code);
    End(WS_CLOSE_NORMAL);
}

void WebsocketSession::AppSend(unsigned flags, uint8_t const* data, size_t length)
{
    if (closeSent || ended) {
        user->WebsocketSessionSendDropped();
        return;
    }
    // Only a message's first frame takes its type from the flags; while appMessageOpen the frame
    // is a continuation.
    websocket_opcode_t opcode = appMessageOpen                    ? WEBSOCKET_CONTINUATION
                                : (flags & WS_WEBSOCKET_FLAG_TEXT) ? WEBSOCKET_TEXT
                                                                   : WEBSOCKET_BINARY;
    bool fin = !(flags & WS_WEBSOCKET_FLAG_FRAGMENT);
    appMessageOpen = !fin;
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    size_t n = WriteWebsocketFrameHead(head, fin, opcode, length);
    user->WebsocketSessionOutput(head, n, data, length, true);
}

void WebsocketSession::AppClose()
{
    if (closeSent || ended) return;
    SendClose(WEBSOCKET_CLOSE_NORMAL);
    // The session stays open until the client's close arrives in ClientInput or CloseTimeout runs.
    user->WebsocketSessionClosing();
}

void WebsocketSession::CloseTimeout()
{
    End(WS_CLOSE_NORMAL);
}

void WebsocketSession::SendClose(uint16_t code)
{
    closeSent = true;
    // The close payload is just the 2-byte code, high byte first, with no reason text.
    uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    size_t n = WriteWebsocketFrameHead(head, true, WEBSOCKET_CLOSE, sizeof(payload));
    user->WebsocketSessionOutput(head, n, payload, sizeof(payload), false);
}

void WebsocketSession::End(uint16_t reason)
{
    // Ensures WebsocketSessionEnd runs once, even when an error, a client close and a timeout all
    // happen.
    if (ended) return;
    ended = true;
    user->WebsocketSessionEnd(reason);
}
