/*
 * Layers TLS over another stream socket. The TLS socket is the inner socket's user: it feeds
 * received bytes into an engine made from the SSL context and sends the engine's encrypted output
 * through the inner socket. A client runs Connect, waits for the inner connect to complete, then
 * handshakes. A server binds and listens, and each Accept builds a TLS socket without an inner
 * one, which the accepted connection then fills; an upgrade wraps a live connection and handshakes
 * at once. Plaintext sent before the user hears of the connection is queued, user send results are
 * matched to inner ones by counts, and every ending goes through a deferred Finish that resets the
 * socket and reports SocketShutdown.
 */
#include "net/tls_socket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/openssl_instance.h"
#include "net/ssl_socket_context.h"
#include "runtime/assertion.h"
#include "runtime/instance_log.h"

#define TLS_LOG(format, ...) log->Log(LOG_TLS, "TLSSocket(%08x,%08x)::" format, Self(), UserId(), ##__VA_ARGS__)

namespace {

// The codes of the socket's own deferred calls.
enum DeferredCall : intptr_t {
    // Each code is cast to a pointer for SetExec and back in IoExec; any other value is fatal
    // there.
    EXEC_ESTABLISHED = 1,
    EXEC_READ_NOW = 2,
    EXEC_SEND_RESULTS = 3,
    EXEC_FINISH = 4,
};

// Plaintext taken by the engine at a time, so that its output buffer stays small.
unsigned long const SEND_CHUNK = 65536;
// One full record with its overhead.
unsigned long const RECORD_BUFFER = 16384 + 2048;

// Truncates a pointer to 32 bits for the %08x ids in log lines.
unsigned Address(void const* p)
{
    return unsigned(uintptr_t(p));
}

}  // namespace

// Plaintext of one Send made before the handshake was done.
struct TLSSocket::PlainBlock {
    // Blocks form a FIFO from plainHead to plainTail. The bytes follow the header in the same
    // malloc'd memory, so one free releases both.
    PlainBlock* next;
    unsigned long length;
    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

TLSSocket::TLSSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, SSLSocketContext* context, ISocket* inner,
                     bool server, bool upgraded)
    : iomux(iomux), user(user), log(log), context(context), inner(inner), server(server), upgraded(upgraded),
      handshakeTimer(iomux, this)
{
    ASSERT(iomux && user && log && context, "TLSSocket needs a loop, a user, a log and a context");
}

TLSSocket::~TLSSocket()
{
    // The engine and the adopted inner socket belong to this socket. Queued plaintext was malloc'd
    // and serverName was strdup'd, so both are released with free.
    delete ssl;
    delete inner;
    while (PlainBlock* block = plainHead) {
        plainHead = block->next;
        free(block);
    }
    free(serverName);
}

unsigned TLSSocket::Self() const
{
    return Address(this);
}

unsigned TLSSocket::UserId() const
{
    return Address(user);
}

void TLSSocket::Queue(int code)
{
    iomux->SetExec(this, reinterpret_cast<void*>(intptr_t(code)));
}

void TLSSocket::Adopt(ISocket* socket)
{
    // Set after construction because the inner socket is created with this socket as its user, so
    // this socket must exist first.
    inner = socket;
}

bool TLSSocket::SessionReused() const
{
    // False before a handshake has made the engine and after Finish has deleted it.
    return ssl && ssl->SessionReused();
}

unsigned long TLSSocket::Held() const
{
    return ssl ? ssl->DataPending() : 0;
}

// ---- client and server -----------------------------------------------------

void TLSSocket::Connect(char const* address, char const* name)
{
    if (state != TLS_SOCKET_OFFLINE) FATAL("TLSSocket::Connect called but socketState != TLS_SOCKET_OFFLINE");
    TLS_LOG("Connect address:%s serverName:%s", address ? address : "", name ? name : "");
    free(serverName);
    // An empty name is stored as null, so StartHandshake passes no server name to the context.
    serverName = name && *name ? strdup(name) : nullptr;
    // Connect always makes the socket a client, whatever it was built as.
    server = false;
    state = TLS_SOCKET_CONNECTING;
    // The inner socket reports completion through SocketConnectComplete, which starts the
    // handshake.
    inner->Connect(address, name);
}

