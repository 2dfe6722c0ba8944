#pragma once
// One HTTP client on TCP, from its first byte to its close. It reads request
// heads (pipelined ones one after the other), offers each request to the app
// whose path holds it, and turns the app's answers into the HTTP response:
// the meta data into the head, the sends into the body (chunked when the
// length is open), the receives into request body bytes read from the client
// only when the app asks for them. An upgrade to a websocket hands the
// connection to a WebsocketSession. The connection is in the server's tree of
// exchanges under its current connection id while a request or websocket is
// with an app.
//
// Memory is bounded per connection: the input buffer holds one request head at
// most, the client is read only while the app wants data, and at most
// maxUnconfirmed writes may wait for the client to take them.

#include <cstddef>
#include <cstdint>

#include "net/socket.h"
#include "platform/webserver/app_link.h"
#include "platform/webserver/chunked_coding.h"
#include "platform/webserver/gzip_decoder.h"
#include "platform/webserver/response_head.h"
#include "platform/webserver/websocket_session.h"
#include "runtime/timer.h"
#include "util/btree.h"
#include "util/list.h"
#include "webserver/http_parser.h"

class ExtendedHeader;
class RegisteredPath;
struct PlatformResponse;
class Webserver;

class ClientConnection : public USocket,
                         public UTimer,
                         public UWebsocketSession,
                         public btree,
                         public istd::listElement<ClientConnection> {
public:
    // Writes that may wait for the client before the connection is dropped.
    static constexpr unsigned maxUnconfirmed = 64;

    // `refuse`: the server is full; the client gets 503 and the connection ends.
    ClientConnection(Webserver* server, char const* remoteAddress, bool refuse);
    ~ClientConnection() override;

    uint32_t Id() const { return id; }
    // The client came over TLS: the app hears so with every request.
    void MarkEncrypted() { encrypted = true; }
    AppLink* App() const { return app; }
    // A message of the app for this connection's id.
    void AppMessage(WsMessageHeader const& header, unsigned char const* data);
    // The app's link dropped.
    void AppGone();
    // The server stops.
    void Shutdown();

    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;
    void TimerOnTimeout(ITimer* timer) override;

    void WebsocketSessionPiece(uint8_t const* data, size_t length, unsigned flags) override;
    bool WebsocketSessionOutput(uint8_t const* head, size_t headLength, uint8_t const* data, size_t length,
                                bool appSend) override;
    void WebsocketSessionSendDropped() override;
    void WebsocketSessionEnd(uint16_t reason) override;
    void WebsocketSessionClosing() override;

    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

private:
    enum state_t {
        ACCEPTING,          // waiting for the socket
        READ_HEAD,          // reading a request head
        WITH_APP,           // an HTTP request is with the app
        WEBSOCKET_OFFERED,  // an upgrade waits for the app's accept
        WEBSOCKET,          // an open websocket
        PLATFORM_BODY,      // reading the body of a request the platform answers
        CLOSING,            // the socket is shutting down
    };
    enum body_t {
        BODY_NONE,
        BODY_LENGTH,
        BODY_CHUNKED,
    };

    // Input.
    void ReadMore();
    void ReadHead();
    void OnRequest();
    bool CheckFraming();
    bool RequestPath(char const*& path, size_t& length);
    void OfferRequest(RegisteredPath* path, char const* target, size_t targetLength, unsigned type);
    void OfferWebsocket(char const* target, size_t targetLength);
    void FillRequestHeader(ExtendedHeader& header, RegisteredPath* path, char const* target,
                           size_t targetLength);
    void StartBody();
    void DeliverBody();
    void SendRecvResult(void const* data, unsigned length);
    void WebsocketInput();

    // Requests the platform answers itself (platform_login.h).
    void PlatformStart(char const* target, size_t targetLength);
    void PlatformBody();
    void PlatformRespond(PlatformResponse const& response);

    // The app's answers.
    void HttpMessage(WsMessageHeader const& header, unsigned char const* data);
    void WebsocketMessage(WsMessageHeader const& header, unsigned char const* data);
    void Meta(unsigned char const* data, unsigned size);
    bool BuildHead(ExtendedHeader const& meta);
    void DefaultHead();
    void Body(unsigned char const* data, unsigned size);
    bool ServerRange(uint64_t size, char* contentRange, size_t rangeSize, unsigned& status);
    void Forward(unsigned char const* data, unsigned size);
    void InflateRound();
    size_t TakeHead(unsigned char* out);
    void Redirect(unsigned char const* data, unsigned size);
    void Cancel(uint32_t cancelType);
    void Finish();
    void AcceptWebsocket();

    // Output.
    void Respond(unsigned status, char const* name = nullptr, char const* value = nullptr);
    void FramingFields(uint64_t length, bool open);
    void ConnectionField();
    bool Output(void const* data, size_t length, uint32_t ackId);
    void EndExchange();
    void TellAppGone();
    void NextRequest();
    void Drop();
    void Close();
    void Arm(unsigned ms);

    Webserver* const server;
    ISocket* socket = nullptr;
    ITimer timer;
    state_t state = ACCEPTING;
    bool refuse;
    bool localHost;
    bool encrypted = false;
    char remote[64];

    // Input buffer: bytes [inStart, inEnd) are read and not yet used.
    unsigned char* in;
    size_t inSize;
    size_t inStart = 0;
    size_t inEnd = 0;
    bool recvOutstanding = false;
    HTTPParser parser;
    size_t headBytes = 0;  // bytes of the current head taken so far
    bool headStarted = false;
    char* fields = nullptr;  // the request's field list for DDT_HEADER_FIELDS
    unsigned fieldsSize = 0;

    // The exchange with the app.
    uint32_t id = 0;
    AppLink* app = nullptr;
    AppExchange membership;
    bool headRequest = false;
    bool keepAlive = false;
    bool acceptsGzip = false;
    bool expectContinue = false;
    body_t body = BODY_NONE;
    uint64_t bodyLeft = 0;
    bool bodyDone = true;
    ChunkedDecoder chunked;
    unsigned recvWanted = 0;  // body bytes the app asked for; 0: no receive outstanding

    // The response.
    ResponseHead head;
    bool headReady = false;
    bool headSent = false;
    bool chunkedOut = false;
    bool bodyAllowed = true;
    bool lengthKnown = false;
    uint64_t announced = 0;  // body bytes the app promised
    uint64_t appBytes = 0;   // body bytes the app sent
    // The part of the app's body the client gets (a range this server cuts out itself).
    uint64_t sliceFirst = 0;
    uint64_t sliceEnd = UINT64_MAX;
    // A client that does not accept gzip: its one range is applied here, not by
    // the app, because a range of compressed bytes cannot be decompressed.
    bool clientRange = false;
    HTTPRange range = {};
    // Gzip content for a client that does not accept gzip.
    GzipDecoder* inflater = nullptr;
    bool inflating = false;
    bool inflateWaiting = false;
    bool closeAfter = false;

    // Writes waiting for the client, in order: the id owed a send result, or 0.
    uint32_t unconfirmed[maxUnconfirmed];
    unsigned unconfirmedFirst = 0;
    unsigned unconfirmedCount = 0;

    WebsocketSession* websocket = nullptr;
    char websocketAccept[32];

    // The path of the platform's request (the parser's copy).
    char const* platformTarget = nullptr;
    size_t platformTargetLength = 0;
};
