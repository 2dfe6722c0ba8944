/*
 * Serves one accepted client socket through its whole life. Request heads are read into the in
 * buffer and parsed, the body framing is checked, and each request goes to a registered app as
 * messages under a fresh id, to the platform login handler, or to a websocket session. The app's
 * answers come back through AppMessage. Meta data builds the response head, body bytes are
 * forwarded, cut to a range, decompressed or chunked, and everything leaves through Output. Output
 * keeps an ack id for each send so that SocketSendResult can tell the app when its data is taken.
 * state chooses which handler takes new input, and CLOSING stops all reading and writing.
 * keepAlive, closeAfter and bodyDone decide whether NextRequest reads another head or closes.
 */
#include "platform/webserver/client_connection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/webserver/link_mapping.h"
#include "platform/webserver/platform_login.h"
#include "platform/webserver/webserver.h"
#include "runtime/assertion.h"
#include "runtime/time.h"
#include "util/str.h"
#include "webserver/extended_header.h"

namespace {

bool IsLoopback(char const* address)
{
    // The result becomes localHost, which FillRequestHeader reports to apps as
    // WS_CONNECTION_LOCAL_HOST.
    return str::match("127.", address) || !strcmp(address, "::1") || str::match("::ffff:127.", address);
}

}  // namespace

ClientConnection::ClientConnection(Webserver* server, char const* remoteAddress, bool refuse)
    : server(server), timer(server->Loop(), this), refuse(refuse), localHost(IsLoopback(remoteAddress)),
      membership(this)
{
    str::to_str(remoteAddress, remote, sizeof(remote));
    // The input buffer is sized to the longest allowed head. The same buffer later holds body
    // bytes and websocket input.
    inSize = server->Config().maxHead;
    in = (unsigned char*)malloc(inSize);
    ASSERT(in, "ClientConnection: out of memory");
}

// The connection owns the websocket session, the gzip decoder, the socket and both malloc'd
// buffers.
ClientConnection::~ClientConnection()
{
    delete websocket;
    delete inflater;
    delete socket;
    free(in);
    free(fields);
}

int ClientConnection::btree_compare(void* key)
{
    uint32_t other = *static_cast<uint32_t*>(key);
    // Orders connections in the server's tree by their exchange id.
    return other < id ? -1 : other > id ? 1 : 0;
}

int ClientConnection::btree_compare(btree* other)
{
    return btree_compare(&static_cast<ClientConnection*>(other)->id);
}

// ---- socket ----------------------------------------------------------------

void ClientConnection::SocketAcceptComplete(ISocket* accepted)
{
    socket = accepted;
    if (state == CLOSING) {
        // The server stopped while the accept was on its way.
        socket->Shutdown();
        return;
    }
    // keepAlive is cleared so that the 503 carries "Connection: close".
    if (refuse) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%s) refused: too many connections", remote);
        keepAlive = false;
        Respond(503);
        Close();
        return;
    }
    state = READ_HEAD;
    ReadHead();
}

void ClientConnection::SocketShutdown(ISocket* closed, shutdownreason_t reason)
{
    // A TLS client whose handshake failed is first heard of here; it is ours to delete all the same.
    if (!socket) socket = closed;
    server->Log(LOG_WEBSERVER_REQUEST, "ClientConnection(%s,%u) closed reason:%i", remote, id, reason);
    timer.Cancel();
    TellAppGone();
    state = CLOSING;
    server->ConnectionGone(this);
}

void ClientConnection::SocketSendResult(ISocket* sender)
{
    (void)sender;
    // Output pushes one ack id for each send, and each completion here takes the oldest id back.
    if (!unconfirmedCount) return;
    uint32_t ackId = unconfirmed[unconfirmedFirst];
    unconfirmedFirst = (unconfirmedFirst + 1) % maxUnconfirmed;
    unconfirmedCount--;
    // A decompression paused in InflateRound resumes only once every queued send is confirmed.
    if (inflateWaiting && !unconfirmedCount && app && state == WITH_APP) {
        inflateWaiting = false;
        InflateRound();
    }
    // An ack id of 0 asks for no notice, and an id that differs from the current id belongs to an
    // exchange that has already ended.
    if (!ackId || ackId != id || !app) return;
    if (state == WEBSOCKET)
        app->SendWebsocket(id, WS_WEBSOCKET_SEND_RESULT, 0);
    else
        app->Send(id, WSM_SEND_RESULT, 0);
}

void ClientConnection::SocketRecvResult(ISocket* receiver, void* buffer, unsigned long length)
{
    (void)receiver, (void)buffer;
    recvOutstanding = false;
    // ReadMore handed the socket in + inEnd, so the received bytes extend the buffered data.
    inEnd += length;
    switch (state) {
    case READ_HEAD: ReadHead(); break;
    case WITH_APP: DeliverBody(); break;
    case WEBSOCKET: WebsocketInput(); break;
    case PLATFORM_BODY: PlatformBody(); break;
    default: break;
    }
}

void ClientConnection::SocketRecvCanceled(ISocket* receiver, void* buffer)
{
    (void)receiver, (void)buffer;
    recvOutstanding = false;
}

void ClientConnection::TimerOnTimeout(ITimer* expired)
{
    (void)expired;
    server->Log(LOG_WEBSERVER, "ClientConnection(%s,%u) timeout in state %i", remote, id, state);
    // The session handles its own timeouts; WebsocketSessionClosing arms this timer for the close
    // handshake.
    if (state == WEBSOCKET && websocket) {
        websocket->CloseTimeout();
        return;
    }
    // The 408 goes out only when part of a head has arrived. An idle keep-alive connection is
    // closed silently.
    if (state == READ_HEAD && (headBytes || inEnd > inStart)) {
        keepAlive = false;
        Respond(408);
    }
    Close();
}

void ClientConnection::Arm(unsigned ms)
{
    timer.Start(ms);
}

// ---- reading requests --------------------------------------------------------