void TLSSocket::SocketConnectComplete(ISocket*)
{
    // A completion is ignored unless a Connect is outstanding, for example once the socket has
    // begun closing.
    if (state == TLS_SOCKET_CONNECTING) StartHandshake();
}

void TLSSocket::Bind(char const* localAddress, unsigned short localPort)
{
    Bind(localAddress, localPort, false);
}

void TLSSocket::Bind(char const* localAddress, unsigned short localPort, bool reuseAddress)
{
    if (state != TLS_SOCKET_OFFLINE) FATAL("TLSSocket::Bind called but socketState != TLS_SOCKET_OFFLINE");
    TLS_LOG("Bind localAddr:%s localPort:%u reuseAddr=%u", localAddress ? localAddress : "", unsigned(localPort),
            unsigned(reuseAddress));
    // Set before the inner call, so a bind result it reports, during the call or later, passes the
    // check in SocketBindResult.
    state = TLS_SOCKET_BIND_DONE;
    inner->Bind(localAddress, localPort, reuseAddress);
}

void TLSSocket::SocketBindResult(ISocket*, char const* localAddress, unsigned short localPort)
{
    // Bind results that arrive after the socket began ending are dropped.
    if (state == TLS_SOCKET_BIND_DONE || state == TLS_SOCKET_LISTENING)
        user->SocketBindResult(this, localAddress, localPort);
}

void TLSSocket::Listen()
{
    if (state != TLS_SOCKET_BIND_DONE) FATAL("TLSSocket::Listen socketStatus need to be TLS_SOCKET_BIND_DONE!");
    TLS_LOG("Listen");
    state = TLS_SOCKET_LISTENING;
    inner->Listen();
}

void TLSSocket::SocketListenResult(ISocket*, char const* remoteAddress, unsigned short remotePort)
{
    char peer[80];
    snprintf(peer, sizeof(peer), strchr(remoteAddress, ':') ? "[%s]:%u" : "%s:%u", remoteAddress,
             unsigned(remotePort));
    TLS_LOG("SocketListenResult remote:%s", peer);
    user->SocketListenResult(this, peer, remotePort);
}

void TLSSocket::Accept(USocket* newUser)
{
    if (state != TLS_SOCKET_LISTENING) FATAL("TLSSocket::Accept called, but socketState != TLS_SOCKET_LISTENING");
    // Only a listening socket may accept. The new TLS socket starts as server, not upgraded, and
    // with no inner socket.
    TLS_LOG("Accept remoteUser:%08x", Address(newUser));
    // The inner listener reports the new TCP connection to it before Accept returns.
    inner->Accept(new TLSSocket(iomux, newUser, log, context, nullptr, true, false));
}

void TLSSocket::SocketAcceptComplete(ISocket* accepted)
{
    // Runs on the new socket during the inner listener's Accept; from here it owns the accepted
    // connection.
    inner = accepted;
    StartHandshake();
}

// ---- handshake -------------------------------------------------------------

void TLSSocket::StartHandshake()
{
    // A missing engine fails the same way as a failed handshake: accept failure for a server,
    // connect failure for a client.
    ssl = context->CreateSSLInstance(log, server, serverName);
    if (!ssl) {
        Fail(HandshakeFailure());
        return;
    }
    state = TLS_SOCKET_HANDSHAKE;
    // Only server sockets get a handshake time limit.
    if (server) handshakeTimer.Start(context->HandshakeLimit());
    // The first flight is written here, then AfterTransfer posts the inner receive the handshake
    // needs.
    ContinueHandshake();
    AfterTransfer();
}

shutdownreason_t TLSSocket::HandshakeFailure() const
{
    return server ? SOCKET_ACCEPT_FAILED : SOCKET_CONNECT_FAILED;
}

void TLSSocket::ContinueHandshake()
{
    TLSResult result = ssl->DoHandshake();
    SendSSLData();  // the next flight, or the alert that ends the attempt
    // Sending may already have started closing, for example on an engine output failure, and then
    // the result no longer matters.
    if (state != TLS_SOCKET_HANDSHAKE) return;
    switch (result) {
    case TLSResult::Done:
        handshakeTimer.Cancel();
        state = TLS_SOCKET_ESTABLISHED;
        // The user is told by deferred call, so this path, often running inside an inner callback,
        // returns before user code runs.
        Queue(EXEC_ESTABLISHED);
        Process();  // what came with the end of the handshake
        break;
    // Again: wait for more bytes from the inner receive.
    case TLSResult::Again: break;
    case TLSResult::Closed:
    case TLSResult::Failed:
        TLS_LOG("DoHandshake failed");
        Fail(HandshakeFailure());
        break;
    }
}

