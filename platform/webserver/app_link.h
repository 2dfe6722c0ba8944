#pragma once
// One app connected on the plugin socket: reads the link's messages (a 12-byte
// header and up to 65535 data bytes each), answers registrations, and hands
// every message for a request or websocket to the client connection that
// holds its id. Messages for ids that are gone are dropped, except that every
// WSM_MESSAGE_HANDLER_CLOSED is answered with WSM_SHUTDOWN_COMPLETE, so the app
// can always free its handler. An app only ever reaches its own requests.

#include <cstdint>

#include "net/socket.h"
#include "util/list.h"
#include "webserver/webserver_wire.h"

class ClientConnection;
class ExtendedHeader;
class Webserver;

// The entry of a client connection in the list of its app's exchanges.
class AppExchange : public istd::listElement<AppExchange> {
public:
    explicit AppExchange(ClientConnection* connection) : connection(connection) {}
    ClientConnection* const connection;
};

class AppLink : public USocket, public istd::listElement<AppLink> {
public:
    explicit AppLink(Webserver* server);
    ~AppLink() override;

    // One message; the data is copied before Send returns.
    void Send(uint32_t connectionId, unsigned type, uint32_t generalPurpose, void const* data = nullptr,
              unsigned size = 0);
    // A message whose data is an extended header (at most WS_MAX_DATA_SIZE bytes encoded).
    void Send(uint32_t connectionId, unsigned type, uint32_t generalPurpose, ExtendedHeader const& header);
    void SendWebsocket(uint32_t connectionId, unsigned websocketType, unsigned high, void const* data = nullptr,
                       unsigned size = 0);
    // The app's exchanges, for closing them when the link drops.
    void AddExchange(AppExchange* exchange) { exchanges.append(exchange); }
    char const* WebRoot() const { return webRoot ? webRoot : ""; }
    // Ends the link (server stop).
    void Shutdown();

    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

private:
    void ReadHeader();
    void Dispatch();
    void LinkMessage();
    void Register(unsigned type);
    void SetWebRoot();
    void ExchangeMessage();

    Webserver* const server;
    ISocket* socket = nullptr;
    char* webRoot = nullptr;
    bool closing = false;
    WsMessageHeader header = {};
    bool readingData = false;
    istd::list<AppExchange> exchanges;
    unsigned char in[WS_HEADER_SIZE + WS_MAX_DATA_SIZE];
};
