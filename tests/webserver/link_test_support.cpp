/*
 * Provides the helpers the link tests share: builders that encode extended headers as message
 * data, a fake web server, a socket provider that can break the link's newest socket, a recording
 * app and the LinkTest fixture. The fake server accepts each app connection on a local socket path
 * and reads frames, a header followed by its data, into a received list. The link reaches the
 * server through Relay sockets, which forward every call and callback and can report a lost
 * connection on demand. SetUp builds the I/O mux, a temporary folder for the socket path, both
 * providers, the server and the step player, and points app.owner at plugin so that the last close
 * deletes the link. TearDown deletes the plugin first and the mux last, then removes the folder.
 * Connect and Sync return steps that pair an action with a check the player polls until the
 * deadline.
 */
#include "link_test_support.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// Unlinks every entry except '.' and '..', then removes the folder; unlink does not remove
// subfolders, so only plain files such as the socket are expected inside.
void RemoveFolder(std::string const& folder)
{
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}

}  // namespace

// ---- messages ----

bool WireMessage::Decode(ExtendedHeader& header, IInstanceLog* log) const
{
    // Hands over the full data length, so a header whose lengths do not fit the data fails to
    // decode and this returns false.
    return header.Decode(reinterpret_cast<unsigned char const*>(data.data()), unsigned(data.size()), id, log);
}

std::string Header(std::function<void(ExtendedHeader&)> const& fill)
{
    ExtendedHeader header;
    fill(header);
    // The string is sized from Size() first, so Encode writes exactly that many bytes into storage
    // that already exists.
    std::string encoded(header.Size(), '\0');
    header.Encode(reinterpret_cast<unsigned char*>(&encoded[0]));
    return encoded;
}

std::string Request(char const* resource, char const* registered)
{
    // Sets both items, so the link can find the user through the registered path and pass the
    // resource on to it.
    return Header([&](ExtendedHeader& h) {
        h.SetString(DDT_REQUEST_PATH, resource);
        h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, registered);
    });
}

// ---- the fake web server ----

FakeWebServer::FakeWebServer(IIoMux* iomux, ISocketProvider* provider, IInstanceLog* log, std::string path)
    : iomux(iomux), provider(provider), log(log), path(std::move(path))
{}

FakeWebServer::~FakeWebServer()
{
    // The server owns each Link and the listener; each Link deletes its accepted socket in its own
    // destructor.
    for (Link* link : links) delete link;
    delete listener;
}

void FakeWebServer::Listen()
{
    // Uses the provider given at construction, which in the fixture is the plain local one, so
    // Lose() never reaches the server's own sockets.
    listener = provider->CreateSocket(iomux, this, log, false, nullptr);
    listener->Bind(path.c_str(), 0);
}

void FakeWebServer::SocketBindResult(ISocket*, char const*, unsigned short)
{
    // listening is set only after a successful bind, and Connect's step waits for it before it
    // opens the link.
    listener->Listen();
    listening = true;
}

void FakeWebServer::SocketListenResult(ISocket*, char const*, unsigned short)
{
    // Each listen result adds one Link and accepts into it, so links keeps connections in the
    // order they arrived.
    links.push_back(new Link(this));
    listener->Accept(links.back());
}

void FakeWebServer::SocketShutdown(ISocket*, shutdownreason_t) { listening = false; }

void FakeWebServer::SocketRecvCanceled(ISocket*, void*) {}

FakeWebServer::Link::~Link() { delete socket; }

void FakeWebServer::Link::SocketAcceptComplete(ISocket* accepted)
{
    socket = accepted;
    socket->SetHexdump(false);  // the log's dumps are the app's end alone
    open = true;
    // Reads one fixed-size message header first; SocketRecvResult then alternates between header
    // reads and data reads.
    socket->Recv(header, WS_HEADER_SIZE, false);
}