void TLSSocket::TimerOnTimeout(ITimer*)
{
    // A timer that fires after the handshake ended or the socket closed is ignored.
    if (state != TLS_SOCKET_HANDSHAKE) return;
    TLS_LOG("handshake not done within %u ms", context->HandshakeLimit());
    Fail(HandshakeFailure());
}

void TLSSocket::Announce()
{
    // Runs once per connection; a deferred notice that finds the socket already ending does
    // nothing.
    if (state != TLS_SOCKET_ESTABLISHED || announced) return;
    TLS_LOG("IoExec TLS connection established");
    // Queued plaintext is encrypted before the user hears of the connection, so it precedes any
    // later Send. On failure, closing has already begun.
    if (!SendQueuedPlain()) return;
    // A Shutdown that came while plaintext was queued waits until here, so that data goes out
    // before the close notification.
    if (closeAfterHandshake) {
        CloseNotify();
        CloseInner(SOCKET_SHUTDOWN_NORMAL);
        return;
    }
    announced = true;
    // A receive posted before the announcement is served now, by deferred call.
    if (pending.buffer) Queue(EXEC_READ_NOW);
    // The notice matches how the connection came about: upgraded, accepted, or connected.
    if (upgraded) user->SocketUpgradeToTLSComplete(this);
    else if (server) user->SocketAcceptComplete(this);
    else user->SocketConnectComplete(this);
}

// ---- receiving -------------------------------------------------------------

void TLSSocket::Recv(void* buffer, unsigned long length, bool recvPartial)
{
    if (state == TLS_SOCKET_BIND_DONE || state == TLS_SOCKET_LISTENING)
        FATAL("TLSSocket::Recv called for socket that is initialized as server");
    if (!buffer) FATAL("TLSSocket::Recv called with NULL pointer to buffer");
    if (pending.buffer) FATAL("TLSSocket::Recv called with an already set receive buffer");
    TLS_LOG("Recv len:%i recvPartial:%i", int(length), int(recvPartial));
    pending.buffer = static_cast<unsigned char*>(buffer);
    pending.length = length;
    pending.received = 0;
    pending.partial = recvPartial;
    // Decrypted data may already wait in the engine, so a read is tried by deferred call;
    // otherwise the inner receive brings more. While draining, only the engine's data remains.
    if ((state == TLS_SOCKET_ESTABLISHED && announced) || state == TLS_SOCKET_DRAINING) Queue(EXEC_READ_NOW);
    UpdateInnerRecv();
}

void TLSSocket::SocketRecvResult(ISocket*, void* buffer, unsigned long length)
{
    // Each inner receive completes once; clearing the flag lets UpdateInnerRecv post the next one.
    innerRecvPending = false;
    // Bytes that arrive once the socket has begun closing are dropped.
    if (state != TLS_SOCKET_HANDSHAKE && state != TLS_SOCKET_ESTABLISHED) return;
    // The engine must take every byte. A short take would lose ciphertext, so the connection ends
    // as lost.
    unsigned long taken = ssl->WriteEncoded(buffer, length);
    if (taken != length) {
        TLS_LOG("SocketRecvResult number of ssl->WriteEncoded() bytes is %u bytes, but should be %u", unsigned(taken),
                unsigned(length));
        TLS_LOG("SocketRecvResult closing connection because of data inconsistency");
        Fail(SOCKET_LOST);
        return;
    }
    if (state == TLS_SOCKET_HANDSHAKE) ContinueHandshake();
    else Process();
    AfterTransfer();
}

// Delivers to a pending receive once the user knows the connection; otherwise
// handles what does not wait for the user (tickets, alerts, the close).
void TLSSocket::Process()
{
    // Before the announcement, decrypted data stays in the engine.
    if (announced && pending.buffer) ReadSSLData();
    if (state != TLS_SOCKET_ESTABLISHED || pending.buffer) return;
    // Done and Again both leave any plaintext in the engine for the user's next receive.
    switch (ssl->ProcessRecords()) {
    case TLSResult::Done:
    case TLSResult::Again: break;
    case TLSResult::Closed: PeerClosed(); break;
    case TLSResult::Failed:
        TLS_LOG("ReadSSLData ssl->ReadDecoded() failed");
        Fail(SOCKET_LOST);
        break;
    }
}

