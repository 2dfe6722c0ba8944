#pragma once
// TLS over an inner TCP socket: an ISocket for its user and the USocket of the
// inner socket, with OpenSSL run over memory buffers in between. The contract
// is the socket interface's, with these differences:
// - The end of the handshake is what the user hears as SocketConnectComplete
//   (Connect), SocketAcceptComplete (a connection of a TLS listener) or
//   SocketUpgradeToTLSComplete (an upgraded TCP socket). A listener's Accept
//   therefore hands the connection over later; a connection whose handshake
//   fails is ended by SocketShutdown instead, the first its user hears of
//   it, and the user deletes it then.
// - SocketListenResult reports the peer as "address:port" ("[address]:port" for IPv6).
// - Data sent before the handshake is done waits for it; SocketSendResult
//   follows when the inner socket has written the records of a Send.
// - While the user has no receive pending, received data is held only up to
//   readAheadLimit bytes; beyond that a fast peer waits in TCP.
// - A peer that ends the TCP connection in the middle of a record ends the
//   socket with SOCKET_LOST. After its close notification, or at a record
//   boundary, the end is SOCKET_CLOSED_BY_PEER once the user has read
//   everything that came before.
// - An accepted connection whose handshake is not done within the context's
//   handshake limit ends with SOCKET_ACCEPT_FAILED.

#include <deque>

#include "net/socket.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"

class OpenSSLInstance;
class SSLSocketContext;

class TLSSocket : public ISocket, public USocket, public UIoExec, public UTimer {
public:
    static constexpr unsigned long readAheadLimit = 65536;

    // `inner` (owned) may be attached later with Adopt.
    TLSSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, SSLSocketContext* context, ISocket* inner,
              bool server, bool upgraded);
    ~TLSSocket() override;

    void Connect(char const* address, char const* serverName) override;
    void Bind(char const* localAddress, unsigned short localPort) override;
    void Bind(char const* localAddress, unsigned short localPort, bool reuseAddress) override;
    void Listen() override;
    void Accept(USocket* user) override;
    void Shutdown() override;
    void Send(void const* data, unsigned long length) override;
    void Recv(void* buffer, unsigned long length, bool recvPartial) override;
    void SetQoS(qostraffictype_t type) override;
    void SetUser(USocket* user) override;
    void SetHexdump(bool on) override;

    // The inner socket (owned from now on), whose user this socket must be.
    void Adopt(ISocket* inner);
    // Begins the handshake over a connected inner socket.
    void StartHandshake();
    // Whether the handshake resumed an earlier session.
    bool SessionReused() const;
    // Bytes received and not yet read by the user.
    unsigned long Held() const;

    // The inner socket's callbacks.
    void SocketConnectComplete(ISocket* socket) override;
    void SocketBindResult(ISocket* socket, char const* localAddress, unsigned short localPort) override;
    void SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort) override;
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    void IoExec(void* execContext) override;
    void TimerOnTimeout(ITimer* timer) override;

private:
    enum State {
        TLS_SOCKET_OFFLINE,      // before Connect or Bind, and after the end
        TLS_SOCKET_CONNECTING,   // the inner socket connects
        TLS_SOCKET_BIND_DONE,
        TLS_SOCKET_LISTENING,
        TLS_SOCKET_HANDSHAKE,
        TLS_SOCKET_ESTABLISHED,
        TLS_SOCKET_DRAINING,     // the inner socket ended; the user reads what came before
        TLS_SOCKET_CLOSING,      // the inner socket shuts down
        TLS_SOCKET_ENDING,       // SocketShutdown follows
    };
    struct PendingRecv {
        unsigned char* buffer = nullptr;
        unsigned long length = 0;
        unsigned long received = 0;
        bool partial = false;
    };
    struct PlainBlock;

    unsigned Self() const;
    unsigned UserId() const;
    void Queue(int code);
    void ContinueHandshake();
    shutdownreason_t HandshakeFailure() const;
    void Announce();
    void Process();
    void AfterTransfer();
    void SendSSLData();
    bool SSLSend(unsigned char const* data, unsigned long length);
    void QueuePlain(unsigned char const* data, unsigned long length);
    bool SendQueuedPlain();
    void DeliverSendResults();
    void ReadSSLData();
    void DeliverReceive();
    void UpdateInnerRecv();
    void Drain();
    void EndDrained();
    void PeerClosed();
    void Fail(shutdownreason_t failure);
    void CloseNotify();
    void CloseInner(shutdownreason_t ending);
    void End(shutdownreason_t ending);
    void Finish();

    IIoMux* const iomux;
    USocket* user;
    IInstanceLog* const log;
    SSLSocketContext* const context;
    ISocket* inner;
    OpenSSLInstance* ssl = nullptr;
    char* serverName = nullptr;
    State state = TLS_SOCKET_OFFLINE;
    bool server;
    bool const upgraded;
    bool announced = false;            // the user heard of the finished handshake
    bool shutdownRequested = false;
    bool closeAfterHandshake = false;  // Shutdown came while data waited for the handshake
    bool innerRecvPending = false;
    shutdownreason_t reason = SOCKET_SHUTDOWN_NORMAL;
    PendingRecv pending;
    PlainBlock* plainHead = nullptr;
    PlainBlock* plainTail = nullptr;
    // Inner sends made and completed; each Send's result is due when the
    // completed count reaches the count after its last record (in order).
    unsigned long long innerSent = 0;
    unsigned long long innerDone = 0;
    std::deque<unsigned long long> sendMarks;
    ITimer handshakeTimer;
    unsigned char innerBuffer[16384];
};

class TLSSocketProvider : public ISocketProvider {
public:
    explicit TLSSocketProvider(ISocketProvider* tcp);
    ~TLSSocketProvider() override;

    // A new SSLSocketContext; its creator deletes it.
    ISocketContext* CreateSocketContext(IInstanceLog* log) override;
    // `ipv6` chooses the inner socket's family. Without a context the
    // provider's own is used: no certificates, servers' certificates checked
    // against the system's store.
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool ipv6, ISocketContext* context) override;
    // `socket`: a connected TCP socket without a pending receive; the new TLS
    // socket owns it and becomes its user. A TLS socket is refused (fatal).
    ISocket* UpgradeToTLSSocket(ISocket* socket, IIoMux* iomux, USocket* user, IInstanceLog* log, bool server,
                                ISocketContext* context) override;

protected:
    ISocket* NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;

private:
    SSLSocketContext* ContextOf(ISocketContext* context);

    ISocketProvider* const tcp;
    SSLSocketContext* own = nullptr;
};
