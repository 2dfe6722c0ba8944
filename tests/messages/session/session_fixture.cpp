/*
 * Runs the messages service with one stand-alone instance on a loop thread, against a fake web
 * server on a local socket, and lets test threads drive websocket clients through it. The Loop
 * owns the iomux, providers, fake web server and service; test threads hand it work with Post and
 * wait through Call and WaitFor, which share its mutex and the condition variable changed. On each
 * timer tick the loop starts the service once the server listens, answers registrations and pumps
 * every client, turning wire messages for the client's id into accept, receive, send and close
 * handling. Client::Request sends JSON and gathers messages up to the matching result, setting
 * live updates aside for Next.
 */
#include "session_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "crypto/hash.h"
#include "db/postgresql_provider.h"
#include "dbfiles/db_files_provider.h"
#include "link_test_support.h"
#include "messages/messages_service.h"
#include "net/socket.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "service/args.h"
#include "util/json_io.h"
#include "util/str.h"
#include "webserver/extended_header.h"
#include "webserver/plugin.h"

namespace {

using Clock = std::chrono::steady_clock;

// Deletes the entries of one folder level, then the folder itself; return values are not checked.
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

// Lowercase hex of the SHA-256 digest, two digits per byte with the high nibble first, so 0xa3
// gives "a3" and the result has 64 characters.
std::string Sha256Hex(std::string const& text)
{
    hash h;
    h.init(HASH_SHA256);
    h.update(text.data(), text.size());
    unsigned char digest[32];
    h.final(digest);
    static char const digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

class HarnessLog : public IInstanceLog {
public:
    HarnessLog()
    {
        // Any value of the variable, even an empty one, turns on every log flag.
        if (getenv("MESSAGES_TEST_LOG")) logFlags = ~0ULL;
    }
    char const* GetAppName() const override { return "session-test"; }
    char const* GetAppDomain() const override { return "webserver"; }
};

}  // namespace

std::string Quoted(std::string const& value)
{
    std::string quoted = "\"";
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        }
        else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", c);
            quoted += escape;
        }
        else
            quoted += char(c);
    }
    return quoted + "\"";
}

// ---- messages ----

Msg::Msg(std::string text) : text(std::move(text)), buffer(new char[this->text.size() + 1])
{
    // The parser gets its own heap copy, whose address stays put through the defaulted move; the
    // storage of a short std::string can move with it.
    memcpy(buffer.get(), this->text.c_str(), this->text.size() + 1);
    json.reset(new json_io(buffer.get()));
    ok = json->decode();
}

Msg::Msg(Msg&&) = default;
Msg& Msg::operator=(Msg&&) = default;
Msg::~Msg() {}

