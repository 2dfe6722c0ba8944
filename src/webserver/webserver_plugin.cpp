/*
 * Keeps one socket link from an app to a web server and turns the server's messages into calls on
 * the app's users. On connect it sends the web root and every registered path; each register
 * result is matched to the oldest registration sent. Each message is read as a fixed header, then
 * its data. Data for a connection with a live handler, found by connection id in a btree, goes to
 * that handler, and anything else goes to the link. A new request becomes the single pending
 * handler, and its path's user must Accept, Cancel or Redirect it within that call. A lost link
 * reconnects after a growing wait, and Close tells each path user once.
 */
#include "webserver/webserver_plugin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/assertion.h"
#include "runtime/instance_log.h"
#include "webserver/httpfile.h"
#include "webserver/webserver_get_handler.h"
#include "webserver/webserver_message.h"
#include "webserver/webserver_options_handler.h"
#include "webserver/webserver_passthrough_handler.h"
#include "webserver/webserver_post_handler.h"
#include "webserver/webserver_set_certificate_handler.h"
#include "webserver/webserver_static_file.h"
#include "webserver/webserver_webdav_handler.h"
#include "webserver/webserver_websocket_handler.h"

// Needs a member named log in scope, so it is only usable inside WebserverPlugin methods.
#define PLUGIN_LOG(format, ...) \
    log->Log(LOG_WEBSERVER, "WebserverPlugin(%08x,%08x)::" format, LogId(), UserLogId(), ##__VA_ARGS__)

namespace {

// Registrations go out by type in this order.
wsp_path_type_t const registrationOrder[] = {WSP_PATH_TYPE_HTTP, WSP_PATH_TYPE_PASSTHROUGH, WSP_PATH_TYPE_WEBSOCKET};

// Wait in ms before the first reconnect; SocketConnectComplete resets the wait to this value.
constexpr unsigned firstReconnectWait = 1000;
// The wait doubles only while below this, so it runs 1000, 2000, ... 32000, then 64000 and stays
// there.
constexpr unsigned reconnectWaitDoublesBelow = 60000;
// The longest lookup key of an embedded file; longer names are not embedded.
constexpr unsigned staticKeyMax = 1024;

// The app's web path: a leading "/", no trailing one (unless it is just "/").
char* NormaliseWebRoot(char const* path)
{
    // A null path is treated as empty, which gives "/". Examples: "app//" trims to "app" and
    // becomes "/app"; "//" trims to "/" and stays "/".
    if (!path) path = "";
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') length--;
    bool const slash = path[0] == '/';
    // Two extra bytes hold the slash that may be added and the terminator.
    char* root = static_cast<char*>(malloc(length + 2));
    ASSERT(root, "WebserverPlugin: out of memory");
    snprintf(root, length + 2, "%s%.*s", slash ? "" : "/", int(length), path);
    return root;
}

char const* SkipBlanksAndSlashes(char const* path)
{
    // Leading blanks and slashes are stripped, so " /files" becomes "files"; a null path yields
    // "".
    if (!path) return "";
    while (*path == ' ' || *path == '\t' || *path == '/') path++;
    return path;
}

ws_request_type_t RequestType(unsigned messageType)
{
    // Every unlisted message type falls to PROPPATCH, matching NewRequestHandler; callers pass
    // only types WsIsRequestMessage accepts.
    switch (messageType) {
    case WSM_GET_REQUEST: return WS_REQUEST_GET;
    case WSM_POST_REQUEST: return WS_REQUEST_POST;
    case WSM_PUT_REQUEST: return WS_REQUEST_PUT;
    case WSM_PASSTHROUGH_REQUEST: return WS_REQUEST_PASSTHROUGH;
    case WSM_PROPFIND_REQUEST: return WS_REQUEST_PROPFIND;
    case WSM_MOVE_REQUEST: return WS_REQUEST_MOVE;
    case WSM_COPY_REQUEST: return WS_REQUEST_COPY;
    case WSM_MKCOL_REQUEST: return WS_REQUEST_MKCOL;
    case WSM_DELETE_REQUEST: return WS_REQUEST_DELETE;
    case WSM_OPTIONS_REQUEST: return WS_REQUEST_OPTIONS;
    case WSM_LOCK_REQUEST: return WS_REQUEST_LOCK;
    case WSM_UNLOCK_REQUEST: return WS_REQUEST_UNLOCK;
    default: return WS_REQUEST_PROPPATCH;
    }
}

template <class Handler>
WebserverMessageHandler* NewHandler(char const* name, IInstanceLog* log, WebserverMessage* sender,
                                    WsMessageHeader const& h, unsigned char* data)
{
    // The header's type, connection id, general purpose field and data size go to the handler
    // along with the data.
    return new Handler(log, sender, name, h.type, h.connectionId, h.generalPurpose, data, h.dataSize);
}

// The handler of a request message; it owns `data` from here on.
WebserverMessageHandler* NewRequestHandler(IInstanceLog* log, WebserverMessage* sender, WsMessageHeader const& h,
                                           unsigned char* data)
{
    // The handler built here is the one HandleRequest and AcceptPending later cast to by message
    // type, so the two switches must agree.
    switch (h.type) {
    case WSM_GET_REQUEST: return NewHandler<WebserverGetHandler>("IWebserverGet", log, sender, h, data);
    case WSM_POST_REQUEST: return NewHandler<WebserverPostHandler>("IWebserverPost", log, sender, h, data);
    case WSM_PUT_REQUEST: return NewHandler<WebserverPutHandler>("IWebserverPut", log, sender, h, data);
    case WSM_PASSTHROUGH_REQUEST:
        return NewHandler<WebserverPassthroughHandler>("IWebserverPassthrough", log, sender, h, data);
    case WSM_PROPFIND_REQUEST: return NewHandler<WebserverPropfindHandler>("IWebserverPropfind", log, sender, h, data);
    case WSM_MOVE_REQUEST: return NewHandler<WebserverMoveHandler>("IWebserverMove", log, sender, h, data);
    case WSM_COPY_REQUEST: return NewHandler<WebserverCopyHandler>("IWebserverCopy", log, sender, h, data);
    case WSM_MKCOL_REQUEST: return NewHandler<WebserverMkColHandler>("IWebserverMkCol", log, sender, h, data);
    case WSM_DELETE_REQUEST: return NewHandler<WebserverDeleteHandler>("IWebserverDelete", log, sender, h, data);
    case WSM_OPTIONS_REQUEST: return NewHandler<WebserverOptionsHandler>("IWebserverOptions", log, sender, h, data);
    case WSM_LOCK_REQUEST: return NewHandler<WebserverLockHandler>("IWebserverLock", log, sender, h, data);
    case WSM_UNLOCK_REQUEST: return NewHandler<WebserverUnlockHandler>("IWebserverUnlock", log, sender, h, data);
    default: return NewHandler<WebserverProppatchHandler>("IWebserverProppatch", log, sender, h, data);
    }
}

// True for any byte below 0x20 or 0x7f, so a CR or LF in a redirect location is caught.
bool HasControlByte(char const* s)
{
    for (; *s; s++)
        if ((unsigned char)*s < 0x20 || *s == 0x7f) return true;
    return false;
}

}  // namespace

// ---- life ----

WebserverPlugin::WebserverPlugin(IIoMux* iomux, ISocketProvider* localSocketProvider, UWebserverPlugin* user,
                                 char const* webserver, char const* webserverPath, IInstanceLog* log)
    : iomux(iomux),
      socketProvider(localSocketProvider),
      defaultUser(user),
      log(log),
      webserverAddress(strdup(webserver ? webserver : "")),
      webRoot(NormaliseWebRoot(webserverPath)),
      reconnectTimer(iomux, this)
{
    // The web root was already normalised, so only its length can make it unusable.
    ASSERT(webserverAddress, "WebserverPlugin: out of memory");
    if (strlen(webRoot) > WS_MAX_PATH_LENGTH) {
        // Refuse closes with no socket, so the creator's close call comes later from IoExec, after
        // the constructor has returned.
        Refuse("web path", webRoot);
        return;
    }
    Connect();
}

// A path the web server could not take: the link ends for good, as when the
// web server refuses a registration.
void WebserverPlugin::Refuse(char const* what, char const* path)
{
    // %.64s keeps at most 64 characters of the path in the log.
    log->Log(LOG_WEBSERVER, "WebserverPlugin::Refuse(): %s longer than one registration can carry (%.64s...)", what,
             path);
    // This reason reaches the users through NotifyClose.
    closeReason = WSP_REGISTER_PATH_INVALID;
    Close();
}

WebserverPlugin::~WebserverPlugin()
{
    // btree_get removes the handler and returns the new root, so the loop ends when the tree is
    // empty.
    while (handlers) {
        auto handler = static_cast<WebserverMessageHandler*>(handlers);
        handlers = btree::btree_get(handlers, handler);
        delete handler;
    }
    delete pending;
    delete socket;
    delete sender;
    if (dataOwned) free(data);
    free(scratch);
    while (!outstanding.empty()) delete outstanding.front();
    for (auto& list : paths)
        while (!list.empty()) delete list.front();
    free(webserverAddress);
    free(webRoot);
}

void WebserverPlugin::Connect()
{
    PLUGIN_LOG("Connect address:%s webRoot:%s", webserverAddress, webRoot);
    // A fresh socket is made for each attempt; the outcome arrives as SocketConnectComplete or
    // SocketShutdown.
    socket = socketProvider->CreateSocket(iomux, this, log, false, nullptr);
    socket->Connect(webserverAddress, nullptr);
}

void WebserverPlugin::SocketConnectComplete(ISocket* connectedSocket)
{
    (void)connectedSocket;
    PLUGIN_LOG("SocketConnectComplete");
    // A successful link resets the reconnect backoff and forgets the previous close reason.
    reconnectInterval = firstReconnectWait;
    closeReason = WSP_NORMAL_CLOSE;
    connected = true;
    sender = new WebserverMessage(socket, log);
    // The scratch buffer is allocated once, at WS_MAX_DATA_SIZE, and kept across reconnects.
    if (!scratch) {
        scratch = static_cast<unsigned char*>(malloc(WS_MAX_DATA_SIZE));
        ASSERT(scratch, "WebserverPlugin: out of memory");
    }
    // The length includes the terminating NUL.
    sender->Send("WebserverPlugin", WS_CONNECTION_ID_LINK, WSM_SET_PLUGINS_WEB_ROOT, 0, webRoot,
                 unsigned(strlen(webRoot)) + 1);
    // Every path is sent again, including paths added before the link came up or kept from an
    // earlier link. The order must match the outstanding list, because results come back one by
    // one.
    for (wsp_path_type_t type : registrationOrder)
        for (WSRegisteredPath* path = paths[type].front(); path; path = path->goNext()) SendRegistration(path);
    defaultUser->WebserverPluginConnected();
    // The user may have called Close from WebserverPluginConnected; in that case nothing more is
    // read.
    if (!closing) ReadHeader();
}

void WebserverPlugin::SocketShutdown(ISocket* closedSocket, shutdownreason_t reason)
{
    PLUGIN_LOG("SocketShutdown reason:%u", unsigned(reason));
    switch (reason) {
    case SOCKET_ADDRESS_INVALID:
        closeReason = WSP_ADDRESS_INVALID;
        // Every other reason leaves closing as it was, so the link is retried.
        closing = true;  // connecting again cannot help
        break;
    case SOCKET_LOST:
    case SOCKET_CREATE_FAILED:
    case SOCKET_CONNECT_FAILED: closeReason = WSP_CONNECTION_ERROR; break;
    default: break;
    }
    connected = false;
    socket = nullptr;
    // The sender is shut before handlers hear WebserverPluginWillClose, so their users cannot send
    // on the dead link.
    if (sender) sender->Shutdown();  // users told of the loss below cannot send any more
    DropHandlers();
    delete sender;
    sender = nullptr;
    delete closedSocket;
    while (!outstanding.empty()) delete outstanding.front();
    recvState = RECV_IDLE;
    if (!closing) {
        PLUGIN_LOG("reconnect in %u ms", reconnectInterval);
        reconnectTimer.Start(reconnectInterval);
        // Example: after five losses in a row the waits were 1000, 2000, 4000, 8000 and 16000 ms.
        if (reconnectInterval < reconnectWaitDoublesBelow) reconnectInterval *= 2;
        return;
    }
    // With closing set, the link is over, and users are told instead of a retry being scheduled.
    NotifyClose();
}

void WebserverPlugin::TimerOnTimeout(ITimer* timer)
{
    (void)timer;
    reconnectTimer.Cancel();
    // A Close, or a socket already made, makes this timeout a no-op.
    if (closing || socket) return;
    Connect();
}

void WebserverPlugin::Close()
{
    PLUGIN_LOG("Close()");
    reconnectTimer.Cancel();
    closing = true;
    // With a socket, the shutdown leads to SocketShutdown, which sees closing and notifies the
    // users. Without one, SetExec runs IoExec later, so users are never called from inside Close.
    if (socket)
        socket->Shutdown();
    else
        iomux->SetExec(this, nullptr);
}

void WebserverPlugin::IoExec(void* execContext)
{
    (void)execContext;
    NotifyClose();
}

// Tells each path user once, the creator last: the creator may delete the link
// in its call, so nothing may follow it.
void WebserverPlugin::NotifyClose()
{
    // Both SocketShutdown and IoExec can arrive here; only the first call acts, and any
    // still-queued exec is cancelled.
    if (closeNotified) return;
    closeNotified = true;
    iomux->CancelSetExec(this);
    for (wsp_path_type_t type : registrationOrder) {
        for (WSRegisteredPath* path = paths[type].front(); path; path = path->goNext()) {
            // The creator is skipped because it is told last. A user with several paths is told
            // only at its first path, in registration order.
            if (path->user == defaultUser || NotifiedEarlier(path, path->user)) continue;
            PLUGIN_LOG("WebserverPluginClose(): close reason = %s", WspCloseReasonName(closeReason));
            path->user->WebserverPluginClose(this, closeReason, false);
        }
    }
    PLUGIN_LOG("WebserverPluginClose(): close reason = %s", WspCloseReasonName(closeReason));
    // The last flag is true only in the creator's call.
    defaultUser->WebserverPluginClose(this, closeReason, true);
}

// Walks the paths in the same order as NotifyClose and reports whether user owns a path before
// upTo.
bool WebserverPlugin::NotifiedEarlier(WSRegisteredPath* upTo, UWebserverPlugin* user)
{
    for (wsp_path_type_t type : registrationOrder) {
        for (WSRegisteredPath* path = paths[type].front(); path; path = path->goNext()) {
            if (path == upTo) return false;
            if (path->user == user) return true;
        }
    }
    return false;
}

void WebserverPlugin::DropHandlers()
{
    while (handlers) {
        auto handler = static_cast<WebserverMessageHandler*>(handlers);
        handlers = btree::btree_get(handlers, handler);
        // The certificate pointer is cleared first, so a later SendCertificate starts a new
        // handler instead of using a deleted one.
        if (handler == certificates) certificates = nullptr;
        // Each handler learns the close reason before it is deleted.
        handler->WebserverPluginWillClose(closeReason);
        delete handler;
    }
}

// ---- registration ----

void WebserverPlugin::HttpListen(char const* path, UWebserverPlugin* user, char const* authUser,
                                 char const* authPassword, char const* staticFilePrefix)
{
    // Fixed credentials, with dynamic authentication off.
    AddPath(path, user, WSP_PATH_TYPE_HTTP, authUser, authPassword, false, staticFilePrefix);
}

void WebserverPlugin::HttpListen(char const* path, UWebserverPlugin* user, bool dynamicAuthentication,
                                 char const* staticFilePrefix)
{
    // No fixed credentials; dynamicAuthentication decides whether the creator is asked through
    // WebserverPluginRequestUserPassword.
    AddPath(path, user, WSP_PATH_TYPE_HTTP, nullptr, nullptr, dynamicAuthentication, staticFilePrefix);
}

void WebserverPlugin::PassthroughListen(char const* path, UWebserverPlugin* user)
{
    AddPath(path, user, WSP_PATH_TYPE_PASSTHROUGH, nullptr, nullptr, false, nullptr);
}

void WebserverPlugin::WebsocketListen(char const* path, UWebserverPlugin* user)
{
    AddPath(path, user, WSP_PATH_TYPE_WEBSOCKET, nullptr, nullptr, false, nullptr);
}

void WebserverPlugin::AddPath(char const* path, UWebserverPlugin* user, wsp_path_type_t type, char const* authUser,
                              char const* authPassword, bool dynamicAuthentication, char const* staticFilePrefix)
{
    char const* relative = SkipBlanksAndSlashes(path);
    size_t const rootLength = strlen(webRoot);
    // Paths added after Close are ignored without notice.
    if (closing) return;
    // The length is counted as root, separator and relative path, even when the root is "/" and no
    // separator is written.
    if (rootLength + 1 + strlen(relative) > WS_MAX_PATH_LENGTH) return Refuse("path", relative);
    char fullPath[WS_MAX_PATH_LENGTH + 1];
    // Example: root "/app" and " /files" give "/app/files"; root "/" and "x" give "/x"; an empty
    // relative path registers the root itself.
    if (!*relative)
        snprintf(fullPath, sizeof(fullPath), "%s", webRoot);
    else
        snprintf(fullPath, sizeof(fullPath), "%s/%s", rootLength == 1 ? "" : webRoot, relative);
    PLUGIN_LOG("Listen path:%s type:%u", fullPath, unsigned(type));
    // A null user falls back to the creator.
    auto registered = new WSRegisteredPath(user ? user : defaultUser, type, fullPath, relative, authUser, authPassword,
                                           dynamicAuthentication, staticFilePrefix);
    // Without a registration message the path cannot be sent, so the whole link is refused.
    if (!registered->registration) {
        delete registered;
        return Refuse("registration", fullPath);
    }
    paths[type].append(registered);
    // When not connected, the path waits in paths and is sent by SocketConnectComplete.
    if (connected) SendRegistration(registered);
}

WSRegisteredPath* WebserverPlugin::FindPath(wsp_path_type_t type, char const* registered)
{
    WSRegisteredPath* path = paths[type].front();
    while (path && (!registered || strcmp(path->path, registered) != 0)) path = path->goNext();
    return path;
}

void WebserverPlugin::SendRegistration(WSRegisteredPath* path)
{
    // Indexed by path->type, so this array must follow the numeric order of the wsp_path_type_t
    // values.
    static ws_message_t const messages[] = {WSM_REGISTER, WSM_WEBSOCKET_LISTEN, WSM_REGISTER_PASSTHROUGH};
    sender->Send("WebserverPlugin", WS_CONNECTION_ID_LINK, messages[path->type], 0, path->registration,
                 path->registrationSize);
    // Results arrive in send order and are matched first in, first out.
    outstanding.append(new WSRegisterPathItem(path));
}

void WebserverPlugin::HandleRegisterResult(uint32_t result)
{
    // A result with nothing outstanding, such as one arriving after a reconnect cleared the list,
    // is logged and dropped.
    WSRegisterPathItem* item = outstanding.front();
    if (!item) {
        PLUGIN_LOG("HandleRegisterResult(): no registration outstanding - ignoring");
        return;
    }
    WSRegisteredPath* path = item->path;
    delete item;
    if (result == WS_REGISTER_OK) {
        path->user->WebserverPluginRegisterPathResult(this, path->path, path->type);
        return;
    }
    // Any failure code other than WS_REGISTER_PATH_INVALID is treated as an already registered
    // path.
    char const* why = result == WS_REGISTER_PATH_INVALID ? "path is invalid" : "path is already registered";
    log->Log(LOG_WEBSERVER, "WebserverPlugin::HandleRegisterResult(): Failed to register path %s (%s) - %s.",
             path->path, path->relative, why);
    closeReason = result == WS_REGISTER_PATH_INVALID ? WSP_REGISTER_PATH_INVALID : WSP_PATH_ALREADY_REGISTERD;
    // A failed registration ends the link for good; the shutdown reaches NotifyClose through
    // SocketShutdown.
    closing = true;
    socket->Shutdown();
}

// ---- receiving ----

void WebserverPlugin::ReadHeader()
{
    recvState = RECV_HEADER;
    // Fills headerBytes; SocketRecvResult then decodes it into current.
    socket->Recv(headerBytes, WS_HEADER_SIZE, false);
}

// Chooses where the data goes (see the class comment) and reads it.
void WebserverPlugin::ReadData()
{
    // The data goes to one of three places. A live handler's own buffer comes first, or scratch if
    // the handler gives none. Next, a new buffer for a request or websocket listen result that
    // will own it. Scratch takes everything else.
    currentHandler = FindHandler(current.connectionId);
    dataOwned = false;
    if (currentHandler) {
        data = static_cast<unsigned char*>(
            currentHandler->DataBuffer(current.type, current.generalPurpose, current.dataSize));
        if (!data) data = scratch;
    }
    else if (current.dataSize && (WsIsRequestMessage(current.type) || current.type == WSM_WEBSOCKET_LISTEN_RESULT)) {
        data = static_cast<unsigned char*>(malloc(current.dataSize));
        ASSERT(data, "WebserverPlugin: out of memory");
        dataOwned = true;
    }
    else {
        data = scratch;
    }
    // A message without data is dispatched at once, with no receive.
    if (!current.dataSize) {
        Dispatch();
        return;
    }
    recvState = RECV_DATA;
    socket->Recv(data, current.dataSize, false);
}

void WebserverPlugin::SocketRecvResult(ISocket* receiving, void* buffer, unsigned long length)
{
    (void)receiving, (void)buffer, (void)length;
    // The received buffer is already known from data or headerBytes, so the arguments are unused.
    if (recvState == RECV_HEADER) {
        current.Read(headerBytes);
        ReadData();
    }
    else if (recvState == RECV_DATA) {
        Dispatch();
    }
}

void WebserverPlugin::SocketRecvCanceled(ISocket* receiving, void* buffer)
{
    (void)receiving, (void)buffer;
    // Only a new buffer is freed, never scratch or a handler's buffer.
    if (dataOwned) free(data);
    data = nullptr;
    dataOwned = false;
    currentHandler = nullptr;
    recvState = RECV_IDLE;
}

void WebserverPlugin::Dispatch()
{
    // Receive state is cleared before any callback, so a callback that closes or reads again
    // starts from a clean state.
    recvState = RECV_IDLE;
    unsigned char* received = data;
    bool const owned = dataOwned;
    data = nullptr;
    dataOwned = false;
    if (currentHandler) {
        WebserverMessageHandler* handler = currentHandler;
        currentHandler = nullptr;
        // A true return means the handler is finished, so it leaves the tree and is deleted.
        if (handler->HandleMessage(current.type, current.generalPurpose, received, current.dataSize)) {
            RemoveHandler(handler);
            delete handler;
        }
    }
    else {
        // Only a new buffer is passed as owned; scratch and handler buffers are passed as null.
        DispatchToLink(owned ? received : nullptr);
    }
    // The next header is read only while the link is up and not closing, and no callback has
    // already started a read.
    if (socket && !closing && recvState == RECV_IDLE) ReadHeader();
}

// A message for no live handler; `owned` data (a new buffer) is passed on or freed.
void WebserverPlugin::DispatchToLink(unsigned char* owned)
{
    unsigned const type = current.type;
    // Both request paths take ownership of the buffer, which is why they return before the free
    // below.
    if (WsIsRequestMessage(type)) return HandleRequest(owned);
    if (type == WSM_WEBSOCKET_LISTEN_RESULT) return HandleWebsocketRequest(owned);
    switch (type) {
    case WSM_REGISTER_RESULT: HandleRegisterResult(current.generalPurpose); break;
    // This type is not a request, so its data went to scratch.
    case WSM_REQUEST_USER_PASSWORD: HandleUserPassword(scratch); break;
    case WSM_SEND_RESULT:
    case WSM_SHUTDOWN_COMPLETE: break;  // late answers for a request that already ended
    default:
        log->Log(LOG_WEBSERVER, "WARNING: IWebserverPlugin received unexpected message (%s) - ignoring",
                 WsMessageName(type));
        break;
    }
    free(owned);
}

void WebserverPlugin::HandleRequest(unsigned char* owned)
{
    // The request's connection id becomes the key for its handler once accepted.
    uint32_t const id = current.connectionId;
    if (WsConnectionIdReserved(id)) {
        log->Log(LOG_WEBSERVER, "WARNING: IWebserverPlugin received %s on reserved connection id %u - ignoring",
                 WsMessageName(current.type), id);
        free(owned);
        return;
    }
    // The handler owns the buffer from here, so every early return deletes the handler rather than
    // freeing the buffer.
    WebserverMessageHandler* handler = NewRequestHandler(log, sender, current, owned);
    if (!handler->DecodeRequest()) {
        delete handler;
        CancelConnection(id, WSP_CANCEL_BAD_REQUEST);
        return;
    }
    char const* registered = handler->RegisteredPath();
    WSRegisteredPath* path =
        FindPath(current.type == WSM_PASSTHROUGH_REQUEST ? WSP_PATH_TYPE_PASSTHROUGH : WSP_PATH_TYPE_HTTP, registered);
    if (!path) {
        log->Log(LOG_WEBSERVER, "WebserverPlugin::HandleRequest(): got request %s for not registered path %s",
                 WsMessageName(current.type), registered ? registered : "");
        delete handler;
        CancelConnection(id, WSP_CANCEL_BAD_REQUEST);
        return;
    }
    if (current.type == WSM_GET_REQUEST) {
        // A GET without a resource name is cancelled as a bad request.
        if (!*handler->ResourceName()) {
            delete handler;
            CancelConnection(id, WSP_CANCEL_BAD_REQUEST);
            return;
        }
        // A found embedded file answers the request without the user ever seeing it.
        if (path->staticFiles && ServeStaticFile(path, static_cast<WebserverGetHandler*>(handler))) return;
    }
    ws_request_type_t const requestType = RequestType(current.type);
    char const* resource = handler->ResourceName();
    // The announced request size comes from the general purpose field, not from the length of this
    // message's data.
    uint32_t const dataSize = current.generalPurpose;
    PLUGIN_LOG(
        "WebserverPluginHttpListenResult(): requestType = %s, resourceName = '%s', "
        "registeredPathForRequest = '%s', dataSize = %u",
        WsRequestTypeName(requestType), resource, registered, dataSize);
    // Accept, Cancel or Redirect clear pending; the assertion below makes an unanswered request
    // fatal.
    pending = handler;
    if (requestType == WS_REQUEST_PASSTHROUGH)
        path->user->WebserverPluginPassthroughListenResult(this, resource, registered, dataSize);
    else
        path->user->WebserverPluginHttpListenResult(this, requestType, resource, registered, dataSize);
    ASSERT(!pending, "UWebserverPlugin listen result left the request unanswered");
}

void WebserverPlugin::HandleWebsocketRequest(unsigned char* owned)
{
    uint32_t const id = current.connectionId;
    if (WsConnectionIdReserved(id)) {
        log->Log(LOG_WEBSERVER, "WARNING: IWebserverPlugin received %s on reserved connection id %u - ignoring",
                 WsMessageName(current.type), id);
        free(owned);
        return;
    }
    auto handler = new WebserverWebsocketHandler(log, sender, id, owned, current.dataSize);
    WSRegisteredPath* path = nullptr;
    char const* registered = nullptr;
    // A decode failure and an unknown path both end in a rejection.
    if (handler->DecodeRequest()) {
        registered = handler->RegisteredPath();
        path = FindPath(WSP_PATH_TYPE_WEBSOCKET, registered);
        if (!path)
            log->Log(LOG_WEBSERVER,
                     "WebserverPlugin::SocketRecvResult(): websocket listen result for not registered path %s",
                     registered ? registered : "");
    }
    if (!path) {
        delete handler;
        CancelConnection(id, WSP_CANCEL_BAD_REQUEST);
        return;
    }
    PLUGIN_LOG("WebserverPluginWebsocketListenResult(): path = '%s', registeredPathForRequest = '%s', host = '%s'",
               handler->GetPath(), registered, handler->GetHost());
    pending = handler;
    // The websocket user must answer inside this call, through WebsocketAccept or Cancel.
    path->user->WebserverPluginWebsocketListenResult(this, handler->GetPath(), registered, handler->GetHost());
    ASSERT(!pending, "UWebserverPlugin websocket listen result left the websocket unanswered");
}

void WebserverPlugin::HandleUserPassword(unsigned char* received)
{
    ExtendedHeader header;
    // An undecodable message is answered at once with no user and no password.
    if (!header.Decode(received, current.dataSize, current.connectionId, log)) {
        RequestUserPasswordResult(current.connectionId, nullptr, nullptr);
        return;
    }
    // The creator is asked for every path, and answers later through RequestUserPasswordResult
    // with this connection id.
    defaultUser->WebserverPluginRequestUserPassword(this, current.connectionId, header.GetString(DDT_AUTH_USER),
                                                    header.GetString(DDT_REGISTERED_PATH_FOR_REQUEST));
}

// The request path must begin with "/<prefix>/" when the path has a prefix; the
// rest, below the path's place among the embedded files, is the lookup key.
bool WebserverPlugin::ServeStaticFile(WSRegisteredPath* path, WebserverGetHandler* handler)
{
    // Example: relative path "files" with no prefix turns "/css/a.css" into key "files/css/a.css".
    // With prefix "static/", "/static/css/a.css" yields the same key.
    char const* rest = handler->ResourceName();
    if (*rest != '/') return false;
    rest++;
    if (path->staticFilePrefix) {
        size_t const prefixLength = strlen(path->staticFilePrefix);
        if (strncmp(rest, path->staticFilePrefix, prefixLength) != 0) return false;
        rest += prefixLength;
    }
    char key[staticKeyMax];
    int const length = *path->relative ? snprintf(key, sizeof(key), "%s/%s", path->relative, rest)
                                       : snprintf(key, sizeof(key), "%s", rest);
    // A key that is truncated or too long for the buffer is not served here, so the request goes
    // to the user.
    if (length < 0 || unsigned(length) >= sizeof(key)) return false;
    httpfile* file = httpfile::find(key);
    if (!file) return false;
    PLUGIN_LOG("ServeStaticFile(): %s", file->name);
    // The GET handler is entered and completed at once, with a WebserverStaticFile as its user.
    handler->SetUser(new WebserverStaticFile(file));
    Enter(handler);
    handler->AcceptComplete();
    return true;
}

// ---- answering the offered request ----

void WebserverPlugin::CancelConnection(uint32_t connectionId, wsr_cancel_type_t type)
{
    // A cancel is a meta data message whose general purpose field carries the cancel type, with no
    // data.
    sender->Send("WebserverPlugin", connectionId, WSM_SEND_META_DATA, type, nullptr, 0);
}

void WebserverPlugin::Cancel(wsr_cancel_type_t type)
{
    ASSERT(pending, "IWebserverPlugin::Cancel without pending request");
    PLUGIN_LOG("Cancel(): reason = '%s'", WsrCancelName(type));
    WebserverMessageHandler* handler = pending;
    pending = nullptr;
    // A websocket has no HTTP answer, so it is rejected instead of cancelled.
    if (handler->Type() == WSM_WEBSOCKET_LISTEN_RESULT)
        sender->WebsocketSend(handler->ConnectionId(), WS_WEBSOCKET_CONNECT_REJECT, 0, nullptr, 0);
    else
        CancelConnection(handler->ConnectionId(), type);
    delete handler;
}

void WebserverPlugin::Redirect(char const* location)
{
    ASSERT(pending && pending->Type() != WSM_WEBSOCKET_LISTEN_RESULT,
           "IWebserverPlugin::Redirect without pending HTTP request");
    while (*location == ' ' || *location == '\t') location++;
    PLUGIN_LOG("Redirect(): new destination = '%s'", location);
    WebserverMessageHandler* handler = pending;
    pending = nullptr;
    ExtendedHeader header;
    header.SetString(DDT_REDIRECT_PATH, location);
    // An empty location, one with control bytes, or one too big for a single message ends in a bad
    // request cancel instead.
    if (!*location || HasControlByte(location) || header.Size() > WS_MAX_DATA_SIZE) {
        // Nothing that could break the response head leaves here.
        PLUGIN_LOG("Redirect(): ERROR: unusable location - cancelling");
        CancelConnection(handler->ConnectionId(), WSP_CANCEL_BAD_REQUEST);
    }
    else {
        sender->Send("WebserverPlugin", handler->ConnectionId(), WSM_SEND_META_DATA, WS_META_REDIRECT, header);
    }
    delete handler;
}

bool WebserverPlugin::BuildRedirect(char const* resourceName, char const* prefix, size_t prefixLen)
{
    // False means no redirect was made: the name does not start with "/", already begins with the
    // prefix, or starts with a digit.
    if (!resourceName || resourceName[0] != '/') return false;
    char const* after = resourceName + 1;
    // memchr over 3 bytes also matches the terminator, so "/app", "/app/x" and "/app?y" all count
    // as already prefixed for prefix "app".
    if (strncmp(after, prefix, prefixLen) == 0 && memchr("/?", after[prefixLen], 3)) return false;
    if (isdigit((unsigned char)after[0])) return false;
    // Each "/" of the path (not of the query) is one level the location climbs.
    size_t const pathLength = strcspn(after, "?");
    unsigned levels = 0;
    for (size_t i = 0; i < pathLength; i++)
        if (after[i] == '/') levels++;
    // Example: "/a/b?x=1" with prefix "app" has one level, gives "../app/a/b?x=1" and needs
    // 3+3+8+1 = 15 bytes. "/a" has no level and gives "./app/a".
    size_t const size = (levels ? 3 * levels : 2) + prefixLen + strlen(resourceName) + 1;
    char* location = static_cast<char*>(malloc(size));
    ASSERT(location, "WebserverPlugin: out of memory");
    char* p = location;
    if (!levels) p += snprintf(p, 3, "./");
    for (unsigned i = 0; i < levels; i++) p += snprintf(p, 4, "../");
    // The resource name keeps its own leading "/", which becomes the separator after the prefix.
    snprintf(p, size - size_t(p - location), "%.*s%s", int(prefixLen), prefix, resourceName);
    // Redirect requires a pending HTTP request, so this is only usable while a request is being
    // offered.
    Redirect(location);
    free(location);
    return true;
}

WebserverMessageHandler* WebserverPlugin::TakePending(unsigned type, char const* userName, char const* method)
{
    // Accepting with no pending request, or with a pending request of another type, is fatal.
    if (!pending || pending->Type() != type) {
        char text[160];
        snprintf(text, sizeof(text), "Calling IWebserverPlugin::Accept(%s *) wihtout pending %s request", userName,
                 method);
        FATAL(text);
    }
    WebserverMessageHandler* handler = pending;
    pending = nullptr;
    return handler;
}

template <class H, class U>
void WebserverPlugin::AcceptPending(U* user, unsigned type, char const* userName, char const* method)
{
    WebserverMessageHandler* handler = TakePending(type, userName, method);
    uint32_t const id = handler->ConnectionId();
    if (!user) {
        log->Log(LOG_WEBSERVER, "WebserverPlugin(connection id: %u)::Accept(%s * = nullptr) rejecting request", id,
                 userName);
        // The handler is put back so Cancel can take it and answer it as not found.
        pending = handler;
        Cancel(WSP_CANCEL_NOT_FOUND);
        return;
    }
    static_cast<H*>(handler)->SetUser(user);
    // The handler is entered before AcceptComplete calls into the user, so messages for its
    // connection are routed to it from then on.
    Enter(handler);
    log->Log(LOG_WEBSERVER, "WebserverPlugin(connection id: %u)::Accept(%s *) request accepted", id, userName);
    handler->AcceptComplete();
}

// btree_put returns the new root; FindHandler looks handlers up by connection id.
void WebserverPlugin::Enter(WebserverMessageHandler* handler) { handlers = btree::btree_put(handlers, handler); }

WebserverMessageHandler* WebserverPlugin::FindHandler(uint32_t connectionId) const
{
    return static_cast<WebserverMessageHandler*>(btree::btree_find(handlers, &connectionId));
}

void WebserverPlugin::RemoveHandler(WebserverMessageHandler* handler)
{
    handlers = btree::btree_get(handlers, handler);
    // When the certificate handler finishes, hex dumps of the socket, turned off by
    // SendCertificate, are turned back on.
    if (handler != certificates) return;
    certificates = nullptr;
    if (socket) socket->SetHexdump(true);
}

void WebserverPlugin::Accept(UWebserverGet* user)
{
    // Each Accept overload takes only a pending request of its own message type and casts the
    // handler to the class NewRequestHandler built for it.
    AcceptPending<WebserverGetHandler>(user, WSM_GET_REQUEST, "UWebserverGet", "GET");
}

void WebserverPlugin::Accept(UWebserverPost* user)
{
    AcceptPending<WebserverPostHandler>(user, WSM_POST_REQUEST, "UWebserverPost", "POST");
}

void WebserverPlugin::Accept(UWebserverPut* user)
{
    AcceptPending<WebserverPutHandler>(user, WSM_PUT_REQUEST, "UWebserverPut", "PUT");
}

void WebserverPlugin::Accept(UWebserverPassthrough* user)
{
    AcceptPending<WebserverPassthroughHandler>(user, WSM_PASSTHROUGH_REQUEST, "UWebserverPassthrough", "PASSTHROUGH");
}

void WebserverPlugin::Accept(UWebserverPropfind* user)
{
    AcceptPending<WebserverPropfindHandler>(user, WSM_PROPFIND_REQUEST, "UWebserverPropfind", "PROPFIND");
}

void WebserverPlugin::Accept(UWebserverMove* user)
{
    AcceptPending<WebserverMoveHandler>(user, WSM_MOVE_REQUEST, "UWebserverMove", "MOVE");
}

void WebserverPlugin::Accept(UWebserverMkCol* user)
{
    AcceptPending<WebserverMkColHandler>(user, WSM_MKCOL_REQUEST, "UWebserverMkCol", "MKCOL");
}

void WebserverPlugin::Accept(UWebserverCopy* user)
{
    AcceptPending<WebserverCopyHandler>(user, WSM_COPY_REQUEST, "UWebserverCopy", "COPY");
}

void WebserverPlugin::Accept(UWebserverDelete* user)
{
    AcceptPending<WebserverDeleteHandler>(user, WSM_DELETE_REQUEST, "UWebserverDelete", "DELETE");
}

void WebserverPlugin::Accept(UWebserverLock* user)
{
    AcceptPending<WebserverLockHandler>(user, WSM_LOCK_REQUEST, "UWebserverLock", "LOCK");
}

void WebserverPlugin::Accept(UWebserverUnlock* user)
{
    AcceptPending<WebserverUnlockHandler>(user, WSM_UNLOCK_REQUEST, "UWebserverUnlock", "UNLOCK");
}

void WebserverPlugin::Accept(UWebserverProppatch* user)
{
    AcceptPending<WebserverProppatchHandler>(user, WSM_PROPPATCH_REQUEST, "UWebserverProppatch", "PROPPATCH");
}

void WebserverPlugin::Accept(UWebserverOptions* user)
{
    AcceptPending<WebserverOptionsHandler>(user, WSM_OPTIONS_REQUEST, "UWebserverOptions", "OPTIONS");
}

void WebserverPlugin::WebsocketAccept(UWebsocket* user)
{
    auto handler =
        static_cast<WebserverWebsocketHandler*>(TakePending(WSM_WEBSOCKET_LISTEN_RESULT, "UWebsocket", "websocket"));
    // A null user rejects the websocket and frees its handler.
    if (!user) {
        log->Log(LOG_WEBSERVER, "WebserverPlugin(connection id: %u)::WebsocketAccept(nullptr) rejecting request",
                 handler->ConnectionId());
        sender->WebsocketSend(handler->ConnectionId(), WS_WEBSOCKET_CONNECT_REJECT, 0, nullptr, 0);
        delete handler;
        return;
    }
    handler->SetUser(user);
    Enter(handler);
    handler->AcceptComplete();
}

void WebserverPlugin::RequestUserPasswordResult(uint32_t connectionId, char const* user, char const* password)
{
    // With no link, the answer is dropped.
    if (!sender) return;
    ExtendedHeader header;
    header.SetString(DDT_AUTH_USER, user);
    header.SetString(DDT_AUTH_PASSWORD, password);
    // Credentials too big for one message are cleared, and an empty answer is sent instead.
    if (header.Size() > WS_MAX_DATA_SIZE) header.Clear();
    sender->Send("WebserverPlugin", connectionId, WSM_REQUEST_USER_PASSWORD_RESULT, 0, header);
}

// ---- certificates ----

void WebserverPlugin::SendCertificate(char const* password, unsigned char const* cert, size_t certLen,
                                      char const* hostName, UWebserverPlugin* user)
{
    PLUGIN_LOG("SendCertificate certLen:%u hostName:%s connected:%i", unsigned(certLen), hostName ? hostName : "",
               int(connected));
    // Certificates sent while the link is down are dropped, not queued.
    if (!connected) return;
    // One certificate handler collects every certificate until it finishes; RemoveHandler then
    // forgets it.
    if (!certificates) {
        // Keys and passwords stay out of the log's hex dumps until the last certificate is through.
        socket->SetHexdump(false);
        certificates = new WebserverSetCertificateHandler(log, sender, this);
        Enter(certificates);
    }
    // A null user falls back to the creator.
    certificates->Add(user ? user : defaultUser, password, cert, certLen, hostName);
}

// ---- provider ----

IWebserverPlugin* WebserverPluginProvider::CreateWebserverPlugin(IIoMux* iomux, ISocketProvider* localSocketProvider,
                                                                 UWebserverPlugin* user, char const* webserver,
                                                                 char const* webserverPath, IInstanceLog* log)
{
    // The plugin starts connecting within its constructor, unless its web path is too long.
    return new WebserverPlugin(iomux, localSocketProvider, user, webserver, webserverPath, log);
}

IWebserverPluginProvider* CreateWebserverPluginProvider() { return new WebserverPluginProvider; }
