#pragma once
// The connection-oriented socket shared by the local and the TCP kinds: the
// states, the deferred calls, the send queue, the receive rules, the listener
// and the close sequence. A kind adds how its descriptor is created, connected
// and bound, and the texts of its log lines.

#include <sys/socket.h>

#include "net/socket.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"

// The log texts of one kind. Every line format takes the socket's and the
// user's address first ("(%08x,%08x)"), then the arguments named after it; a
// kind's text may leave trailing arguments unused. Fatal texts take none.
struct StreamSocketTexts {
    LogFlags flag;
    // Fatal programming errors.
    char const* openTwice;
    char const* connectState;
    char const* bindState;
    char const* listenState;
    char const* acceptNotServer;
    char const* acceptState;
    char const* sendOnServer;
    char const* sendNotConnected;
    char const* recvOnServer;
    char const* recvTwice;
    char const* recvNull;
    // Lines.
    char const* openFailed;          // errno, text
    char const* connect;             // address, server name
    char const* connectFailed;       // errno, text (reported when the connection completes)
    char const* connectComplete;     // local address, local port
    char const* bindResult;          // local address, local port
    char const* listenFailed;        // errno, text
    char const* listenResult;        // remote address, remote port
    char const* acceptFailed;        // errno, text
    char const* acceptRefused;       // remote address, remote port (out of descriptors)
    char const* accept;              // new user
    char const* acceptComplete;      // local address, local port
    char const* send;                // length
    char const* sendAgain;           // nothing
    char const* sendPartial;         // (no socket addresses) sent, length, rest
    char const* sendFailed;          // errno, text, descriptor
    char const* sendQueuedFailed;    // errno, text
    char const* sendResult;          // nothing
    char const* sendStalled;         // milliseconds
    char const* recv;                // length, recvPartial
    char const* recvFailed;          // errno, text
    char const* recvResult;          // length
    char const* shutdown;            // nothing
    char const* recvCanceled;        // nothing
    char const* shutdownReason;      // reason
};

class StreamSocket : public ISocket, public UIoContext, public UIoExec, public UTimer {
public:
    // A shutdown that waits for the send queue gives up after this long without
    // any byte written, and closes with SOCKET_LOST.
    static constexpr unsigned defaultStallLimitMs = 10000;

    StreamSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, StreamSocketTexts const& texts);
    ~StreamSocket() override;

    void Connect(char const* address, char const* serverName) override;
    void Bind(char const* localAddress, unsigned short localPort) override;
    void Bind(char const* localAddress, unsigned short localPort, bool reuseAddress) override;
    void Listen() override;
    void Accept(USocket* user) override;
    void Shutdown() override;
    void Send(void const* data, unsigned long length) override;
    void Recv(void* buffer, unsigned long length, bool recvPartial) override;
    void SetUser(USocket* user) override;
    void SetHexdump(bool on) override;

    // Another limit than the default, for the next shutdown.
    void SetShutdownStallLimit(unsigned ms) { stallLimitMs = ms; }

    void IoContextNotify(bool readable, bool writable) override;
    void IoExec(void* execContext) override;
    void TimerOnTimeout(ITimer* timer) override;

protected:
    enum State {
        SST_CLOSED = 0,
        SST_OPENED = 1,
        SST_CONNECTING = 2,
        SST_CONNECTED = 3,
        SST_BIND_DONE = 4,
        SST_BIND_REPORTED = 5,
        SST_LISTENING = 6,
        SST_NEED_ACCEPT = 7,
    };

    // Creates the socket, registers it with the loop and enters SST_OPENED; a
    // failure ends the socket with SOCKET_CREATE_FAILED.
    bool OpenSocket();
    unsigned Self() const;
    unsigned UserId() const;

    IIoMux* const iomux;
    USocket* user;
    IInstanceLog* const log;
    StreamSocketTexts const& texts;
    int sock = -1;

private:
    // What a kind adds. ConnectTo and BindTo return SOCKET_SHUTDOWN_NORMAL on
    // success and otherwise the reason, after logging the cause.
    virtual int CreateDescriptor() = 0;  // -1 with errno on failure
    virtual shutdownreason_t ConnectTo(char const* address) = 0;
    virtual shutdownreason_t BindTo(char const* address, unsigned short port, bool reuseAddress) = 0;
    // The connected socket of the same kind that takes an accepted descriptor.
    virtual StreamSocket* NewConnection(USocket* user) = 0;
    // The address and port the bind result reports.
    virtual void BoundAddress(char* address, unsigned size, unsigned short* port) = 0;
    // After the descriptor was closed.
    virtual void Closed() {}

    struct SendBlock;
    struct PendingRecv {
        unsigned char* buffer = nullptr;
        unsigned long length = 0;
        unsigned long received = 0;
        bool partial = false;
    };

    // Ends the socket with `reason` by deferred close, without writing the queue.
    void Fail(shutdownreason_t reason);
    void Queue(int code);
    void Adopt(int fd);
    void CompleteConnect(bool writable);
    void LocalAddress(char* address, unsigned short* port);
    void ReportBind();
    void DoAccept();
    bool AcceptOne();
    bool RefuseWithSpare();
    bool Refuse(int fd, sockaddr_storage const& from);
    void TakeAccepted(int fd, sockaddr_storage const& from);
    void ReportAccepted();
    void SendNow(unsigned char const* data, unsigned long length);
    void Enqueue(unsigned char const* data, unsigned long length);
    void WriteQueue();
    void SendResultDue();
    void DeliverSendResults();
    void FreeQueue();
    void ReceiveData();
    void DeliverReceive();
    void ProbeClosed();
    void Hexdump(void const* data, unsigned long length);
    void Transfer(bool readable, bool writable);
    void StartClose();
    void Close();
    void DoShutdown();

    State state = SST_CLOSED;
    ITimer stallTimer;
    unsigned stallLimitMs = defaultStallLimitMs;
    PendingRecv pending;
    SendBlock* queueHead = nullptr;
    SendBlock* queueTail = nullptr;
    unsigned sendResultsDue = 0;
    int acceptedFd = -1;  // the connection waiting for Accept (SST_NEED_ACCEPT)
    int spareFd = -1;     // a listener's reserve for the descriptor limit
    shutdownreason_t reason = SOCKET_SHUTDOWN_NORMAL;
    bool server = false;
    bool shutdownRequested = false;
    bool failed = false;
    bool closeQueued = false;
    bool closeWaitsForQueue = false;
    bool mayRead = false;  // no EAGAIN seen since the last readable notification
    bool hexdump = true;
};