// Walks a dotted path from the root: each part names a member of an object, or in an array a
// decimal index, so "msg.text" finds member "text" of member "msg" and "files.1" the second
// element. An empty path gives the root; a failed decode, an empty document or a missing step
// gives NONE.
unsigned short Msg::Find(std::string const& path) const
{
    if (!ok || !json->item_count()) return json_io::NONE;
    unsigned short current = 0;
    size_t start = 0;
    while (start <= path.size() && !path.empty()) {
        size_t end = path.find('.', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool const array = json->at(current).type == json_io::ARRAY;
        // A value has no children, so a path that goes on past one fails.
        if (json->at(current).type == json_io::VALUE) return json_io::NONE;
        // A part that is not a number reads as 0, the first element.
        unsigned long index = array ? strtoul(part.c_str(), nullptr, 10) : 0;
        unsigned short found = json_io::NONE;
        unsigned char type, flags;
        char const *name, *value;
        for (unsigned short child = json->get_next(current, json_io::NONE, type, flags, name, value);
             child != json_io::NONE; child = json->get_next(current, child, type, flags, name, value)) {
            // In an array the index counts down once per child until the wanted position is
            // reached.
            if (array ? index-- == 0 : (name && part == name)) {
                found = child;
                break;
            }
        }
        if (found == json_io::NONE) return json_io::NONE;
        current = found;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return current;
}

bool Msg::Has(std::string const& path) const
{
    return Find(path) != json_io::NONE;
}

std::string Msg::operator[](std::string const& path) const
{
    unsigned short index = Find(path);
    // A missing path and an object or array both read as "", the same as an empty value.
    if (index == json_io::NONE || json->at(index).type != json_io::VALUE) return "";
    return json->at(index).value;
}

unsigned long long Msg::U64(std::string const& path) const
{
    // A missing or non-numeric value reads as 0.
    return strtoull((*this)[path].c_str(), nullptr, 10);
}

size_t Msg::Count(std::string const& path) const
{
    unsigned short index = Find(path);
    // Counts the direct children of an object or array; a value or a missing path counts 0.
    if (index == json_io::NONE || json->at(index).type == json_io::VALUE) return 0;
    size_t count = 0;
    unsigned char type, flags;
    char const *name, *value;
    for (unsigned short child = json->get_next(index, json_io::NONE, type, flags, name, value);
         child != json_io::NONE; child = json->get_next(index, child, type, flags, name, value))
        count++;
    return count;
}

// ---- the loop ----

class SessionHarness::Loop : public UIoExec, public UTimer {
public:
    Loop(ServerSettings const& server, std::string const& dbname, std::string const& folder,
         IPbxSignalingProvider* pbxSignaling)
        : settings(server), dbname(dbname), folder(folder), pbxSignaling(pbxSignaling)
    {
        // The constructor blocks until Main has made the iomux and server and signalled started,
        // so a later Post finds iomux set.
        thread = std::thread([this] { Main(); });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return started; });
    }

    ~Loop() override
    {
        // Shutdown is posted to the loop thread so that Run returns; if ended is not signalled
        // within 20 s the process aborts, since join would never return.
        Post([this] { iomux->Shutdown(); });
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(20), [this] { return ended; })) {
            ADD_FAILURE() << "the instance did not stop";
            std::abort();
        }
        lock.unlock();
        thread.join();
    }

    // Not under `mutex`: the loop thread holds the loop's lock while it
    // runs, and may want `mutex` then.
    void Post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            works.push_back(std::move(work));
        }
        iomux->SetExecLocked(this, nullptr);
    }

    void IoExec(void*) override
    {
        // Works are swapped out under the lock and run outside it, so a work may itself Post or
        // Signal, which both take mutex; several Posts may run in one call.
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now.swap(works);
        }
        for (auto& work : now) work();
    }

    void Signal(std::function<void()> change)
    {
        // The change is made under mutex before the notify, so a waiter that checks its condition
        // under the same mutex sees it.
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }

    // The instance has registered its websocket path: clients may come.
    bool Ready() const
    {
        // Only the newest link counts, so after a dropped link the instance must register its
        // websocket path again.
        return !server->links.empty() && server->links.back()->Count(WSM_WEBSOCKET_LISTEN) > 0;
    }

    FakeWebServer::Link* Link() const { return server->links.empty() ? nullptr : server->links.back(); }

    void TimerOnTimeout(ITimer*) override
    {
        // service stays set after the first start, so the instance starts once, on the first tick
        // after the server listens.
        if (!service && server->Listening()) Start();
        FakeWebServer::Link* link = Link();
        if (link && link->open) {
            Answer(link);
            for (Client* client : clients) client->Pump(server);
        }
        // The timer is started again each tick, so registrations and clients are served for as
        // long as the loop runs.
        tick->Start(1);
    }

    std::vector<Client*> clients;
    std::mutex mutex;
    std::condition_variable changed;