void ClientConnection::ReadMore()
{
    // Only one receive may be outstanding at a time.
    if (recvOutstanding || state == CLOSING) return;
    if (inStart == inEnd) inStart = inEnd = 0;
    // The buffer is compacted only when it is full at its end and has consumed space at its front.
    // Example: with inSize 8192, inStart 8000 and inEnd 8192, 192 bytes move to the front and 8000
    // bytes are free for reading.
    if (inEnd == inSize && inStart) {
        memmove(in, in + inStart, inEnd - inStart);
        inEnd -= inStart;
        inStart = 0;
    }
    // If the buffer is full of unconsumed bytes, no read is issued; the current handler must
    // consume some first.
    if (inEnd == inSize) return;
    recvOutstanding = true;
    socket->Recv(in + inEnd, inSize - inEnd, true);
}

void ClientConnection::ReadHead()
{
    size_t available = inEnd - inStart;
    size_t room = server->Config().maxHead - headBytes;
    if (available) {
        // Capping the feed at the remaining room means the parser never sees more than maxHead
        // bytes of one head.
        size_t feed = available < room ? available : room;
        unsigned used = parser.ParseData((char const*)in + inStart, unsigned(feed), nullptr);
        // Bytes the parser did not take, such as a body or a pipelined request, stay in the
        // buffer.
        inStart += used;
        headBytes += used;
        http_parse_error_t error = parser.GetError();
        if (error == HTTP_PARSE_DONE) {
            headBytes = 0;
            headStarted = false;
            timer.Cancel();
            OnRequest();
            return;
        }
        if (error != HTTP_PARSE_MORE_DATA) {
            http_result_t const* result = parser.GetResult();
            // A parser result of 200 says nothing about the error, so it becomes 400.
            unsigned status = result && result->code != 200 ? result->code : 400;
            // A line the parser found too long is a head too large as well.
            if (headBytes - used + feed >= HTTP_MAX_LINE) status = 431;
            server->Log(LOG_WEBSERVER, "ClientConnection(%s) bad request head: %u", remote, status);
            keepAlive = false;
            Respond(status);
            Close();
            return;
        }
        if (headBytes >= server->Config().maxHead) {
            server->Log(LOG_WEBSERVER, "ClientConnection(%s) request head too long", remote);
            keepAlive = false;
            Respond(431);
            Close();
            return;
        }
    }
    // An idle connection may wait long for its next request; once a head has
    // begun, the whole head must arrive within the head time, however slowly it trickles.
    if (headBytes && !headStarted) {
        headStarted = true;
        // The head timer is armed once, when the first head bytes arrive, and is not restarted as
        // more bytes come in.
        Arm(server->Config().headTimeoutMs);
    }
    else if (!timer.Running()) {
        Arm(server->Config().idleTimeoutMs);
    }
    ReadMore();
}

void ClientConnection::OnRequest()
{
    unsigned version = parser.GetVersion();
    unsigned connection = parser.GetConnectionFlags();
    // 0x101 is HTTP/1.1, which keeps the connection unless asked to close. HTTP/1.0 keeps it only
    // on "keep-alive".
    keepAlive = version >= 0x101 ? !(connection & HTTP_CONNECTION_CLOSE) : (connection & HTTP_CONNECTION_KEEP_ALIVE);
    headRequest = parser.GetMethod() == HTTP_METHOD_HEAD;
    acceptsGzip = parser.AcceptsGzip();
    char const* expect = parser.GetFieldValue("expect");
    expectContinue = expect && !str::casecmp(expect, "100-continue");
    // All per-request output state is reset here, before any answer, because even an error answer
    // reads these fields.
    headReady = headSent = chunkedOut = closeAfter = false;
    bodyAllowed = !headRequest;
    appBytes = announced = 0;
    sliceFirst = 0;
    sliceEnd = UINT64_MAX;
    inflating = inflateWaiting = false;
    // Framing is checked first, so a request with an unusable body is refused before any routing.
    if (!CheckFraming()) return;
    char const* target;
    size_t targetLength;
    if (!RequestPath(target, targetLength)) return;
    if (version >= 0x101 && !parser.GetHost()) {
        keepAlive = false;
        Respond(400);
        Close();
        return;
    }
    // An upgrade needs both the websocket upgrade header and the upgrade flag in Connection.
    if (parser.IsUpgradeToWebsocket() && (connection & HTTP_CONNECTION_UPGRADE)) {
        OfferWebsocket(target, targetLength);
        return;
    }
    if (server->Login() && server->Login()->Serves(target, targetLength)) {
        PlatformStart(target, targetLength);
        return;
    }
    unsigned type = RequestMessageOf(parser.GetMethod());
    RegisteredPath* path = server->Paths().Match(false, target, targetLength);
    // A body the app never reads cannot be skipped safely: such answers end the connection.
    if (body != BODY_NONE) closeAfter = true;
    // WSM_NONE marks a method that no app message stands for.
    if (type == WSM_NONE) {
        Respond(501);
        NextRequest();
        return;
    }
    if (!path || !path->Owner()) {
        Respond(path ? 503 : 404);
        NextRequest();
        return;
    }
    // The registered path "/" is excluded by targetLength > 1.
    if (path->Length() == targetLength && targetLength > 1) {
        // The bare app path: relative links inside the app need the "/".
        char* location = (char*)server->Scratch() + Webserver::scratchSize / 2;
        char const* query = parser.GetQuery();
        // Example: for target "/app" and query "a=1", the location is "/app/?a=1".
        snprintf(location, Webserver::scratchSize / 2, "%.*s/%s%s", int(targetLength), target, query ? "?" : "",
                 query ? query : "");
        Respond(302, "Location", location);
        NextRequest();
        return;
    }
    if (path->Kind() == PATH_PASSTHROUGH) type = WSM_PASSTHROUGH_REQUEST;
    // From here the app may read the body, so the close forced above no longer applies.
    closeAfter = false;
    OfferRequest(path, target, targetLength, type);
}

