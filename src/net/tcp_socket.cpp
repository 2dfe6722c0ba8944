/*
 * Supplies the TCP kind of the stream socket. It creates a non-blocking, close-on-exec descriptor
 * of the family fixed at construction, parses numeric endpoints for connect and bind, and reads
 * back the bound address. For each accepted descriptor it builds a connected socket of the same
 * family. The shared stream socket calls these hooks and writes its own log lines from the texts
 * given here. The provider opens the descriptor before returning the socket, so a failure to open
 * is already on its way to the user's SocketShutdown.
 */
#include "net/tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include "net/socket_address.h"

// Prefixes each TCP-only line with the socket's and the user's address, in the same shape as the
// shared line formats.
#define TCP_LOG(format, ...) log->Log(LOG_TCP, "TCPSocket(%08x,%08x)::" format, Self(), UserId(), ##__VA_ARGS__)

namespace {

// Positional aggregate initialization, so the order must follow the members of StreamSocketTexts:
// the flag, eleven fatal texts without arguments, then the line formats. Each format takes the two
// addresses first, except sendAgain and sendPartial.
StreamSocketTexts const tcpTexts = {
    LOG_TCP,
    "TCPSocket::OpenSocket socket already opened",
    "TCPSocket::Connect called, but socketState != SST_OPENED",
    "TCPSocket::Bind called but socketState != SST_OPENED",
    "TCPSocket::Listen socketStatus need to be SST_BIND_DONE!",
    "TCPSocket::Accept called, but socket is not initialized as server",
    "TCPSocket::Accept called, but socketStatus != SST_NEED_ACCEPT",
    "TCPSocket::Send called for socket that is initialized as server",
    "TCPSocket::Send called for socket that is neither connecting nor connected",
    "TCPSocket::Recv called for socket that is initialized as server",
    "TCPSocket::Recv called with an already set receive buffer",
    "TCPSocket::Recv called with NULL pointer to buffer",
    "TCPSocket(%08x,%08x)::OpenSocket socket() failed(%u : %s)",
    "TCPSocket(%08x,%08x)::Connect address:%s serverName:%s",
    "TCPSocket(%08x,%08x)::IoContextNotify socket connection failed (%u : %s)",
    "TCPSocket(%08x,%08x)::SocketConnectComplete localAddr:%s localPort:%i",
    "TCPSocket(%08x,%08x)::SocketBindResult localAddr:%s localPort:%i",
    "TCPSocket(%08x,%08x)::Listen listen() failed (%u : %s)",
    "TCPSocket(%08x,%08x)::SocketListenResult remoteAddr:%s remotePort:%i",
    "TCPSocket(%08x,%08x)::DoAccept accept() failed (%u : %s)",
    "TCPSocket(%08x,%08x)::DoAccept out of descriptors, connection from %s:%i closed",
    "TCPSocket(%08x,%08x)::Accept remoteUser:%08x",
    "TCPSocket(%08x,%08x)::SocketAcceptComplete localAddr:%s localPort:%i",
    "TCPSocket(%08x,%08x)::Send len:%i",
    "**** TCPSocket::Send(): send() returned EAGAIN - going to cache data to send it later",
    "**** TCPSocket::Send(): Could not send all data (sended: %u, needed to send: %u, diff: %u) - going to cache "
    "data to send it later",
    "TCPSocket(%08x,%08x)::Send send() failed (%u : %s), fd:%u",
    "TCPSocket(%08x,%08x)::SendQueuedData send() failed (%u : %s)",
    "TCPSocket(%08x,%08x)::SocketSendResult",
    "TCPSocket(%08x,%08x)::Shutdown send queue made no progress for %u ms, closing",
    "TCPSocket(%08x,%08x)::Recv len:%i recvPartial:%i",
    "TCPSocket(%08x,%08x)::ReceiveData recv() failed (%u : %s)",
    "TCPSocket(%08x,%08x)::SocketRecvResult len:%i",
    "TCPSocket::Shutdown(%08x,%08x)",
    "TCPSocket(%08x,%08x)::SocketRecvCanceled",
    "TCPSocket(%08x,%08x)::SocketShutdown reason:%i",
};

}  // namespace

TCPSocket::TCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool ipv6)
    : StreamSocket(iomux, user, log, tcpTexts), ipv6(ipv6)
{
}

int TCPSocket::CreateDescriptor()
{
    // Non-blocking, so connect, send and recv return at once instead of waiting; close-on-exec
    // keeps the descriptor out of exec'd programs.
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // errno is left as socket() set it, for the caller's openFailed line.
    if (fd == -1) return -1;
    // Option failures are only logged and creation still succeeds, since keepalive and no-delay
    // only tune the connection.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == -1) {
        int error = errno;
        TCP_LOG("OpenSocket setsockopt(SO_KEEPALIVE) failed (%u : %s)", error, strerror(error));
    }
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == -1) {
        int error = errno;
        TCP_LOG("OpenSocket setsockopt(TCP_NODELAY) failed (%u : %s)", error, strerror(error));
    }
    return fd;
}

