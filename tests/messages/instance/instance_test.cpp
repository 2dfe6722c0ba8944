// The app instance run for real: the service starts it stand-alone against a
// fake web server on a local socket and a database of the test's own. What is
// seen is what the web server and the database see: the order of the
// registrations, the answers to HTTP requests, websockets accepted, refused
// and closed, and the instance's log.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "build.h"
#include "db/postgresql_provider.h"
#include "db_test_support.h"
#include "dbfiles/db_files_provider.h"
#include "link_test_support.h"
#include "manager_peer.h"
#include "messages/messages.h"
#include "messages/messages_service.h"
#include "messages/messages_session.h"
#include "service/args.h"
#include "webserver/extended_header.h"

namespace {

char const* const domain = "example.com";

class TestService : public MessagesService {
public:
    using MessagesService::MessagesService;
    using AppService::FindInstance;
};

std::string const websocketRequest = Header([](ExtendedHeader& h) {
    h.SetString(DDT_REQUEST_PATH, "/");
    h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, "/messages");
    h.SetString(DDT_HOST, "messages.example.com");
});

class InstanceTest : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        pg = RequireServer();
        scratch = std::make_unique<ScratchDatabase>(pg);
        dbName = scratch->name;
    }

    void TearDown() override
    {
        service.reset();
        LinkTest::TearDown();
        if (!extraDatabase.empty()) Direct(pg, pg.name).Query("DROP DATABASE IF EXISTS \"" + extraDatabase + "\" WITH (FORCE)");
    }

    Messages* Instance() const { return service ? static_cast<Messages*>(service->FindInstance("messages", domain)) : nullptr; }

    // The web server listens, the service starts the instance stand-alone,
    // and the instance's link has connected.
    Step Start()
    {
        return {[this] {
                    server->Listen();
                    started = false;
                },
                [this] {
                    if (!started && server->Listening()) {
                        started = true;
                        StartService();
                    }
                    return !server->links.empty() && Link().Count(WSM_SET_PLUGINS_WEB_ROOT) == 1;
                }};
    }

    void StartService()
    {
        AppServiceArgs serviceArgs;
        serviceArgs.serviceID = "messages";
        service = std::make_unique<TestService>(iomux, sockets, tcp.get(), nullptr, plugins.get(), databases.get(),
                                                files.get(), &serviceArgs);
        service->AppStart(&InstanceArgs());
    }

    // Valid until the next call.
    AppInstanceArgs& InstanceArgs()
    {
        socket = Path("webserver");
        args = AppInstanceArgs();
        args.appName = "messages";
        args.appDomain = domain;
        args.appPassword = password.c_str();
        args.webserver = socket.c_str();
        args.webserverPath = "/messages";
        args.dbHost = pg.host.c_str();
        args.dbName = dbName.c_str();
        args.dbUser = pg.user.c_str();
        args.dbPassword = pg.password.c_str();
        return args;
    }

    // The websocket path is registered: the instance runs.
    Step Running()
    {
        return {nullptr, [this] { return Link().Count(WSM_WEBSOCKET_LISTEN) == 1; }};
    }

    // Lets the loop turn `n` more times (each step check is one turn).
    Step Turns(unsigned n)
    {
        auto left = std::make_shared<unsigned>(n);
        return {nullptr, [left] { return (*left)-- == 0; }};
    }

    Step Logged(std::string text)
    {
        return {nullptr, [this, text] { return capture.Contains(text); }};
    }

    // A websocket offered as `id` is accepted, completes its handshake and
    // waits for the client's first message.
    Step Websocket(uint32_t id)
    {
        auto completed = std::make_shared<bool>(false);
        return {[this, id] { Link().Send(id, WSM_WEBSOCKET_LISTEN_RESULT, 0, websocketRequest); },
                [this, id, completed] {
                    if (!*completed && Link().Has(id, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CONNECT_ACCEPT)) {
                        Link().SendWebsocket(id, WS_WEBSOCKET_CONNECT_COMPLETE, 0);
                        *completed = true;
                    }
                    return Link().Has(id, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_RECV);
                }};
    }

    // The app closes websocket `id`; the web server completes the close.
    Step ClosedByApp(uint32_t id)
    {
        return {nullptr, [this, id] {
                    if (!Link().Has(id, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CLOSE)) return false;
                    Link().SendWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string("\0\0", 2));
                    return true;
                }};
    }

    size_t Lines(std::string const& text) const
    {
        size_t n = 0;
        for (auto const& line : capture.lines) n += line.find(text) != std::string::npos;
        return n;
    }

    // Ends every connection of the instance's database user to its database,
    // as a server restart or a fail-over does.
    void CutDatabase()
    {
        Direct(pg, pg.name)
            .Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname='" + dbName +
                   "' AND pid<>pg_backend_pid()");
    }

    ServerSettings pg;
    std::unique_ptr<ScratchDatabase> scratch;
    std::string dbName;
    std::string extraDatabase;  // made by a test; dropped after the instance
    std::string password = "secret";
    std::unique_ptr<ISocketProvider> tcp{CreateTCPSocketProvider()};
    std::unique_ptr<IWebserverPluginProvider> plugins{CreateWebserverPluginProvider()};
    std::unique_ptr<IDatabaseProvider> databases{CreatePostgreSQLDatabaseProvider()};
    std::unique_ptr<IDbFilesProvider> files{CreateDbFilesProvider()};
    std::unique_ptr<TestService> service;
    bool started = false;
    std::string socket;
    AppInstanceArgs args;
};