// Content-Length and Transfer-Encoding decide where a request ends; anything
// two readers could take differently is refused, which is what keeps requests
// from being smuggled past another server in front of this one.
bool ClientConnection::CheckFraming()
{
    body = BODY_NONE;
    bodyLeft = 0;
    bodyDone = true;
    chunked.Reset();
    recvWanted = 0;
    unsigned lengths = parser.GetFieldValueCount("content-length");
    unsigned codings = parser.GetFieldValueCount("transfer-encoding");
    bool conflict = false;
    // Repeated Content-Length fields are allowed only when all their values are identical.
    for (unsigned i = 1; i < lengths; i++)
        conflict |= strcmp(parser.GetFieldValue("content-length", i), parser.GetFieldValue("content-length", 0)) != 0;
    char const* coding = parser.GetFieldValue("transfer-encoding");
    bool chunkedOnly = codings == 1 && !str::casecmp(coding, "chunked");
    // Each of these is refused: a Content-Length together with a Transfer-Encoding, any coding
    // other than one "chunked", and a Content-Length the parser could not take as a number.
    if (conflict || (lengths && codings) || (codings && !chunkedOnly) || (lengths && !parser.HasContentLength())) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%s) ambiguous request body framing", remote);
        keepAlive = false;
        Respond(400);
        Close();
        return false;
    }
    if (chunkedOnly) {
        body = BODY_CHUNKED;
        bodyDone = false;
    }
    else if (parser.HasContentLength() && parser.GetContentLength()) {
        // The app is told a body size of WS_BODY_SIZE_CHUNKED when the body is chunked, so a
        // length that large cannot be passed on.
        if (parser.GetContentLength() >= WS_BODY_SIZE_CHUNKED) {
            keepAlive = false;
            Respond(413);
            Close();
            return false;
        }
        body = BODY_LENGTH;
        bodyLeft = parser.GetContentLength();
        bodyDone = false;
    }
    return true;
}

// The path of the target: origin form as it is, absolute form without scheme and authority.
bool ClientConnection::RequestPath(char const*& path, size_t& length)
{
    char const* target = parser.GetTarget();
    if (target && target[0] != '/') {
        char const* rest = str::casematch("http://", target);
        if (!rest) rest = str::casematch("https://", target);
        target = rest ? strchr(rest, '/') : nullptr;
        if (rest && !target) target = "/";
    }
    if (!target) {
        keepAlive = false;
        Respond(400);
        Close();
        return false;
    }
    path = target;
    length = strlen(target);
    return true;
}

void ClientConnection::FillRequestHeader(ExtendedHeader& header, RegisteredPath* path, char const* target,
                                         size_t targetLength)
{
    // The path below the registered one, raw and with its query, always beginning with "/".
    char* text = (char*)server->Scratch() + Webserver::scratchSize / 2;
    // A registered path of "/" keeps the whole target. Example: registered "/app", target "/app/x"
    // and query "q" give "/x?q"; target "/app" gives "/".
    size_t skip = path->Length() > 1 ? path->Length() : 0;
    char const* rest = target + skip;
    char const* query = parser.GetQuery();
    snprintf(text, Webserver::scratchSize / 2, "%s%.*s%s%s", skip == targetLength ? "/" : "",
             int(targetLength - skip), rest, query ? "?" : "", query ? query : "");
    header.SetString(DDT_REQUEST_PATH, text);
    header.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, path->Path());
    header.SetString(DDT_ETAG, parser.GetIfNoneMatch());
    char const* host = parser.GetHost();
    header.SetString(DDT_HOST, host ? host : "");
    header.SetNumber(DDT_CONNECTION_FLAGS, (localHost ? uint32_t(WS_CONNECTION_LOCAL_HOST) : 0) |
                                               (encrypted ? uint32_t(WS_CONNECTION_ENCRYPTED) : 0));
    // The parser's field list is copied into fields and passed on with the header.
    unsigned fieldBytes = parser.GetFieldListCopy(fields, fieldsSize);
    header.SetHeaderFields(fields, fieldBytes);
}

void ClientConnection::OfferRequest(RegisteredPath* path, char const* target, size_t targetLength, unsigned type)
{
    ExtendedHeader header;
    FillRequestHeader(header, path, target, targetLength);
    unsigned char ranges[8 * WS_RANGE_ITEM_SIZE];
    unsigned rangeCount = parser.GetRangeCount() < 8 ? parser.GetRangeCount() : 8;
    clientRange = false;
    // A GET from a client that does not accept gzip keeps one range, if it asked for exactly one,
    // for ServerRange to cut from the app's whole body; the app then gets no ranges. Other GETs
    // pass up to eight ranges to the app.
    if (type == WSM_GET_REQUEST && !acceptsGzip) {
        clientRange = parser.GetRangeCount() == 1;
        if (clientRange) range = *parser.GetRange(0);
        rangeCount = 0;
    }
    if (type == WSM_GET_REQUEST) {
        for (unsigned i = 0; i < rangeCount; i++) {
            HTTPRange const* r = parser.GetRange(i);
            ExtendedHeader::EncodeRange(ranges + i * WS_RANGE_ITEM_SIZE, r->type, r->first, r->second);
        }
        if (rangeCount) header.SetRanges(ranges, rangeCount);
    }
    // A header too large for one app message is answered like an oversized head.
    if (header.Size() > WS_MAX_DATA_SIZE) {
        keepAlive = false;
        Respond(431);
        Close();
        return;
    }
    app = path->Owner();
    id = server->NewId();
    server->EnterExchange(this);
    app->AddExchange(&membership);
    state = WITH_APP;
    // The app learns the body size here: either the Content-Length or the chunked marker.
    uint32_t size = body == BODY_CHUNKED ? WS_BODY_SIZE_CHUNKED : uint32_t(bodyLeft);
    server->Log(LOG_WEBSERVER_REQUEST, "ClientConnection(%s,%u) %s %s to %s", remote, id,
                HTTPLib::MethodName(parser.GetMethod()), target, path->Path());
    app->Send(id, type, size, header);
}

