#include "platform/webserver/app_link.h"

#include <cstdlib>
#include <cstring>

#include "platform/webserver/client_connection.h"
#include "platform/webserver/webserver.h"
#include "util/str.h"
#include "webserver/extended_header.h"

AppLink::AppLink(Webserver* server) : server(server) {}

AppLink::~AppLink()
{
    delete socket;
    free(webRoot);
}

void AppLink::Send(uint32_t connectionId, unsigned type, uint32_t generalPurpose, void const* data, unsigned size)
{
    if (!socket || closing) return;
    unsigned char* out = server->Scratch();
    WsMessageHeader header = {connectionId, uint16_t(type), generalPurpose, uint16_t(size)};
    header.Write(out);
    if (size) memcpy(out + WS_HEADER_SIZE, data, size);
    server->Log(LOG_WEBSERVER, "AppLink(%s) send %s id:%u gp:%08x size:%u", WebRoot(), WsMessageName(type),
                connectionId, generalPurpose, size);
    socket->Send(out, WS_HEADER_SIZE + size);
}

void AppLink::Send(uint32_t connectionId, unsigned type, uint32_t generalPurpose, ExtendedHeader const& extended)
{
    if (!socket || closing) return;
    unsigned char* out = server->Scratch();
    unsigned size = extended.Encode(out + WS_HEADER_SIZE);
    WsMessageHeader header = {connectionId, uint16_t(type), generalPurpose, uint16_t(size)};
    header.Write(out);
    server->Log(LOG_WEBSERVER, "AppLink(%s) send %s id:%u gp:%08x size:%u", WebRoot(), WsMessageName(type),
                connectionId, generalPurpose, size);
    socket->Send(out, WS_HEADER_SIZE + size);
}

void AppLink::SendWebsocket(uint32_t connectionId, unsigned websocketType, unsigned high, void const* data,
                            unsigned size)
{
    // The data may lie in the scratch buffer itself (a piece read by the connection does not).
    if (!socket || closing) return;
    unsigned char* out = server->Scratch();
    WsMessageHeader header = {connectionId, WSM_WEBSOCKET_MESSAGE, WsWebsocketGeneralPurpose(websocketType, high),
                              uint16_t(size)};
    header.Write(out);
    if (size) memmove(out + WS_HEADER_SIZE, data, size);
    socket->Send(out, WS_HEADER_SIZE + size);
}

void AppLink::Shutdown()
{
    if (closing) return;
    closing = true;
    if (socket) socket->Shutdown();
}

void AppLink::SocketAcceptComplete(ISocket* accepted)
{
    socket = accepted;
    server->Log(LOG_WEBSERVER, "AppLink(%p) connected", (void*)this);
    ReadHeader();
}

void AppLink::SocketShutdown(ISocket* closed, shutdownreason_t reason)
{
    (void)closed;
    server->Log(LOG_WEBSERVER, "AppLink(%s) gone reason:%i", WebRoot(), reason);
    closing = true;
    server->Paths().Orphan(this);
    while (AppExchange* exchange = exchanges.front()) {
        exchanges.remove(exchange);
        exchange->connection->AppGone();
    }
    server->AppLinkGone(this);
}

void AppLink::SocketRecvResult(ISocket* receiver, void* buffer, unsigned long length)
{
    (void)receiver, (void)buffer, (void)length;
    if (!readingData) {
        header.Read(in);
        if (header.dataSize) {
            readingData = true;
            socket->Recv(in + WS_HEADER_SIZE, header.dataSize, false);
            return;
        }
    }
    readingData = false;
    Dispatch();
    if (!closing) ReadHeader();
}

void AppLink::SocketRecvCanceled(ISocket* receiver, void* buffer)
{
    (void)receiver, (void)buffer;
}

void AppLink::ReadHeader()
{
    socket->Recv(in, WS_HEADER_SIZE, false);
}

void AppLink::Dispatch()
{
    if (WsConnectionIdReserved(header.connectionId)) {
        LinkMessage();
        return;
    }
    ClientConnection* connection = server->FindExchange(header.connectionId);
    if (connection && connection->App() == this) {
        connection->AppMessage(header, in + WS_HEADER_SIZE);
        return;
    }
    // The request is gone (finished, canceled or its client left): only a
    // handler's close needs its answer.
    if (header.type == WSM_MESSAGE_HANDLER_CLOSED) Send(header.connectionId, WSM_SHUTDOWN_COMPLETE, 0);
}

void AppLink::LinkMessage()
{
    switch (header.type) {
    case WSM_SET_PLUGINS_WEB_ROOT: SetWebRoot(); break;
    case WSM_REGISTER:
    case WSM_REGISTER_PASSTHROUGH:
    case WSM_WEBSOCKET_LISTEN: Register(header.type); break;
    default:
        server->Log(LOG_WEBSERVER, "AppLink(%s) ignoring %s on the link", WebRoot(), WsMessageName(header.type));
        break;
    }
}

void AppLink::SetWebRoot()
{
    unsigned size = header.dataSize;
    char const* text = (char const*)in + WS_HEADER_SIZE;
    free(webRoot);
    webRoot = nullptr;
    if (size && !text[size - 1] && strlen(text) + 1 == size) webRoot = str::malloc_strcpy(text);
    server->Log(LOG_WEBSERVER, "AppLink(%p) web root %s", (void*)this, WebRoot());
}

void AppLink::Register(unsigned type)
{
    path_kind_t kind = type == WSM_REGISTER ? PATH_HTTP : type == WSM_REGISTER_PASSTHROUGH ? PATH_PASSTHROUGH : PATH_WEBSOCKET;
    ExtendedHeader registration;
    char const* path = nullptr;
    if (registration.Decode(in + WS_HEADER_SIZE, header.dataSize, header.connectionId, server))
        path = registration.GetString(DDT_PATH_TO_REGISTER);
    ws_register_result_t result = server->Paths().Register(kind, path, this, WebRoot());
    server->Log(LOG_WEBSERVER, "AppLink(%s) %s %s: %u", WebRoot(), WsMessageName(type), path ? path : "(none)",
                result);
    Send(WS_CONNECTION_ID_LINK, WSM_REGISTER_RESULT, result);
}
