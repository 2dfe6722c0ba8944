#pragma once
// The one asynchronous socket interface of the program, implemented by local
// (Unix-domain), TCP and TLS sockets. Every operation returns at once; its
// result arrives later as a USocket callback on the loop thread, never from
// inside the call that caused it (Accept alone hands the new connection to its
// user before it returns). SocketShutdown is the last callback of a
// socket's life: its owner deletes the socket in or after that callback, never
// from inside a socket call, and the socket never deletes itself.

#include <sys/socket.h>  // sockaddr_storage, passed by the datagram forms

class IIoMux;
class IInstanceLog;
class ISocket;
class USocket;

// Why a socket ended; reported once, by SocketShutdown.
enum shutdownreason_t {
    SOCKET_SHUTDOWN_NORMAL = 0,              // Shutdown() was called
    SOCKET_CLOSED_BY_PEER = 1,               // receive of 0 bytes, or ECONNRESET
    SOCKET_LOST = 2,                         // receive or send error, or a send queue that stalled
    SOCKET_ADDRESS_INVALID = 3,              // address too long or not parsable
    SOCKET_CREATE_FAILED = 4,                // socket() failed
    SOCKET_CONNECT_FAILED = 5,               // connect error, or an error when the connection completes
    SOCKET_CONNECTION_REFUSED = 6,           // ECONNREFUSED
    SOCKET_BIND_FAILED = 7,                  // removing an old path, bind or chmod failed
    SOCKET_LISTEN_FAILED = 8,                // listen failed
    SOCKET_ACCEPT_FAILED = 9,                // accept failed
};

// Traffic classes of SetQoS.
enum qostraffictype_t {
    QOS_TRAFFIC_DEFAULT = 0,
    QOS_TRAFFIC_SIGNALING = 1,  // class 136 (0x88)
    QOS_TRAFFIC_MEDIA = 2,      // class 184 (0xB8)
};

// Per-user settings of a socket kind; meaningful for TLS only. Created by the
// provider's CreateSocketContext and deleted by its creator after the last
// socket that uses it. Settings apply to connections made after them.
class ISocketContext {
public:
    virtual ~ISocketContext() {}
    // Datagram TLS; before any certificate is set.
    virtual void EnableDTLS(bool enable) = 0;
    // PEM certificate, private key and chain. The first server certificate is
    // the default; a client asking for `hostName` by server name gets that one.
    virtual void SetServerCertificate(unsigned char const* cert, unsigned long length, char const* hostName) = 0;
    // The certificate this context's clients present; `hostName` is only logged.
    virtual void SetClientCertificate(unsigned char const* cert, unsigned long length, char const* hostName) = 0;
    // Whether clients check the server's certificate chain against the trusted
    // certificates and its name against the server name given to Connect
    // (without a server name such a connection fails). On by default.
    virtual void SetVerifyServer(bool verify) = 0;
    // Trusts the CA certificates of a PEM file besides the system's store (for
    // test servers). False, with a log line, when the file cannot be read.
    virtual bool AddTrustedCertificates(char const* file) = 0;
};