shutdownreason_t TCPSocket::ConnectTo(char const* address)
{
    sockaddr_storage remote;
    socklen_t length;
    // A null address becomes the empty text, so both the parser and the log line always get a
    // string.
    char const* name = address ? address : "";
    // The endpoint parsers fill the address in place, port included; sockaddr_storage is large
    // enough for either family.
    if (ipv6 ? !ParseIPv6Endpoint(name, reinterpret_cast<sockaddr_in6*>(&remote))
             : !ParseIPv4Endpoint(name, reinterpret_cast<sockaddr_in*>(&remote))) {
        if (ipv6) TCP_LOG("ConnectIPv6 \"%s\" is not a valid IPv6 address", name);
        else TCP_LOG("ConnectIPv4 \"%s\" is not a valid IPv4 address", name);
        return SOCKET_ADDRESS_INVALID;
    }
    // The length must match the family's own structure, not the size of the storage.
    length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // On a non-blocking socket connect normally returns EINPROGRESS. Success here only means the
    // attempt has started; its outcome is reported later through connectFailed or connectComplete.
    if (connect(sock, reinterpret_cast<sockaddr*>(&remote), length) == 0 || errno == EINPROGRESS)
        return SOCKET_SHUTDOWN_NORMAL;
    int error = errno;
    TCP_LOG("Connect%s address:%s connect() failed (%u : %s)", ipv6 ? "IPv6" : "IPv4", name, error, strerror(error));
    // A refused connection gets its own reason; every other error is a generic connect failure.
    return error == ECONNREFUSED ? SOCKET_CONNECTION_REFUSED : SOCKET_CONNECT_FAILED;
}

bool TCPSocket::SetOption(int level, int option, int value)
{
    // On false, errno still holds setsockopt's error, and callers read it right away.
    return setsockopt(sock, level, option, &value, sizeof(value)) == 0;
}

shutdownreason_t TCPSocket::BindTo(char const* address, unsigned short port, bool reuseAddress)
{
    TCP_LOG("Bind localAddr:%s localPort:%u reuseAddr=%u", address ? address : "", unsigned(port),
            unsigned(reuseAddress));
    if (reuseAddress) {
        // Chained test: SO_REUSEPORT is tried only after SO_REUSEADDR succeeds, and `failed` names
        // the first option that failed, so errno still belongs to that option.
        char const* failed = !SetOption(SOL_SOCKET, SO_REUSEADDR, 1)   ? "SO_REUSEADDR"
                             : !SetOption(SOL_SOCKET, SO_REUSEPORT, 1) ? "SO_REUSEPORT"
                                                                       : nullptr;
        if (failed) {
            int error = errno;
            TCP_LOG("Bind setsockopt(%s) failed (%u : %s)", failed, error, strerror(error));
            return SOCKET_BIND_FAILED;
        }
    }
    sockaddr_storage local;
    // The host parsers take a bare address without a port; the port is set separately below.
    if (ipv6 ? !ParseIPv6Host(address, reinterpret_cast<sockaddr_in6*>(&local))
             : !ParseIPv4Host(address, reinterpret_cast<sockaddr_in*>(&local))) {
        if (ipv6) TCP_LOG("BindIPv6 \"%s\" is not a valid IPv6 address", address ? address : "");
        else TCP_LOG("BindIPv4 \"%s\" is not a valid IPv4 address", address ? address : "");
        return SOCKET_ADDRESS_INVALID;
    }
    socklen_t length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // The port is stored in network byte order. Port 0 leaves the choice to the system, and
    // BoundAddress reads the chosen port back.
    if (ipv6) reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(port);
    else reinterpret_cast<sockaddr_in&>(local).sin_port = htons(port);
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), length) == -1) {
        int error = errno;
        TCP_LOG("Bind%s bind() failed (%u : %s)", ipv6 ? "IPv6" : "IPv4", error, strerror(error));
        return SOCKET_BIND_FAILED;
    }
    return SOCKET_SHUTDOWN_NORMAL;
}

void TCPSocket::BoundAddress(char* address, unsigned size, unsigned short* port)
{
    // Zero-initialised, so the text conversion sees a defined address even if getsockname fills
    // nothing.
    sockaddr_storage local = {};
    socklen_t length = sizeof(local);
    getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length);
    SocketAddressText(local, address, size, port);
}

StreamSocket* TCPSocket::NewConnection(USocket* newUser)
{
    // An accepted connection keeps the listener's loop, log and family; the shared code hands it
    // the accepted descriptor.
    return new TCPSocket(iomux, newUser, log, ipv6);
}

void TCPSocket::SetQoS(qostraffictype_t type)
{
    // Media and signaling each map to their own nonzero class value. Any other type maps to 0 and
    // leaves the socket untouched.
    int trafficClass = type == QOS_TRAFFIC_MEDIA ? 0xB8 : type == QOS_TRAFFIC_SIGNALING ? 0x88 : 0;
    // While sock is -1 there is no descriptor to set the option on.
    if (!trafficClass || sock == -1) return;
    // IPv6 carries the value as the traffic class and IPv4 as the type-of-service byte; a failure
    // is only logged.
    if (!(ipv6 ? SetOption(IPPROTO_IPV6, IPV6_TCLASS, trafficClass) : SetOption(IPPROTO_IP, IP_TOS, trafficClass))) {
        int error = errno;
        TCP_LOG("SetQoS setsockopt() failed (%u : %s)", error, strerror(error));
    }
}

ISocketContext* TCPSocketProvider::CreateSocketContext(IInstanceLog*)
{
    // TCP uses no shared context, so none is made and CreateSocket ignores the one it is passed.
    return nullptr;
}

ISocket* TCPSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool ipv6, ISocketContext*)
{
    TCPSocket* socket = new TCPSocket(iomux, user, log, ipv6);
    // Open runs before the socket is returned, so a creation failure already ends the socket
    // through the user's SocketShutdown.
    socket->Open();
    return socket;
}

ISocket* TCPSocketProvider::NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log)
{
    // The provider's default socket is IPv4.
    return CreateSocket(iomux, user, log, false, nullptr);
}

ISocketProvider* CreateTCPSocketProvider()
{
    return new TCPSocketProvider();
}