void TLSSocket::AfterTransfer()
{
    if (state != TLS_SOCKET_HANDSHAKE && state != TLS_SOCKET_ESTABLISHED) return;
    SendSSLData();  // answers the engine owes (a key update, say)
    UpdateInnerRecv();
}

void TLSSocket::ReadSSLData()
{
    while (pending.buffer) {
        // A full buffer is delivered before any further read; a zero-length receive is delivered
        // at once.
        if (pending.received == pending.length) {
            DeliverReceive();
            return;
        }
        unsigned long got = 0;
        switch (ssl->ReadDecoded(pending.buffer + pending.received, pending.length - pending.received, &got)) {
        // Loops until the buffer is full: with length 100 and reads of 60 then 40, the next pass
        // finds received equal to length and delivers 100.
        case TLSResult::Done: pending.received += got; break;
        case TLSResult::Again:
            // Without recvPartial the receive stays pending until it is filled; with it, bytes
            // already read are delivered now.
            if (pending.partial && pending.received) DeliverReceive();
            return;
        case TLSResult::Closed:
            TLS_LOG("ReadSSLData ssl->ReadDecoded() close");
            if (pending.partial && pending.received) DeliverReceive();
            // Only an open or draining socket reacts to the peer's close; one already closing
            // keeps its first reason.
            if (state == TLS_SOCKET_ESTABLISHED || state == TLS_SOCKET_DRAINING) PeerClosed();
            return;
        case TLSResult::Failed:
            TLS_LOG("ReadSSLData ssl->ReadDecoded() failed");
            Fail(SOCKET_LOST);
            return;
        }
    }
}

void TLSSocket::DeliverReceive()
{
    unsigned char* buffer = pending.buffer;
    unsigned long received = pending.received;
    // The receive is cleared before the callback, so the user can post the next Recv from inside
    // it.
    pending = PendingRecv();
    TLS_LOG("SocketRecvResult len:%i", int(received));
    user->SocketRecvResult(this, buffer, received);
}

// A receive is kept pending on the inner socket only while something needs the
// data: the handshake, the user's receive, or a read-ahead below the limit.
void TLSSocket::UpdateInnerRecv()
{
    // At most one inner receive is outstanding, and none once the socket is closing or draining.
    if (innerRecvPending || (state != TLS_SOCKET_HANDSHAKE && state != TLS_SOCKET_ESTABLISHED)) return;
    // Read-ahead: with no user receive posted, inner reads stop once the engine holds
    // readAheadLimit bytes, so an idle user does not make the engine buffer without bound.
    if (state == TLS_SOCKET_ESTABLISHED && !pending.buffer && ssl->DataPending() >= readAheadLimit) return;
    innerRecvPending = true;
    inner->Recv(innerBuffer, sizeof(innerBuffer), true);
}

void TLSSocket::SocketRecvCanceled(ISocket*, void*)
{
    innerRecvPending = false;
}

// The inner connection is gone; what arrived before is still the user's.
void TLSSocket::Drain()
{
    if (pending.buffer) ReadSSLData();
    if (state != TLS_SOCKET_DRAINING) return;
    switch (ssl->ProcessRecords()) {
    case TLSResult::Done: break;  // plaintext waits for the user's (next) receive
    // No further complete records: the connection ends, as lost if a record was cut off.
    case TLSResult::Again: EndDrained(); break;
    case TLSResult::Closed: End(SOCKET_CLOSED_BY_PEER); break;
    case TLSResult::Failed: End(SOCKET_LOST); break;
    }
}

void TLSSocket::EndDrained()
{
    if (!ssl->PartialRecord()) {
        ssl->SetShutdown();  // nothing was cut off: the session stays good for resuming
        End(SOCKET_CLOSED_BY_PEER);
        return;
    }
    TLS_LOG("SocketShutdown connection closed in the middle of a record");
    End(SOCKET_LOST);
}

// ---- sending ---------------------------------------------------------------

