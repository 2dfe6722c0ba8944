/*
 * Runs one websocket for its user over the link. AcceptComplete sends the accept, HandleMessage
 * splits each incoming WSM_WEBSOCKET_MESSAGE by its low 16 bits, and the user's Send, Recv and
 * Close calls become outgoing websocket operations. The state shared across these calls is
 * closing, sendCount (sends awaiting WS_WEBSOCKET_SEND_RESULT), and recvOutstanding with
 * recvBuffer and recvLength for the single receive in flight. Close holds WS_WEBSOCKET_CLOSE back
 * until sendCount drops to zero. Both end paths, HandleCloseComplete and WebserverPluginWillClose,
 * call ReturnReceive before the user hears WebsocketCloseComplete.
 */
#include "webserver/webserver_websocket_handler.h"

#include <cstdio>

#include "runtime/assertion.h"
#include "runtime/instance_log.h"
#include "webserver/webserver_message.h"

namespace {

// What the user of a websocket hears when the link goes away.
ws_close_reason_t LinkCloseReason(wsp_close_reason_t reason)
{
    // Any link reason not named here reaches the user as WS_CLOSE_ABORTED.
    if (reason == WSP_NORMAL_CLOSE) return WS_CLOSE_NORMAL;
    if (reason == WSP_CONNECTION_ERROR) return WS_CLOSE_CONNECTION_ERROR;
    return WS_CLOSE_ABORTED;
}

}  // namespace

// The base is given the name "IWebsocket" that log lines print, and WSM_WEBSOCKET_LISTEN_RESULT,
// the message type that announces a websocket.
WebserverWebsocketHandler::WebserverWebsocketHandler(IInstanceLog* log, WebserverMessage* sender, uint32_t connectionId,
                                                     unsigned char* message, unsigned messageSize)
    : WebserverMessageHandler(log, sender, "IWebsocket", WSM_WEBSOCKET_LISTEN_RESULT, connectionId, 0, message,
                              messageSize)
{}

void WebserverWebsocketHandler::SetUser(UWebsocket* websocketUser)
{
    user = websocketUser;
    userSet = true;
}

void WebserverWebsocketHandler::AcceptComplete()
{
    sender->WebsocketSend(ConnectionId(), WS_WEBSOCKET_CONNECT_ACCEPT, 0, nullptr, 0);
}

// A missing DDT_HOST yields an empty string, so callers never get null.
char const* WebserverWebsocketHandler::GetHost()
{
    char const* host = Request().GetString(DDT_HOST);
    return host ? host : "";
}

char const* WebserverWebsocketHandler::GetPath() { return ResourceName(); }

// Each of these tests one bit of the connection flags; any non-zero masked value converts to true.
bool WebserverWebsocketHandler::IsSysClientAuthenticated()
{
    return ConnectionFlags() & WS_CONNECTION_SYSCLIENT_AUTHENTICATED;
}

bool WebserverWebsocketHandler::IsLocalHost() { return ConnectionFlags() & WS_CONNECTION_LOCAL_HOST; }

bool WebserverWebsocketHandler::IsEncryptedConnection() { return ConnectionFlags() & WS_CONNECTION_ENCRYPTED; }

void WebserverWebsocketHandler::Send(void const* data, size_t len, bool text)
{
    log->Log(LOG_WEBSERVER_REQUEST, "WebserverWebsocketHandler(%08x,%08x,%u)::Send buffer:0x%08x len:%u text:%s",
             LogId(this), LogId(user), ConnectionId(), LogId(data), unsigned(len), text ? "true" : "false");
    // While closing, data is dropped without being sent or counted, so the user gets no
    // WebsocketSendResult for it.
    if (closing) {
        log->Log(LOG_WEBSERVER_REQUEST,
                 "%s(connection id: %u)::Send(len: %u): NOTE: handler is closing, data will not be sent!", name,
                 ConnectionId(), unsigned(len));
        return;
    }
    // The data size field of a message header has 16 bits, so one message carries at most 65535
    // bytes.
    ASSERT(len <= WS_MAX_DATA_SIZE, "IWebsocket::Send: more than WS_MAX_DATA_SIZE bytes");
    // Text puts WS_WEBSOCKET_FLAG_TEXT (0x8000) in the high 16 bits; binary puts 0.
    sender->WebsocketSend(ConnectionId(), WS_WEBSOCKET_SEND, text ? WS_WEBSOCKET_FLAG_TEXT : 0, data, unsigned(len));
    // Counted until its WS_WEBSOCKET_SEND_RESULT arrives; Close waits for the count to reach zero.
    sendCount++;
}