private:
    void Main()
    {
        iomux = IIoMux::Create(true, 0);
        local = CreateLocalSocketProvider();
        tcp = CreateTCPSocketProvider();
        webserverProvider = CreateWebserverPluginProvider();
        databaseProvider = CreatePostgreSQLDatabaseProvider();
        filesProvider = CreateDbFilesProvider();
        // The server's socket path is the one Start gives the instance as its webserver.
        server = new FakeWebServer(iomux, local, &log, folder + "/webserver");
        server->Listen();
        tick = new ITimer(iomux, this);
        tick->Start(1);
        Signal([this] { started = true; });
        iomux->Run();
        // The service is deleted before the timer, server, providers and iomux it was built with;
        // ended is signalled only after all are gone.
        delete service;
        delete tick;
        delete server;
        delete filesProvider;
        delete databaseProvider;
        delete webserverProvider;
        delete tcp;
        delete local;
        delete iomux;
        Signal([this] { ended = true; });
    }

    // The service runs stand-alone with one instance, started as main does.
    void Start()
    {
        serviceArgs.serviceID = "messages";
        serviceArgs.manager = nullptr;
        serviceArgs.logFlags = log.logFlags;
        // The service keeps a pointer to serviceArgs, a member that lives as long as the Loop.
        service = new MessagesService(iomux, local, tcp, nullptr, webserverProvider, databaseProvider, filesProvider,
                                      &serviceArgs, pbxSignaling);
        webserverSocket = folder + "/webserver";
        instanceArgs.appName = "messages";
        instanceArgs.appDomain = "example.com";
        instanceArgs.appPassword = "secret";
        // The instance arguments point into members (webserverSocket, settings, dbname) that
        // outlive the service.
        instanceArgs.webserver = webserverSocket.c_str();
        instanceArgs.webserverPath = "/messages";
        instanceArgs.dbHost = settings.host.c_str();
        instanceArgs.dbName = dbname.c_str();
        instanceArgs.dbUser = settings.user.c_str();
        instanceArgs.dbPassword = settings.password.c_str();
        instanceArgs.logFlags = log.logFlags;
        service->AppStart(&instanceArgs);
    }

    // Every registration is taken, as the web server does.
    void Answer(FakeWebServer::Link* link)
    {
        // A new link starts its count at 0, so its registrations get answered too.
        if (link != answering) {
            answering = link;
            answered = 0;
        }
        for (; answered < link->received.size(); answered++) {
            WireMessage const& m = link->received[answered];
            // Only these three registrations get WS_REGISTER_OK; every other message is left for
            // the clients' pumps.
            if (m.type == WSM_REGISTER || m.type == WSM_REGISTER_PASSTHROUGH || m.type == WSM_WEBSOCKET_LISTEN)
                link->Send(m.id, WSM_REGISTER_RESULT, WS_REGISTER_OK);
        }
    }

    ServerSettings const settings;
    std::string const dbname;
    std::string const folder;
    IPbxSignalingProvider* const pbxSignaling;
    std::string webserverSocket;
    HarnessLog log;
    std::thread thread;
    std::deque<std::function<void()>> works;
    bool started = false;
    bool ended = false;

    IIoMux* iomux = nullptr;
    ISocketProvider* local = nullptr;
    ISocketProvider* tcp = nullptr;
    IWebserverPluginProvider* webserverProvider = nullptr;
    IDatabaseProvider* databaseProvider = nullptr;
    IDbFilesProvider* filesProvider = nullptr;
    FakeWebServer* server = nullptr;
    ITimer* tick = nullptr;
    AppServiceArgs serviceArgs;
    AppInstanceArgs instanceArgs;
    MessagesService* service = nullptr;
    FakeWebServer::Link* answering = nullptr;
    size_t answered = 0;
};

SessionHarness::SessionHarness(ServerSettings const& server, std::string const& dbname, std::string const& folder,
                               IPbxSignalingProvider* pbxSignaling)
    : loop(new Loop(server, dbname, folder, pbxSignaling))
{
    // A start that times out only adds a failure; the constructor still returns.
    if (!WaitFor([this] { return loop->Ready(); }, 20000)) ADD_FAILURE() << "the instance did not start";
}

SessionHarness::~SessionHarness()
{
    loop.reset();
}

void SessionHarness::Call(std::function<void()> work)
{
    bool done = false;
    // The work runs on the loop thread; it may capture the caller's locals by reference because
    // Call returns only once done is set.
    loop->Post([&] {
        work();
        loop->Signal([&] { done = true; });
    });
    std::unique_lock<std::mutex> lock(loop->mutex);
    loop->changed.wait(lock, [&] { return done; });
}

bool SessionHarness::WaitFor(std::function<bool()> ready, unsigned ms)
{
    // The deadline is checked after each check, so ready runs at least once; each check is a Call
    // on the loop thread, with 1 ms of sleep between checks.
    auto const deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool holds = false;
        Call([&] { holds = ready(); });
        if (holds) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Client* SessionHarness::Open(std::string const& sip, bool encrypted, bool sysClient)
{
    clients.emplace_back(new Client(this, nextId++, sip));
    Client* client = clients.back().get();
    Call([&] {
        // The client joins the loop's list before the listen result is sent, so the pump is
        // already looking when the accept comes.
        loop->clients.push_back(client);
        std::string request = Header([&](ExtendedHeader& h) {
            h.SetString(DDT_REQUEST_PATH, "/");
            h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, webPath.c_str());
            h.SetString(DDT_HOST, host.c_str());
            // Both flags may be set at once; with neither the number is 0.
            h.SetNumber(DDT_CONNECTION_FLAGS, (encrypted ? unsigned(WS_CONNECTION_ENCRYPTED) : 0u) |
                                                  (sysClient ? unsigned(WS_CONNECTION_SYSCLIENT_AUTHENTICATED) : 0u));
        });
        loop->Link()->Send(client->id, WSM_WEBSOCKET_LISTEN_RESULT, 0, request);
    });
    // A rejected websocket also ends the wait, and that client is returned, with closed set.
    if (!WaitFor([client] { return client->accepted || client->closed; })) {
        ADD_FAILURE() << "websocket " << client->id << " was not accepted";
        return nullptr;
    }
    return client;
}

