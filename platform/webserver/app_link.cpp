/*
 * Serves one app's link to the web server. Received bytes land in a fixed input buffer, and each
 * whole message is dispatched where it lies. Messages on reserved ids configure the link; the rest
 * go to the client connection that owns the id. Outgoing messages are packed into one output
 * buffer, written when the loop turn ends, when it would overflow, or at Shutdown. Once closing is
 * set nothing more is sent or dispatched, and a dropped link hands each pending exchange back to
 * its connection before the server is told.
 */
#include "platform/webserver/app_link.h"

#include <cstdlib>
#include <cstring>

#include "platform/webserver/client_connection.h"
#include "platform/webserver/webserver.h"
#include "runtime/assertion.h"
#include "util/str.h"
#include "webserver/extended_header.h"

AppLink::AppLink(Webserver* server) : server(server), certificates(server, server->Tls())
{
    out = (unsigned char*)malloc(outSize);
    ASSERT(out, "AppLink: out of memory");
}

AppLink::~AppLink()
{
    delete socket;
    free(webRoot);
    free(out);
}

// Room for `length` more bytes in the output of this turn.
unsigned char* AppLink::Reserve(size_t length)
{
    // Bytes that would not fit flush what is queued first. The exec is set when the buffer goes
    // from empty to used, so IoExec flushes once at the turn's end; outSize holds four of the
    // largest messages.
    if (outLength + length > outSize) Flush();
    if (!outLength) server->Loop()->SetExec(this, nullptr);
    unsigned char* at = out + outLength;
    outLength += length;
    return at;
}

void AppLink::Flush()
{
    // Output is discarded, not sent, once the link is closing or has no socket. The exec is
    // cancelled either way.
    if (outLength && socket && !closing) socket->Send(out, outLength);
    outLength = 0;
    server->Loop()->CancelSetExec(this);
}

void AppLink::IoExec(void* execContext)
{
    (void)execContext;
    Flush();
}

void AppLink::Send(uint32_t connectionId, unsigned type, uint32_t generalPurpose, void const* data, unsigned size)
{
    if (!socket || closing) return;
    unsigned char* at = Reserve(WS_HEADER_SIZE + size);
    WsMessageHeader header = {connectionId, uint16_t(type), generalPurpose, uint16_t(size)};
    header.Write(at);
    if (size) memcpy(at + WS_HEADER_SIZE, data, size);
    server->Log(LOG_WEBSERVER, "AppLink(%s) send %s id:%u gp:%08x size:%u", WebRoot(), WsMessageName(type),
                connectionId, generalPurpose, size);
}

void AppLink::Send(uint32_t connectionId, unsigned type, uint32_t generalPurpose, ExtendedHeader const& extended)
{
    if (!socket || closing) return;
    unsigned char* at = Reserve(WS_HEADER_SIZE + extended.Size());
    unsigned size = extended.Encode(at + WS_HEADER_SIZE);
    WsMessageHeader header = {connectionId, uint16_t(type), generalPurpose, uint16_t(size)};
    header.Write(at);
    server->Log(LOG_WEBSERVER, "AppLink(%s) send %s id:%u gp:%08x size:%u", WebRoot(), WsMessageName(type),
                connectionId, generalPurpose, size);
}

void AppLink::SendWebsocket(uint32_t connectionId, unsigned websocketType, unsigned high, void const* data,
                            unsigned size)
{
    Send(connectionId, WSM_WEBSOCKET_MESSAGE, WsWebsocketGeneralPurpose(websocketType, high), data, size);
}

void AppLink::Shutdown()
{
    if (closing) return;
    // Queued output goes out before closing is set, because Flush sends nothing afterwards. A
    // second call does nothing.
    Flush();
    closing = true;
    if (socket) socket->Shutdown();
}

void AppLink::SocketAcceptComplete(ISocket* accepted)
{
    socket = accepted;
    // Received bytes are dumped as they arrive, before a message is read, so a
    // certificate's password and key would be in the dump before its header
    // says what it is: an app's link is never dumped.
    socket->SetHexdump(false);
    server->Log(LOG_WEBSERVER, "AppLink(%p) connected", (void*)this);
    Read();
}

void AppLink::SocketShutdown(ISocket* closed, shutdownreason_t reason)
{
    (void)closed;
    server->Log(LOG_WEBSERVER, "AppLink(%s) gone reason:%i", WebRoot(), reason);
    closing = true;
    server->Paths().Orphan(this);
    // Each exchange is taken off the list before its connection hears AppGone, and the server is
    // told last.
    while (AppExchange* exchange = exchanges.front()) {
        exchanges.remove(exchange);
        exchange->connection->AppGone();
    }
    server->AppLinkGone(this);
}