void TLSSocket::Send(void const* data, unsigned long length)
{
    if (state == TLS_SOCKET_BIND_DONE || state == TLS_SOCKET_LISTENING)
        FATAL("TLSSocket::Send called for socket that is initialized as server");
    if (state == TLS_SOCKET_OFFLINE) FATAL("TLSSocket::Send called for socket that is neither connecting nor connected");
    // Data sent after Shutdown is dropped without a send result.
    if (shutdownRequested) return;
    TLS_LOG("Send len:%i", int(length));
    unsigned char const* bytes = static_cast<unsigned char const*>(data);
    switch (state) {
    case TLS_SOCKET_CONNECTING:
    // Until the user hears of the connection, plaintext is copied into the queue, and Announce
    // encrypts it in order.
    case TLS_SOCKET_HANDSHAKE: QueuePlain(bytes, length); break;
    case TLS_SOCKET_ESTABLISHED:
        if (announced) SSLSend(bytes, length);
        else QueuePlain(bytes, length);
        break;
    default: break;  // ending already; SocketShutdown follows
    }
}

bool TLSSocket::SSLSend(unsigned char const* data, unsigned long length)
{
    do {
        // Plaintext enters the engine in chunks of at most SEND_CHUNK, each flushed before the
        // next; 150000 bytes go as 65536, 65536 and 18928.
        unsigned long chunk = length < SEND_CHUNK ? length : SEND_CHUNK;
        if (ssl->WriteDecoded(data, chunk) != TLSResult::Done) {
            TLS_LOG("SSLSend ssl->WriteEncoded() failed");
            Fail(SOCKET_LOST);
            return false;
        }
        SendSSLData();
        if (state != TLS_SOCKET_ESTABLISHED) return false;
        data += chunk;
        length -= chunk;
    } while (length);
    // The mark is the number of inner sends made so far; this Send's result is due once that many
    // inner results have arrived.
    sendMarks.push_back(innerSent);
    if (innerDone >= innerSent) Queue(EXEC_SEND_RESULTS);  // an empty Send: nothing went out for it
    return true;
}

void TLSSocket::QueuePlain(unsigned char const* data, unsigned long length)
{
    // The header and the bytes share one allocation; running out of memory is fatal.
    void* memory = malloc(sizeof(PlainBlock) + length);
    ASSERT(memory, "TLSSocket::Send out of memory");
    PlainBlock* block = new (memory) PlainBlock{nullptr, length};
    memcpy(block->Data(), data, length);
    if (plainTail) plainTail->next = block;
    else plainHead = block;
    plainTail = block;
}

bool TLSSocket::SendQueuedPlain()
{
    while (PlainBlock* block = plainHead) {
        // The block is unlinked before sending, so the list never holds a freed block if SSLSend
        // starts closing.
        plainHead = block->next;
        if (!plainHead) plainTail = nullptr;
        bool sent = SSLSend(block->Data(), block->length);
        free(block);
        if (!sent) return false;
    }
    return true;
}

void TLSSocket::SendSSLData()
{
    if (!ssl) return;
    // While draining, the inner socket is gone, so engine output is not sent and is only noted in
    // the log.
    if (state == TLS_SOCKET_DRAINING) {
        if (ssl->BytesToSend()) TLS_LOG("SendSSLData ssl->ReadEncoded() close");
        return;
    }
    // A stack buffer the size of one record with overhead; the loop empties the engine in pieces
    // of this size.
    unsigned char buffer[RECORD_BUFFER];
    while (ssl->BytesToSend()) {
        unsigned long length = ssl->ReadEncoded(buffer, sizeof(buffer));
        // Zero bytes while output is still due means the engine cannot produce it, and the
        // connection is lost.
        if (!length) {
            TLS_LOG("SendSSLData ssl->ReadEncoded() failed");
            CloseInner(SOCKET_LOST);
            return;
        }
        // Counts inner Sends; the send marks compare these counts with innerDone.
        innerSent++;
        inner->Send(buffer, length);
    }
}

void TLSSocket::SocketSendResult(ISocket*)
{
    innerDone++;
    DeliverSendResults();
}

void TLSSocket::DeliverSendResults()
{
    // Results are delivered in order, one per mark covered by innerDone, and stop once ending:
    // marks 2 and 5 with innerDone 3 deliver one result and keep 5.
    while (!sendMarks.empty() && sendMarks.front() <= innerDone && state != TLS_SOCKET_ENDING) {
        sendMarks.pop_front();
        TLS_LOG("SocketSendResult");
        user->SocketSendResult(this);
    }
}