void WebserverWebsocketHandler::Recv(void* buffer, size_t len)
{
    log->Log(LOG_WEBSERVER_REQUEST, "WebserverWebsocketHandler(%08x,%08x,%u)::Recv buffer:0x%08x len:%u", LogId(this),
             LogId(user), ConnectionId(), LogId(buffer), unsigned(len));
    // Only one receive may be in flight, and a second one before its result is fatal.
    if (recvOutstanding) FATAL("IWebsocket::Recv() called before receiving a RecvResult()");
    ASSERT(len <= WS_MAX_DATA_SIZE, "IWebsocket::Recv: more than WS_MAX_DATA_SIZE bytes");
    recvOutstanding = true;
    recvBuffer = buffer;
    // A null buffer records length 0, which the overflow log line then reports.
    recvLength = buffer ? len : 0;
    // While closing the receive is only kept, so that the end returns its buffer.
    if (!closing) sender->WebsocketSend(ConnectionId(), WS_WEBSOCKET_RECV, unsigned(len), nullptr, 0);
}

void WebserverWebsocketHandler::Close()
{
    log->Log(LOG_WEBSERVER_REQUEST, "WebserverWebsocketHandler(%08x,%08x,%u)::Close", LogId(this), LogId(user),
             ConnectionId());
    // A second Close does nothing.
    if (closing) return;
    closing = true;
    // With sends outstanding, HandleSendResult sends the close when the last result arrives: with
    // two sends out, Close waits, the first result leaves 1, and the second leaves 0 and sends
    // WS_WEBSOCKET_CLOSE.
    if (sendCount == 0) SendClose();
}

void WebserverWebsocketHandler::SendClose()
{
    ExtendedHeader header;
    // Reason 0, the value of WS_CLOSE_NORMAL; the high 16 bits of the general purpose stay 0.
    header.SetNumber(DDT_WEBSOCKET_CLOSE_REASON, 0);
    sender->Send(name, ConnectionId(), WSM_WEBSOCKET_MESSAGE, WsWebsocketGeneralPurpose(WS_WEBSOCKET_CLOSE, 0), header);
}

void* WebserverWebsocketHandler::DataBuffer(unsigned type, uint32_t generalPurpose, unsigned size)
{
    // Cleared for every message; HandleRecvResult delivers nothing unless it has been set again
    // after this.
    incomingFits = false;
    bool received = type == WSM_WEBSOCKET_MESSAGE && WsWebsocketType(generalPurpose) == WS_WEBSOCKET_RECV_RESULT;
    return received ? ReceiveTarget(size) : nullptr;
}

bool WebserverWebsocketHandler::HandleMessage(unsigned type, uint32_t generalPurpose, unsigned char* data,
                                              unsigned size)
{
    if (type != WSM_WEBSOCKET_MESSAGE) {
        log->Log(LOG_WEBSERVER_REQUEST, "WARNING: IWebsocket received non-websocket related message id (%u) - ignoring",
                 type);
        return false;
    }
    unsigned const wsType = WsWebsocketType(generalPurpose);
    switch (wsType) {
    case WS_WEBSOCKET_CONNECT_COMPLETE: user->WebsocketAcceptComplete(this); return false;
    // For a receive result the high 16 bits carry the flags, FRAGMENT (0x4000) and TEXT (0x8000).
    case WS_WEBSOCKET_RECV_RESULT: HandleRecvResult(WsWebsocketHigh(generalPurpose), size); return false;
    case WS_WEBSOCKET_SEND_RESULT: HandleSendResult(); return false;
    // Only this case returns true; every other message leaves the handler in place.
    case WS_WEBSOCKET_CLOSE_COMPLETE: return HandleCloseComplete(data, size);
    default:
        log->Log(LOG_WEBSERVER_REQUEST, "WARNING: IWebsocket received unexpected message id (%u)", wsType);
        return false;
    }
}

