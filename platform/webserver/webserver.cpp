#include "platform/webserver/webserver.h"

#include <cstdlib>

#include "platform/webserver/app_link.h"
#include "platform/webserver/client_connection.h"
#include "runtime/assertion.h"
#include "runtime/iomux.h"

struct Webserver::Listener {
    ISocket* socket = nullptr;
    bool plugin = false;
    bool bound = false;
    unsigned short port = 0;
};

Webserver::Webserver(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* local, WebserverConfig const& config,
                     UWebserver* user, PlatformLogin* login)
    : iomux(iomux), tcp(tcp), local(local), config(config), user(user), login(login)
{
    logFlags = config.logFlags;
    listenerCount = config.listenCount + 1;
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
    free(scratch);
}

void Webserver::Start()
{
    for (unsigned i = 0; i < config.listenCount; i++) {
        ListenAddress const& address = config.listen[i];
        listeners[i].socket = tcp->CreateSocket(iomux, this, this, address.ipv6, nullptr);
        listeners[i].socket->Bind(address.host, address.port, true);
    }
    Listener& plugin = listeners[config.listenCount];
    plugin.plugin = true;
    plugin.socket = local->CreateSocket(iomux, this, this, false, nullptr);
    plugin.socket->Bind(config.plugin, 0);
}

void Webserver::Stop()
{
    if (stopping) return;
    stopping = true;
    Log(LOG_WEBSERVER, "Webserver::Stop");
    for (unsigned i = 0; i < listenerCount; i++)
        if (listeners[i].socket) listeners[i].socket->Shutdown();
    for (ClientConnection* c = connections.front(); c; c = c->goNext()) c->Shutdown();
    for (AppLink* a = apps.front(); a; a = a->goNext()) a->Shutdown();
    CheckStopped();
}

unsigned short Webserver::HttpPort(unsigned index) const
{
    return index < config.listenCount ? listeners[index].port : 0;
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
    if (listener->plugin) {
        AppLink* link = new AppLink(this);
        apps.append(link);
        socket->Accept(link);
        return;
    }
    Log(LOG_WEBSERVER_REQUEST, "Webserver client %s port %u", remoteAddress, remotePort);
    bool full = stopping || connectionCount >= config.maxConnections;
    ClientConnection* connection = new ClientConnection(this, remoteAddress, full);
    connections.append(connection);
    connectionCount++;
    socket->Accept(connection);
}

void Webserver::SocketShutdown(ISocket* socket, shutdownreason_t reason)
{
    Listener* listener = FindListener(socket);
    if (!listener) return;
    Log(LOG_WEBSERVER, "Webserver listener closed reason:%i", reason);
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
    connectionCount--;
    delete connection;
    CheckStopped();
}