void ClientConnection::DeliverBody()
{
    // The body is delivered only while the app has a WSM_RECV outstanding. Each answer clears
    // recvWanted, so there is one result per request.
    if (!recvWanted || state != WITH_APP) return;
    if (bodyDone) {
        // An empty result tells the app the body has ended.
        SendRecvResult(nullptr, 0);
        return;
    }
    size_t available = inEnd - inStart;
    if (body == BODY_LENGTH && available) {
        // Example: with 300 bytes buffered, bodyLeft 1000 and recvWanted 200, 200 bytes go to the
        // app and bodyLeft becomes 800.
        size_t take = available < bodyLeft ? available : size_t(bodyLeft);
        if (take > recvWanted) take = recvWanted;
        bodyLeft -= take;
        bodyDone = bodyLeft == 0;
        inStart += take;
        SendRecvResult(in + inStart - take, unsigned(take));
        return;
    }
    while (body == BODY_CHUNKED && inEnd > inStart) {
        ChunkedPiece piece = chunked.Decode((char const*)in + inStart, inEnd - inStart, recvWanted);
        // The data pointer is taken before inStart moves past the piece.
        unsigned char const* data = in + inStart + piece.dataOffset;
        inStart += piece.consumed;
        if (piece.result == CHUNKED_ERROR) {
            server->Log(LOG_WEBSERVER, "ClientConnection(%s,%u) bad chunked body", remote, id);
            keepAlive = false;
            // If the response head is already out, an error status can no longer be sent, so the
            // connection just ends.
            if (!headSent) Respond(400);
            Close();
            return;
        }
        if (piece.result == CHUNKED_DATA) {
            SendRecvResult(data, unsigned(piece.dataLength));
            return;
        }
        if (piece.result == CHUNKED_END) {
            bodyDone = true;
            SendRecvResult(nullptr, 0);
            return;
        }
    }
    // "100 Continue" is sent once, only when the app wants body bytes that have not arrived and no
    // response head has been sent. Its ack id of 0 asks for no notice.
    if (expectContinue && !headSent) {
        static char const proceed[] = "HTTP/1.1 100 Continue\r\n\r\n";
        expectContinue = false;
        Output(proceed, sizeof(proceed) - 1, 0);
    }
    Arm(server->Config().idleTimeoutMs);
    ReadMore();
}

void ClientConnection::SendRecvResult(void const* data, unsigned length)
{
    recvWanted = 0;
    timer.Cancel();
    // The data is sent straight from the input buffer.
    app->Send(id, WSM_RECV_RESULT, 0, data, length);
}

// ---- the platform's own requests ----------------------------------------

// Their bodies are small: one is read whole into the input buffer before the answer.
void ClientConnection::PlatformStart(char const* target, size_t targetLength)
{
    // A platform body is read whole into the input buffer, so chunked bodies and bodies above
    // PlatformLogin::maxBody are refused with 413.
    if (body == BODY_CHUNKED || bodyLeft > PlatformLogin::maxBody) {
        keepAlive = false;
        Respond(413);
        Close();
        return;
    }
    platformTarget = target;
    platformTargetLength = targetLength;
    state = PLATFORM_BODY;
    PlatformBody();
}

void ClientConnection::PlatformBody()
{
    // The handler waits until all bodyLeft bytes are buffered. Later calls come from
    // SocketRecvResult in PLATFORM_BODY state.
    if (inEnd - inStart < bodyLeft) {
        if (!timer.Running()) Arm(server->Config().idleTimeoutMs);
        ReadMore();
        return;
    }
    timer.Cancel();
    http_request_method_t method = parser.GetMethod();
    PlatformRequest request;
    request.method = method == HTTP_METHOD_GET    ? PlatformRequest::GET
                     : method == HTTP_METHOD_HEAD ? PlatformRequest::HEAD
                     : method == HTTP_METHOD_POST ? PlatformRequest::POST
                                                  : PlatformRequest::OTHER;
    request.path = platformTarget;
    request.pathLength = platformTargetLength;
    request.host = parser.GetHost();
    request.origin = parser.GetOrigin();
    request.fetchSite = parser.GetFieldValue("sec-fetch-site");
    request.cookie = parser.GetCookie();
    request.remote = remote;
    request.encrypted = encrypted;
    request.body = (char const*)in + inStart;
    request.bodyLength = size_t(bodyLeft);
    PlatformResponse response;
    server->Login()->Answer(request, ITime::GetMonotonicTime(), response);
    // The body is consumed only after Answer has read it in place.
    inStart += size_t(bodyLeft);
    bodyLeft = 0;
    bodyDone = true;
    body = BODY_NONE;
    PlatformRespond(response);
    NextRequest();
}

void ClientConnection::PlatformRespond(PlatformResponse const& response)
{
    head.Start(response.status);
    head.Date();
    head.Field("Content-Type", response.type);
    head.Field("Cache-Control", "no-store");
    head.Field("X-Content-Type-Options", "nosniff");
    head.Field("Referrer-Policy", "same-origin");
    if (response.page)
        head.Field("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
                   "form-action 'self'");
    if (!response.setCookie.empty()) head.Field("Set-Cookie", response.setCookie.c_str());
    if (response.retryAfter) head.Number("Retry-After", uint64_t(response.retryAfter));
    // A HEAD request gets the real Content-Length but no body bytes.
    head.Number("Content-Length", response.body.size());
    ConnectionField();
    head.Finish();
    headSent = true;
    // The answers are bounded far below the scratch: a page of a few kilobytes, JSON of at most 64 KiB.
    size_t length = headRequest ? 0 : response.body.size();
    ASSERT(head.Length() + length <= Webserver::scratchSize, "ClientConnection::PlatformRespond too long");
    unsigned char* out = server->Scratch();
    memcpy(out, head.Data(), head.Length());
    memcpy(out + head.Length(), response.body.data(), length);
    Output(out, head.Length() + length, 0);
}

// ---- websockets ------------------------------------------------------------