void FakeWebServer::Link::SocketRecvResult(ISocket*, void*, unsigned long)
{
    // The same callback ends both kinds of read, and `header` still holds the last header when the
    // data read completes, so parsing it again gives the same values.
    WsMessageHeader h;
    h.Read(header);
    // readingData tells which read just finished; a header with dataSize 0 is recorded at once
    // with empty data.
    if (!readingData && h.dataSize) {
        readingData = true;
        data.assign(h.dataSize, '\0');
        socket->Recv(&data[0], h.dataSize, false);
        return;
    }
    received.push_back({h.connectionId, h.type, h.generalPurpose, readingData ? data : std::string()});
    readingData = false;
    // The next header read starts only after the message is recorded, keeping the byte stream and
    // the parser in step.
    socket->Recv(header, WS_HEADER_SIZE, false);
}

void FakeWebServer::Link::SocketRecvCanceled(ISocket*, void*) {}

void FakeWebServer::Link::SocketShutdown(ISocket*, shutdownreason_t) { open = false; }

void FakeWebServer::Link::Send(uint32_t id, unsigned type, uint32_t generalPurpose, std::string const& payload)
{
    // The header goes first and the payload is appended; the size field holds 16 bits, which the
    // certificate chunks of at most 65535 bytes stay within.
    std::string message(WS_HEADER_SIZE, '\0');
    WsMessageHeader{id, uint16_t(type), generalPurpose, uint16_t(payload.size())}.Write(
        reinterpret_cast<unsigned char*>(&message[0]));
    message += payload;
    socket->Send(message.data(), message.size());
}

void FakeWebServer::Link::SendWebsocket(uint32_t id, unsigned wsType, unsigned high, std::string const& payload)
{
    // Packs the websocket type and its high value into the general-purpose field.
    Send(id, WSM_WEBSOCKET_MESSAGE, WsWebsocketGeneralPurpose(wsType, high), payload);
}

void FakeWebServer::Link::Drop() { socket->Shutdown(); }

std::vector<WireMessage> FakeWebServer::Link::Of(unsigned type, int wsType) const
{
    std::vector<WireMessage> of;
    // A wsType of -1 matches any message of that type; otherwise the websocket type packed in the
    // general-purpose field must match as well.
    for (WireMessage const& m : received)
        if (m.type == type && (wsType < 0 || m.WsType() == unsigned(wsType))) of.push_back(m);
    return of;
}

std::vector<WireMessage> FakeWebServer::Link::For(uint32_t id) const
{
    std::vector<WireMessage> of;
    // Returns every message on that connection id, whatever its type, in arrival order.
    for (WireMessage const& m : received)
        if (m.id == id) of.push_back(m);
    return of;
}

bool FakeWebServer::Link::Has(uint32_t id, unsigned type, int wsType) const
{
    for (WireMessage const& m : received)
        if (m.id == id && m.type == type && (wsType < 0 || m.WsType() == unsigned(wsType))) return true;
    return false;
}

// ---- sockets that break ----

class BreakableProvider::Relay : public ISocket, public USocket {
public:
    // Forwards each call to the inner socket and each callback to the user, passing itself as the
    // socket, so the user only ever sees the relay.
    Relay(BreakableProvider* owner, USocket* user) : owner(owner), user(user) {}
    // Owns the inner socket, and clears the provider's latest pointer if it still names this
    // relay, so Lose() cannot reach a deleted relay.
    ~Relay() override
    {
        delete inner;
        if (owner->latest == this) owner->latest = nullptr;
    }
    void Connect(char const* address, char const* serverName) override { inner->Connect(address, serverName); }
    void Bind(char const* address, unsigned short port) override { inner->Bind(address, port); }
    void Listen() override { inner->Listen(); }
    void Accept(USocket* acceptor) override { inner->Accept(acceptor); }
    void Shutdown() override { inner->Shutdown(); }
    void Send(void const* data, unsigned long length) override { inner->Send(data, length); }
    void Recv(void* buffer, unsigned long length, bool partial) override { inner->Recv(buffer, length, partial); }
    // Only the relay's user changes; the inner socket keeps reporting to the relay.
    void SetUser(USocket* newUser) override { user = newUser; }
    void SetHexdump(bool on) override { inner->SetHexdump(on); }