// Index of the first message of that type the link received, or -1.
int FirstOf(FakeWebServer::Link& link, unsigned type)
{
    for (size_t i = 0; i < link.received.size(); i++)
        if (link.received[i].type == type) return int(i);
    return -1;
}

}  // namespace

TEST_F(InstanceTest, RegistersHttpAtOnceAndWebsocketsOnlyOnceSchemaAndFilesAreThere)
{
    std::string tablesAtListen;
    bool ok = Run({
        Start(),
        {nullptr, [&] { return Link().Count(WSM_REGISTER) == 1; }},
        {nullptr,
         [&] {
             if (Link().Count(WSM_WEBSOCKET_LISTEN) == 0) return false;
             tablesAtListen = Direct(pg, dbName)
                                  .Query("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                                         "information_schema.tables WHERE table_name IN ('messages','files')");
             return true;
         }},
        Websocket(50),
        {nullptr, [&] { return Instance()->FindSession(1) != nullptr; }},
        // The stop closes the session's websocket and finishes.
        {[&] { Instance()->Stop(); }, [&] { return Instance() == nullptr; }},
        {nullptr, [&] { return Link().Has(50, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CLOSE); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(tablesAtListen, "files,messages");
    EXPECT_EQ(FirstOf(Link(), WSM_SET_PLUGINS_WEB_ROOT), 0);
    EXPECT_EQ(FirstOf(Link(), WSM_REGISTER), 1);
    EXPECT_EQ(Link().Count(WSM_WEBSOCKET_LISTEN), 1u);
    EXPECT_TRUE(capture.Contains("messages@example.com App instance started"));
    EXPECT_TRUE(capture.Contains("messages@example.com App instance stopping"));
    EXPECT_TRUE(capture.Contains("AppService::AppStopped messages@example.com"));
}

// The stop finishes only when the database has shut down, the link has closed
// and the last HTTP request object is gone; a second Stop does nothing.
TEST_F(InstanceTest, StopWaitsForTheLastRequestObject)
{
    bool stillThere = false;
    bool ok = Run({
        Start(),
        Running(),
        {[&] {
             Instance()->RequestStarted();
             Instance()->Stop();
             Instance()->Stop();
         },
         [&] { return !Link().open && capture.Contains("Messages::DatabaseShutdown DB_OK"); }},
        Turns(5),
        {[&] { stillThere = Instance() != nullptr; }, nullptr},
        {[&] { Instance()->RequestEnded(); }, [&] { return Instance() == nullptr; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(Lines("App instance stopping"), 1u);
}

// What the HTTP API's request objects do not take: other GETs go to the
// build path, everything else is not found.
TEST_F(InstanceTest, RoutesHttpRequests)
{
    std::string const build = MESSAGES_BUILD;
    struct Case {
        unsigned type;
        std::string resource;
        std::string location;  // "" for a cancel with WSP_CANCEL_NOT_FOUND
    } const cases[] = {
        // Other types are not served.
        {WSM_PUT_REQUEST, "/x", ""},
        {WSM_DELETE_REQUEST, "/x", ""},
        // Other GETs go to the path of this build, unless they are there already.
        {WSM_GET_REQUEST, "/", "./" + build + "/"},
        {WSM_GET_REQUEST, "/quenlix-topic.htm", "./" + build + "/quenlix-topic.htm"},
        {WSM_GET_REQUEST, "/a/b.js?x=1", "../" + build + "/a/b.js?x=1"},
        {WSM_GET_REQUEST, "/" + build + "/not-embedded.htm", ""},
        {WSM_GET_REQUEST, "/2024/x.htm", ""},
    };
    bool ok = Run({
        Start(),
        {[&] {
             for (uint32_t i = 0; i < std::size(cases); i++)
                 Link().Send(i + 1, cases[i].type, 0, Request(cases[i].resource.c_str(), "/messages"));
         },
         [&] { return Link().Count(WSM_SEND_META_DATA) == std::size(cases); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    for (uint32_t i = 0; i < std::size(cases); i++) {
        auto answer = Link().For(i + 1);
        ASSERT_EQ(answer.size(), 1u) << cases[i].resource;
        if (cases[i].location.empty()) {
            EXPECT_EQ(answer[0].generalPurpose, WSP_CANCEL_NOT_FOUND) << cases[i].resource;
            continue;
        }
        EXPECT_EQ(answer[0].generalPurpose, WS_META_REDIRECT) << cases[i].resource;
        ExtendedHeader header;
        ASSERT_TRUE(answer[0].Decode(header, &log));
        EXPECT_STREQ(header.GetString(DDT_REDIRECT_PATH), cases[i].location.c_str()) << cases[i].resource;
    }
}

TEST_F(InstanceTest, FindsSessionsByIdAndKey)
{
    MessagesSession* found[5] = {};
    bool ok = Run({
        Start(),
        Running(),
        Websocket(50),
        {nullptr, [&] {
             Messages* instance = Instance();
             MessagesSession* session = instance->FindSession(1);
             if (!session) return false;
             uint64_t const key = session->Key();
             found[0] = instance->findSession(1, 0, key);
             found[1] = instance->findSession(1, 0, key + 1);
             found[2] = instance->findSession(2, 0, key);
             found[3] = instance->findSession(1, 7, key);  // no user session 7: the session's own key does not do
             found[4] = session;
             return true;
         }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(found[0], found[4]);
    EXPECT_EQ(found[1], nullptr);
    EXPECT_EQ(found[2], nullptr);
    EXPECT_EQ(found[3], nullptr);
}

// A lost database is not the end of the instance: it reports itself down,
// closes its sessions, refuses websockets while down, connects again and runs
// the schema and file store start again, then accepts websockets again.
TEST_F(InstanceTest, LostDatabaseClosesSessionsAndComesBack)
{
    bool ok = Run(
        {
            Start(),
            Running(),
            Websocket(50),
            {[&] { CutDatabase(); }, [&] { return capture.Contains("App instance down: database lost"); }},
            ClosedByApp(50),
            {[&] { Link().Send(51, WSM_WEBSOCKET_LISTEN_RESULT, 0, websocketRequest); },
             [&] { return Link().Has(51, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CONNECT_REJECT); }},
            Logged("App instance up"),
            Websocket(52),
        },
        30000);
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Lines("Messages::DatabaseConnectComplete"), 2u);
    EXPECT_EQ(Link().Count(WSM_WEBSOCKET_LISTEN), 1u) << "the link keeps the registration";
    EXPECT_TRUE(capture.Contains("connecting again in 1 s"));
    EXPECT_TRUE(capture.Contains("AppService::AppStopped messages@example.com"));
}

// Under an app manager the instance's status follows its database: down when
// it is lost, up when it runs again; each status names the app's plug-in.
TEST_F(InstanceTest, ManagerHearsTheStatusFollowTheDatabase)
{
    ManagerPeer manager(iomux, sockets);
    auto statuses = [&] {
        std::string seen;
        for (auto const& text : manager.received) {
            if (ManagerPeer::Mt(text) != "AppStatusUpdate") continue;
            seen += text.find("\"status\":true") != std::string::npos ? "up " : "down ";
            if (text.find("quenlix.ManagerMessages") == std::string::npos) seen += "(no plug-in) ";
        }
        return seen;
    };
    bool ok = Run(
        {
            {[&] { server->Listen(); }, [&] { return server->Listening(); }},
            {[&] {
                 AppServiceArgs serviceArgs;
                 serviceArgs.serviceID = "messages";
                 serviceArgs.manager = manager.Path().c_str();
                 service = std::make_unique<TestService>(iomux, sockets, tcp.get(), nullptr, plugins.get(),
                                                         databases.get(), files.get(), &serviceArgs);
             },
             [&] { return manager.received.size() > 0; }},
            {[&] {
                 AppInstanceArgs& a = InstanceArgs();
                 manager.Send(std::string(R"({"mt":"AppStart","instance":{"appName":"messages","appDomain":")") +
                              a.appDomain + R"(","appPassword":"secret","webserver":")" + a.webserver +
                              R"(","webserverPath":"/messages","dbHost":")" + a.dbHost + R"(","dbName":")" +
                              a.dbName + R"(","dbUser":")" + a.dbUser + R"(","dbPassword":")" + a.dbPassword +
                              R"("}})");
             },
             [&] { return !server->links.empty() && Link().Count(WSM_WEBSOCKET_LISTEN) == 1; }},
            {[&] { CutDatabase(); }, [&] { return capture.Contains("App instance up"); }},
        },
        30000);
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(statuses(), "up down up down ");
}

// While the database cannot be reached the waits double (1 s, 2 s, ...); a
// stop during a wait stops at once, without another connect.
TEST_F(InstanceTest, StopDuringTheWaitsStopsAtOnce)
{
    dbName = scratch->name + "_missing";
    bool ok = Run({
        Start(),
        {nullptr, [&] { return Link().Count(WSM_REGISTER) == 1; }},
        Logged("connecting again in 2 s"),
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Lines("Messages::DatabaseShutdown DB_ERR_CONNECT_FAILED"), 2u);
    EXPECT_EQ(Lines("Messages::DatabaseShutdown"), 2u) << "no connect after the stop";
    EXPECT_EQ(Link().Count(WSM_WEBSOCKET_LISTEN), 0u);
    EXPECT_TRUE(capture.Contains("AppService::AppStopped messages@example.com"));
}

TEST_F(InstanceTest, DatabaseThatComesLaterIsUsed)
{
    extraDatabase = scratch->name + "_later";
    dbName = extraDatabase;
    bool ok = Run(
        {
            Start(),
            {[&] {}, [&] { return capture.Contains("connecting again in 1 s"); }},
            {[&] { Direct(pg, pg.name).Query("CREATE DATABASE \"" + extraDatabase + "\""); }, nullptr},
            Running(),
            Websocket(50),
        },
        30000);
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Lines("Messages::DatabaseConnectComplete"), 1u);
}

// A schema or file store that cannot be started (the database still up) is
// logged and stops the instance; it never listens for websockets.
TEST_F(InstanceTest, FailedStartStopsTheInstance)
{
    struct Case {
        char const* prepare;
        char const* line;
    } const cases[] = {
        {"CREATE VIEW objects AS SELECT 1 AS x", "App instance stopping: the schema start failed"},
        {"CREATE VIEW files AS SELECT 1 AS x", "App instance stopping: the file store start failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.prepare);
        ScratchDatabase database(pg);
        dbName = database.name;
        Direct(pg, dbName).Query(c.prepare);
        bool ok = Run({
            Start(),
            Logged(c.line),
            {nullptr, [&] { return Instance() == nullptr; }},
        });
        ASSERT_TRUE(ok) << failedStep;
        EXPECT_EQ(Link().Count(WSM_WEBSOCKET_LISTEN), 0u);
        EXPECT_TRUE(capture.Contains("AppService::AppStopped messages@example.com"));
        EXPECT_TRUE(capture.Contains("AppService::AppStopped no instance left to run, ending"));
        // A fresh loop, web server and service for the next case.
        service.reset();
        LinkTest::TearDown();
        capture.lines.clear();
        LinkTest::SetUp();
    }
}

// An empty app password would let anyone compute any user's login digest:
// the instance refuses it and stops without registering anything.
TEST_F(InstanceTest, EmptyAppPasswordIsRefused)
{
    password = "";
    bool ok = Run({
        {[&] { StartService(); }, [&] { return Instance() == nullptr && capture.Contains("AppService::AppStopped"); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(capture.Contains("App instance refused: the app password is empty"));
    EXPECT_FALSE(capture.Contains("App instance started"));
}

TEST(MessagesService, AnnouncesTheManagerPlugin)
{
    AppServiceArgs args;
    args.serviceID = "messages";
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(true, 0));
    std::unique_ptr<ISocketProvider> local(CreateLocalSocketProvider());
    CaptureDebug capture;
    MessagesService service(iomux.get(), local.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &args);
    istd::list<AppInstancePlugin> list;
    service.AppInstancePlugins(&list);
    ASSERT_NE(list.front(), nullptr);
    AppInstancePlugin* plugin = list.front();
    EXPECT_STREQ(plugin->GetPlugin(), "quenlix.ManagerMessages");
    EXPECT_STREQ(plugin->GetIcon(), "quenlix-messages.png");
    EXPECT_STREQ(plugin->GetLangFile(), "quenlix.ManagerMessagesTexts");
    EXPECT_FALSE(plugin->IsWildcard());
    EXPECT_EQ(plugin->GetApi(), nullptr);
    EXPECT_EQ(plugin->goNext(), nullptr);
    delete plugin;
}