void ClientConnection::OfferWebsocket(char const* target, size_t targetLength)
{
    // A websocket connection never returns to HTTP, and every refusal below closes the connection.
    keepAlive = false;
    RegisteredPath* path = server->Paths().Match(true, target, targetLength);
    if (parser.GetMethod() != HTTP_METHOD_GET || !path || !path->Owner()) {
        Respond(path ? 503 : 404);
        Close();
        return;
    }
    if (parser.GetWebsocketVersion() != 13) {
        // A client that offers a version other than 13 is told which version is served.
        Respond(426, "Sec-WebSocket-Version", "13");
        Close();
        return;
    }
    // A handshake request that carries a body is refused.
    if (!WebsocketAcceptKey(parser.GetWebsocketKey(), websocketAccept) || body != BODY_NONE) {
        Respond(400);
        Close();
        return;
    }
    ExtendedHeader header;
    FillRequestHeader(header, path, target, targetLength);
    if (header.Size() > WS_MAX_DATA_SIZE) {
        Respond(431);
        Close();
        return;
    }
    app = path->Owner();
    id = server->NewId();
    server->EnterExchange(this);
    app->AddExchange(&membership);
    // The connection stays in WEBSOCKET_OFFERED until the app accepts or rejects.
    state = WEBSOCKET_OFFERED;
    server->Log(LOG_WEBSERVER_REQUEST, "ClientConnection(%s,%u) websocket %s to %s", remote, id, target, path->Path());
    app->Send(id, WSM_WEBSOCKET_LISTEN_RESULT, 0, header);
}

void ClientConnection::AcceptWebsocket()
{
    ResponseHead& h = head;
    h.Start(101);
    h.Field("Upgrade", "websocket");
    h.Field("Connection", "Upgrade");
    h.Field("Sec-WebSocket-Accept", websocketAccept);
    h.Finish();
    // The session is created only after the 101 has been handed to the socket. If Output refuses,
    // the connection is already closing.
    if (!Output(h.Data(), h.Length(), 0)) return;
    state = WEBSOCKET;
    websocket = new WebsocketSession(this);
    app->SendWebsocket(id, WS_WEBSOCKET_CONNECT_COMPLETE, 0);
    // Bytes the client sent right after its handshake may already be buffered.
    WebsocketInput();
}

void ClientConnection::WebsocketInput()
{
    if (state != WEBSOCKET) return;
    // The session returns the number of input bytes it used.
    inStart += websocket->ClientInput(in + inStart, inEnd - inStart);
    // The session may have ended the connection while handling input, so reading continues only in
    // WEBSOCKET.
    if (state == WEBSOCKET) ReadMore();
}

void ClientConnection::WebsocketMessage(WsMessageHeader const& header, unsigned char const* data)
{
    if (header.type == WSM_MESSAGE_HANDLER_CLOSED) {
        // The app is done without the websocket's close: it gets its answer and the client a close.
        app->Send(id, WSM_SHUTDOWN_COMPLETE, 0);
        EndExchange();
        Close();
        return;
    }
    if (header.type != WSM_WEBSOCKET_MESSAGE) return;
    // generalPurpose carries both the websocket message type and a count, which these two calls
    // unpack.
    unsigned type = WsWebsocketType(header.generalPurpose);
    unsigned high = WsWebsocketHigh(header.generalPurpose);
    if (state == WEBSOCKET_OFFERED) {
        if (type == WS_WEBSOCKET_CONNECT_ACCEPT) AcceptWebsocket();
        if (type == WS_WEBSOCKET_CONNECT_REJECT) {
            EndExchange();
            Respond(404);
            Close();
        }
        return;
    }
    switch (type) {
    case WS_WEBSOCKET_RECV:
        // A request for any amount, or for more than one message holds, is capped at
        // WS_MAX_DATA_SIZE. Buffered input is retried because it may now be deliverable.
        websocket->AppRecv(high == WS_WEBSOCKET_RECV_ANY || high > WS_MAX_DATA_SIZE ? WS_MAX_DATA_SIZE : high);
        WebsocketInput();
        break;
    case WS_WEBSOCKET_SEND: websocket->AppSend(high, data, header.dataSize); break;
    case WS_WEBSOCKET_CLOSE: websocket->AppClose(); break;
    default: server->Log(LOG_WEBSERVER, "ClientConnection(%u) unexpected websocket message %u", id, type); break;
    }
}

void ClientConnection::WebsocketSessionPiece(uint8_t const* data, size_t length, unsigned flags)
{
    app->SendWebsocket(id, WS_WEBSOCKET_RECV_RESULT, flags, data, unsigned(length));
}

bool ClientConnection::WebsocketSessionOutput(uint8_t const* frameHead, size_t headLength, uint8_t const* data,
                                              size_t length, bool appSend)
{
    unsigned char* out = server->Scratch();
    memcpy(out, frameHead, headLength);
    memcpy(out + headLength, data, length);
    // Only frames that carry the app's sends get the exchange id for an acknowledgement; control
    // frames get 0.
    return Output(out, headLength + length, appSend ? id : 0);
}

void ClientConnection::WebsocketSessionSendDropped()
{
    app->SendWebsocket(id, WS_WEBSOCKET_SEND_RESULT, 0);
}

void ClientConnection::WebsocketSessionEnd(uint16_t reason)
{
    if (app) {
        unsigned char reasonBytes[2];
        WsPut16(reasonBytes, reason);
        app->SendWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE, 0, reasonBytes, sizeof(reasonBytes));
        EndExchange();
    }
    Close();
}

void ClientConnection::WebsocketSessionClosing()
{
    // The close timeout replaces any other timer, and TimerOnTimeout passes its expiry to the
    // session.
    Arm(server->Config().closeTimeoutMs);
}

// ---- the app's answers -----------------------------------------------------

void ClientConnection::AppMessage(WsMessageHeader const& header, unsigned char const* data)
{
    // After a close, only the handler's close gets an answer; every other message from the app is
    // dropped.
    if (state == CLOSING) {
        if (header.type != WSM_MESSAGE_HANDLER_CLOSED) return;
        app->Send(id, WSM_SHUTDOWN_COMPLETE, 0);
        EndExchange();
        return;
    }
    if (state == WITH_APP)
        HttpMessage(header, data);
    else if (state == WEBSOCKET || state == WEBSOCKET_OFFERED)
        WebsocketMessage(header, data);
}