    void SocketConnectComplete(ISocket*) override { user->SocketConnectComplete(this); }
    void SocketShutdown(ISocket*, shutdownreason_t reason) override
    {
        // Once lost is set, whatever reason the inner socket gives is reported as SOCKET_LOST.
        user->SocketShutdown(this, lost ? SOCKET_LOST : reason);
    }
    void SocketSendResult(ISocket*) override { user->SocketSendResult(this); }
    void SocketRecvResult(ISocket*, void* buffer, unsigned long length) override
    {
        user->SocketRecvResult(this, buffer, length);
    }
    void SocketRecvCanceled(ISocket*, void* buffer) override { user->SocketRecvCanceled(this, buffer); }

    BreakableProvider* const owner;
    USocket* user;
    ISocket* inner = nullptr;
    bool lost = false;
};

ISocket* BreakableProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool flag,
                                         ISocketContext* context)
{
    // The relay is made before the inner socket so that it can be that socket's user; latest
    // always names the newest socket, the one Lose() breaks.
    auto relay = new Relay(this, user);
    relay->inner = real->CreateSocket(iomux, relay, log, flag, context);
    latest = relay;
    return relay;
}

ISocket* BreakableProvider::NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log)
{
    // Plain creation takes the same path, so these sockets are wrapped in relays too.
    return CreateSocket(iomux, user, log, false, nullptr);
}

void BreakableProvider::Lose()
{
    // lost is set before the shutdown, so the shutdown callback already reports SOCKET_LOST.
    ASSERT_NE(latest, nullptr);
    latest->lost = true;
    latest->inner->Shutdown();
}

// ---- the app ----

void TestApp::WebserverPluginClose(IWebserverPlugin*, wsp_close_reason_t reason, bool lastUser)
{
    // Records the reason as a number, for example "close:0:last".
    Record("close:" + std::to_string(reason) + ":" + (lastUser ? "last" : "other"));
    // On the last close the creator deletes the link and clears the fixture's pointer; tests wait
    // for a null plugin to see that the close has finished.
    if (lastUser && owner) {
        delete *owner;
        *owner = nullptr;
    }
}

void TestApp::WebserverPluginHttpListenResult(IWebserverPlugin* plugin, ws_request_type_t type,
                                              char const* resourceName, char const* registeredPathForRequest,
                                              size_t dataSize)
{
    // Records the request before dispatching it, so events list every request even when the test's
    // function answers it; without a function the base class answers.
    Record("http:" + std::to_string(type) + ":" + resourceName);
    if (onHttp)
        onHttp(plugin, type, resourceName, dataSize);
    else
        UWebserverPlugin::WebserverPluginHttpListenResult(plugin, type, resourceName, registeredPathForRequest,
                                                          dataSize);
}

void TestApp::WebserverPluginPassthroughListenResult(IWebserverPlugin* plugin, char const* resourceName,
                                                     char const* registeredPathForRequest, size_t dataSize)
{
    Record(std::string("passthrough:") + resourceName);
    if (onPassthrough)
        onPassthrough(plugin, resourceName, dataSize);
    else
        UWebserverPlugin::WebserverPluginPassthroughListenResult(plugin, resourceName, registeredPathForRequest,
                                                                 dataSize);
}

void TestApp::WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, char const* path,
                                                   char const* registeredPathForRequest, char const* host)
{
    Record(std::string("websocket:") + path + ":" + host);
    if (onWebsocket)
        onWebsocket(plugin, path, host);
    else
        UWebserverPlugin::WebserverPluginWebsocketListenResult(plugin, path, registeredPathForRequest, host);
}

void TestApp::WebserverPluginConnected() { Record("connected"); }

void TestApp::WebserverPluginSendCertificateResult(IWebserverPlugin*, unsigned char const* cert)
{
    // Keeps only the first four bytes of the certificate, which the certificate test marks so they
    // can be recognised.
    Record("certificate:" + std::string(reinterpret_cast<char const*>(cert), 4));
}

void TestApp::WebserverPluginRegisterPathResult(IWebserverPlugin*, char const* path, wsp_path_type_t type)
{
    Record("registered:" + std::string(path) + ":" + std::to_string(type));
}

