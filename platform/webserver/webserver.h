#pragma once
// The stand-in host web server: listens for HTTP clients on TCP and for apps
// on the local plugin socket, numbers every request and websocket with a
// connection id that is never handed out twice, and keeps the paths the apps
// registered. Client connections and app links do the work; this object owns
// them, the listeners and the buffers they share.

#include <cstddef>
#include <cstdint>

#include "net/socket.h"
#include "platform/webserver/path_registry.h"
#include "platform/webserver/webserver_config.h"
#include "runtime/instance_log.h"
#include "util/btree.h"
#include "util/list.h"

class AppLink;
class ClientConnection;
class IIoMux;
class PlatformLogin;
class TlsService;
class Webserver;

class UWebserver {
public:
    // Every listener is bound (ok) or one of them failed (the server then stops).
    virtual void WebserverStarted(Webserver* server, bool ok) = 0;
    // After Stop, once every socket is closed.
    virtual void WebserverStopped(Webserver* server) = 0;

protected:
    ~UWebserver() {}
};

class Webserver : public IInstanceLog, public USocket {
public:
    // `login` (optional, not owned, loaded) answers the platform's own paths.
    Webserver(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* local, WebserverConfig const& config,
              UWebserver* user, PlatformLogin* login = nullptr);
    ~Webserver() override;

    void Start();
    void Stop();
    // The port an HTTP listener got (after WebserverStarted), in --listen order.
    unsigned short HttpPort(unsigned index) const;
    // The port an HTTPS listener got, in --listen-tls order.
    unsigned short HttpsPort(unsigned index) const;

    char const* GetAppName() const override { return ""; }
    char const* GetAppDomain() const override { return ""; }

    // For the connections and links.
    IIoMux* Loop() const { return iomux; }
    WebserverConfig const& Config() const { return config; }
    // Client connections open now.
    unsigned Connections() const { return connectionCount; }
    PathRegistry& Paths() { return paths; }
    PlatformLogin* Login() const { return login; }
    // Null without HTTPS listeners.
    TlsService* Tls() const { return tls; }
    // A new connection id: never 0, never reserved, never one in use, and not
    // repeated before the 32-bit count wraps.
    uint32_t NewId();
    // Enters the connection under its current id; CloseExchange takes it out.
    void EnterExchange(ClientConnection* connection);
    void CloseExchange(ClientConnection* connection);
    ClientConnection* FindExchange(uint32_t connectionId) const;
    // One buffer for composing outgoing bytes: whatever a socket Send copies or
    // writes at once, so it is free again after every Send.
    static constexpr size_t scratchSize = 2 * 65536 + 4096;
    unsigned char* Scratch() { return scratch; }
    void AppLinkGone(AppLink* link);
    void ConnectionGone(ClientConnection* connection);

    void SocketBindResult(ISocket* socket, char const* localAddress, unsigned short localPort) override;
    void SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override { (void)socket, (void)buffer; }

private:
    struct Listener;
    Listener* FindListener(ISocket* socket);
    void CheckStarted();
    void CheckStopped();

    IIoMux* const iomux;
    ISocketProvider* const tcp;
    ISocketProvider* const local;
    WebserverConfig const config;
    UWebserver* const user;
    PlatformLogin* const login;
    PathRegistry paths;
    TlsService* tls = nullptr;
    Listener* listeners;  // the HTTP listeners, the HTTPS listeners, then the plugin listener
    unsigned listenerCount;
    bool started = false;
    bool stopping = false;
    istd::list<AppLink> apps;
    istd::list<ClientConnection> connections;
    unsigned connectionCount = 0;
    btree* exchanges = nullptr;  // ClientConnection by connection id
    uint32_t lastId = 0;
    unsigned char* scratch;
};