void ClientConnection::HttpMessage(WsMessageHeader const& header, unsigned char const* data)
{
    switch (header.type) {
    case WSM_SEND_META_DATA:
        // Meta data with no payload and a cancel type in generalPurpose is a cancel, not meta
        // data.
        if (!header.dataSize && WsIsCancelType(header.generalPurpose))
            Cancel(header.generalPurpose);
        else if (header.generalPurpose == WS_META_REDIRECT)
            Redirect(data, header.dataSize);
        else
            Meta(data, header.dataSize);
        break;
    case WSM_SEND: Body(data, header.dataSize); break;
    case WSM_RECV:
        // A second WSM_RECV while one is outstanding is ignored.
        if (recvWanted) break;
        // A count of 0, or one at or above WS_MAX_DATA_SIZE, becomes WS_MAX_DATA_SIZE.
        recvWanted = header.generalPurpose && header.generalPurpose < WS_MAX_DATA_SIZE ? header.generalPurpose
                                                                                        : WS_MAX_DATA_SIZE;
        DeliverBody();
        break;
    case WSM_MESSAGE_HANDLER_CLOSED: Finish(); break;
    default:
        server->Log(LOG_WEBSERVER, "ClientConnection(%u) unexpected message %s", id, WsMessageName(header.type));
        break;
    }
}

void ClientConnection::Meta(unsigned char const* data, unsigned size)
{
    // The head is built only once, so later meta data has nothing it can change.
    if (headSent) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%u) meta data after the head ignored", id);
        return;
    }
    ExtendedHeader meta;
    // A decode or head failure becomes a cancel, which answers 500 because no head has been sent
    // yet.
    if (!meta.Decode(data, size, id, server) || !BuildHead(meta)) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%u) unusable meta data, answering 500", id);
        Cancel(WSP_CANCEL_INTERNAL_ERROR);
    }
}

bool ClientConnection::BuildHead(ExtendedHeader const& meta)
{
    bool info = meta.IsSet(DDT_TRANSFER_INFO);
    unsigned type = meta.GetTransferType();
    unsigned flags = meta.GetTransferFlags();
    uint32_t size = meta.GetTransferSize();
    unsigned status = 200;
    // A body is open, with no length known ahead, when the app gives no transfer info or gives the
    // open size.
    bool open = !info || size == WS_TRANSFER_SIZE_OPEN;
    uint64_t length = open ? 0 : size;
    if (type == WSP_INT_UNCHANGED) status = 304;
    if (type == WSP_RESPONSE_NO_TYPE && flags) status = WebdavStatusOf(flags);
    // WebdavStatusOf may return 0, and this refuses the head.
    if (!status) return false;
    bool gzip = type > WSP_RESPONSE_NO_TYPE && (flags & WSR_FLAG_GZIP);
    char contentRange[80] = "";
    if (meta.GetRangeCount()) {
        ws_range_type_t rangeType;
        int32_t first, last;
        meta.GetRange(0, rangeType, first, last);
        // The app may set only a single first-last range that lies inside a known size. Example:
        // 100-199 of 1000 gives "bytes 100-199/1000", status 206 and length 100.
        if (rangeType != WS_RANGE_FIRST_LAST || first < 0 || last < first || (!open && uint64_t(last) >= size))
            return false;
        status = 206;
        if (open)
            snprintf(contentRange, sizeof(contentRange), "bytes %d-%d/*", first, last);
        else
            snprintf(contentRange, sizeof(contentRange), "bytes %d-%d/%u", first, last, size);
        length = uint64_t(last) - uint64_t(first) + 1;
        open = false;
    }
    announced = length;
    // lengthKnown is fixed before inflating opens the body, so a decompressed answer is still
    // checked against the app's compressed byte count.
    lengthKnown = !open;
    sliceFirst = 0;
    sliceEnd = UINT64_MAX;
    // A gzip body for a client that does not accept gzip is decompressed here, but only for a full
    // 200 answer to a non-HEAD request. Its decompressed size is unknown, so the body is sent
    // open.
    inflating = gzip && !acceptsGzip && !headRequest && status == 200;
    if (inflating) {
        gzip = false;
        open = true;
        if (!inflater) inflater = new GzipDecoder;
        if (!inflater->Start()) return false;
    }
    else if (clientRange && status == 200 && !open && !gzip) {
        if (!ServerRange(size, contentRange, sizeof(contentRange), status)) return false;
        length = sliceEnd - sliceFirst;
    }
    head.Start(status);
    head.Date();
    char const* contentType = ContentTypeOf(type);
    if (contentType) head.Field("Content-Type", contentType);
    char const* etag = meta.GetString(DDT_ETAG);
    if (etag && *etag) {
        char quoted[300];
        // An ETag that does not begin with a quote is quoted.
        snprintf(quoted, sizeof(quoted), etag[0] == '"' ? "%s" : "\"%s\"", etag);
        if (!head.Field("ETag", quoted)) return false;
    }
    char const* location = meta.GetString(DDT_REDIRECT_PATH);
    if (location && !head.Field("Location", location)) return false;
    if (*contentRange) head.Field("Content-Range", contentRange);
    if (gzip) {
        head.Field("Content-Encoding", "gzip");
        head.Field("Vary", "Accept-Encoding");
    }
    unsigned pairsLength = 0;
    char const* pairs = meta.GetHeaderFields(pairsLength);
    // The app's fields are a packed list of name, NUL, value, NUL. A name without room for a value
    // after it makes the whole head fail.
    for (unsigned at = 0; pairs && at < pairsLength;) {
        char const* name = pairs + at;
        size_t nameLength = strnlen(name, pairsLength - at);
        if (at + nameLength + 1 >= pairsLength) return false;
        char const* value = name + nameLength + 1;
        size_t valueLength = strnlen(value, pairsLength - at - nameLength - 1);
        at += unsigned(nameLength + valueLength + 2);
        // The framing is this server's: an app's own framing fields would contradict it.
        if (!str::n_casecmp(name, "content-length", 15) || !str::n_casecmp(name, "transfer-encoding", 18) ||
            !str::n_casecmp(name, "connection", 11))
            continue;
        if (!head.Field(name, nameLength, value, valueLength)) return false;
    }
    // HEAD, 304, 204 and 416 answers carry no body bytes, so any the app sends are not forwarded.
    bodyAllowed = !headRequest && status != 304 && status != 204 && status != 416;
    if (status == 304 || status == 204)
        chunkedOut = false;
    else
        FramingFields(status == 416 ? 0 : length, open);
    if (!head.Finish()) return false;
    headReady = true;
    return true;
}

