#pragma once
// A websocket handed over the web server link, as its user sees it. The web
// server does the framing: the user sends and receives whole messages (large
// incoming messages may arrive in fragments), one receive at a time.
//
// Life: accepted (WebserverPlugin::WebsocketAccept), then WebsocketAcceptComplete
// once the handshake is done; sends and receives; Close, or the client or the
// link going away; WebsocketCloseComplete is the last call, after which the
// interface is gone and the user frees itself.

#include <cstddef>
#include <cstdlib>

#include "webserver/webserver_wire.h"  // ws_close_reason_t

class IWebsocket;

class UWebsocket {
public:
    virtual ~UWebsocket() {}
    virtual void WebsocketAcceptComplete(IWebsocket* websocket) = 0;
    // One Send was taken by the web server.
    virtual void WebsocketSendResult(IWebsocket* websocket) = 0;
    // A message or, with `fragment`, a part of one that more parts follow. The
    // buffer is the user's (with a Recv without buffer: from WebsocketRecvBuffer).
    virtual void WebsocketRecvResult(IWebsocket* websocket, void* buffer, size_t len, bool text, bool fragment) = 0;
    // A buffer for `len` incoming bytes after a Recv without buffer; default
    // malloc, the user frees it with free().
    virtual void* WebsocketRecvBuffer(size_t len) { return malloc(len); }
    // The receive outstanding at the end, with the user's buffer (may be null).
    virtual void WebsocketRecvCanceled(IWebsocket* websocket, void* buffer) = 0;
    // The last call: WS_CLOSE_NORMAL, WS_CLOSE_CONNECTION_ERROR when the link
    // failed, WS_CLOSE_ABORTED otherwise.
    virtual void WebsocketCloseComplete(IWebsocket* websocket, ws_close_reason_t reason) = 0;
};

class IWebsocket {
public:
    // The host the client addressed.
    virtual char const* GetHost() = 0;
    // The path below the registered path.
    virtual char const* GetPath() = 0;
    virtual bool IsSysClientAuthenticated() = 0;
    virtual bool IsLocalHost() = 0;
    virtual bool IsEncryptedConnection() = 0;
    // One whole message of at most WS_MAX_DATA_SIZE bytes (copied); answered by
    // WebsocketSendResult. Dropped once Close was called.
    virtual void Send(void const* data, size_t len, bool text) = 0;
    // Asks for the next message: into `buffer` of `len` bytes (at most
    // WS_MAX_DATA_SIZE), or with a null buffer and `len` 0 into one that
    // WebsocketRecvBuffer gives. One receive at a time.
    virtual void Recv(void* buffer, size_t len) = 0;
    // Closes once every send is confirmed; a second call does nothing.
    virtual void Close() = 0;

protected:
    ~IWebsocket() {}
};
