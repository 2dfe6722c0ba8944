#pragma once
// An asynchronous HTTP/1.1 client on the event loop: one connection to one
// server (plain TCP or TLS) at a time, one request at a time on it, with
// Basic, Digest and NTLM authentication, request bodies of a known length or
// chunked, and the response body handed over in pieces as the user asks.
//
// Calling order:
//   Connect(url, ...)             -> HTTPClientConnectComplete
//   SetRequestType(...), SetCustomHeaderField(...) as needed
//   Send(data, len, last) ...     -> HTTPClientSendResult, once per Send
//                                    (a request without body: one Send(null, 0, true))
//   Recv(buffer, len, partial)    -> HTTPClientRecvResult, once per Recv; the
//   ...                              last piece of the body says transferComplete
//                                 -> HTTPClientRequestComplete
//   (the next request on the same connection, or) Shutdown -> HTTPClientShutdown
//
// Every callback comes from the loop, never from inside the call that caused
// it. HTTPClientShutdown is the last callback of a connection; after it the
// client is offline and may Connect again. The user may delete the client
// inside HTTPClientShutdown or outside the client's callbacks, never inside
// another of its callbacks.
//
// What the client does on its own within one request: answers 401 with the
// credentials (once per method; a Digest nonce that the server calls stale
// is renewed), follows redirects (301, 302, 303, 307, 308) up to 5 times, to
// the same server or another one, reconnecting when the server closed the
// connection. Credentials are not sent after a redirect to another origin
// (scheme, host or port) or from https to http. Anything the client cannot
// carry out ends the connection with a reason (http_shutdown_reason_t).
//
// Nothing a caller or a server hands in can change the request's structure:
// a resource, host or header value with a control byte or a blank ends the
// connection with HTTP_ADDRESS_INVALID instead of being sent.

#include <cstddef>
#include <cstdint>

class IDns;
class IIoMux;
class IInstanceLog;
class ISocketContext;
class ISocketProvider;
class AddressPolicy;
class OriginList;

enum http_request_type_t {
    HTTP_GET = 0,
    HTTP_POST = 1,
    HTTP_PUT = 2,
};

#define HTTP_SHUTDOWN_REASONS(X)                                                                                       \
    X(HTTP_SHUTDOWN_NORMAL, 0)        /* Shutdown() was called */                                                      \
    X(HTTP_SHUTDOWN_BY_PEER, 1)       /* the server closed the connection */                                           \
    X(HTTP_SOCKET_LOST, 2)            /* a receive or send failed */                                                   \
    X(HTTP_ADDRESS_INVALID, 3)        /* a URL, name, resource, header value or address refused */                    \
    X(HTTP_SOCKET_ERROR, 4)           /* the socket could not be made or bound */                                      \
    X(HTTP_CONNECT_FAILED, 5)         /* the connection (or the TLS handshake) failed */                               \
    X(HTTP_BYTE_STREAM_BROKEN, 6)     /* the response could not be parsed */                                           \
    X(HTTP_UNHANDLED_HTTP_RESULT, 7)  /* a status the client cannot act on, or too many redirects */                   \
    X(HTTP_FAILURE, 8)                /* the response exceeds the user's limit, or out of memory */                    \
    X(HTTP_AUTHENTICATION_FAILED, 9)  /* no usable method, refused credentials, a bad challenge */                     \
    X(HTTP_NOT_FOUND, 10)             /* 404 */                                                                        \
    X(HTTP_BAD_REQUEST, 11)           /* 400 */                                                                        \
    X(HTTP_INTERNAL_SERVER_ERROR, 12) /* 500 */

enum http_shutdown_reason_t {
#define HTTP_SHUTDOWN_REASON_ENUM(name, value) name = value,
    HTTP_SHUTDOWN_REASONS(HTTP_SHUTDOWN_REASON_ENUM)
#undef HTTP_SHUTDOWN_REASON_ENUM
};

// The name of a reason as logged, "<unkown reason id>" for other values.
char const* HTTPShutdownReasonName(http_shutdown_reason_t reason);

// An error the user ends the connection with (PassErrorToUser).
typedef http_shutdown_reason_t http_error_t;

// Authentication methods, as bits: the methods Connect allows.
enum http_auth_method_t : int {
    HTTP_AUTH_NTLM = 1,
    HTTP_AUTH_DIGEST = 2,
    HTTP_AUTH_BASIC = 4,
    HTTP_AUTH_ALL = 7,
};

// SetRequestType's content length of a chunked body.
constexpr size_t HTTP_CONTENT_LENGTH_CHUNKED = 0xFFFFFFFF;

class IHTTPClient;