void AppLink::SocketRecvResult(ISocket* receiver, void* buffer, unsigned long length)
{
    (void)receiver, (void)buffer;
    inLength += length;
    size_t at = 0;
    // Messages are handled in place from offset at. With a 12-byte header, 30 bytes holding a
    // message of 10 data bytes plus 8 more dispatch one message, leave at at 22, and stop on the
    // 8-byte partial header.
    while (!closing && inLength - at >= WS_HEADER_SIZE) {
        header.Read(in + at);
        if (inLength - at < WS_HEADER_SIZE + header.dataSize) break;
        Dispatch(in + at + WS_HEADER_SIZE);
        at += WS_HEADER_SIZE + header.dataSize;
    }
    if (closing) return;
    // The partial message moves to the front. It is shorter than one largest message, so the
    // input, twice that size, always has room for the rest.
    memmove(in, in + at, inLength - at);
    inLength -= at;
    Read();
}

void AppLink::SocketRecvCanceled(ISocket* receiver, void* buffer)
{
    (void)receiver, (void)buffer;
}

void AppLink::Read()
{
    socket->Recv(in + inLength, inSize - inLength, true);
}

void AppLink::Dispatch(unsigned char const* data)
{
    if (WsConnectionIdReserved(header.connectionId)) {
        LinkMessage(data);
        return;
    }
    ClientConnection* connection = server->FindExchange(header.connectionId);
    // Only the app that holds the exchange reaches it; another app's id is handled as if it were
    // gone.
    if (connection && connection->App() == this) {
        connection->AppMessage(header, data);
        return;
    }
    // The request is gone (finished, canceled or its client left): only a
    // handler's close needs its answer.
    if (header.type == WSM_MESSAGE_HANDLER_CLOSED) Send(header.connectionId, WSM_SHUTDOWN_COMPLETE, 0);
}

void AppLink::LinkMessage(unsigned char const* data)
{
    switch (header.type) {
    case WSM_SET_PLUGINS_WEB_ROOT: SetWebRoot(data); break;
    case WSM_REGISTER:
    case WSM_REGISTER_PASSTHROUGH:
    case WSM_WEBSOCKET_LISTEN: Register(header.type, data); break;
    case WSM_SET_CERTIFICATE: Certificate(data); break;
    default:
        server->Log(LOG_WEBSERVER, "AppLink(%s) ignoring %s on the link", WebRoot(), WsMessageName(header.type));
        break;
    }
}

void AppLink::SetWebRoot(unsigned char const* data)
{
    unsigned size = header.dataSize;
    char const* text = (char const*)data;
    free(webRoot);
    webRoot = nullptr;
    // The web root is taken only as one 0-terminated string filling the data exactly: "/app" plus
    // its 0 byte, size 5, passes. A missing or inner 0 byte leaves no web root.
    if (size && !text[size - 1] && strlen(text) + 1 == size) webRoot = str::malloc_strcpy(text);
    server->Log(LOG_WEBSERVER, "AppLink(%p) web root %s", (void*)this, WebRoot());
}

void AppLink::Register(unsigned type, unsigned char const* data)
{
    path_kind_t kind = type == WSM_REGISTER ? PATH_HTTP : type == WSM_REGISTER_PASSTHROUGH ? PATH_PASSTHROUGH : PATH_WEBSOCKET;
    ExtendedHeader registration;
    char const* path = nullptr;
    // A registration that cannot be decoded, or that has no path, still reaches Paths().Register
    // with a null path, and its result is sent back either way.
    if (registration.Decode(data, header.dataSize, header.connectionId, server))
        path = registration.GetString(DDT_PATH_TO_REGISTER);
    ws_register_result_t result = server->Paths().Register(kind, path, this, WebRoot());
    server->Log(LOG_WEBSERVER, "AppLink(%s) %s %s: %u", WebRoot(), WsMessageName(type), path ? path : "(none)",
                result);
    Send(WS_CONNECTION_ID_LINK, WSM_REGISTER_RESULT, result);
}

void AppLink::Certificate(unsigned char const* data)
{
    // Only parts for which the app waits get a send result.
    if (certificates.Part(header.generalPurpose, data, header.dataSize))
        Send(WS_CONNECTION_ID_CERTIFICATE, WSM_SEND_RESULT, 0);
}
