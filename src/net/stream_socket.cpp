#include "net/stream_socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/socket_address.h"
#include "runtime/assertion.h"
#include "runtime/debug.h"

// Every line names the socket and its user first.
#define SOCKET_LOG(text, ...) log->Log(texts.flag, texts.text, Self(), UserId(), ##__VA_ARGS__)

namespace {

// The codes of the socket's own deferred calls.
enum DeferredCall : intptr_t {
    EXEC_SEND_RESULT = 1,
    EXEC_READ_NOW = 2,
    EXEC_BIND_RESULT = 3,
    EXEC_CLOSE = 4,
    EXEC_ACCEPT_NEXT = 5,
    EXEC_EMPTY_RECV_RESULT = 6,
};

// Room for an IPv6 address or a socket path.
unsigned const ADDRESS_TEXT_SIZE = 112;

unsigned Address(void const* p)
{
    return unsigned(uintptr_t(p));
}

// The reason for a failed send or receive. Both tell that the peer is gone:
// EPIPE follows once ECONNRESET was reported.
shutdownreason_t ReasonOf(int error)
{
    return error == ECONNRESET || error == EPIPE ? SOCKET_CLOSED_BY_PEER : SOCKET_LOST;
}

}  // namespace

// One Send's data that could not be written at once; its SocketSendResult is
// due when the last byte of the block is written.
struct StreamSocket::SendBlock {
    SendBlock* next;
    unsigned long length;
    unsigned long sent;
    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

StreamSocket::StreamSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, StreamSocketTexts const& texts)
    : iomux(iomux), user(user), log(log), texts(texts), stallTimer(iomux, this)
{
    ASSERT(iomux && user && log, "StreamSocket needs a loop, a user and a log");
}

StreamSocket::~StreamSocket()
{
    if (sock != -1) iomux->FDClose(this);
    if (acceptedFd != -1) close(acceptedFd);
    if (spareFd != -1) close(spareFd);
    FreeQueue();
}

unsigned StreamSocket::Self() const
{
    return Address(this);
}

unsigned StreamSocket::UserId() const
{
    return Address(user);
}

void StreamSocket::Queue(int code)
{
    iomux->SetExec(this, reinterpret_cast<void*>(intptr_t(code)));
}

bool StreamSocket::OpenSocket()
{
    if (state != SST_CLOSED) FATAL(texts.openTwice);
    int fd = CreateDescriptor();
    if (fd == -1) {
        int error = errno;
        SOCKET_LOG(openFailed, error, strerror(error));
        Fail(SOCKET_CREATE_FAILED);
        return false;
    }
    sock = fd;
    error = hangup = false;
    // Registered for both directions from the start: the edges of connecting,
    // listening and writing all arrive without a later epoll_ctl.
    iomux->FDAdd(sock, this, true);
    state = SST_OPENED;
    return true;
}

void StreamSocket::Adopt(int fd)
{
    sock = fd;
    error = hangup = false;
    iomux->FDAdd(sock, this, true);
    state = SST_CONNECTED;
    mayRead = true;
}

// ---- client ----------------------------------------------------------------

void StreamSocket::Connect(char const* address, char const* serverName)
{
    if (shutdownRequested) return;  // ending already; SocketShutdown follows
    if (state == SST_CLOSED && !OpenSocket()) return;
    if (state != SST_OPENED) FATAL(texts.connectState);
    SOCKET_LOG(connect, address ? address : "", serverName ? serverName : "");
    shutdownreason_t failure = ConnectTo(address);
    if (failure != SOCKET_SHUTDOWN_NORMAL) {
        Fail(failure);
        return;
    }
    state = SST_CONNECTING;
}