class UHTTPClient {
public:
    virtual ~UHTTPClient() {}
    // Connected (TLS: handshake done); a request may be set.
    virtual void HTTPClientConnectComplete(IHTTPClient* client) = 0;
    // The connection ended (or never came about); the last callback of it. A
    // pending Recv was cancelled before.
    virtual void HTTPClientShutdown(IHTTPClient* client, http_shutdown_reason_t reason) = 0;
    // One per Send, when its data has been written.
    virtual void HTTPClientSendResult(IHTTPClient* client) = 0;
    // One per Recv: `len` bytes of the body in the caller's buffer (0 only
    // when transferComplete says that the body ended with the bytes before).
    virtual void HTTPClientRecvResult(IHTTPClient* client, unsigned char* buffer, size_t len,
                                      bool transferComplete) = 0;
    // The connection ended with this Recv pending; the buffer is the caller's again.
    virtual void HTTPClientRecvCanceled(IHTTPClient* client, unsigned char* buffer) = 0;
    // After the last piece of the body: the next request may be set.
    virtual void HTTPClientRequestComplete(IHTTPClient* client) = 0;
};

class IHTTPClient {
public:
    // `dns` resolves host names; `tls` may be null (then https URLs fail with
    // HTTP_CONNECT_FAILED). Everything given outlives the client.
    static IHTTPClient* Create(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns,
                               UHTTPClient* user, IInstanceLog* log);

    // Ends the connection without callbacks (see the header comment for when).
    virtual ~IHTTPClient() {}

    // Only while offline; `address` is an absolute http or https URL whose path
    // is not used (SetRequestType names the resource). `user` and `password`,
    // when given and not empty, replace those of the URL, which are taken
    // URL-decoded otherwise. A URL that cannot be used, a name that does not
    // resolve, or an address the policy refuses ends with HTTP_ADDRESS_INVALID.
    virtual void Connect(char const* address, char const* user, char const* password, int authMethods) = 0;
    // Asks for up to `len` bytes of the response body; with `recvPartial`
    // whatever is there (at least one byte or the end), otherwise `len`
    // bytes or the rest of the body. One Recv at a time, after the request was sent.
    virtual void Recv(unsigned char* buffer, size_t len, bool recvPartial) = 0;
    // A piece of the request body (`last` on the final one); the data is copied
    // before the call returns. The first Send of a request writes its head. More
    // data than the content length announced is a programming error.
    virtual void Send(unsigned char const* data, size_t len, bool last) = 0;
    // Ends the connection: HTTPClientShutdown(HTTP_SHUTDOWN_NORMAL) follows
    // (or the reason of an error that came first). Nothing happens when the
    // connection is already ending or offline.
    virtual void Shutdown() = 0;
    // Closes the connection and connects again to the same server;
    // HTTPClientConnectComplete follows (no HTTPClientShutdown for the old one).
    virtual void Reconnect() = 0;
    // Ends the connection with `error` as its reason.
    virtual void PassErrorToUser(http_error_t error) = 0;
    // A request with a body and credentials is first sent as a probe without
    // body, which the server may answer with its challenge; with `on`, the
    // probe carries the data of the first Send when that Send is the whole
    // body (last set), so a server that asks for nothing has the request at once.
    virtual void SendContentForAuthentication(bool on) = 0;
    // Starts a request; only when connected and no request is running.
    // `resourceName` is the path and query ("/a/b?c"); `contentLength`
    // HTTP_CONTENT_LENGTH_CHUNKED sends a chunked body; `contentType` may be null.
    virtual void SetRequestType(http_request_type_t type, char const* resourceName, size_t contentLength,
                                char const* contentType) = 0;
    // A further header line of the current request, "field: value".
    virtual void SetCustomHeaderField(char const* field, char const* value) = 0;
    // The status code of the last response head, 0 before one.
    virtual unsigned GetHTTPResult() = 0;
    // The body length of the response (0 when unknown); `chunked` tells a chunked body.
    virtual size_t GetContentLength(bool& chunked) = 0;
    // The fields of the last response head, names without regard to case;
    // a value stays valid until the next response head or the next Connect.
    virtual unsigned GetHeaderFieldValueCount(char const* field) = 0;
    virtual char const* GetHeaderFieldValue(char const* field, size_t index) = 0;
    virtual bool Connected() = 0;

    // Settings for the connections made after them.
    // The largest response body accepted; a larger one ends the connection
    // with HTTP_FAILURE before or when the limit is passed. 0: no limit.
    virtual void SetMaxResponseSize(uint64_t bytes) = 0;
    // The addresses the client may connect to (checked for every connection,
    // redirects included); null (the default) allows every address. Not owned.
    virtual void SetAddressPolicy(AddressPolicy const* policy) = 0;
    // The TLS settings of https connections (trusted certificates, server
    // checks); null (the default) uses the TLS provider's own, which checks
    // the server's certificate and name against the system's trust store. Not owned.
    virtual void SetTlsContext(ISocketContext* context) = 0;
    // https connections to these origins (checked for every connection,
    // redirects included) leave the server's certificate and name unchecked,
    // for test servers; null (the default) checks every one. Not owned.
    virtual void SetUnverifiedOrigins(OriginList const* origins) = 0;
};
