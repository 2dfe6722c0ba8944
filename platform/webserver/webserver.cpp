/*
 * Runs the web server's listeners and owns every client connection and app link. One listener
 * array holds plain HTTP listeners first, then TLS ones, then one local socket for app plug-ins;
 * Start binds them all, and each bind result starts listening. Accepted sockets become
 * ClientConnection or AppLink objects kept in lists, and their Gone calls delete them. Start is
 * reported once every listener is bound, and stop once all listeners, connections and links are
 * gone, each checked after the event that could complete it.
 */
#include "platform/webserver/webserver.h"

#include <cstdlib>
#include <cstring>

#include "platform/webserver/app_link.h"
#include "platform/webserver/client_connection.h"
#include "platform/webserver/tls_service.h"
#include "runtime/assertion.h"
#include "runtime/iomux.h"

namespace {

// TLS listeners name their peer "address:port" or "[address]:port": the address alone.
char const* TlsPeerAddress(char const* peer, char (&address)[64])
{
    char const* colon = strrchr(peer, ':');
    size_t length = colon ? size_t(colon - peer) : strlen(peer);
    if (length >= 2 && peer[0] == '[' && peer[length - 1] == ']') peer++, length -= 2;
    if (length >= sizeof(address)) length = sizeof(address) - 1;
    memcpy(address, peer, length);
    address[length] = 0;
    return address;
}

}  // namespace

struct Webserver::Listener {
    ISocket* socket = nullptr;
    bool plugin = false;
    bool tls = false;
    bool bound = false;
    unsigned short port = 0;
};

Webserver::Webserver(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* local, WebserverConfig const& config,
                     UWebserver* user, PlatformLogin* login)
    : iomux(iomux), tcp(tcp), local(local), config(config), user(user), login(login)
{
    logFlags = config.logFlags;
    // The +1 is the plug-in listener, placed last.
    listenerCount = config.listenCount + config.listenTlsCount + 1;
    if (config.listenTlsCount) tls = new TlsService(tcp, this, config.tlsCert);
    listeners = new Listener[listenerCount];
    scratch = (unsigned char*)malloc(scratchSize);
    ASSERT(scratch, "Webserver: out of memory");
}

Webserver::~Webserver()
{
    while (ClientConnection* c = connections.front()) delete c;
    while (AppLink* a = apps.front()) delete a;
    for (unsigned i = 0; i < listenerCount; i++) delete listeners[i].socket;
    delete[] listeners;
    delete tls;
    free(scratch);
}

void Webserver::Start()
{
    for (unsigned i = 0; i < config.listenCount; i++) {
        ListenAddress const& address = config.listen[i];
        listeners[i].socket = tcp->CreateSocket(iomux, this, this, address.ipv6, nullptr);
        listeners[i].socket->Bind(address.host, address.port, true);
    }
    for (unsigned i = 0; i < config.listenTlsCount; i++) {
        ListenAddress const& address = config.listenTls[i];
        Listener& listener = listeners[config.listenCount + i];
        listener.tls = true;
        listener.socket = tls->Provider()->CreateSocket(iomux, this, this, address.ipv6, tls->Context());
        listener.socket->Bind(address.host, address.port, true);
    }
    Listener& plugin = listeners[config.listenCount + config.listenTlsCount];
    plugin.plugin = true;
    plugin.socket = local->CreateSocket(iomux, this, this, false, nullptr);
    plugin.socket->Bind(config.plugin, 0);
}

void Webserver::Stop()
{
    // Stop can be called by the user and by SocketShutdown when a listener fails during start; the
    // flag makes it run once.
    if (stopping) return;
    stopping = true;
    Log(LOG_WEBSERVER, "Webserver::Stop");
    for (unsigned i = 0; i < listenerCount; i++)
        if (listeners[i].socket) listeners[i].socket->Shutdown();
    // Each connection and link later leaves its list through ConnectionGone or AppLinkGone. The
    // last of these, or a listener's SocketShutdown, lets CheckStopped report WebserverStopped.
    for (ClientConnection* c = connections.front(); c; c = c->goNext()) c->Shutdown();
    for (AppLink* a = apps.front(); a; a = a->goNext()) a->Shutdown();
    CheckStopped();
}