void StreamSocket::CompleteConnect(bool writable)
{
    int failure = 0;
    socklen_t length = sizeof(failure);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &failure, &length) == -1) failure = errno;
    if (failure) {
        SOCKET_LOG(connectFailed, failure, strerror(failure));
        Fail(failure == ECONNREFUSED ? SOCKET_CONNECTION_REFUSED : SOCKET_CONNECT_FAILED);
        return;
    }
    if (!writable) return;  // an error notification without error: still connecting
    state = SST_CONNECTED;
    mayRead = true;
    char address[ADDRESS_TEXT_SIZE];
    unsigned short port;
    LocalAddress(address, &port);
    SOCKET_LOG(connectComplete, address, port);
    user->SocketConnectComplete(this);
    // Data sent while connecting is queued, and data may have come with the connection.
    if (state == SST_CONNECTED && !failed) Transfer(true, true);
}

void StreamSocket::LocalAddress(char* address, unsigned short* port)
{
    address[0] = 0;
    *port = 0;
    if (!(log->logFlags & texts.flag)) return;  // only the log line wants it
    sockaddr_storage local;
    socklen_t length = sizeof(local);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        SocketAddressText(local, address, ADDRESS_TEXT_SIZE, port);
}

// ---- server ----------------------------------------------------------------

void StreamSocket::Bind(char const* localAddress, unsigned short localPort)
{
    Bind(localAddress, localPort, false);
}

void StreamSocket::Bind(char const* localAddress, unsigned short localPort, bool reuseAddress)
{
    if (shutdownRequested) return;
    if (state == SST_CLOSED && !OpenSocket()) return;
    if (state != SST_OPENED) FATAL(texts.bindState);
    shutdownreason_t failure = BindTo(localAddress, localPort, reuseAddress);
    if (failure != SOCKET_SHUTDOWN_NORMAL) {
        Fail(failure);
        return;
    }
    server = true;
    state = SST_BIND_DONE;
    Queue(EXEC_BIND_RESULT);
}

void StreamSocket::ReportBind()
{
    if (!server || failed) return;
    if (state == SST_BIND_DONE) state = SST_BIND_REPORTED;
    char address[ADDRESS_TEXT_SIZE];
    unsigned short port;
    BoundAddress(address, ADDRESS_TEXT_SIZE, &port);
    SOCKET_LOG(bindResult, address, port);
    user->SocketBindResult(this, address, port);
}

void StreamSocket::Listen()
{
    if (shutdownRequested) return;
    if (state != SST_BIND_DONE && state != SST_BIND_REPORTED) FATAL(texts.listenState);
    if (listen(sock, SOMAXCONN) == -1) {
        int error = errno;
        SOCKET_LOG(listenFailed, error, strerror(error));
        Fail(SOCKET_LISTEN_FAILED);
        return;
    }
    // Held in reserve so that a connection can still be taken and closed when
    // the process is out of descriptors; otherwise it would wait in the backlog
    // with no further notification.
    spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    state = SST_LISTENING;
}

void StreamSocket::DoAccept()
{
    while (state == SST_LISTENING && AcceptOne()) {}
}

// False when nothing more is to be taken now: a connection is waiting for
// Accept, none is pending, or the listener failed.
bool StreamSocket::AcceptOne()
{
    sockaddr_storage from = {};  // an unnamed local peer fills in nothing but the family
    socklen_t length = sizeof(from);
    int fd = accept4(sock, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd != -1) {
        if (!iomux->CanAcceptFD()) return Refuse(fd, from);
        TakeAccepted(fd, from);
        return false;
    }
    int error = errno;
    switch (error) {
    // This connection failed or was interrupted; others may be waiting.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP: return true;
    // Nothing waiting, or no memory for it now; the next notification retries.
    case EAGAIN:
    case ENOBUFS:
    case ENOMEM: return false;
    case EMFILE:
    case ENFILE: return RefuseWithSpare();
    default:
        SOCKET_LOG(acceptFailed, error, strerror(error));
        Fail(SOCKET_ACCEPT_FAILED);
        return false;
    }
}

bool StreamSocket::RefuseWithSpare()
{
    if (spareFd == -1) return false;
    close(spareFd);
    sockaddr_storage from = {};
    socklen_t length = sizeof(from);
    int fd = accept4(sock, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd != -1) Refuse(fd, from);
    spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd != -1;
}

