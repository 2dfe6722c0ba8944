/*
 * Implements the client with two state variables. `state` follows the connection (resolving,
 * connecting, connected, closed while idle, closing, failed, offline), and `phase` follows the
 * request (set, probing, sending, reconnecting, draining, body). Send holds the body until
 * StartRequest writes the head. Socket receives fill `in`, and Pump moves the response through
 * ReadHead and Answer, then through Drain for answers the client acts on itself, or through
 * Deliver into the user's Recv. Every failure goes through Fail, which closes the socket and lets
 * Finish give the single HTTPClientShutdown; sockets dropped for a reconnect wait in `retired`
 * until their own shutdown arrives.
 */
#include "http/http_client_impl.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "http/address_policy.h"
#include "http/origin_list.h"
#include "runtime/assertion.h"
#include "runtime/instance_log.h"
#include "webserver/http_header.h"

#define CLIENT_LOG(format, ...) \
    log->Log(LOG_HTTP_CLIENT, "HTTPClient(%08x,%08x)::" format, Self(), UserId(), ##__VA_ARGS__)

namespace {

// The code of a status line that is well formed but names a status the
// head parser does not know (it refuses those), 0 for anything else.
unsigned UnknownStatus(unsigned char const* data, size_t length)
{
    auto digit = [&](size_t i) { return data[i] >= '0' && data[i] <= '9'; };
    // A status line needs at least "HTTP/1.x NNN " with its blanks at offsets 8 and 12, which is
    // 13 bytes.
    if (length < 13 || memcmp(data, "HTTP/1.", 7) != 0 || data[8] != ' ' || data[12] != ' ') return 0;
    if (!digit(9) || !digit(10) || !digit(11)) return 0;
    unsigned code = unsigned(data[9] - '0') * 100 + unsigned(data[10] - '0') * 10 + unsigned(data[11] - '0');
    // Only codes HTTPLib::Result does not know are returned; ReadHead ends those above 308 with
    // HTTP_UNHANDLED_HTTP_RESULT and the rest with HTTP_BYTE_STREAM_BROKEN.
    return HTTPLib::Result(code) ? 0 : code;
}

// The loop calls of the client, told apart by their context.
char finishCall, pumpCall, sendResultsCall;

// Both arrays are indexed by http_request_type_t and keep its order GET, POST, PUT.
char const* const methodNames[] = {"GET", "POST", "PUT"};
http_request_method_t const methods[] = {HTTP_METHOD_GET, HTTP_METHOD_POST, HTTP_METHOD_PUT};

// Fields the client writes itself: a caller's copy would contradict them.
char const* const managedFields[] = {"Host", "Content-Length", "Transfer-Encoding", "Connection", "Authorization"};

bool HasControl(char const* text)
{
    for (; *text; text++)
        if (HTTPLib::IsControl((unsigned char)*text)) return true;
    return false;
}

// An empty name is not a token.
bool Token(char const* text)
{
    if (!*text) return false;
    for (; *text; text++)
        if (!HTTPLib::IsTokenByte((unsigned char)*text)) return false;
    return true;
}

bool Managed(char const* field)
{
    for (char const* name : managedFields)
        if (strcasecmp(name, field) == 0) return true;
    return false;
}

bool RedirectStatus(unsigned status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// `in` gets receiveSize bytes once; NeedData reads into it, and Retire replaces it when it goes
// with a socket.
HTTPClient::HTTPClient(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns, UHTTPClient* user,
                       IInstanceLog* log)
    : iomux(iomux), tcp(tcp), tls(tls), dns(dns), user(user), log(log), in(receiveSize)
{
}

HTTPClient::~HTTPClient()
{
    // A lookup in flight still calls back into this client, so it is cancelled before the client
    // goes.
    if (resolving) dns->CancelGetHostByName(this);
    delete socket;
    // Retired sockets whose shutdown has not arrived yet are deleted here.
    for (Retired& old : retired) delete old.socket;
    delete unverifiedContext;
}

unsigned HTTPClient::Self() const
{
    // The pointer cut to 32 bits serves only to tell clients apart in the log.
    return unsigned(reinterpret_cast<uintptr_t>(this));
}

unsigned HTTPClient::UserId() const
{
    return unsigned(reinterpret_cast<uintptr_t>(user));
}

// ---- settings ----

void HTTPClient::SetMaxResponseSize(uint64_t bytes)
{
    maxResponse = bytes;
}

void HTTPClient::SetAddressPolicy(AddressPolicy const* policy)
{
    this->policy = policy;
}

void HTTPClient::SetTlsContext(ISocketContext* context)
{
    tlsContext = context;
}

void HTTPClient::SetUnverifiedOrigins(OriginList const* origins)
{
    unverified = origins;
}

void HTTPClient::SendContentForAuthentication(bool on)
{
    sendContentForAuthentication = on;
}

// ---- connections ----

void HTTPClient::Connect(char const* address, char const* user, char const* password, int authMethods)
{
    ASSERT(state == OFFLINE, "Called HTTPClient::Connect() while client is not offline");
    ASSERT(address, "HTTPClient::Connect() called with address == nullptr");
    ASSERT(*address, "HTTPClient::Connect() called with empty address string");
    CLIENT_LOG("Connect address:%s user:%s authMethods:%i", HTTPUrl::Masked(address).c_str(),
               user ? user : "", authMethods);
    // reasonSet keeps the first reason of a connection, so later Fail calls cannot overwrite it.
    reason = HTTP_SHUTDOWN_NORMAL;
    reasonSet = false;
    ResetRequest();
    if (!origin.Parse(address)) {
        // A refused URL still ends by the usual path: CONNECTING lets Fail act (it ignores
        // OFFLINE), and the loop then delivers HTTPClientShutdown.
        origin = HTTPUrl();
        state = CONNECTING;
        Fail(HTTP_ADDRESS_INVALID, "Connect address invalid");
        return;
    }
    // Given credentials count only when the user name is not empty; their password then replaces
    // the URL's even when null, as an empty one.
    bool given = user && *user;
    auth.SetCredentials(given ? user : origin.user, given ? (password ? password : "") : origin.password,
                        authMethods);
    Open(TELL_USER);
}

void HTTPClient::Reconnect()
{
    ASSERT(!origin.host.empty(), "HTTPClient::Reconnect() before a Connect");
    CLIENT_LOG("Reconnect");
    // The connection is already ending and its shutdown callback follows, so there is nothing to
    // reconnect.
    if (state == CLOSING || state == FAILED) return;  // HTTPClientShutdown follows
    if (resolving) dns->CancelGetHostByName(this);
    resolving = false;
    // The old socket goes to `retired`, so its shutdown is not reported to the user.
    Retire();
    if (pending.buffer) CancelRecv();
    ResetRequest();
    reason = HTTP_SHUTDOWN_NORMAL;
    reasonSet = false;
    Open(TELL_USER);
}

void HTTPClient::Open(AfterConnect then)
{
    afterConnect = then;
    // A numeric host skips the resolver.
    if (origin.numeric) {
        ConnectTo(origin.host.c_str());
        return;
    }
    if (!dns) {
        state = CONNECTING;
        Fail(HTTP_ADDRESS_INVALID, "Open no resolver for a host name");
        return;
    }
    state = RESOLVING;
    resolving = true;
    dns->GetHostByName(origin.host.c_str(), this, log, 5000, false);
}

void HTTPClient::DnsGetHostByNameResult(char const* addr, bool isIPv6)
{
    (void)isIPv6;
    resolving = false;
    // A result that arrives after Fail or Reconnect changed the state is ignored.
    if (state != RESOLVING) return;
    if (!addr) {
        CLIENT_LOG("DnsGetHostByNameResult %s not found", origin.host.c_str());
        Fail(HTTP_ADDRESS_INVALID, nullptr);
        return;
    }
    ConnectTo(addr);
}

void HTTPClient::ConnectTo(char const* address)
{
    state = CONNECTING;
    // The policy sees the resolved address, and every connection, redirects included, passes
    // through here.
    if (policy && !policy->Permits(address)) {
        CLIENT_LOG("ConnectTo address:%s of %s refused", address, origin.host.c_str());
        Fail(HTTP_ADDRESS_INVALID, nullptr);
        return;
    }
    ISocketProvider* provider = origin.tls ? tls : tcp;
    if (!provider) {
        Fail(HTTP_CONNECT_FAILED, "ConnectTo no TLS sockets");
        return;
    }
    // An address with a colon is IPv6 and is put in brackets before the port: "::1" and port 443
    // give "[::1]:443".
    bool ipv6 = strchr(address, ':') != nullptr;
    std::string endpoint = (ipv6 ? "[" + std::string(address) + "]" : std::string(address)) + ":" +
                           std::to_string(origin.port);
    CLIENT_LOG("ConnectTo %s", endpoint.c_str());
    // Everything that belongs to the previous connection starts over.
    inStart = inEnd = 0;
    peerClosed = false;
    socketRecvPending = false;
    answerSeen = false;
    socket = provider->CreateSocket(iomux, this, log, ipv6, origin.tls ? ContextFor(origin) : nullptr);
    socket->Connect(endpoint.c_str(), origin.tls ? origin.host.c_str() : nullptr);
}

// The TLS settings of a connection to `url`: unchecked only for a listed origin.
ISocketContext* HTTPClient::ContextFor(HTTPUrl const& url)
{
    if (!unverified || !unverified->Contains(url)) return tlsContext;
    CLIENT_LOG("ConnectTo %s:%u certificate not checked", url.host.c_str(), unsigned(url.port));
    // Created once on first need, reused by later connections and deleted by the destructor.
    if (!unverifiedContext) {
        unverifiedContext = tls->CreateSocketContext(log);
        unverifiedContext->SetVerifyServer(false);
    }
    return unverifiedContext;
}

void HTTPClient::SocketConnectComplete(ISocket* s)
{
    // Events of a retired socket, or events that arrive after the state moved on, are ignored.
    if (s != socket || state != CONNECTING) return;
    state = CONNECTED;
    // Counts the answers on this connection; Ended uses it to recognise a kept connection.
    responses = 0;
    auth.ConnectionReset();
    // A reconnect in the middle of a request resumes the request, and the user is not told of it.
    if (afterConnect == SEND_REQUEST) {
        StartRequest();
        return;
    }
    ResetRequest();
    CLIENT_LOG("HTTPClientConnectComplete");
    user->HTTPClientConnectComplete(this);
}

// The current socket goes without the user hearing of it; its receive
// buffer goes with it when a receive is pending there.
void HTTPClient::Retire()
{
    ForgetWrites();
    if (!socket) return;
    Retired old = {socket, {}};
    // A socket receive in flight still writes into `in`, so that buffer goes with the socket and a
    // fresh one takes its place.
    if (socketRecvPending) {
        old.buffer.swap(in);
        in.resize(receiveSize);
    }
    socket->Shutdown();
    retired.push_back(std::move(old));
    socket = nullptr;
    socketRecvPending = false;
    inStart = inEnd = 0;
    // IDLE_CLOSED keeps the client connected for the user (Connected() is true) while the next
    // request opens a new socket.
    if (state == CONNECTED || state == CONNECTING) state = IDLE_CLOSED;
}

void HTTPClient::Shutdown()
{
    CLIENT_LOG("Shutdown");
    Fail(HTTP_SHUTDOWN_NORMAL, nullptr);
}

void HTTPClient::PassErrorToUser(http_error_t error)
{
    CLIENT_LOG("PassErrorToUser %s", HTTPShutdownReasonName(error));
    Fail(error, nullptr);
}

void HTTPClient::Fail(http_shutdown_reason_t why, char const* text)
{
    // Repeated failures and failures while offline are ignored.
    if (state == OFFLINE || state == CLOSING || state == FAILED) return;
    if (text) CLIENT_LOG("%s", text);
    if (!reasonSet) {
        reason = why;
        reasonSet = true;
    }
    if (resolving) dns->CancelGetHostByName(this);
    resolving = false;
    if (socket) {
        // CLOSING waits for SocketShutdown, which then calls Finish.
        state = CLOSING;
        socket->Shutdown();
        return;
    }
    state = FAILED;
    // Without a socket, Finish runs from the loop, so the user's callback never comes from inside
    // the call that failed.
    iomux->SetExec(this, &finishCall);
}

void HTTPClient::SocketShutdown(ISocket* s, shutdownreason_t socketReason)
{
    // A retired socket's shutdown only frees it.
    for (auto old = retired.begin(); old != retired.end(); ++old) {
        if (old->socket == s) {
            retired.erase(old);
            delete s;
            return;
        }
    }
    if (s != socket) return;
    if (state == CLOSING) {
        Finish();
        return;
    }
    Ended(socketReason);
}

// The connection ended without being asked to.
void HTTPClient::Ended(shutdownreason_t socketReason)
{
    delete socket;
    socket = nullptr;
    socketRecvPending = false;
    ForgetWrites();
    // A response body that runs until the close ends normally when the peer closes.
    bool untilClose = phase == REQUEST_BODY && body.EndsAtClose() && socketReason == SOCKET_CLOSED_BY_PEER;
    bool closed = socketReason == SOCKET_CLOSED_BY_PEER || socketReason == SOCKET_LOST;
    // Resent when the connection had already answered earlier requests, nothing of this answer has
    // come yet, and the whole body was sent and is still held.
    bool stale = (phase == REQUEST_SENDING || phase == REQUEST_PROBING) && closed && !answerSeen && responses > 0 &&
                 bodyDone && Resendable();
    if (untilClose) {
        peerClosed = true;
        state = IDLE_CLOSED;
        Pump();
    } else if (stale) {
        // A kept connection the server had closed meanwhile: the request
        // never reached it, so it goes again over a new one.
        CLIENT_LOG("SocketShutdown kept connection closed, sending again");
        state = IDLE_CLOSED;
        phase = REQUEST_RECONNECT;
        Open(SEND_REQUEST);
    } else if (phase == REQUEST_NONE && state == CONNECTED) {
        state = IDLE_CLOSED;
    } else {
        if (!reasonSet) {
            reason = Map(socketReason);
            reasonSet = true;
        }
        Finish();
    }
}

http_shutdown_reason_t HTTPClient::Map(shutdownreason_t socketReason) const
{
    switch (socketReason) {
    case SOCKET_SHUTDOWN_NORMAL:
        return HTTP_SHUTDOWN_NORMAL;
    case SOCKET_CLOSED_BY_PEER:
        return HTTP_SHUTDOWN_BY_PEER;
    case SOCKET_LOST:
        return HTTP_SOCKET_LOST;
    case SOCKET_ADDRESS_INVALID:
        return HTTP_ADDRESS_INVALID;
    case SOCKET_CONNECT_FAILED:
    case SOCKET_CONNECTION_REFUSED:
        return HTTP_CONNECT_FAILED;
    // Every other socket reason becomes HTTP_SOCKET_ERROR.
    default:
        return HTTP_SOCKET_ERROR;
    }
}

void HTTPClient::Finish()
{
    delete socket;
    socket = nullptr;
    socketRecvPending = false;
    // Set to OFFLINE before the callbacks, so the user may Connect again or delete the client
    // inside HTTPClientShutdown.
    state = OFFLINE;
    writes.clear();
    if (pending.buffer) CancelRecv();
    ResetRequest();
    http_shutdown_reason_t told = reason;
    CLIENT_LOG("HTTPClientShutdown reason:%s", HTTPShutdownReasonName(told));
    user->HTTPClientShutdown(this, told);
}

void HTTPClient::CancelRecv()
{
    unsigned char* buffer = pending.buffer;
    pending = PendingRecv();
    CLIENT_LOG("UserHTTPClientRecvCanceled");
    user->HTTPClientRecvCanceled(this, buffer);
}

bool HTTPClient::Connected()
{
    if (state == CONNECTED || state == IDLE_CLOSED) return true;
    // A request that is reconnecting on its own still counts as connected for the user.
    return afterConnect == SEND_REQUEST && (state == RESOLVING || state == CONNECTING);
}

void HTTPClient::IoExec(void* execContext)
{
    if (execContext == &finishCall) {
        Finish();
    } else if (execContext == &pumpCall) {
        // The queued flags are cleared before the work runs, so that work can queue itself again.
        pumpQueued = false;
        Pump();
    } else if (execContext == &sendResultsCall) {
        sendResultsQueued = false;
        DeliverSendResults();
    }
}

// ---- requests ----

void HTTPClient::ResetRequest()
{
    phase = REQUEST_NONE;
    customFields.clear();
    held.clear();
    heldOwed = 0;
    heldAll = false;
    bodySent = 0;
    bodyDone = bodyDropped = false;
    probeWithContent = probeAnswered = false;
    // Redirects are counted per request.
    redirects = 0;
}

void HTTPClient::SetRequestType(http_request_type_t type, char const* resourceName, size_t contentLength,
                                char const* contentType)
{
    CLIENT_LOG("SetRequestType reqType:%i resourceName:%s contentLength:%u", int(type),
               resourceName ? HTTPUrl::Masked(resourceName).c_str() : "", unsigned(contentLength));
    if (state == CLOSING || state == FAILED) return;  // HTTPClientShutdown follows
    ASSERT(state == CONNECTED || state == IDLE_CLOSED, "HTTPClient::SetRequestType() while not connected");
    ASSERT(phase == REQUEST_NONE, "HTTPClient::SetRequestType() while a request is running");
    ASSERT(type >= HTTP_GET && type <= HTTP_PUT, "HTTPClient::SetRequestType() unknown request type");
    ResetRequest();
    phase = REQUEST_SET;
    this->type = type;
    // A chunked body is kept as the flag, with a length of 0.
    this->contentLength = contentLength == HTTP_CONTENT_LENGTH_CHUNKED ? 0 : contentLength;
    chunked = contentLength == HTTP_CONTENT_LENGTH_CHUNKED;
    this->contentType = contentType ? contentType : "";
    status = 0;
    if (!HTTPUrl::Resource(resourceName, resource)) {
        Fail(HTTP_ADDRESS_INVALID, "SetRequestType resource refused");
    } else if (HasControl(this->contentType.c_str())) {
        Fail(HTTP_ADDRESS_INVALID, "SetRequestType content type refused");
    }
}

void HTTPClient::SetCustomHeaderField(char const* field, char const* value)
{
    if (state == CLOSING || state == FAILED) return;
    ASSERT(phase == REQUEST_SET, "HTTPClient::SetCustomHeaderField() outside a request");
    // Refused: a name that is not a token, a value with a control byte, and the fields the client
    // writes itself.
    if (!field || !value || !Token(field) || HasControl(value) || Managed(field)) {
        CLIENT_LOG("SetCustomHeaderField %s refused", field && Token(field) ? field : "(not a name)");
        Fail(HTTP_ADDRESS_INVALID, nullptr);
        return;
    }
    customFields.push_back(std::string(field) + ": " + value);
}

bool HTTPClient::HasBody() const
{
    return chunked || contentLength > 0;
}

// A whole body is kept from the first Send on, so that it can go again
// after a challenge or a redirect; a body sent in pieces cannot.
bool HTTPClient::Resendable() const
{
    return !HasBody() || heldAll;
}

void HTTPClient::Send(unsigned char const* data, size_t len, bool last)
{
    CLIENT_LOG("Send size:%i last:%i", int(len), int(last));
    if (state == CLOSING || state == FAILED || state == OFFLINE) return;  // HTTPClientShutdown follows or came
    // After a redirect dropped the body, each remaining Send is answered without writing anything,
    // so there is still one SendResult per Send.
    if (bodyDropped) {
        Write(std::string(), 1);  // a redirect turned the request into a GET
        return;
    }
    ASSERT(phase != REQUEST_NONE && !bodyDone, "HTTPClient::Send() without a request or after its last piece");
    ASSERT(chunked || len <= contentLength - bodySent,
           "HTTPClient::Send(): you sent too much data which doesn't fit your contentLength given in SetRequestType");
    ASSERT(chunked || !last || bodySent + len == contentLength,
           "HTTPClient::Send(): the last piece ends before the contentLength given in SetRequestType");
    bool first = phase == REQUEST_SET;
    bodySent += len;
    bodyDone = last;
    if (first || phase == REQUEST_PROBING || phase == REQUEST_RECONNECT) {
        // Held until the head goes out (or the probe is answered); nothing
        // of the body was written yet, so what is held is all of it so far.
        if (len) held.insert(held.end(), data, data + len);
        // Counts the Sends whose results wait for the write of the head.
        heldOwed++;
        heldAll = last;
        if (!first) return;
        // A body that comes in one Send may go with the probe when the user allowed it.
        probeWithContent = sendContentForAuthentication && last;
        if (state == CONNECTED) {
            StartRequest();
        } else {
            // The connection closed while idle, so this request opens a new one.
            phase = REQUEST_RECONNECT;
            Open(SEND_REQUEST);
        }
        return;
    }
    std::string framed;
    Frame(data, len, last, framed);
    Write(framed, 1);
}

bool HTTPClient::NeedsProbe() const
{
    // For example, a POST of 10 bytes with credentials and auth still NONE goes first with
    // Content-Length 0; after a 401 chooses Digest, ReadyForBody is true and the body goes along.
    return HasBody() && auth.HasCredentials() && !auth.ReadyForBody() && !probeAnswered && !probeWithContent;
}

// Writes the head of the request under way, with the held body unless it is
// a probe, and reads the answer.
void HTTPClient::StartRequest()
{
    bool probe = NeedsProbe();
    headFed = answerSeen = false;
    std::string head;
    if (!HeadText(probe, head)) return;
    if (probe) {
        phase = REQUEST_PROBING;
        Write(head, 0);
    } else {
        phase = REQUEST_SENDING;
        Frame(held.data(), held.size(), bodyDone, head);
        // The write carries one result for each Send held, so the user still gets one SendResult
        // per Send.
        Write(head, heldOwed);
        heldOwed = 0;
        // A complete body stays held for a resend after a challenge or a redirect; a partial one
        // is dropped, since its later pieces go straight to the socket.
        if (!heldAll) held.clear();
    }
    NeedData();
}

bool HTTPClient::HeadText(bool probe, std::string& text)
{
    char const* method = methodNames[type];
    std::string authorization;
    // Made before the head, since it can fail and it marks the credentials as sent.
    if (!auth.Authorization(method, resource.c_str(), authorization)) {
        Fail(HTTP_AUTHENTICATION_FAILED, "HeadText no random numbers for the authentication");
        return false;
    }
    HTTPHeader head;
    bool ok = head.SetRequestLine(methods[type], resource.c_str()) &&
              head.SetField("Host", origin.HostField().c_str()) && head.SetField("Accept", "*/*") &&
              head.SetField("Connection", "Keep-Alive") &&
              (contentType.empty() || head.SetContentType(contentType.c_str())) && head.SetField("Method", method) &&
              (authorization.empty() || head.SetField("Authorization", authorization.c_str()));
    for (auto const& line : customFields) ok = ok && head.SetField(line.c_str());
    // A probe announces no body; a GET without body gets no length field, while other methods get
    // "Content-Length: 0" even for an empty body.
    if (probe)
        ok = ok && head.SetContentLength(0);
    else if (chunked)
        ok = ok && head.SetField("Transfer-Encoding", "chunked");
    else if (contentLength || type != HTTP_GET)
        ok = ok && head.SetContentLength(contentLength);
    if (!ok) {
        Fail(HTTP_ADDRESS_INVALID, "HeadText request head refused");
        return false;
    }
    text.assign(head.GetData(), head.GetLength());
    return true;
}

void HTTPClient::Frame(unsigned char const* data, size_t len, bool last, std::string& out)
{
    if (chunked && len) {
        char size[24];
        // For example, 300 bytes go as "12C\r\n", the data and "\r\n"; the last piece adds
        // "0\r\n\r\n", and an empty last piece yields only that terminator.
        snprintf(size, sizeof(size), "%zX\r\n", len);
        out += size;
    }
    if (len) out.append(reinterpret_cast<char const*>(data), len);
    if (chunked && len) out += "\r\n";
    if (chunked && last) out += "0\r\n\r\n";
}

// One socket Send, or none for nothing; either way the user's results
// follow in the order of the Sends.
void HTTPClient::Write(std::string const& data, unsigned userResults)
{
    // With nothing to send or no socket, no socket send happens, and the result is delivered from
    // the loop.
    bool empty = data.empty() || !socket;
    writes.push_back(SocketWrite{userResults, empty});
    if (!empty) {
        socket->Send(data.data(), data.size());
    } else if (writes.size() == 1 && !sendResultsQueued) {
        sendResultsQueued = true;
        iomux->SetExec(this, &sendResultsCall);
    }
}

void HTTPClient::SocketSendResult(ISocket* s)
{
    if (s != socket || writes.empty()) return;
    // The socket reports sends in their order, so the result belongs to the front entry.
    writes.front().done = true;
    DeliverSendResults();
}

// The results of the writes at the front that are done.
void HTTPClient::DeliverSendResults()
{
    while (!writes.empty() && writes.front().done) {
        unsigned results = writes.front().userResults;
        writes.pop_front();
        for (unsigned i = 0; i < results; i++) {
            CLIENT_LOG("HTTPClientSendResult");
            user->HTTPClientSendResult(this);
            // The user may end the connection inside the callback; then no further results are
            // delivered.
            if (state == OFFLINE || state == CLOSING || state == FAILED) return;
        }
    }
}

// Writes of a socket that goes are as good as done for the user.
void HTTPClient::ForgetWrites()
{
    if (writes.empty()) return;
    // Their results then still reach the user, in order, from the loop.
    for (auto& write : writes) write.done = true;
    if (!sendResultsQueued) {
        sendResultsQueued = true;
        iomux->SetExec(this, &sendResultsCall);
    }
}

// ---- responses ----

void HTTPClient::Recv(unsigned char* buffer, size_t len, bool recvPartial)
{
    ASSERT(!pending.buffer, "HTTPClient::Recv() while a Recv is pending");
    ASSERT(buffer && len, "HTTPClient::Recv() without a buffer");
    pending.buffer = buffer;
    pending.length = len;
    pending.filled = 0;
    pending.partial = recvPartial;
    // The buffer is recorded first, so Finish can hand it back through HTTPClientRecvCanceled.
    if (state == CLOSING || state == FAILED) return;  // cancelled with HTTPClientShutdown
    ASSERT(phase != REQUEST_NONE && phase != REQUEST_SET, "HTTPClient::Recv() without a request");
    // Scheduled rather than run here, so the result never comes from inside Recv.
    SchedulePump();
}

void HTTPClient::SchedulePump()
{
    if (pumpQueued) return;
    pumpQueued = true;
    iomux->SetExec(this, &pumpCall);
}

void HTTPClient::SocketRecvResult(ISocket* s, void* buffer, unsigned long length)
{
    (void)buffer;
    if (s != socket) return;
    socketRecvPending = false;
    inEnd += length;
    // Any byte of an answer means the request reached the server, so Ended will not resend it.
    if (length) answerSeen = true;
    Pump();
}

void HTTPClient::SocketRecvCanceled(ISocket* s, void* buffer)
{
    (void)buffer;
    if (s == socket) socketRecvPending = false;
}

// Moves the response along as far as the data at hand and the user's
// receive allow; asks the socket for more where it must wait.
void HTTPClient::Pump()
{
    // Loops because one step may change the phase: a head read here can start a drain that uses
    // the same data.
    for (;;) {
        if (state == CLOSING || state == FAILED || state == OFFLINE) return;
        switch (phase) {
        case REQUEST_PROBING:
        case REQUEST_SENDING:
            if (!ReadHead()) return;
            Answer();
            break;
        case REQUEST_DRAINING:
            if (!Drain()) return;
            Drained();
            break;
        case REQUEST_BODY:
            if (!Deliver()) return;
            break;
        default:
            return;
        }
    }
}

bool HTTPClient::ReadHead()
{
    if (inStart == inEnd) {
        NeedData();
        return false;
    }
    // Checked only at the start of a head, because the parser refuses codes it does not know.
    unsigned unknown = headFed ? 0 : UnknownStatus(&in[inStart], inEnd - inStart);
    if (unknown) {
        CLIENT_LOG("ReadHead status:%u", unknown);
        Fail(unknown > 308 ? HTTP_UNHANDLED_HTTP_RESULT : HTTP_BYTE_STREAM_BROKEN, nullptr);
        return false;
    }
    unsigned used = parser.ParseData(reinterpret_cast<char const*>(&in[inStart]), unsigned(inEnd - inStart), nullptr);
    inStart += used;
    // Records that the parser holds part of a head, so the check above is skipped for its rest.
    headFed = parser.GetError() == HTTP_PARSE_MORE_DATA;
    switch (parser.GetError()) {
    case HTTP_PARSE_DONE:
        if (parser.IsRequest()) {
            Fail(HTTP_BYTE_STREAM_BROKEN, "ReadHead a request instead of an answer");
            return false;
        }
        status = parser.GetResult()->code;
        return true;
    case HTTP_PARSE_MORE_DATA:
        NeedData();
        return false;
    default:
        Fail(HTTP_BYTE_STREAM_BROKEN, "ReadHead response head malformed");
        return false;
    }
}

// The head of an answer is in: act on it, or start the user's body.
void HTTPClient::Answer()
{
    responses++;
    CLIENT_LOG("Answer status:%u", status);
    // 100 Continue is skipped; any other interim status ends the request.
    if (status < 200) {
        if (status != 100) Fail(HTTP_UNHANDLED_HTTP_RESULT, "Answer unexpected interim status");
        return;  // 100 Continue: the real head follows
    }
    if (status == 401) {
        Challenge();
        return;
    }
    // Any answer other than 401 means the credentials that were sent were accepted.
    auth.Accepted();
    if (phase == REQUEST_PROBING) {
        probeAnswered = true;  // no credentials wanted: the real request follows
        StartDrain();
    } else if (RedirectStatus(status)) {
        Redirect();
    } else if (status == 400) {
        Fail(HTTP_BAD_REQUEST, nullptr);
    } else if (status == 404) {
        Fail(HTTP_NOT_FOUND, nullptr);
    } else if (status == 500) {
        Fail(HTTP_INTERNAL_SERVER_ERROR, nullptr);
    } else if (status > 308) {
        Fail(HTTP_UNHANDLED_HTTP_RESULT, nullptr);
    } else {
        StartBody();
    }
}

void HTTPClient::Challenge()
{
    char const* why;
    if (!auth.Challenge(parser, why)) {
        CLIENT_LOG("%s", why);
        Fail(HTTP_AUTHENTICATION_FAILED, nullptr);
        return;
    }
    // Unless the request was a probe, it goes again with its body, so the whole body must still be
    // held.
    if (phase != REQUEST_PROBING && (!bodyDone || !Resendable())) {
        Fail(HTTP_AUTHENTICATION_FAILED, "Challenge the body cannot be sent again");
        return;
    }
    StartDrain();
}

void HTTPClient::Redirect()
{
    char const* location = parser.GetFieldValue("Location");
    if (!location) {
        Fail(HTTP_UNHANDLED_HTTP_RESULT, "Redirect without Location");
        return;
    }
    if (++redirects > maxRedirects) {
        Fail(HTTP_UNHANDLED_HTTP_RESULT, "Redirect too many redirects");
        return;
    }
    HTTPUrl target;
    if (!target.Resolve(origin, location)) {
        CLIENT_LOG("Redirect to %s refused", HTTPUrl::Masked(location).c_str());
        Fail(HTTP_ADDRESS_INVALID, nullptr);
        return;
    }
    // 303 always becomes a GET, and so do 301 and 302 after a POST; PUT and the other redirects
    // keep the method and the body.
    if (status == 303 || (type == HTTP_POST && (status == 301 || status == 302))) {
        DropBody();
    } else if (!bodyDone || !Resendable()) {
        Fail(HTTP_UNHANDLED_HTTP_RESULT, "Redirect the body cannot be sent again");
        return;
    }
    CLIENT_LOG("Redirect %u to %s", status, HTTPUrl::Masked(location).c_str());
    resource = target.resource;
    // On the same origin, the connection is drained and reused, or replaced in Drained when it
    // cannot carry another request.
    if (target.SameOrigin(origin)) {
        StartDrain();
        return;
    }
    // Credentials stay with the origin they were given for (and never go
    // from https to plain http).
    auth.Forget();
    origin = target;
    Retire();
    phase = REQUEST_RECONNECT;
    Open(SEND_REQUEST);
}

// After 303 (and 301 or 302 to a POST) the target is fetched with GET.
void HTTPClient::DropBody()
{
    type = HTTP_GET;
    contentLength = 0;
    chunked = false;
    contentType.clear();
    held.clear();
    heldAll = true;
    // A body the user is still sending in pieces is answered from now on without being written.
    bodyDropped = !bodyDone;
    bodyDone = true;
}

ResponseBody::Framing HTTPClient::Framing(uint64_t& length) const
{
    length = parser.GetContentLength();
    // 204 and 304 have no body whatever their fields say; a response with neither chunks nor a
    // length runs until the close.
    if (status == 204 || status == 304) return ResponseBody::BODY_NONE;
    if (parser.IsChunkedTransfer()) return ResponseBody::BODY_CHUNKED;
    if (parser.HasContentLength()) return ResponseBody::BODY_LENGTH;
    return ResponseBody::BODY_UNTIL_CLOSE;
}

void HTTPClient::StartBody()
{
    uint64_t length;
    ResponseBody::Framing framing = Framing(length);
    // Only an announced length can be refused up front; other bodies are checked as they are
    // decoded, by SizeAllowed.
    if (maxResponse && framing == ResponseBody::BODY_LENGTH && length > maxResponse) {
        CLIENT_LOG("StartBody response of %llu bytes exceeds the limit of %llu", (unsigned long long)length,
                   (unsigned long long)maxResponse);
        Fail(HTTP_FAILURE, nullptr);
        return;
    }
    body.Start(framing, length);
    phase = REQUEST_BODY;
}

// The body of an answer the client acts on itself is read past, unless it
// is too long or runs until the close: then a new connection is cheaper.
void HTTPClient::StartDrain()
{
    uint64_t length;
    ResponseBody::Framing framing = Framing(length);
    body.Start(framing, length);
    drainSkipped = framing == ResponseBody::BODY_UNTIL_CLOSE ||
                   (framing == ResponseBody::BODY_LENGTH && length > maxDrain);
    phase = REQUEST_DRAINING;
}

bool HTTPClient::Drain()
{
    // The decoded bytes of a drained body are thrown away.
    unsigned char scratch[4096];
    while (!drainSkipped && !body.Done()) {
        if (inStart == inEnd) {
            NeedData();
            return false;
        }
        size_t consumed, produced;
        ResponseBody::Result result =
            body.Take(&in[inStart], inEnd - inStart, consumed, scratch, sizeof(scratch), produced);
        inStart += consumed;
        if (result == ResponseBody::BODY_BROKEN) {
            BrokenChunks();
            return false;
        }
        // Also gives up on a chunked body that turns out longer than maxDrain.
        if (body.Decoded() > maxDrain) drainSkipped = true;
    }
    return drainSkipped || !Leftover();
}

void HTTPClient::Drained()
{
    // A skipped or closing connection is replaced, but NTLM's handshake cannot move to a new
    // connection.
    if (drainSkipped || !Reusable()) {
        if (auth.NeedsSameConnection()) {
            Fail(HTTP_AUTHENTICATION_FAILED, "Drained the NTLM handshake needs the connection the server closed");
            return;
        }
        Retire();
    }
    if (state == CONNECTED) {
        StartRequest();
        return;
    }
    phase = REQUEST_RECONNECT;
    Open(SEND_REQUEST);
}

// Fills the user's pending receive from the body; true when it was answered.
bool HTTPClient::Deliver()
{
    if (!pending.buffer) return false;
    bool complete = false;
    for (;;) {
        if (body.Done()) {
            // The body ended but bytes remain, so Leftover fails the connection.
            if (Leftover()) return false;
            complete = true;
            break;
        }
        if (inStart < inEnd && pending.filled < pending.length) {
            size_t consumed, produced;
            ResponseBody::Result result = body.Take(&in[inStart], inEnd - inStart, consumed,
                                                    pending.buffer + pending.filled,
                                                    pending.length - pending.filled, produced);
            inStart += consumed;
            pending.filled += produced;
            if (result == ResponseBody::BODY_BROKEN) {
                BrokenChunks();
                return false;
            }
            if (!SizeAllowed()) return false;
            continue;
        }
        // Without any data left and with the peer closed, a body read until the close is complete.
        if (inStart == inEnd && peerClosed) {
            complete = true;  // a body read until the close
            break;
        }
        // The buffer is full, or a partial receive has at least one byte.
        if (pending.filled == pending.length || (pending.partial && pending.filled)) break;
        NeedData();
        return false;
    }
    unsigned char* buffer = pending.buffer;
    size_t filled = pending.filled;
    // Cleared before the callback, so the user may Recv again from inside it.
    pending = PendingRecv();
    CLIENT_LOG("HTTPClientRecvResult len:%i transferComplete:%i", int(filled), int(complete));
    user->HTTPClientRecvResult(this, buffer, filled, complete);
    if (complete) RequestDone();
    // Always false, so Pump stops here; the user's next Recv schedules it again.
    return false;
}

bool HTTPClient::SizeAllowed()
{
    if (!maxResponse || body.Decoded() <= maxResponse) return true;
    CLIENT_LOG("Deliver response exceeds the limit of %llu bytes", (unsigned long long)maxResponse);
    Fail(HTTP_FAILURE, nullptr);
    return false;
}

void HTTPClient::BrokenChunks()
{
    log->Log(LOG_HTTP_CLIENT, "HTTPClient::StartReadChunk(): failed to read chunk size %s %s",
             body.Chunks().SizeText().c_str(), body.Chunks().Error());
    Fail(HTTP_BYTE_STREAM_BROKEN, nullptr);
}

// Bytes after the end of a response would be taken for the next one: the
// stream is broken.
bool HTTPClient::Leftover()
{
    if (inStart == inEnd) return false;
    if (body.GetFraming() == ResponseBody::BODY_CHUNKED)
        log->Log(LOG_HTTP_CLIENT, "HTTPClient::StartReadChunk(): Unexpected data after end of chunks");
    else
        CLIENT_LOG("Leftover unexpected data after the end of the body");
    Fail(HTTP_BYTE_STREAM_BROKEN, nullptr);
    return true;
}

void HTTPClient::RequestDone()
{
    if (state == CLOSING || state == FAILED || state == OFFLINE) return;
    // A connection that cannot carry another request is retired now, so the next request
    // reconnects.
    if (!Reusable()) Retire();
    ResetRequest();
    CLIENT_LOG("HTTPClientRequestComplete");
    user->HTTPClientRequestComplete(this);
}

// The connection may carry the next request.
bool HTTPClient::Reusable() const
{
    if (state != CONNECTED || !socket || body.EndsAtClose()) return false;
    unsigned flags = parser.GetConnectionFlags();
    if (flags & HTTP_CONNECTION_CLOSE) return false;
    // A response with both chunks and a length closes the connection.
    if (parser.IsChunkedTransfer() && parser.HasContentLength()) return false;
    // HTTP/1.1 (0x101) keeps the connection by default; 1.0 needs Keep-Alive.
    return parser.GetVersion() >= 0x101 || (flags & HTTP_CONNECTION_KEEP_ALIVE);
}

void HTTPClient::NeedData()
{
    // Only one socket receive at a time, and only on a connected socket.
    if (!socket || socketRecvPending || state != CONNECTED) return;
    if (inStart == inEnd) {
        // An emptied buffer starts again at its beginning.
        inStart = inEnd = 0;
    } else if (inEnd == in.size()) {
        // When the data reaches the end, the unread part moves to the front to make room.
        memmove(in.data(), &in[inStart], inEnd - inStart);
        inEnd -= inStart;
        inStart = 0;
    }
    if (inEnd == in.size()) return;
    socketRecvPending = true;
    socket->Recv(&in[inEnd], in.size() - inEnd, true);
}

// ---- the last response ----

unsigned HTTPClient::GetHTTPResult()
{
    return status;
}

size_t HTTPClient::GetContentLength(bool& chunkedBody)
{
    // `status` is 0 from SetRequestType until a head is read; then the parser's fields are not
    // reported.
    chunkedBody = status && parser.IsChunkedTransfer();
    return status && parser.HasContentLength() ? size_t(parser.GetContentLength()) : 0;
}

unsigned HTTPClient::GetHeaderFieldValueCount(char const* field)
{
    return status ? parser.GetFieldValueCount(field) : 0;
}

char const* HTTPClient::GetHeaderFieldValue(char const* field, size_t index)
{
    return status ? parser.GetFieldValue(field, unsigned(index)) : nullptr;
}