void WebserverWebsocketHandler::HandleRecvResult(unsigned flags, unsigned size)
{
    // A result with no receive asked for, or data that did not fit the user's buffer, closes the
    // websocket instead of reaching the user.
    if (!recvOutstanding || !incomingFits) {
        if (recvOutstanding)
            log->Log(LOG_WEBSERVER_REQUEST,
                     "ERROR (Buffer overflow): Buffer size previously set with %s::Recv() to small (%u, size needed = "
                     "%u)",
                     name, unsigned(recvLength), size);
        else
            log->Log(LOG_WEBSERVER_REQUEST, "WARNING: IWebsocket received unexpected message id (%u)",
                     unsigned(WS_WEBSOCKET_RECV_RESULT));
        Close();
        return;
    }
    void* buffer = recvBuffer;
    // Cleared before the callback, so the user may call Recv again from inside WebsocketRecvResult
    // without hitting the fatal check.
    recvOutstanding = false;
    recvBuffer = nullptr;
    user->WebsocketRecvResult(this, buffer, size, flags & WS_WEBSOCKET_FLAG_TEXT, flags & WS_WEBSOCKET_FLAG_FRAGMENT);
}

void WebserverWebsocketHandler::HandleSendResult()
{
    // A result with no send counted is unexpected and closes the websocket.
    if (sendCount == 0) {
        log->Log(LOG_WEBSERVER_REQUEST, "WARNING: IWebsocket received unexpected message id (%u)",
                 unsigned(WS_WEBSOCKET_SEND_RESULT));
        Close();
        return;
    }
    user->WebsocketSendResult(this);
    // The user hears the result first; a close held back by Close goes out only after the last
    // result.
    if (--sendCount == 0 && closing) SendClose();
}

// The web server is done with the websocket: the handler ends here, so the
// link forgets its connection id.
bool WebserverWebsocketHandler::HandleCloseComplete(unsigned char const* data, unsigned size)
{
    // Fewer than 2 data bytes leave the reason at WS_CLOSE_ABORTED.
    closeReason = WS_CLOSE_ABORTED;
    if (size >= 2) {
        // The big-endian 2 bytes are taken as they are, so a value outside the named reasons still
        // reaches the user.
        closeReason = ws_close_reason_t(WsGet16(data));
    }
    else {
        log->Log(LOG_WEBSERVER_REQUEST,
                 "%s(connection id: %u)::HandleMessage(): ERROR: WS_WEBSOCKET_CLOSE_COMPLETE without reason (size %u)",
                 name, ConnectionId(), size);
    }
    // ReturnReceive runs before UserCloseComplete, so WebsocketCloseComplete stays the user's last
    // callback.
    ReturnReceive(false);
    UserCloseComplete();
    return true;
}

void WebserverWebsocketHandler::WebserverPluginWillClose(wsp_close_reason_t reason)
{
    closeReason = LinkCloseReason(reason);
    ReturnReceive(true);
    log->Log(LOG_WEBSERVER_REQUEST,
             "%s(connection id: %u)::WebserverPluginWillClose(): WebserverPlugin is closing, calling CloseComplete(%s)",
             name, ConnectionId(), WspCloseReasonName(reason));
    UserCloseComplete();
}

void* WebserverWebsocketHandler::UserRecvBuffer(size_t len) { return user->WebsocketRecvBuffer(len); }

void WebserverWebsocketHandler::UserRecvCanceled(void* buffer) { user->WebsocketRecvCanceled(this, buffer); }

void WebserverWebsocketHandler::UserCloseComplete() { user->WebsocketCloseComplete(this, closeReason); }