bool StreamSocket::Refuse(int fd, sockaddr_storage const& from)
{
    char address[ADDRESS_TEXT_SIZE];
    unsigned short port;
    SocketAddressText(from, address, ADDRESS_TEXT_SIZE, &port);
    SOCKET_LOG(acceptRefused, address, port);
    close(fd);
    return true;
}

void StreamSocket::TakeAccepted(int fd, sockaddr_storage const& from)
{
    acceptedFd = fd;
    state = SST_NEED_ACCEPT;
    char address[ADDRESS_TEXT_SIZE];
    unsigned short port;
    SocketAddressText(from, address, ADDRESS_TEXT_SIZE, &port);
    SOCKET_LOG(listenResult, address, port);
    user->SocketListenResult(this, address, port);
}

void StreamSocket::Accept(USocket* newUser)
{
    if (!server) FATAL(texts.acceptNotServer);
    if (state != SST_NEED_ACCEPT) FATAL(texts.acceptState);
    StreamSocket* connection = NewConnection(newUser);
    connection->Adopt(acceptedFd);
    acceptedFd = -1;
    state = SST_LISTENING;
    Queue(EXEC_ACCEPT_NEXT);
    SOCKET_LOG(accept, Address(newUser));
    connection->ReportAccepted();
}

void StreamSocket::ReportAccepted()
{
    char address[ADDRESS_TEXT_SIZE];
    unsigned short port;
    LocalAddress(address, &port);
    SOCKET_LOG(acceptComplete, address, port);
    user->SocketAcceptComplete(this);
}

// ---- sending ---------------------------------------------------------------

void StreamSocket::Send(void const* data, unsigned long length)
{
    if (server) FATAL(texts.sendOnServer);
    if (shutdownRequested) return;
    if (state != SST_CONNECTING && state != SST_CONNECTED) FATAL(texts.sendNotConnected);
    SOCKET_LOG(send, int(length));
    unsigned char const* bytes = static_cast<unsigned char const*>(data);
    if (state == SST_CONNECTED && !queueHead) SendNow(bytes, length);
    else Enqueue(bytes, length);
}

void StreamSocket::SendNow(unsigned char const* data, unsigned long length)
{
    ssize_t sent;
    do sent = send(sock, data, length, MSG_NOSIGNAL);
    while (sent == -1 && errno == EINTR);
    if (sent == -1) {
        int error = errno;
        if (error == EAGAIN) {
            log->Log(texts.flag, texts.sendAgain, Self(), UserId());
            Enqueue(data, length);
            return;
        }
        SOCKET_LOG(sendFailed, error, strerror(error), unsigned(sock));
        Fail(ReasonOf(error));
        return;
    }
    Hexdump(data, (unsigned long)sent);
    unsigned long rest = length - (unsigned long)sent;
    if (rest) {
        log->Log(texts.flag, texts.sendPartial, unsigned(sent), unsigned(length), unsigned(rest));
        Enqueue(data + sent, rest);
        return;
    }
    SendResultDue();
}

void StreamSocket::Enqueue(unsigned char const* data, unsigned long length)
{
    void* memory = malloc(sizeof(SendBlock) + length);
    ASSERT(memory, "StreamSocket::Enqueue out of memory");
    SendBlock* block = new (memory) SendBlock{nullptr, length, 0};
    memcpy(block->Data(), data, length);
    if (queueTail) queueTail->next = block;
    else queueHead = block;
    queueTail = block;
}

