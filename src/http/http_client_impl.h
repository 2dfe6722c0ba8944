#pragma once
// The HTTP client behind IHTTPClient (its contract is in http_client.h).
//
// A request passes through these phases:
//   REQUEST_SET      SetRequestType was called; the first Send writes the head
//   REQUEST_PROBING  a probe (head without body) waits for its answer; the
//                    first piece of the body is held
//   REQUEST_SENDING  the head is written; the body follows Send by Send; the
//                    response head is read as soon as it comes
//   REQUEST_DRAINING the body of an answer the client acts on itself (401,
//                    a redirect, the answer to a probe) is read and dropped
//   REQUEST_BODY     the user reads the body with Recv
// and back to REQUEST_NONE with HTTPClientRequestComplete.
//
// The connection itself may be replaced within a request: a redirect to
// another origin, a server that closed after a response, or a reused
// connection that turns out to be closed before any answer, connect again
// (afterConnect says what follows the connect). Sockets replaced that way are
// retired: shut down, and deleted when they report it, unheard by the user.

#include <deque>
#include <string>
#include <vector>

#include "http/http_auth.h"
#include "http/http_client.h"
#include "http/http_url.h"
#include "http/response_body.h"
#include "net/socket.h"
#include "runtime/dns.h"
#include "runtime/iomux.h"
#include "webserver/http_parser.h"

class HTTPClient : public IHTTPClient, public USocket, public UDns, public UIoExec {
public:
    static constexpr unsigned maxRedirects = 5;
    static constexpr size_t receiveSize = 16384;
    // The largest body of an answer the client reads past itself on a
    // connection it keeps; a larger one makes it connect anew instead.
    static constexpr uint64_t maxDrain = 65536;

    HTTPClient(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns, UHTTPClient* user,
               IInstanceLog* log);
    ~HTTPClient() override;

    void Connect(char const* address, char const* user, char const* password, int authMethods) override;
    void Recv(unsigned char* buffer, size_t len, bool recvPartial) override;
    void Send(unsigned char const* data, size_t len, bool last) override;
    void Shutdown() override;
    void Reconnect() override;
    void PassErrorToUser(http_error_t error) override;
    void SendContentForAuthentication(bool on) override;
    void SetRequestType(http_request_type_t type, char const* resourceName, size_t contentLength,
                        char const* contentType) override;
    void SetCustomHeaderField(char const* field, char const* value) override;
    unsigned GetHTTPResult() override;
    size_t GetContentLength(bool& chunked) override;
    unsigned GetHeaderFieldValueCount(char const* field) override;
    char const* GetHeaderFieldValue(char const* field, size_t index) override;
    bool Connected() override;
    void SetMaxResponseSize(uint64_t bytes) override;
    void SetAddressPolicy(AddressPolicy const* policy) override;
    void SetTlsContext(ISocketContext* context) override;
    void SetUnverifiedOrigins(OriginList const* origins) override;

    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    void DnsGetHostByNameResult(char const* addr, bool isIPv6) override;
    void IoExec(void* execContext) override;

private:
    enum State {
        OFFLINE,
        RESOLVING,
        CONNECTING,
        CONNECTED,
        IDLE_CLOSED,  // no connection now; the next request connects anew
        CLOSING,      // the socket shuts down; HTTPClientShutdown follows
        FAILED,       // nothing to shut down; HTTPClientShutdown follows from the loop
    };
    enum Phase {
        REQUEST_NONE,
        REQUEST_SET,
        REQUEST_RECONNECT,  // the request waits for a new connection
        REQUEST_PROBING,
        REQUEST_SENDING,
        REQUEST_DRAINING,
        REQUEST_BODY,
    };
    enum AfterConnect {
        TELL_USER,     // HTTPClientConnectComplete
        SEND_REQUEST,  // the request under way is sent (again)
    };
    struct PendingRecv {
        unsigned char* buffer = nullptr;
        size_t length = 0;
        size_t filled = 0;
        bool partial = false;
    };
    // One socket Send and the user's Sends it answers.
    struct SocketWrite {
        unsigned userResults;
        bool done;  // written (or nothing to write): its results are due
    };
    // A socket that goes unheard by the user, with the buffer of a receive
    // still pending on it.
    struct Retired {
        ISocket* socket;
        std::vector<unsigned char> buffer;
    };