void SessionHarness::SendWebsocket(uint32_t id, unsigned type, std::string const& data)
{
    FakeWebServer::Link* link = loop->Link();
    // Runs on the loop thread, inside Call; with no open link the message is dropped.
    if (link && link->open) link->SendWebsocket(id, type, 0, data);
}

bool SessionHarness::DropLink()
{
    FakeWebServer::Link* lost = nullptr;
    Call([&] {
        lost = loop->Link();
        if (lost) lost->Drop();
    });
    // True only once a link other than the dropped one has registered its websocket path.
    return lost && WaitFor([&] { return loop->Link() != lost && loop->Ready(); });
}

Client* SessionHarness::Connect(std::string const& sip, std::string const& info, bool encrypted,
                                std::string const& userDomain, bool sysClient)
{
    std::string const domain = userDomain.empty() ? this->domain : userDomain;
    Client* client = Open(sip, encrypted, sysClient);
    if (!client) return nullptr;
    client->Send(R"({"mt":"AppChallenge"})");
    Msg challenge = client->Next();
    std::string const app = "messages-client";
    std::string const guid = "00000000-0000-0000-0000-000000000001";
    std::string const dn = "User " + sip;
    // For sip "bob" without info and not a sysClient the text is
    // "messages-client:example.com:bob:<guid>:User bob:<challenge>:<password>"; a sysClient leaves
    // the last field empty, ending in ":". The info JSON goes into the digest and the login as it
    // is.
    std::string digest = Sha256Hex(app + ":" + domain + ":" + sip + ":" + guid + ":" + dn + ":" +
                                   (info.empty() ? "" : info + ":") + challenge["challenge"] + ":" +
                                   (sysClient ? "" : password));
    client->Send("{\"mt\":\"AppLogin\",\"app\":" + Quoted(app) + ",\"domain\":" + Quoted(domain) +
                 ",\"sip\":" + Quoted(sip) + ",\"guid\":" + Quoted(guid) + ",\"dn\":" + Quoted(dn) +
                 (info.empty() ? "" : ",\"info\":" + info) + ",\"digest\":" + Quoted(digest) + "}");
    Msg result = client->Next();
    if (result.Mt() != "AppLoginResult" || result["ok"] != "true") {
        ADD_FAILURE() << "login of " << sip << " failed: " << result.Text();
        return nullptr;
    }
    return client;
}

// ---- clients ----

void Client::Pump(FakeWebServer* server)
{
    // seen keeps its place across ticks, so each wire message is handled once; messages of other
    // ids are skipped.
    FakeWebServer::Link* link = server->links.back();
    // A link the instance closed (its stop) takes nothing more.
    if (!link->open) return;
    for (; seen < link->received.size(); seen++) {
        WireMessage const& m = link->received[seen];
        if (m.id != id || m.type != WSM_WEBSOCKET_MESSAGE) continue;
        switch (m.WsType()) {
        case WS_WEBSOCKET_CONNECT_ACCEPT:
            accepted = true;
            link->SendWebsocket(id, WS_WEBSOCKET_CONNECT_COMPLETE, 0);
            break;
        case WS_WEBSOCKET_CONNECT_REJECT: closed = true; break;
        // Each receive the instance offers takes one queued text; texts left over wait for later
        // offers, in order.
        case WS_WEBSOCKET_RECV: wanted++; break;
        case WS_WEBSOCKET_SEND:
            inbox.push_back(m.data);
            // While held, confirmations are counted and sent later by Release.
            if (hold)
                held++;
            else
                link->SendWebsocket(id, WS_WEBSOCKET_SEND_RESULT, 0);
            break;
        case WS_WEBSOCKET_CLOSE:
            // The close is completed only once, even if close comes again after a reject or Drop.
            if (!closed) link->SendWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string("\0\0", 2));
            closed = true;
            break;
        }
    }
    for (; wanted && !outbox.empty() && !closed; wanted--) {
        link->SendWebsocket(id, WS_WEBSOCKET_RECV_RESULT, WS_WEBSOCKET_FLAG_TEXT, outbox.front());
        outbox.pop_front();
    }
}