void StreamSocket::WriteQueue()
{
    bool progress = false;
    while (SendBlock* block = queueHead) {
        ssize_t sent = send(sock, block->Data() + block->sent, block->length - block->sent, MSG_NOSIGNAL);
        if (sent == -1) {
            int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN) break;
            SOCKET_LOG(sendQueuedFailed, error, strerror(error));
            Fail(ReasonOf(error));
            return;
        }
        Hexdump(block->Data() + block->sent, (unsigned long)sent);
        progress = true;
        block->sent += (unsigned long)sent;
        if (block->sent < block->length) break;  // the system's buffer is full
        queueHead = block->next;
        if (!queueHead) queueTail = nullptr;
        free(block);
        SendResultDue();
    }
    if (!closeWaitsForQueue) return;
    if (!queueHead) StartClose();
    else if (progress) stallTimer.Start(stallLimitMs);
}

void StreamSocket::SendResultDue()
{
    if (sendResultsDue++ == 0) Queue(EXEC_SEND_RESULT);
}

void StreamSocket::DeliverSendResults()
{
    // Only those due now: a user that sends again from the callback gets its
    // next result in a later turn instead of holding the loop.
    unsigned due = sendResultsDue;
    sendResultsDue = 0;
    for (; due; due--) {
        SOCKET_LOG(sendResult);
        user->SocketSendResult(this);
    }
}

void StreamSocket::FreeQueue()
{
    while (SendBlock* block = queueHead) {
        queueHead = block->next;
        free(block);
    }
    queueTail = nullptr;
    sendResultsDue = 0;
}

// ---- receiving -------------------------------------------------------------

void StreamSocket::Recv(void* buffer, unsigned long length, bool recvPartial)
{
    if (server) FATAL(texts.recvOnServer);
    if (!buffer) FATAL(texts.recvNull);
    if (pending.buffer) FATAL(texts.recvTwice);
    SOCKET_LOG(recv, int(length), int(recvPartial));
    pending.buffer = static_cast<unsigned char*>(buffer);
    pending.length = length;
    pending.received = 0;
    pending.partial = recvPartial;
    // The readable edge may have passed while no receive was pending.
    if (length == 0) Queue(EXEC_EMPTY_RECV_RESULT);
    else if (state == SST_CONNECTED && mayRead) Queue(EXEC_READ_NOW);
}

void StreamSocket::ReceiveData()
{
    if (!pending.buffer || !pending.length) {
        ProbeClosed();
        return;
    }
    for (;;) {
        ssize_t got = recv(sock, pending.buffer + pending.received, pending.length - pending.received, 0);
        if (got > 0) {
            Hexdump(pending.buffer + pending.received, (unsigned long)got);
            pending.received += (unsigned long)got;
            if (pending.partial || pending.received == pending.length) {
                DeliverReceive();
                return;
            }
            continue;
        }
        int error = got == 0 ? 0 : errno;
        if (error == EINTR) continue;
        if (error == EAGAIN) {
            mayRead = false;
            return;
        }
        if (got == 0) Fail(SOCKET_CLOSED_BY_PEER);
        else {
            SOCKET_LOG(recvFailed, error, strerror(error));
            Fail(ReasonOf(error));
        }
        return;
    }
}

void StreamSocket::DeliverReceive()
{
    unsigned char* buffer = pending.buffer;
    unsigned long received = pending.received;
    pending = PendingRecv();
    SOCKET_LOG(recvResult, int(received));
    user->SocketRecvResult(this, buffer, received);
}

// Without a pending receive the data stays in the system; only a closed peer
// or an error is worth noticing now.
void StreamSocket::ProbeClosed()
{
    char byte;
    ssize_t got = recv(sock, &byte, 1, MSG_PEEK);
    if (got > 0) return;
    int error = got == 0 ? 0 : errno;
    if (error == EINTR) return;
    if (error == EAGAIN) {
        mayRead = false;
        return;
    }
    if (got == 0) Fail(SOCKET_CLOSED_BY_PEER);
    else {
        SOCKET_LOG(recvFailed, error, strerror(error));
        Fail(ReasonOf(error));
    }
}

void StreamSocket::Hexdump(void const* data, unsigned long length)
{
    if (hexdump && (log->logFlags & texts.flag))
        debug->appHexdump(log->GetAppName(), log->GetAppDomain(), data, length);
}