// ---- the end ---------------------------------------------------------------

void TLSSocket::Shutdown()
{
    TLS_LOG("Shutdown");
    // A second Shutdown does nothing.
    if (shutdownRequested) return;
    shutdownRequested = true;
    switch (state) {
    case TLS_SOCKET_ESTABLISHED:
        // Established but not yet announced, with plaintext queued: the close waits for Announce
        // to send that plaintext.
        if (!announced && plainHead) {
            closeAfterHandshake = true;
            break;
        }
        CloseNotify();
        CloseInner(SOCKET_SHUTDOWN_NORMAL);
        break;
    case TLS_SOCKET_CONNECTING:
    case TLS_SOCKET_HANDSHAKE:
        if (plainHead) closeAfterHandshake = true;
        else CloseInner(SOCKET_SHUTDOWN_NORMAL);
        break;
    case TLS_SOCKET_OFFLINE:
    case TLS_SOCKET_BIND_DONE:
    // No encrypted session is open, so only the inner socket is closed.
    case TLS_SOCKET_LISTENING: CloseInner(SOCKET_SHUTDOWN_NORMAL); break;
    // The inner connection is already gone, so the socket ends at once.
    case TLS_SOCKET_DRAINING: End(SOCKET_SHUTDOWN_NORMAL); break;
    case TLS_SOCKET_CLOSING:
    case TLS_SOCKET_ENDING: break;
    }
}

void TLSSocket::CloseNotify()
{
    // The close notification is sent only if the engine produced it.
    if (ssl->DoShutdown() == TLSResult::Done) SendSSLData();
}

// The peer's close notification: answered, then the connection ends.
void TLSSocket::PeerClosed()
{
    if (state == TLS_SOCKET_DRAINING) {
        End(SOCKET_CLOSED_BY_PEER);
        return;
    }
    CloseNotify();
    CloseInner(SOCKET_CLOSED_BY_PEER);
}

// The first failure is the one reported; an alert the engine wrote still goes out.
void TLSSocket::Fail(shutdownreason_t failure)
{
    switch (state) {
    case TLS_SOCKET_CLOSING:
    case TLS_SOCKET_ENDING: return;
    case TLS_SOCKET_DRAINING: End(failure); return;
    default:
        // Flushes an alert the engine wrote. That flush may itself start closing, hence the state
        // check.
        SendSSLData();
        if (state != TLS_SOCKET_CLOSING) CloseInner(failure);
    }
}

void TLSSocket::CloseInner(shutdownreason_t ending)
{
    if (state == TLS_SOCKET_CLOSING) return;  // the first cause is the one reported
    reason = ending;
    state = TLS_SOCKET_CLOSING;
    // The inner socket's SocketShutdown completes the close and reports the reason kept here.
    inner->Shutdown();
}

void TLSSocket::SocketShutdown(ISocket*, shutdownreason_t innerReason)
{
    innerRecvPending = false;
    switch (state) {
    // This socket's own close reports the cause stored by CloseInner, not the inner reason.
    case TLS_SOCKET_CLOSING: End(reason); break;
    case TLS_SOCKET_ESTABLISHED:
        // A peer close after the announcement leaves the socket draining, so plaintext already
        // received can still be read.
        if (innerReason == SOCKET_CLOSED_BY_PEER && announced) {
            state = TLS_SOCKET_DRAINING;
            Drain();
            break;
        }
        End(innerReason);
        break;
    default: End(innerReason); break;
    }
}

// SocketShutdown follows by deferred call, so that no caller up the stack
// touches the socket after its user may have deleted it.
void TLSSocket::End(shutdownreason_t ending)
{
    reason = ending;
    state = TLS_SOCKET_ENDING;
    Queue(EXEC_FINISH);
}

