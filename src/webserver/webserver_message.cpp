/*
 * Builds each outgoing link message in the object's single buffer. Begin writes the header at its
 * start, the payload is copied or encoded right behind it, and Write sends header and payload in
 * one socket call. Because the buffer is shared, one Send must finish before another starts
 * filling it.
 */
#include "webserver/webserver_message.h"

#include <cstring>

#include "net/socket.h"
#include "runtime/assertion.h"
#include "runtime/instance_log.h"
#include "webserver/extended_header.h"

WebserverMessage::WebserverMessage(ISocket* socket, IInstanceLog* log) : socket(socket), log(log) {}

bool WebserverMessage::Begin(char const* prefix, uint32_t connectionId, unsigned type, uint32_t generalPurpose,
                             unsigned size)
{
    // After Shutdown every Send returns here, without logging or writing anything.
    if (shutdown) return false;
    ASSERT(size <= WS_MAX_DATA_SIZE, "WebserverMessage::Send: data size above WS_MAX_DATA_SIZE");
    log->Log(LOG_WEBSERVER, "%s(connetion id: %u)::Send(): Sending message %s (data size: %u)", prefix, connectionId,
             WsMessageName(type), size);
    // Type and size are narrowed to 16 bits in the header, and the data follows at WS_HEADER_SIZE.
    WsMessageHeader{connectionId, uint16_t(type), generalPurpose, uint16_t(size)}.Write(buffer);
    return true;
}

void WebserverMessage::Write(unsigned size) { socket->Send(buffer, WS_HEADER_SIZE + size); }

void WebserverMessage::Send(char const* prefix, uint32_t connectionId, unsigned type, uint32_t generalPurpose,
                            void const* data, unsigned size)
{
    if (!Begin(prefix, connectionId, type, generalPurpose, size)) return;
    // A zero-size message may pass a null data pointer, as RecvData does; memcpy is skipped then.
    if (size) memcpy(buffer + WS_HEADER_SIZE, data, size);
    Write(size);
}

void WebserverMessage::Send(char const* prefix, uint32_t connectionId, unsigned type, uint32_t generalPurpose,
                            ExtendedHeader const& header)
{
    unsigned const size = header.Size();
    if (!Begin(prefix, connectionId, type, generalPurpose, size)) return;
    header.Encode(buffer + WS_HEADER_SIZE);
    Write(size);
}

void WebserverMessage::WebsocketSend(uint32_t connectionId, unsigned wsType, unsigned high, void const* data,
                                     unsigned size)
{
    // Websocket frames go out under the "IWebsocket" log prefix with type and high half packed
    // into the general purpose.
    Send("IWebsocket", connectionId, WSM_WEBSOCKET_MESSAGE, WsWebsocketGeneralPurpose(wsType, high), data, size);
}
