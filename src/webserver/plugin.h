#pragma once
// The app's link to the host web server. The app serves HTTP and websockets only
// through it: it registers the paths it serves, and each request or websocket on
// a registered path is offered to the path's user, who takes it with a request
// object (Accept, WebsocketAccept) or refuses it (Cancel, Redirect).
//
// Calling order for a request: the link calls the path's user with the listen
// result; inside that call the user calls exactly one Accept of the matching
// type, WebsocketAccept, Cancel or Redirect. Accept tells the request object
// that it is accepted before it returns. Leaving the call without answering
// breaks this contract (assertion).
//
// Paths given to HttpListen, PassthroughListen and WebsocketListen are relative
// to the app's web path (leading blanks and slashes are skipped; null or empty
// means the web path itself); a null user means the link's creator. A
// registration made before the link is connected is sent when it connects, in
// the order made. A link that loses its connection reconnects after 1 s, then 2,
// 4, ... 64 s, re-registering everything; it ends for good only by Close, an
// invalid socket address, or a refused registration, and then tells every path
// user WebserverPluginClose, its creator last.

#include <cstddef>
#include <cstdint>

#include "webserver/webserver_wire.h"  // wsr_cancel_type_t

class IIoMux;
class IInstanceLog;
class ISocketProvider;
class IWebserverPlugin;
class UWebserverGet;
class UWebserverPost;
class UWebserverPut;
class UWebserverPassthrough;
class UWebserverPropfind;
class UWebserverMove;
class UWebserverMkCol;
class UWebserverCopy;
class UWebserverDelete;
class UWebserverLock;
class UWebserverUnlock;
class UWebserverProppatch;
class UWebserverOptions;
class UWebsocket;

enum ws_request_type_t : unsigned {
    WS_REQUEST_GET = 0x1,
    WS_REQUEST_POST = 0x2,
    WS_REQUEST_PUT = 0x4,
    WS_REQUEST_PASSTHROUGH = 0x8,  // names passthrough requests in log lines
    WS_REQUEST_PROPFIND = 0x10,
    WS_REQUEST_MOVE = 0x20,
    WS_REQUEST_COPY = 0x40,
    WS_REQUEST_MKCOL = 0x80,
    WS_REQUEST_DELETE = 0x100,
    WS_REQUEST_OPTIONS = 0x200,
    WS_REQUEST_LOCK = 0x400,
    WS_REQUEST_UNLOCK = 0x800,
    WS_REQUEST_PROPPATCH = 0x1000,
};
char const* WsRequestTypeName(unsigned type);

enum wsp_path_type_t : unsigned {
    WSP_PATH_TYPE_HTTP = 0,
    WSP_PATH_TYPE_WEBSOCKET = 1,
    WSP_PATH_TYPE_PASSTHROUGH = 2,
};

enum wsp_close_reason_t : unsigned {
    WSP_NORMAL_CLOSE = 0,
    WSP_REGISTER_PATH_INVALID = 1,
    WSP_WEBSOCKET_PATH_INVALID = 2,
    WSP_WEBSOCKET_PATH_ALREADY_LISTENING = 3,
    WSP_PATH_ALREADY_REGISTERD = 4,
    WSP_ADDRESS_INVALID = 5,
    WSP_CONNECTION_ERROR = 6,
};
char const* WspCloseReasonName(unsigned reason);

// The callbacks of a path's user, in the order of the link's life. Strings are
// borrowed for the call.
class UWebserverPlugin {
public:
    virtual ~UWebserverPlugin() {}
    // The link has closed for good. Every path user other than the creator hears
    // it once with lastUser false, the creator last with lastUser true; the
    // creator may delete the link then.
    virtual void WebserverPluginClose(IWebserverPlugin* plugin, wsp_close_reason_t reason, bool lastUser)
    {
        (void)plugin, (void)reason, (void)lastUser;
    }
    // A request on an HTTP path. `resourceName` is the path below the registered
    // path with its query; `dataSize` the body size (WS_BODY_SIZE_CHUNKED when
    // open). Default: Cancel(WSP_CANCEL_NOT_FOUND).
    virtual void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, ws_request_type_t type,
                                                 char const* resourceName, char const* registeredPathForRequest,
                                                 size_t dataSize);
    // A request on a passthrough path. Default: Cancel(WSP_CANCEL_NOT_FOUND).
    virtual void WebserverPluginPassthroughListenResult(IWebserverPlugin* plugin, char const* resourceName,
                                                        char const* registeredPathForRequest, size_t dataSize);
    // A websocket on a websocket path; `host` is the host the client addressed.
    // Default: WebsocketAccept(nullptr), which rejects it.
    virtual void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, char const* path,
                                                      char const* registeredPathForRequest, char const* host);
    // The link is connected and its registrations are sent (creator only).
    virtual void WebserverPluginConnected() {}
    // A certificate of SendCertificate has been handed over.
    virtual void WebserverPluginSendCertificateResult(IWebserverPlugin* plugin, unsigned char const* cert)
    {
        (void)plugin, (void)cert;
    }
    // The web server took the registration of `path` (the full path).
    virtual void WebserverPluginRegisterPathResult(IWebserverPlugin* plugin, char const* path, wsp_path_type_t type)
    {
        (void)plugin, (void)path, (void)type;
    }
    // The web server asks for the password of `user` on a path registered with
    // dynamic authentication (creator only). Answer, now or later, with
    // RequestUserPasswordResult. Default: no password, which refuses the user.
    virtual void WebserverPluginRequestUserPassword(IWebserverPlugin* plugin, uint32_t connectionId, char const* user,
                                                    char const* registeredPathForRequest);
};