void TLSSocket::Finish()
{
    // Cancels deferred calls still set for this socket before it is reset.
    iomux->CancelSetExec(this);
    delete ssl;
    ssl = nullptr;
    while (PlainBlock* block = plainHead) {
        plainHead = block->next;
        free(block);
    }
    plainTail = nullptr;
    sendMarks.clear();
    innerSent = innerDone = 0;
    // The socket returns to offline and can be connected again.
    state = TLS_SOCKET_OFFLINE;
    announced = shutdownRequested = closeAfterHandshake = innerRecvPending = false;
    // A receive still posted is handed back before the shutdown report.
    if (pending.buffer) {
        void* buffer = pending.buffer;
        pending = PendingRecv();
        TLS_LOG("SocketRecvCanceled");
        user->SocketRecvCanceled(this, buffer);
    }
    // The user may connect again in the callback, or delete the socket there.
    shutdownreason_t ended = reason;
    // Reset before the callback, so a connection made inside it starts with a normal reason;
    // nothing is touched after the call, since the user may have deleted the socket.
    reason = SOCKET_SHUTDOWN_NORMAL;
    TLS_LOG("SocketShutdown reason:%i", int(ended));
    user->SocketShutdown(this, ended);
}

void TLSSocket::IoExec(void* execContext)
{
    switch (intptr_t(execContext)) {
    case EXEC_ESTABLISHED: Announce(); break;
    case EXEC_READ_NOW:
        if (state == TLS_SOCKET_DRAINING) Drain();
        else if (state == TLS_SOCKET_ESTABLISHED && announced) {
            Process();
            AfterTransfer();
        }
        break;
    case EXEC_SEND_RESULTS: DeliverSendResults(); break;
    case EXEC_FINISH: Finish(); break;
    default: FATAL("TLSSocket::IoExec unknown call");
    }
}

// ---- settings passed on ----------------------------------------------------

void TLSSocket::SetQoS(qostraffictype_t type)
{
    // A fresh accepted socket has no inner socket yet, and the setting is dropped.
    if (inner) inner->SetQoS(type);
}

void TLSSocket::SetUser(USocket* newUser)
{
    // The inner socket keeps this socket as its user; only the upward link changes.
    user = newUser;
}

void TLSSocket::SetHexdump(bool on)
{
    if (inner) inner->SetHexdump(on);
}

// ---- provider --------------------------------------------------------------

TLSSocketProvider::TLSSocketProvider(ISocketProvider* tcp) : tcp(tcp)
{
    ASSERT(tcp, "TLSSocketProvider needs the TCP provider");
}

TLSSocketProvider::~TLSSocketProvider()
{
    // Only the context made by ContextOf is deleted here; contexts passed in are not.
    delete own;
}

ISocketContext* TLSSocketProvider::CreateSocketContext(IInstanceLog* log)
{
    return new SSLSocketContext(log);
}

SSLSocketContext* TLSSocketProvider::ContextOf(ISocketContext* context)
{
    // A passed context is taken to be an SSLSocketContext; the static cast does not check it.
    if (context) return static_cast<SSLSocketContext*>(context);
    // Made on first use, with no log, and shared by every socket of this provider created without
    // a context.
    if (!own) own = new SSLSocketContext(nullptr);
    return own;
}

ISocket* TLSSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool ipv6,
                                         ISocketContext* context)
{
    // The TLS socket is built first so that it can be the TCP socket's user, then adopts that
    // socket; the TCP provider gets no context.
    auto* socket = new TLSSocket(iomux, user, log, ContextOf(context), nullptr, false, false);
    socket->Adopt(tcp->CreateSocket(iomux, socket, log, ipv6, nullptr));
    return socket;
}

ISocket* TLSSocketProvider::UpgradeToTLSSocket(ISocket* socket, IIoMux* iomux, USocket* user, IInstanceLog* log,
                                               bool server, ISocketContext* context)
{
    // Wrapping nothing, or a socket that is already TLS, is fatal.
    if (!socket || dynamic_cast<TLSSocket*>(socket))
        FATAL("TLSSocketProvider::UpgradeToTLSSocket() must not be called with a TLS socket instance passed to "
              "fromTCPSocket!");
    auto* upgraded = new TLSSocket(iomux, user, log, ContextOf(context), socket, server, true);
    // The wrapped connection now reports to the TLS socket. The handshake starts at once, since
    // the connection is already up.
    socket->SetUser(upgraded);
    upgraded->StartHandshake();
    return upgraded;
}

ISocket* TLSSocketProvider::NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log)
{
    // The default socket is IPv4 TCP with the provider's own context.
    return CreateSocket(iomux, user, log, false, nullptr);
}

ISocketProvider* CreateTLSSocketProvider(ISocketProvider* tcp)
{
    return new TLSSocketProvider(tcp);
}
