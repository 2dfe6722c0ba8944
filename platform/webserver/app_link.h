#pragma once
// One app connected on the plugin socket: reads the link's messages (a 12-byte
// header and up to 65535 data bytes each), answers registrations, and hands
// every message for a request or websocket to the client connection that
// holds its id. Messages for ids that are gone are dropped, except that every
// WSM_MESSAGE_HANDLER_CLOSED is answered with WSM_SHUTDOWN_COMPLETE, so the app
// can always free its handler. An app only ever reaches its own requests.

#include <cstdint>

#include "net/socket.h"
#include "platform/webserver/certificate_upload.h"
#include "runtime/iomux.h"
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

class AppLink : public USocket, public UIoExec, public istd::listElement<AppLink> {
public:
    explicit AppLink(Webserver* server);
    ~AppLink() override;

    // One message; the data is copied before Send returns. The messages of one
    // loop turn go out together, in one write, when the turn ends.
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
    void IoExec(void* execContext) override;

private:
    void Read();
    unsigned char* Reserve(size_t length);
    void Flush();
    void Dispatch(unsigned char const* data);
    void LinkMessage(unsigned char const* data);
    void Register(unsigned type, unsigned char const* data);
    void SetWebRoot(unsigned char const* data);
    void Certificate(unsigned char const* data);

    Webserver* const server;
    ISocket* socket = nullptr;
    char* webRoot = nullptr;
    bool closing = false;
    WsMessageHeader header = {};
    istd::list<AppExchange> exchanges;
    CertificateUpload certificates;
    // Messages are read in batches: every receive takes whatever arrived, and
    // each complete message in it is handled where it lies.
    static constexpr size_t inSize = 2 * (WS_HEADER_SIZE + WS_MAX_DATA_SIZE);
    unsigned char in[inSize];
    size_t inLength = 0;
    static constexpr size_t outSize = 4 * (WS_HEADER_SIZE + WS_MAX_DATA_SIZE);
    unsigned char* out;
    size_t outLength = 0;
};