class IWebserverPlugin {
public:
    virtual ~IWebserverPlugin() {}
    // Hands the web server a server certificate for `hostName` (only while
    // connected; otherwise nothing happens). `cert` is borrowed until the
    // WebserverPluginSendCertificateResult to `user`.
    virtual void SendCertificate(char const* password, unsigned char const* cert, size_t certLen, char const* hostName,
                                 UWebserverPlugin* user) = 0;
    // Registers an HTTP path, with HTTP authentication when `authUser` is given.
    // With `staticFilePrefix`, GET requests below "<path>/<prefix>/" for embedded
    // files are answered by the link itself.
    virtual void HttpListen(char const* path, UWebserverPlugin* user, char const* authUser, char const* authPassword,
                            char const* staticFilePrefix) = 0;
    // The same with dynamic authentication (WebserverPluginRequestUserPassword).
    virtual void HttpListen(char const* path, UWebserverPlugin* user, bool dynamicAuthentication,
                            char const* staticFilePrefix) = 0;
    virtual void PassthroughListen(char const* path, UWebserverPlugin* user) = 0;
    virtual void WebsocketListen(char const* path, UWebserverPlugin* user) = 0;

    // Inside a listen result only: refuse the offered request or websocket.
    virtual void Cancel(wsr_cancel_type_t type) = 0;
    // Inside an HTTP listen result only: answer with a redirect to `location`.
    virtual void Redirect(char const* location) = 0;
    // Inside a GET listen result only: redirects a resource outside the build
    // path `prefix` (prefixLen bytes) into it and returns true; false when the
    // resource needs no redirect (the request is still to be answered).
    virtual bool BuildRedirect(char const* resourceName, char const* prefix, size_t prefixLen) = 0;

    // Inside the listen result of a request of the matching type only. A null
    // user rejects the request (WSP_CANCEL_NOT_FOUND).
    virtual void Accept(UWebserverGet* user) = 0;
    virtual void Accept(UWebserverPost* user) = 0;
    virtual void Accept(UWebserverPut* user) = 0;
    virtual void Accept(UWebserverPassthrough* user) = 0;
    virtual void Accept(UWebserverPropfind* user) = 0;
    virtual void Accept(UWebserverMove* user) = 0;
    virtual void Accept(UWebserverMkCol* user) = 0;
    virtual void Accept(UWebserverCopy* user) = 0;
    virtual void Accept(UWebserverDelete* user) = 0;
    virtual void Accept(UWebserverLock* user) = 0;
    virtual void Accept(UWebserverUnlock* user) = 0;
    virtual void Accept(UWebserverProppatch* user) = 0;
    virtual void Accept(UWebserverOptions* user) = 0;
    // Inside a websocket listen result only; null rejects the websocket.
    virtual void WebsocketAccept(UWebsocket* user) = 0;

    // The answer to WebserverPluginRequestUserPassword; null values are left out.
    virtual void RequestUserPasswordResult(uint32_t connectionId, char const* user, char const* password) = 0;
    // Ends the link for good; the close notifications follow from the loop.
    virtual void Close() = 0;
};

class IWebserverPluginProvider {
public:
    virtual ~IWebserverPluginProvider() {}
    // A link that connects at once to the web server's local socket `webserver`
    // and serves the app's web path `webserverPath` (at most WS_MAX_PATH_LENGTH
    // characters). `user` is the creator and default path user.
    virtual IWebserverPlugin* CreateWebserverPlugin(IIoMux* iomux, ISocketProvider* localSocketProvider,
                                                    UWebserverPlugin* user, char const* webserver,
                                                    char const* webserverPath, IInstanceLog* log) = 0;
};

IWebserverPluginProvider* CreateWebserverPluginProvider();