// The client's range over a body of `size` bytes, cut out of the app's whole
// body; a range outside the body is answered 416.
bool ClientConnection::ServerRange(uint64_t size, char* contentRange, size_t rangeSize, unsigned& status)
{
    uint64_t first = uint64_t(range.first);
    // Example: for size 1000, "900-" gives 900-999, the suffix 100 gives 900-999, and 0-4999 is
    // clamped to 0-999. In each case the slice is [900, 1000) or [0, 1000).
    uint64_t last = size ? size - 1 : 0;
    if (range.type == WS_RANGE_FIRST_LAST && uint64_t(range.second) < last) last = uint64_t(range.second);
    if (range.type == WS_RANGE_SUFFIX) first = uint64_t(range.second) < size ? size - uint64_t(range.second) : 0;
    bool known = range.type == WS_RANGE_FIRST_LAST || range.type == WS_RANGE_FROM || range.type == WS_RANGE_SUFFIX;
    // A range of an unknown type or with negative values is ignored, and the whole body goes out
    // as a 200.
    if (!known || range.first < 0 || range.second < 0) return true;
    if (!size || first > last || (range.type == WS_RANGE_SUFFIX && range.second == 0)) {
        status = 416;
        snprintf(contentRange, rangeSize, "bytes */%llu", (unsigned long long)size);
        sliceFirst = sliceEnd = 0;
        return true;
    }
    status = 206;
    snprintf(contentRange, rangeSize, "bytes %llu-%llu/%llu", (unsigned long long)first, (unsigned long long)last,
             (unsigned long long)size);
    sliceFirst = first;
    sliceEnd = last + 1;
    return true;
}

void ClientConnection::FramingFields(uint64_t length, bool open)
{
    chunkedOut = false;
    if (!open) {
        head.Number("Content-Length", length);
    }
    else if (parser.GetVersion() >= 0x101) {
        head.Field("Transfer-Encoding", "chunked");
        // A HEAD answer carries the chunked field but no chunks.
        chunkedOut = !headRequest;
    }
    else {
        // An HTTP/1.0 client learns the end of an open body from the close.
        closeAfter = true;
    }
    ConnectionField();
}

// HTTP/1.1 keeps connections unless told; an HTTP/1.0 client that asked to keep
// its connection needs to hear that it may.
void ClientConnection::ConnectionField()
{
    // A body not read to its end cannot be skipped: the connection ends after this answer.
    if (!keepAlive || closeAfter || !bodyDone)
        head.Field("Connection", "close");
    else if (parser.GetVersion() < 0x101)
        head.Field("Connection", "keep-alive");
}

// This head is used when the app sends body bytes before any meta data: a 200 with an open body.
void ClientConnection::DefaultHead()
{
    head.Start(200);
    head.Date();
    sliceFirst = 0;
    sliceEnd = UINT64_MAX;
    inflating = false;
    FramingFields(0, true);
    head.Finish();
    lengthKnown = false;
    headReady = true;
}

void ClientConnection::Body(unsigned char const* data, unsigned size)
{
    if (!headReady) DefaultHead();
    appBytes += size;
    // Bytes beyond the announced length cannot be sent without breaking the framing, so the client
    // is dropped.
    if (lengthKnown && appBytes > announced) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%u) body longer than announced, dropping the client", id);
        Drop();
        return;
    }
    if (inflating && bodyAllowed) {
        inflater->Input(data, size);
        InflateRound();
        return;
    }
    Forward(data, size);
}

// The app's bytes [appBytes - size, appBytes) as far as the client gets them.
void ClientConnection::Forward(unsigned char const* data, unsigned size)
{
    // Example: with a slice of [900, 1000), appBytes 1024 and size 512, start is 512 and 100 bytes
    // are taken from data + 388.
    uint64_t start = appBytes - size;
    uint64_t from = start > sliceFirst ? start : sliceFirst;
    uint64_t to = appBytes < sliceEnd ? appBytes : sliceEnd;
    size_t take = bodyAllowed && to > from ? size_t(to - from) : 0;
    unsigned char* out = server->Scratch();
    size_t n = TakeHead(out);
    if (take) {
        if (chunkedOut) n += WriteChunkHead((char*)out + n, take);
        memcpy(out + n, data + (from - start), take);
        n += take;
        if (chunkedOut) {
            memcpy(out + n, CHUNK_END, 2);
            n += 2;
        }
    }
    // When nothing goes out, such as outside the slice or in a bodiless answer, the app gets its
    // send result at once so it can continue.
    if (n)
        Output(out, n, id);
    else
        app->Send(id, WSM_SEND_RESULT, 0);
}

// One portion of decompressed output; the next follows when the client took it.
void ClientConnection::InflateRound()
{
    unsigned char* out = server->Scratch();
    size_t n = TakeHead(out);
    // The decompressed bytes are written 20 bytes past the head, which leaves room for a chunk
    // head of at most 18 bytes. They are then moved back against it.
    size_t const headRoom = 20;
    size_t produced = inflater->Output(out + n + headRoom, WS_MAX_DATA_SIZE);
    if (inflater->Failed()) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%u) gzip body does not decompress, dropping the client", id);
        if (n) Output(out, n, 0);
        Drop();
        return;
    }
    if (produced) {
        size_t chunkHead = chunkedOut ? WriteChunkHead((char*)out + n, produced) : 0;
        memmove(out + n + chunkHead, out + n + headRoom, produced);
        n += chunkHead + produced;
        if (chunkedOut) {
            memcpy(out + n, CHUNK_END, 2);
            n += 2;
        }
    }
    // While the decoder holds more output, the app's acknowledgement waits. SocketSendResult
    // starts the next round once every queued send is confirmed.
    inflateWaiting = inflater->More();
    uint32_t ack = inflateWaiting ? 0 : id;
    if (n)
        Output(out, n, ack);
    else if (ack)
        app->Send(id, WSM_SEND_RESULT, 0);
}

size_t ClientConnection::TakeHead(unsigned char* out)
{
    // The head is prepended to the first output only, so it always leaves the scratch together
    // with the body bytes.
    if (headSent) return 0;
    memcpy(out, head.Data(), head.Length());
    headSent = true;
    return head.Length();
}