unsigned short Webserver::HttpPort(unsigned index) const
{
    // Ports are set only by the bind result, so this is 0 before then and for an index out of
    // range.
    return index < config.listenCount ? listeners[index].port : 0;
}

unsigned short Webserver::HttpsPort(unsigned index) const
{
    return index < config.listenTlsCount ? listeners[config.listenCount + index].port : 0;
}

Webserver::Listener* Webserver::FindListener(ISocket* socket)
{
    for (unsigned i = 0; i < listenerCount; i++)
        if (listeners[i].socket == socket) return &listeners[i];
    return nullptr;
}

void Webserver::SocketBindResult(ISocket* socket, char const* localAddress, unsigned short localPort)
{
    Listener* listener = FindListener(socket);
    if (!listener) return;
    Log(LOG_WEBSERVER, "Webserver listening on %s port %u", localAddress, localPort);
    listener->bound = true;
    listener->port = localPort;
    socket->Listen();
    CheckStarted();
}

void Webserver::SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort)
{
    Listener* listener = FindListener(socket);
    if (!listener) return;
    // An app plug-in connecting on the local socket gets an AppLink, which does not count toward
    // maxConnections.
    if (listener->plugin) {
        AppLink* link = new AppLink(this);
        apps.append(link);
        socket->Accept(link);
        return;
    }
    Log(LOG_WEBSERVER_REQUEST, "Webserver client %s port %u", remoteAddress, remotePort);
    // A client over the limit, or one arriving while stopping, is still accepted and handed to a
    // ClientConnection with full set, rather than refused at the socket.
    bool full = stopping || connectionCount >= config.maxConnections;
    char address[64];
    char const* peer = listener->tls ? TlsPeerAddress(remoteAddress, address) : remoteAddress;
    ClientConnection* connection = new ClientConnection(this, peer, full);
    if (listener->tls) connection->MarkEncrypted();
    connections.append(connection);
    connectionCount++;
    socket->Accept(connection);
}

void Webserver::SocketShutdown(ISocket* socket, shutdownreason_t reason)
{
    Listener* listener = FindListener(socket);
    if (!listener) return;
    Log(LOG_WEBSERVER, "Webserver listener closed reason:%i", reason);
    // The socket is deleted and cleared because CheckStopped waits until every listener socket is
    // null.
    delete listener->socket;
    listener->socket = nullptr;
    if (!started && !stopping) {
        // A listener that cannot bind ends the start.
        user->WebserverStarted(this, false);
        Stop();
        return;
    }
    CheckStopped();
}

void Webserver::CheckStarted()
{
    if (started) return;
    for (unsigned i = 0; i < listenerCount; i++)
        if (!listeners[i].bound) return;
    started = true;
    user->WebserverStarted(this, true);
}

void Webserver::CheckStopped()
{
    if (!stopping) return;
    for (unsigned i = 0; i < listenerCount; i++)
        if (listeners[i].socket) return;
    if (!connections.empty() || !apps.empty()) return;
    user->WebserverStopped(this);
}

uint32_t Webserver::NewId()
{
    // Ids count up and skip the reserved ones; one still in use after a wrap is skipped too.
    do {
        lastId++;
        // After 0xFFFFFFFF the increment wraps to 0, which becomes 1; a reserved id also becomes
        // 1. The loop then goes on while an open exchange still holds the id.
        if (lastId == 0 || WsConnectionIdReserved(lastId)) lastId = 1;
    } while (FindExchange(lastId));
    return lastId;
}

void Webserver::EnterExchange(ClientConnection* connection)
{
    exchanges = btree::btree_put(exchanges, connection);
}

void Webserver::CloseExchange(ClientConnection* connection)
{
    exchanges = btree::btree_get(exchanges, connection);
}

ClientConnection* Webserver::FindExchange(uint32_t connectionId) const
{
    // A pointer to the id is the search key, so the tree is searched by connection id.
    return static_cast<ClientConnection*>(btree::btree_find(exchanges, &connectionId));
}

void Webserver::AppLinkGone(AppLink* link)
{
    apps.remove(link);
    delete link;
    CheckStopped();
}

void Webserver::ConnectionGone(ClientConnection* connection)
{
    connections.remove(connection);
    // SocketListenResult compares connectionCount with maxConnections, so it must drop with each
    // removal.
    connectionCount--;
    delete connection;
    CheckStopped();
}