void Client::Send(std::string const& text)
{
    harness->Call([&] { outbox.push_back(text); });
}

Msg Client::Next()
{
    // Live messages set aside by Until come first, oldest first.
    if (!aside.empty()) {
        Msg live = std::move(aside.front());
        aside.pop_front();
        return live;
    }
    return Arrived();
}

Msg Client::Arrived()
{
    std::string text;
    if (!harness->WaitFor([&] {
            if (read == inbox.size()) return false;
            text = inbox[read++];
            return true;
        }))
        ADD_FAILURE() << sip << ": no message came";
    // On a timeout the result is a Msg of empty text, which Until takes as the end.
    return Msg(text);
}

// Live updates may come at any time: they are not a request's.
static bool Live(Msg const& message)
{
    std::string const mt = message.Mt();
    // A message without mt counts as live too.
    return message.Has("update") || mt == "SetUnread" || mt == "SetRead" || mt.empty();
}

std::vector<Msg> Client::Until(std::string const& mt)
{
    std::vector<Msg> messages;
    for (;;) {
        Msg message = Arrived();
        // A timeout ends the list with the empty Msg, so callers see one more message than
        // arrived.
        if (message.Text().empty()) {
            messages.push_back(std::move(message));
            return messages;
        }
        if (Live(message)) {
            aside.push_back(std::move(message));
            continue;
        }
        messages.push_back(std::move(message));
        if (messages.back().Mt() == mt) return messages;
    }
}

std::vector<Msg> Client::Request(std::string const& request)
{
    Send(request);
    // The awaited type is the request's mt plus "Result", so "SetFilter" waits for
    // "SetFilterResult".
    return Until(Msg(request).Mt() + "Result");
}

Msg Client::Ask(std::string const& request)
{
    std::vector<Msg> messages = Request(request);
    // Rows before the result fail the check, but the last message is still returned.
    EXPECT_EQ(1u, messages.size()) << request << ": rows came before the result";
    return std::move(messages.back());
}

bool Client::Idle()
{
    bool idle = false;
    // inbox grows on the loop thread, so it is read there; aside is only touched on the test
    // thread.
    harness->Call([&] { idle = read == inbox.size(); });
    idle = idle && aside.empty();
    return idle;
}

void Client::Hold()
{
    harness->Call([&] { hold = true; });
}

void Client::Confirm()
{
    harness->Call([&] {
        hold = false;
        Release();
    });
}

void Client::ConfirmHeld()
{
    harness->Call([&] { Release(); });
}

void Client::Release()
{
    // Runs inside Call, on the loop thread, sending one confirmation per held message and leaving
    // held at 0.
    for (; held; held--) harness->SendWebsocket(id, WS_WEBSOCKET_SEND_RESULT);
}

size_t Client::Unconfirmed()
{
    size_t count = 0;
    harness->Call([&] { count = held; });
    return count;
}

void Client::Drop()
{
    harness->Call([&] {
        // The pump answers nothing more for it.
        closed = true;
        held = 0;
        harness->SendWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE, std::string("\0\0", 2));
    });
}

bool Client::Closed()
{
    bool gone = false;
    harness->Call([&] { gone = closed; });
    return gone;
}

// ---- the fixture ----

void SessionTest::SetUp()
{
    server = RequireServer();
    ASSERT_FALSE(server.host.empty());
    scratch.reset(new ScratchDatabase(server));
    direct.reset(new Direct(server, scratch->name));
    char name[] = "/tmp/session-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    harness.reset(new SessionHarness(server, scratch->name, folder));
}

unsigned long long SessionTest::Post(Client* client, std::string const& fields)
{
    Msg reply = client->Ask("{\"mt\":\"Post\"," + fields + "}");
    EXPECT_FALSE(reply.Has("error")) << fields;
    // A reply without id gives 0.
    return reply.U64("id");
}

bool SessionTest::SqlUntil(std::string const& sql, std::string const& value)
{
    auto const deadline = Clock::now() + std::chrono::seconds(10);
    // Polls the query about every millisecond for up to 10 s.
    while (Sql(sql) != value) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SessionTest::TearDown()
{
    // The harness goes first, so the instance stops before its database is dropped; the folder
    // with the web server socket goes last.
    harness.reset();
    direct.reset();
    scratch.reset();
    if (!folder.empty()) RemoveFolder(folder);
}