void ClientConnection::Finish()
{
    // An app that ends without meta data or body gets a 200 with Content-Length 0.
    if (!headReady) {
        head.Start(200);
        head.Date();
        FramingFields(0, false);
        head.Finish();
        headReady = true;
        lengthKnown = true;
        announced = 0;
    }
    // A gzip stream that stops before its end would reach the client incomplete, so it is treated
    // like a short body.
    bool cut = inflating && bodyAllowed && !inflater->Ended();
    if ((lengthKnown && bodyAllowed && appBytes != announced) || cut) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%u) body of %llu bytes, announced %llu: dropping the client", id,
                    (unsigned long long)appBytes, (unsigned long long)announced);
        Drop();
        return;
    }
    unsigned char* out = server->Scratch();
    size_t n = TakeHead(out);
    if (chunkedOut) {
        memcpy(out + n, LAST_CHUNK, sizeof(LAST_CHUNK) - 1);
        n += sizeof(LAST_CHUNK) - 1;
    }
    // The scratch holds the output until it is handed to the socket, so the app hears of the end after.
    bool written = !n || Output(out, n, 0);
    if (app) {
        app->Send(id, WSM_SHUTDOWN_COMPLETE, 0);
        EndExchange();
    }
    // Another head is read only if the end of this answer was handed to the socket.
    if (written) NextRequest();
}

void ClientConnection::Redirect(unsigned char const* data, unsigned size)
{
    ExtendedHeader meta;
    char const* location = nullptr;
    if (meta.Decode(data, size, id, server)) location = meta.GetString(DDT_REDIRECT_PATH);
    // The exchange ends before any answer, so no later app message reaches this request.
    EndExchange();
    if (headSent) {
        Close();
        return;
    }
    // A location that is not a valid field value is answered 500.
    if (!location || !ResponseHead::IsFieldValue(location, strlen(location))) {
        Respond(500);
        NextRequest();
        return;
    }
    Respond(302, "Location", location);
    NextRequest();
}

void ClientConnection::Cancel(uint32_t cancelType)
{
    unsigned status = CancelStatusOf(cancelType);
    server->Log(LOG_WEBSERVER_REQUEST, "ClientConnection(%u) cancel %s", id, WsrCancelName(cancelType));
    // A cancel is final: no message for this id follows, only the answer to a handler's close.
    EndExchange();
    // A status of 0, or a head already sent, leaves closing as the only answer.
    if (headSent || !status) {
        Close();
        return;
    }
    Respond(status);
    NextRequest();
}

void ClientConnection::AppGone()
{
    server->Log(LOG_WEBSERVER, "ClientConnection(%s,%u) app link gone", remote, id);
    app = nullptr;
    membership.remove();
    server->CloseExchange(this);
    id = 0;
    if (state == WEBSOCKET && websocket) {
        // The payload is the going-away close code, high byte first.
        uint8_t payload[2] = {uint8_t(WEBSOCKET_CLOSE_GOING_AWAY >> 8), uint8_t(WEBSOCKET_CLOSE_GOING_AWAY & 0xFF)};
        uint8_t frameHead[WEBSOCKET_MAX_FRAME_HEAD];
        size_t n = WriteWebsocketFrameHead(frameHead, true, WEBSOCKET_CLOSE, sizeof(payload));
        WebsocketSessionOutput(frameHead, n, payload, sizeof(payload), false);
    }
    else if (!headSent) {
        keepAlive = false;
        Respond(503);
    }
    Close();
}

void ClientConnection::Shutdown()
{
    if (state == CLOSING) return;
    // Before the accept completes, only the state is set; SocketAcceptComplete then shuts the
    // socket down.
    if (!socket) {
        state = CLOSING;
        return;
    }
    Close();
}

// ---- output ----------------------------------------------------------------

void ClientConnection::Respond(unsigned status, char const* name, char const* value)
{
    head.Start(status);
    head.Date();
    if (name) head.Field(name, value);
    // These answers never carry a body, so the connection can continue after them.
    head.Number("Content-Length", 0);
    ConnectionField();
    head.Finish();
    headSent = true;
    Output(head.Data(), head.Length(), 0);
}

bool ClientConnection::Output(void const* data, size_t length, uint32_t ackId)
{
    if (state == CLOSING || !socket) return false;
    // unconfirmed is a ring of maxUnconfirmed ack ids. When it is full, the client is taking
    // nothing, so it is dropped rather than queued without end.
    if (unconfirmedCount == maxUnconfirmed) {
        server->Log(LOG_WEBSERVER, "ClientConnection(%s,%u) client does not read, dropping it", remote, id);
        Drop();
        return false;
    }
    unconfirmed[(unconfirmedFirst + unconfirmedCount) % maxUnconfirmed] = ackId;
    unconfirmedCount++;
    socket->Send(data, length);
    return true;
}

void ClientConnection::EndExchange()
{
    // An id of 0 means no exchange, which makes repeated calls harmless.
    if (!id) return;
    server->CloseExchange(this);
    membership.remove();
    app = nullptr;
    id = 0;
}

void ClientConnection::NextRequest()
{
    if (state == CLOSING) return;
    if (!keepAlive || closeAfter || !bodyDone) {
        Close();
        return;
    }
    state = READ_HEAD;
    // Bytes already buffered, such as a pipelined request, are parsed at once.
    ReadHead();
}

void ClientConnection::TellAppGone()
{
    if (!app) return;
    if (websocket || state == WEBSOCKET_OFFERED) {
        unsigned char reasonBytes[2];
        WsPut16(reasonBytes, WS_CLOSE_ABORTED);
        app->SendWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE, 0, reasonBytes, sizeof(reasonBytes));
    }
    else {
        app->Send(id, WSM_SHUTDOWN_COMPLETE, 0);
    }
    EndExchange();
}

void ClientConnection::Drop()
{
    TellAppGone();
    Close();
}

void ClientConnection::Close()
{
    // Close runs at most once; later calls and all output stop at CLOSING.
    if (state == CLOSING) return;
    state = CLOSING;
    timer.Cancel();
    if (socket) socket->Shutdown();
}