// ---- notifications and deferred calls --------------------------------------

void StreamSocket::IoContextNotify(bool readable, bool writable)
{
    if (failed) return;
    if (readable) mayRead = true;
    switch (state) {
    case SST_CONNECTING:
        if (writable || error) CompleteConnect(writable);
        break;
    case SST_CONNECTED: Transfer(readable || error, writable); break;
    case SST_LISTENING:
        if (readable) DoAccept();
        break;
    default: break;  // edges of a socket that is not yet connected or listening
    }
}

void StreamSocket::Transfer(bool readable, bool writable)
{
    if (writable && queueHead) WriteQueue();
    if (readable && !failed && state == SST_CONNECTED) ReceiveData();
}

void StreamSocket::IoExec(void* execContext)
{
    switch (intptr_t(execContext)) {
    case EXEC_SEND_RESULT: DeliverSendResults(); break;
    case EXEC_READ_NOW:
        if (state == SST_CONNECTED && !failed) ReceiveData();
        break;
    case EXEC_BIND_RESULT: ReportBind(); break;
    case EXEC_CLOSE: Close(); break;
    case EXEC_ACCEPT_NEXT: DoAccept(); break;
    case EXEC_EMPTY_RECV_RESULT:
        if (pending.buffer && !pending.length) DeliverReceive();
        break;
    default: FATAL("StreamSocket::IoExec unknown call");
    }
}

void StreamSocket::TimerOnTimeout(ITimer*)
{
    SOCKET_LOG(sendStalled, stallLimitMs);
    Fail(SOCKET_LOST);
}

// ---- shutdown --------------------------------------------------------------

void StreamSocket::Shutdown()
{
    log->Log(texts.flag, texts.shutdown, Self(), UserId());
    if (shutdownRequested) return;
    shutdownRequested = true;
    StartClose();
}

void StreamSocket::Fail(shutdownreason_t failure)
{
    if (failed) return;  // the first cause is the one reported
    failed = true;
    reason = failure;
    shutdownRequested = true;
    closeWaitsForQueue = false;
    StartClose();
}

void StreamSocket::StartClose()
{
    if (closeQueued) return;
    closeQueued = true;
    Queue(EXEC_CLOSE);
}

void StreamSocket::Close()
{
    closeQueued = false;
    if (!failed && (state == SST_CONNECTED || state == SST_CONNECTING) && queueHead) {
        // Written out on writable notifications first, once connected; a peer
        // that stopped reading must not hold the socket open for ever.
        closeWaitsForQueue = true;
        if (!stallTimer.Running()) stallTimer.Start(stallLimitMs);
        return;
    }
    DoShutdown();
}

void StreamSocket::DoShutdown()
{
    stallTimer.Cancel();
    iomux->CancelSetExec(this);
    closeWaitsForQueue = false;
    if (sock != -1) {
        shutdown(sock, SHUT_RDWR);
        iomux->FDClose(this);
        sock = -1;
    }
    if (acceptedFd != -1) close(acceptedFd);
    if (spareFd != -1) close(spareFd);
    acceptedFd = spareFd = -1;
    Closed();
    FreeQueue();
    state = SST_CLOSED;
    server = failed = mayRead = false;
    if (pending.buffer) {
        void* buffer = pending.buffer;
        pending = PendingRecv();
        SOCKET_LOG(recvCanceled);
        user->SocketRecvCanceled(this, buffer);
    }
    // A new life may begin inside the callback (Connect again), or the user
    // deletes the socket there: nothing of this object is touched afterwards.
    shutdownreason_t ended = reason;
    reason = SOCKET_SHUTDOWN_NORMAL;
    shutdownRequested = false;
    SOCKET_LOG(shutdownReason, int(ended));
    user->SocketShutdown(this, ended);
}

void StreamSocket::SetUser(USocket* newUser)
{
    user = newUser;
}

void StreamSocket::SetHexdump(bool on)
{
    hexdump = on;
}