// One connection or listener.
class ISocket {
public:
    virtual ~ISocket() {}
    // Client. Answered by SocketConnectComplete or SocketShutdown. `serverName`
    // is the TLS server name; other kinds ignore it.
    virtual void Connect(char const* address, char const* serverName) = 0;
    // Server. Answered by SocketBindResult or SocketShutdown.
    virtual void Bind(char const* localAddress, unsigned short localPort) = 0;
    virtual void Bind(char const* localAddress, unsigned short localPort, bool reuseAddress)
    {
        (void)localAddress, (void)localPort, (void)reuseAddress;
    }
    // After the bind result; every waiting connection is reported by SocketListenResult.
    virtual void Listen() = 0;
    // Takes the waiting connection: a new connected socket owned by `user`,
    // reported to `user` by SocketAcceptComplete on it before Accept returns.
    // The listener then looks for the next waiting connection.
    virtual void Accept(USocket* user) = 0;
    // Orderly close: queued data is still written out, then SocketShutdown(0).
    // A queue that makes no progress for 10 s ends with SOCKET_LOST instead.
    virtual void Shutdown() = 0;
    // The data is copied where it cannot be written at once; the caller's buffer
    // is free when Send returns. Each accepted Send is answered by SocketSendResult.
    virtual void Send(void const* data, unsigned long length) = 0;
    virtual void SendTo(void const* data, unsigned long length, sockaddr_storage* to)
    {
        (void)data, (void)length, (void)to;
    }
    // One receive at a time, straight into `buffer`. recvPartial: deliver as
    // soon as any bytes arrived; otherwise only when `length` bytes are in.
    // Answered by SocketRecvResult, or SocketRecvCanceled when the socket closes first.
    virtual void Recv(void* buffer, unsigned long length, bool recvPartial) = 0;
    virtual void SetQoS(qostraffictype_t type) { (void)type; }
    // Replaces the callback receiver.
    virtual void SetUser(USocket* user) = 0;
    // Hex dumps of the data sent and received (when the log flag asks for
    // them). Links that carry secrets turn them off.
    virtual void SetHexdump(bool on) { (void)on; }
    // Local sockets: the permission bits of the socket file a later Bind
    // creates (default 0660, owner and group). Others ignore it.
    virtual void SetSocketFileMode(unsigned mode) { (void)mode; }
};

// The callbacks of a socket's user, in the order of a socket's life.
class USocket {
public:
    virtual ~USocket() {}
    virtual void SocketConnectComplete(ISocket* socket) { (void)socket; }
    virtual void SocketBindResult(ISocket* socket, char const* localAddress, unsigned short localPort)
    {
        (void)socket, (void)localAddress, (void)localPort;
    }
    // A connection is waiting to be accepted (call Accept).
    virtual void SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort)
    {
        (void)socket, (void)remoteAddress, (void)remotePort;
    }
    virtual void SocketAcceptComplete(ISocket* socket) { (void)socket; }
    // The last callback; the user may delete the socket now.
    virtual void SocketShutdown(ISocket* socket, shutdownreason_t reason) = 0;
    virtual void SocketSendResult(ISocket* socket) { (void)socket; }
    // The pending receive is cleared before this call, so Recv may be called again.
    virtual void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length)
    {
        (void)socket, (void)buffer, (void)length;
    }
    virtual void SocketRecvFromResult(ISocket* socket, void* buffer, unsigned long length, sockaddr_storage* from)
    {
        (void)socket, (void)buffer, (void)length, (void)from;
    }
    // The socket closed with this receive pending; the buffer is the caller's again.
    virtual void SocketRecvCanceled(ISocket* socket, void* buffer) = 0;
    virtual void SocketUpgradeToTLSComplete(ISocket* socket) { (void)socket; }
};

// Creates the sockets of one kind.
class ISocketProvider {
public:
    virtual ~ISocketProvider() {}
    // TLS only; the others return null.
    virtual ISocketContext* CreateSocketContext(IInstanceLog* log) = 0;
    // `flag`: IPv6 for TCP and TLS; ignored by local sockets. `context`: TLS only.
    virtual ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool flag,
                                  ISocketContext* context) = 0;
    // Wraps a connected TCP socket in TLS; only the TLS provider implements it.
    virtual ISocket* UpgradeToTLSSocket(ISocket* socket, IIoMux* iomux, USocket* user, IInstanceLog* log,
                                        bool server, ISocketContext* context);

protected:
    virtual ISocket* NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) = 0;
};

ISocketProvider* CreateLocalSocketProvider();
ISocketProvider* CreateTCPSocketProvider();
// Uses `tcp` for the inner connections; `tcp` outlives the TLS provider, and
// the TLS provider outlives the sockets it creates.
ISocketProvider* CreateTLSSocketProvider(ISocketProvider* tcp);
