#pragma once
// What the tests of the web server link share: a fake web server on a real
// local socket that records every message the app sends and sends what a test
// scripts, a socket provider that can make the link fail the way a broken
// connection does, the app as a recording path user, and an event loop driven
// through a script of steps with a deadline.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/socket.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "support/capture_debug.h"
#include "support/step_player.h"
#include "webserver/extended_header.h"
#include "webserver/plugin.h"
#include "webserver/webserver_plugin.h"

class LinkLog : public IInstanceLog {
public:
    LinkLog() { logFlags = LOG_WEBSERVER | LOG_WEBSERVER_REQUEST; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "webserver"; }
};

// One message as it crossed the link.
struct WireMessage {
    uint32_t id;
    unsigned type;
    uint32_t generalPurpose;
    std::string data;

    unsigned WsType() const { return WsWebsocketType(generalPurpose); }
    unsigned WsHigh() const { return WsWebsocketHigh(generalPurpose); }
    // The data decoded as an extended header into `header` (which then points
    // into this message); false when it does not decode.
    bool Decode(ExtendedHeader& header, IInstanceLog* log) const;
};

// An extended header built by `fill`, as message data.
std::string Header(std::function<void(ExtendedHeader&)> const& fill);
// The header of a request for `resource` on `registered`.
std::string Request(char const* resource, char const* registered);

// The web server end: a listener on a local socket path, and one Link per app
// connection that reached it.
class FakeWebServer : public USocket {
public:
    class Link : public USocket {
    public:
        explicit Link(FakeWebServer* server) : server(server) {}
        ~Link() override;
        void Send(uint32_t id, unsigned type, uint32_t generalPurpose, std::string const& data = std::string());
        void SendWebsocket(uint32_t id, unsigned wsType, unsigned high, std::string const& data = std::string());
        // Closes the connection from this end.
        void Drop();
        // Messages of that type (and, for websocket messages, websocket type).
        std::vector<WireMessage> Of(unsigned type, int wsType = -1) const;
        std::vector<WireMessage> For(uint32_t id) const;
        size_t Count(unsigned type, int wsType = -1) const { return Of(type, wsType).size(); }
        bool Has(uint32_t id, unsigned type, int wsType = -1) const;

        void SocketAcceptComplete(ISocket* socket) override;
        void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
        void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
        void SocketRecvCanceled(ISocket* socket, void* buffer) override;

        FakeWebServer* const server;
        ISocket* socket = nullptr;
        bool open = false;
        std::vector<WireMessage> received;

    private:
        unsigned char header[WS_HEADER_SIZE];
        std::string data;
        bool readingData = false;
    };

    FakeWebServer(IIoMux* iomux, ISocketProvider* provider, IInstanceLog* log, std::string path);
    ~FakeWebServer() override;
    void Listen();
    bool Listening() const { return listening; }
    void SocketBindResult(ISocket* socket, char const* localAddress, unsigned short localPort) override;
    void SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    std::vector<Link*> links;

private:
    IIoMux* const iomux;
    ISocketProvider* const provider;
    IInstanceLog* const log;
    std::string const path;
    ISocket* listener = nullptr;
    bool listening = false;
};

// Local sockets whose latest one the test can break: Lose() ends it with
// SOCKET_LOST, as a failing send or receive would.
class BreakableProvider : public ISocketProvider {
public:
    explicit BreakableProvider(ISocketProvider* real) : real(real) {}
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool flag, ISocketContext* context) override;
    void Lose();

protected:
    ISocket* NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;

private:
    class Relay;
    ISocketProvider* const real;
    Relay* latest = nullptr;
};

// The app: the link's creator and the user of its paths; records what it hears
// ("connected", "registered:<path>:<type>", "close:<reason>:<last>",
// "http:<type>:<resource>", "websocket:<path>:<host>", "password:<id>:<user>")
// and hands listen results to the test's functions (the defaults when unset).
class TestApp : public UWebserverPlugin {
public:
    explicit TestApp(std::string name = "app") : name(std::move(name)) {}
    void WebserverPluginClose(IWebserverPlugin* plugin, wsp_close_reason_t reason, bool lastUser) override;
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, ws_request_type_t type, char const* resourceName,
                                         char const* registeredPathForRequest, size_t dataSize) override;
    void WebserverPluginPassthroughListenResult(IWebserverPlugin* plugin, char const* resourceName,
                                                char const* registeredPathForRequest, size_t dataSize) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, char const* path,
                                              char const* registeredPathForRequest, char const* host) override;
    void WebserverPluginConnected() override;
    void WebserverPluginSendCertificateResult(IWebserverPlugin* plugin, unsigned char const* cert) override;
    void WebserverPluginRegisterPathResult(IWebserverPlugin* plugin, char const* path, wsp_path_type_t type) override;
    void WebserverPluginRequestUserPassword(IWebserverPlugin* plugin, uint32_t connectionId, char const* user,
                                            char const* registeredPathForRequest) override;

    bool Heard(std::string const& event) const;
    size_t Count(std::string const& prefix) const;
    void Record(std::string const& event);

    std::string const name;
    std::vector<std::string> events;
    // When set, every event also goes here as "<name>:<event>", to see the order among users.
    std::vector<std::string>* sequence = nullptr;
    std::function<void(IWebserverPlugin*, ws_request_type_t, char const*, size_t)> onHttp;
    std::function<void(IWebserverPlugin*, char const*, size_t)> onPassthrough;
    std::function<void(IWebserverPlugin*, char const*, char const*)> onWebsocket;
    std::function<void(IWebserverPlugin*, uint32_t, char const*)> onPassword;
    // Set when told of the close with lastUser: the creator deletes the link then.
    IWebserverPlugin** owner = nullptr;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the steps in order within the loop, which runs once per test. False
    // (with the failed step in failedStep) when the deadline passed first.
    bool Run(std::vector<Step> steps, unsigned deadlineMs = 10000);
    // Runs on every poll of a script, before its steps are looked at.
    virtual void OnTick() {}
    std::string Path(std::string const& file) const { return folder + "/" + file; }
    // The link of the app, made with `webRoot` over breakable local sockets; its creator is `app`.
    void Open(char const* webRoot = "/app", ISocketProvider* sockets = nullptr);
    WebserverPlugin* Plugin() const { return static_cast<WebserverPlugin*>(plugin); }
    FakeWebServer::Link& Link(size_t n = 0) { return *server->links.at(n); }
    // The server listens, the app's link connects and has sent its web root.
    Step Connect(char const* webRoot = "/app");
    // Waits until the link has handled everything sent before: a request for a
    // path nobody registered comes back cancelled only after all of it.
    Step Sync(size_t link = 0);
    bool LinkClosed() const { return app.Count("close:") > 0; }

    CaptureDebug capture;
    LinkLog log;
    IIoMux* iomux = nullptr;
    ISocketProvider* sockets = nullptr;
    BreakableProvider* breakable = nullptr;
    FakeWebServer* server = nullptr;
    IWebserverPlugin* plugin = nullptr;
    TestApp app;
    std::string folder;
    std::string failedStep;

private:
    StepPlayer* player = nullptr;
    uint32_t syncId = 0x7F000000;
};
