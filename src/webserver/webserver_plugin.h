#pragma once
// The app side of the web server link (see plugin.h for the contract): one
// local socket carrying the binary protocol of webserver_wire.h, the registered
// paths, the live request handlers keyed by connection id, and the reconnect.
//
// Receiving reads exactly one 12-byte header, then exactly its data: into the
// user's buffer when the connection's handler has one waiting, into a new
// buffer for a message that creates a handler, else into the link's scratch
// buffer. Only then is the next header read, so one receive is outstanding at a
// time and the stream stays in step even when a message is dropped.

#include <cstdint>

#include "net/socket.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "util/list.h"
#include "webserver/plugin.h"
#include "webserver/webserver_wire.h"
#include "webserver/ws_registered_path.h"

class WebserverMessage;
class WebserverMessageHandler;
class WebserverGetHandler;
class WebserverSetCertificateHandler;

class WebserverPlugin : public IWebserverPlugin, public USocket, public UTimer, public UIoExec {
public:
    WebserverPlugin(IIoMux* iomux, ISocketProvider* localSocketProvider, UWebserverPlugin* user, char const* webserver,
                    char const* webserverPath, IInstanceLog* log);
    ~WebserverPlugin() override;

    // ---- IWebserverPlugin ----
    void SendCertificate(char const* password, unsigned char const* cert, size_t certLen, char const* hostName,
                         UWebserverPlugin* user) override;
    void HttpListen(char const* path, UWebserverPlugin* user, char const* authUser, char const* authPassword,
                    char const* staticFilePrefix) override;
    void HttpListen(char const* path, UWebserverPlugin* user, bool dynamicAuthentication,
                    char const* staticFilePrefix) override;
    void PassthroughListen(char const* path, UWebserverPlugin* user) override;
    void WebsocketListen(char const* path, UWebserverPlugin* user) override;
    void Cancel(wsr_cancel_type_t type) override;
    void Redirect(char const* location) override;
    bool BuildRedirect(char const* resourceName, char const* prefix, size_t prefixLen) override;
    void Accept(UWebserverGet* user) override;
    void Accept(UWebserverPost* user) override;
    void Accept(UWebserverPut* user) override;
    void Accept(UWebserverPassthrough* user) override;
    void Accept(UWebserverPropfind* user) override;
    void Accept(UWebserverMove* user) override;
    void Accept(UWebserverMkCol* user) override;
    void Accept(UWebserverCopy* user) override;
    void Accept(UWebserverDelete* user) override;
    void Accept(UWebserverLock* user) override;
    void Accept(UWebserverUnlock* user) override;
    void Accept(UWebserverProppatch* user) override;
    void Accept(UWebserverOptions* user) override;
    void WebsocketAccept(UWebsocket* user) override;
    void RequestUserPasswordResult(uint32_t connectionId, char const* user, char const* password) override;
    void Close() override;

    // ---- USocket ----
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    // The reconnect timer: connects again. Called early, it cancels the pending
    // expiry first, so a reconnect never happens twice.
    void TimerOnTimeout(ITimer* timer) override;
    // The close notifications of a Close without socket.
    void IoExec(void* execContext) override;

private:
    enum RecvState { RECV_IDLE, RECV_HEADER, RECV_DATA };

    void Connect();
    void Refuse(char const* what, char const* path);
    void AddPath(char const* path, UWebserverPlugin* user, wsp_path_type_t type, char const* authUser,
                 char const* authPassword, bool dynamicAuthentication, char const* staticFilePrefix);
    WSRegisteredPath* FindPath(wsp_path_type_t type, char const* registered);
    void SendRegistration(WSRegisteredPath* path);
    void HandleRegisterResult(uint32_t result);

    void ReadHeader();
    void ReadData();
    void Dispatch();
    void DispatchToLink(unsigned char* data);
    void HandleRequest(unsigned char* data);
    void HandleWebsocketRequest(unsigned char* data);
    void HandleUserPassword(unsigned char* data);
    bool ServeStaticFile(WSRegisteredPath* path, WebserverGetHandler* handler);
    void Offer(WebserverMessageHandler* handler);
    void Enter(WebserverMessageHandler* handler);
    void CancelConnection(uint32_t connectionId, wsr_cancel_type_t type);
    WebserverMessageHandler* TakePending(unsigned type, char const* userName, char const* method);
    template <class H, class U>
    void AcceptPending(U* user, unsigned type, char const* userName, char const* method);
    WebserverMessageHandler* FindHandler(uint32_t connectionId) const;
    void RemoveHandler(WebserverMessageHandler* handler);

    void DropHandlers();
    void NotifyClose();
    bool NotifiedEarlier(WSRegisteredPath* upTo, UWebserverPlugin* user);
    unsigned LogId() const { return unsigned(reinterpret_cast<uintptr_t>(this)); }
    unsigned UserLogId() const { return unsigned(reinterpret_cast<uintptr_t>(defaultUser)); }

    IIoMux* const iomux;
    ISocketProvider* const socketProvider;
    UWebserverPlugin* const defaultUser;
    IInstanceLog* const log;
    char* const webserverAddress;
    char* webRoot;

    ISocket* socket = nullptr;
    WebserverMessage* sender = nullptr;
    bool connected = false;
    istd::list<WSRegisteredPath> paths[3];       // by wsp_path_type_t, each in registration order
    istd::list<WSRegisterPathItem> outstanding;  // registrations sent, oldest first
    btree* handlers = nullptr;                   // accepted handlers by connection id
    WebserverMessageHandler* pending = nullptr;  // the request now offered to a user
    WebserverSetCertificateHandler* certificates = nullptr;

    RecvState recvState = RECV_IDLE;
    unsigned char headerBytes[WS_HEADER_SIZE];
    WsMessageHeader current = {};
    WebserverMessageHandler* currentHandler = nullptr;  // the live handler the current message is for
    unsigned char* data = nullptr;                      // where the current message's data is read
    bool dataOwned = false;                             // `data` is a new buffer of its own
    unsigned char* scratch = nullptr;

    bool closing = false;
    bool closeNotified = false;
    wsp_close_reason_t closeReason = WSP_NORMAL_CLOSE;
    ITimer reconnectTimer;
    unsigned reconnectInterval = 1000;
};

class WebserverPluginProvider : public IWebserverPluginProvider {
public:
    IWebserverPlugin* CreateWebserverPlugin(IIoMux* iomux, ISocketProvider* localSocketProvider, UWebserverPlugin* user,
                                            char const* webserver, char const* webserverPath,
                                            IInstanceLog* log) override;
};