void TestApp::WebserverPluginRequestUserPassword(IWebserverPlugin* plugin, uint32_t connectionId, char const* user,
                                                 char const* registeredPathForRequest)
{
    // A null user is recorded as "(null)".
    Record("password:" + std::to_string(connectionId) + ":" + (user ? user : "(null)"));
    if (onPassword)
        onPassword(plugin, connectionId, user);
    else
        UWebserverPlugin::WebserverPluginRequestUserPassword(plugin, connectionId, user, registeredPathForRequest);
}

void TestApp::Record(std::string const& event)
{
    events.push_back(event);
    // Adds the app's name, so one shared sequence shows which user heard what, and in which order.
    if (sequence) sequence->push_back(name + ":" + event);
}

bool TestApp::Heard(std::string const& event) const
{
    for (auto const& e : events)
        if (e == event) return true;
    return false;
}

size_t TestApp::Count(std::string const& prefix) const
{
    size_t n = 0;
    for (auto const& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
}

// ---- the fixture ----

void LinkTest::SetUp()
{
    iomux = IIoMux::Create(true, 0);
    // mkdtemp replaces the X's in place; the folder holds this test's web server socket.
    char name[] = "/tmp/webserver-link-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    sockets = CreateLocalSocketProvider();
    breakable = new BreakableProvider(sockets);
    // The server listens through the plain local provider; the link side gets the breakable
    // provider in Open.
    server = new FakeWebServer(iomux, sockets, &log, Path("webserver"));
    player = new StepPlayer(iomux);
    player->everyTick = [this] { OnTick(); };
    // Lets TestApp delete and clear plugin when it hears of the last close.
    app.owner = &plugin;
}

void LinkTest::TearDown()
{
    // The plugin goes first, while the sockets and the mux it uses still exist.
    delete plugin;
    delete server;
    delete breakable;
    delete sockets;
    delete player;
    delete iomux;
    RemoveFolder(folder);
}

void LinkTest::Open(char const* webRoot, ISocketProvider* socketProvider)
{
    std::unique_ptr<IWebserverPluginProvider> provider(CreateWebserverPluginProvider());
    // Without a provider argument the link uses breakable sockets, so Lose() can cut it.
    plugin = provider->CreateWebserverPlugin(iomux, socketProvider ? socketProvider : breakable, &app,
                                             Path("webserver").c_str(), webRoot, &log);
}

Step LinkTest::Connect(char const* webRoot)
{
    // The link is opened once the server listens, so its first connect succeeds.
    return {[this] { server->Listen(); },
            [this, webRoot] {
                // The check runs on every poll, so the guard opens the link exactly once and only
                // after the server listens.
                if (!plugin && server->Listening()) Open(webRoot);
                // The step is done once the server has accepted a connection and received exactly
                // one web root message.
                return plugin && !server->links.empty() && Link().Count(WSM_SET_PLUGINS_WEB_ROOT) == 1;
            }};
}

Step LinkTest::Sync(size_t link)
{
    // Ids count up from 0x7F000000, well away from the small ids the tests send, so each sync
    // waits only for its own answer.
    uint32_t const id = syncId++;
    // Nobody registers "/nowhere", so the link answers it with meta data only after it has handled
    // everything queued before it.
    return {[this, link, id] { Link(link).Send(id, WSM_GET_REQUEST, 0, Request("/sync", "/nowhere")); },
            [this, link, id] { return Link(link).Has(id, WSM_SEND_META_DATA); }};
}

bool LinkTest::Run(std::vector<Step> script, unsigned deadlineMs)
{
    size_t const count = script.size();
    // Play returns how many steps completed; when that is fewer than were given, failedStep gets
    // the step number and the last log lines for the assertion message.
    size_t const done = player->Play(std::move(script), deadlineMs);
    if (done < count) {
        failedStep = "step " + std::to_string(done) + " did not complete; the last log lines:";
        // Shows at most 15 lines: with 40 captured lines the loop prints indexes 25 to 39, and
        // with fewer than 15 it prints them all.
        size_t const shown = capture.lines.size() < 15 ? capture.lines.size() : 15;
        for (size_t i = capture.lines.size() - shown; i < capture.lines.size(); i++)
            failedStep += "\n  " + capture.lines[i];
    }
    return done == count;
}