    unsigned Self() const;
    unsigned UserId() const;

    // Connections.
    void Open(AfterConnect then);
    void ConnectTo(char const* address);
    ISocketContext* ContextFor(HTTPUrl const& url);
    void Retire();
    void Fail(http_shutdown_reason_t why, char const* text);
    void Ended(shutdownreason_t socketReason);
    http_shutdown_reason_t Map(shutdownreason_t socketReason) const;
    void Finish();
    void CancelRecv();

    // Requests.
    void ResetRequest();
    bool HasBody() const;
    bool Resendable() const;
    bool NeedsProbe() const;
    void StartRequest();
    bool HeadText(bool probe, std::string& text);
    void Frame(unsigned char const* data, size_t len, bool last, std::string& out);
    void Write(std::string const& data, unsigned userResults);
    void DeliverSendResults();
    void ForgetWrites();

    // Responses.
    void SchedulePump();
    void Pump();
    bool ReadHead();
    void Answer();
    void Challenge();
    void Redirect();
    void DropBody();
    ResponseBody::Framing Framing(uint64_t& length) const;
    void StartBody();
    void StartDrain();
    bool Drain();
    void Drained();
    bool Deliver();
    bool SizeAllowed();
    void BrokenChunks();
    bool Leftover();
    void RequestDone();
    bool Reusable() const;
    void NeedData();

    IIoMux* const iomux;
    ISocketProvider* const tcp;
    ISocketProvider* const tls;
    IDns* const dns;
    UHTTPClient* const user;
    IInstanceLog* const log;
    AddressPolicy const* policy = nullptr;
    ISocketContext* tlsContext = nullptr;
    OriginList const* unverified = nullptr;
    // Made from the TLS provider when the first connection to one of those
    // origins is made; goes after the sockets that use it.
    ISocketContext* unverifiedContext = nullptr;
    uint64_t maxResponse = 0;
    bool sendContentForAuthentication = false;

    State state = OFFLINE;
    AfterConnect afterConnect = TELL_USER;
    ISocket* socket = nullptr;
    std::vector<Retired> retired;
    HTTPUrl origin;
    HTTPAuth auth;
    http_shutdown_reason_t reason = HTTP_SHUTDOWN_NORMAL;
    bool reasonSet = false;
    bool resolving = false;
    unsigned responses = 0;  // answer heads on this connection

    // The request.
    Phase phase = REQUEST_NONE;
    http_request_type_t type = HTTP_GET;
    std::string resource;
    std::string contentType;
    std::vector<std::string> customFields;
    size_t contentLength = 0;
    bool chunked = false;
    size_t bodySent = 0;
    bool bodyDone = false;
    bool bodyDropped = false;      // a redirect made it a GET before the user's body ended
    bool probeWithContent = false;
    bool probeAnswered = false;    // the server asked for no credentials
    std::vector<unsigned char> held;  // body not written yet, or all of it for a resend
    bool heldAll = false;             // `held` is the whole body
    unsigned heldOwed = 0;            // the user's SendResults for what is held
    unsigned redirects = 0;
    std::deque<SocketWrite> writes;
    bool sendResultsQueued = false;

    // The response.
    HTTPParser parser;
    bool headFed = false;     // part of a head went to the parser
    bool answerSeen = false;  // a byte of an answer came over this connection
    unsigned status = 0;
    ResponseBody body;
    bool drainSkipped = false;
    PendingRecv pending;
    bool socketRecvPending = false;
    std::vector<unsigned char> in;
    size_t inStart = 0;
    size_t inEnd = 0;
    bool peerClosed = false;  // the body until the close has ended; the socket is gone
    bool pumpQueued = false;
};
