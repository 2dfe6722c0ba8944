// The service's link to the app manager over a real local socket: the
// messages in both directions with their members in order, the instance
// tree, the rules for starts and stops, and the shutdown agreement.

#include <algorithm>
#include <regex>

#include "app_service_fixture.h"
#include "build.h"

namespace {

// True when part occurs anywhere in text; used to match one member of a received message.
bool Has(std::string const& text, char const* part)
{
    return text.find(part) != std::string::npos;
}

// The exact first message of the service, byte for byte, so the order of members and the build id,
// which appears in both version.id and version.build, are part of what is tested.
std::string const initConnection = R"({"mt":"AppServiceInitConnection","appServiceID":"svc","version":{"id":"messages-)" MESSAGES_BUILD
                                   R"(","build":")" MESSAGES_BUILD
                                   R"(","label":"local"},"apps":[{"name":"messages"},{"name":"messages-ws","wsOnly":true}]})";

// The expected AppStatusUpdate in full; every status carries the same controls array, so only
// name, domain and the status flag vary.
std::string Status(std::string const& name, std::string const& domain, bool status)
{
    return R"({"mt":"AppStatusUpdate","appName":")" + name + R"(","appDomain":")" + domain + R"(","status":)" +
           (status ? "true" : "false") +
           R"(,"controls":[{"uri":"messages/plugin.htm","png":"messages/icon.png","lang":"messages/lang.js",)"
           R"("api":"com.example.api","wildcard":true}]})";
}

std::string const closeComplete = R"({"mt":"AppServiceCloseComplete","appServiceID":"svc"})";
std::string const serviceStop = R"({"mt":"AppServiceStop"})";

}  // namespace

// Runs the same test with instances that stop at once and with instances that stop on the next
// loop turn.
class StopModes : public AppServiceTest, public ::testing::WithParamInterface<StopMode> {};

TEST_P(StopModes, StartThenStopGivesStatusTrueThenFalse)
{
    StartService(GetParam());
    // Each reply is driven by what the peer receives: the first message triggers the start, status
    // true the stop, status false the service stop, so the chain only advances if each step
    // arrives.
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(StartJson("messages", "example.com"));
        if (Has(text, R"("status":true)")) peer->Send(StopJson("messages", "example.com"));
        if (Has(text, R"("status":false)")) peer->Send(serviceStop);
    };
    Run();
    EXPECT_EQ(peer->received,
              (std::vector<std::string>{initConnection, Status("messages", "example.com", true),
                                        Status("messages", "example.com", false), closeComplete}));
    // The created record lists the instance key followed by every AppStart member in the order of
    // StartJson, ending with its logFlags of 4096.
    EXPECT_EQ(service->created, (std::vector<std::string>{"messages@example.com app-s3cret /run/ws /messages "
                                                          "db.local msgs writer db-s3cret /work 4096"}));
    EXPECT_EQ(service->stopped, std::vector<std::string>{"messages@example.com"});
    EXPECT_TRUE(log.Contains("AppService::AppStopped messages@example.com"));
    EXPECT_TRUE(peer->closed);
}

INSTANTIATE_TEST_SUITE_P(AppService, StopModes, ::testing::Values(StopMode::Immediate, StopMode::NextTurn));

TEST_F(AppServiceTest, ManagerStopWithoutInstancesAnswersCloseCompleteAtOnce)
{
    StartService(StopMode::NextTurn);
    peer->onMessage = [&](std::string const& text) {
        // With no instance to stop, the close complete follows the init directly, with no status
        // in between.
        if (text == initConnection) peer->Send(serviceStop);
    };
    Run();
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, closeComplete}));
}

TEST_F(AppServiceTest, SignalWithoutInstancesAnswersCloseCompleteAtOnce)
{
    StartService(StopMode::NextTurn);
    peer->onMessage = [&](std::string const& text) {
        // Stopping the loop is handled like a signal: the service still answers with a close
        // complete before ending.
        if (text == initConnection) iomux->Shutdown();
    };
    Run();
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, closeComplete}));
}

TEST_F(AppServiceTest, ShutdownWhileConnectingStillAnnouncesAndCloses)
{
    StartService(StopMode::NextTurn);
    // The shutdown is requested before the connection exists; the service still sends its init
    // once connected and then the close complete.
    iomux->Shutdown();
    Run();
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, closeComplete}));
}

// One SetServiceLogging request, the log settings it must record in order, and the service flags
// it must leave.
struct LoggingCase {
    char const* message;
    std::vector<std::string> settings;
    uint64_t flags;
};

class ServiceLogging : public AppServiceTest, public ::testing::WithParamInterface<LoggingCase> {};

TEST_P(ServiceLogging, SetsFlagsAndOnlyTheSettingsGiven)
{
    // The service starts with flags 0x1, so every case also checks that the request replaces them.
    StartService(StopMode::NextTurn, 0x1);
    peer->onMessage = [&](std::string const& text) {
        if (text != initConnection) return;
        peer->Send(GetParam().message);
        peer->Send(serviceStop);
    };
    Run();
    EXPECT_EQ(log.settings, GetParam().settings);
    EXPECT_EQ(service->logFlags, GetParam().flags);
    EXPECT_EQ(Mts().back(), "AppServiceCloseComplete");
}

// Per the expectations: logFlags alone records no setting; a zero logSize records none either; the
// third case, with flags written as 0x10 and read as 16, records the hexdump switch before the
// size; the last records hexdump on.
INSTANTIATE_TEST_SUITE_P(
    AppService, ServiceLogging,
    ::testing::Values(LoggingCase{R"({"mt":"SetServiceLogging","logFlags":4096})", {}, 4096},
                      LoggingCase{R"({"mt":"SetServiceLogging","logFlags":0,"logSize":0})", {}, 0},
                      LoggingCase{R"({"mt":"SetServiceLogging","logFlags":0x10,"logSize":5000000,)"
                                  R"("disableHexdumps":true})",
                                  {"hexdump off", "log size 5000000"},
                                  16},
                      LoggingCase{R"({"mt":"SetServiceLogging","logFlags":2,"disableHexdumps":false})",
                                  {"hexdump on"},
                                  2}));

TEST_F(AppServiceTest, TwoInstancesOfOneNameInTwoDomainsAreTwoEntries)
{
    StartService(StopMode::NextTurn);
    int running = 0;
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) {
            peer->Send(StartJson("app", "one.example"));
            peer->Send(StartJson("app", "two.example"));
        }
        // Only once both instances report running are the certificate, log flags, domain and stop
        // sent, so each reaches a live instance.
        if (Has(text, R"("status":true)") && ++running == 2) {
            peer->Send(R"({"mt":"SetCertificate","cert":"CERT"})");
            peer->Send(R"({"mt":"SetInstanceLogFlags","appName":"app","appDomain":"two.example","logFlags":8})");
            peer->Send(R"({"mt":"AppDomain","appName":"app","appDomain":"two.example","domain":"alias.example",)"
                       R"("pwd":"pw"})");
            peer->Send(StopJson("app", "one.example"));
        }
        // By the time one.example reports stopped, the requests sent before its stop have been
        // handled: two.example has flags 8 and one.example has left the tree.
        if (text == Status("app", "one.example", false)) {
            EXPECT_EQ(service->Find("app", "two.example")->logFlags, 8u);
            EXPECT_EQ(service->Find("app", "one.example"), nullptr);
            peer->Send(serviceStop);
        }
    };
    Run();
    // The second false status comes from the service stop, which stops the remaining instance
    // before the close complete.
    EXPECT_EQ(peer->received,
              (std::vector<std::string>{initConnection, Status("app", "one.example", true),
                                        Status("app", "two.example", true), Status("app", "one.example", false),
                                        Status("app", "two.example", false), closeComplete}));
    // Every instance gets the certificate at creation (none yet) and on each change, in tree order.
    EXPECT_EQ(service->events,
              (std::vector<std::string>{"cert app@one.example ", "cert app@two.example ", "cert app@two.example CERT",
                                        "cert app@one.example CERT", "domain app@two.example alias.example pw"}));
}

// In manual mode an instance stops only when FinishStop is called, so all three are held stopping
// until the third stop request arrives, and then finished in the order their stops began.
TEST_F(AppServiceTest, ShutdownStopsInstancesInTreeOrderOnce)
{
    StartService(StopMode::Manual);
    std::vector<TestInstance*> stopping;
    service->onStop = [&](TestInstance* instance) {
        stopping.push_back(instance);
        if (stopping.size() == 3)
            for (TestInstance* i : stopping) i->FinishStop();
    };
    int running = 0;
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) {
            peer->Send(StartJson("b", "x"));
            peer->Send(StartJson("a", "y"));
            peer->Send(StartJson("a", "x"));
        }
        // Both frames go in one write, so the stop of a@y and the service stop are read together;
        // a@y is already stopping when the shutdown walks the tree and must not be stopped twice.
        if (Has(text, R"("status":true)") && ++running == 3)
            peer->SendRaw(ManagerPeer::Frame(StopJson("a", "y")) + ManagerPeer::Frame(serviceStop));
    };
    Run();
    // a@y was stopping already; the shutdown stops the rest in reverse key order.
    EXPECT_EQ(service->stopped, (std::vector<std::string>{"a@y", "b@x", "a@x"}));
    EXPECT_EQ(Mts().back(), "AppServiceCloseComplete");
}

TEST_F(AppServiceTest, MalformedAndUnknownRequestsAreRefusedAndLogged)
{
    StartService(StopMode::NextTurn);
    struct Refusal {
        std::string message;
        char const* logged;  // null: dropped without a line of its own
    };
    // The first five lack or empty a required member; the next three give no instance object or
    // name no existing instance; then come unknown targets and an unknown mt; the last four, not
    // JSON, not an object, empty, or an mt that is not a string, are dropped without a line of
    // their own.
    std::vector<Refusal> const refusals = {
        {R"({"mt":"AppStart","instance":{"appDomain":"d","webserver":"/w","webserverPath":"/p"}})",
         "AppService::AppStart refused, appName missing"},
        {R"({"mt":"AppStart","instance":{"appName":"","appDomain":"d","webserver":"/w","webserverPath":"/p"}})",
         "AppService::AppStart refused, appName missing"},
        {R"({"mt":"AppStart","instance":{"appName":"a","webserver":"/w","webserverPath":"/p"}})",
         "AppService::AppStart refused, appDomain missing"},
        {R"({"mt":"AppStart","instance":{"appName":"a","appDomain":"d","webserverPath":"/p"}})",
         "AppService::AppStart refused, webserver missing"},
        {R"({"mt":"AppStart","instance":{"appName":"a","appDomain":"d","webserver":"/w"}})",
         "AppService::AppStart refused, webserverPath missing"},
        {R"({"mt":"AppStart","instance":"a@d"})", "AppStart without instance"},
        {R"({"mt":"AppStop"})", "AppStop without instance"},
        {StopJson("nobody", "x"), "AppService::AppStop appInstance not found"},
        {R"({"mt":"SetInstanceLogFlags","appName":"nobody","appDomain":"x","logFlags":1})",
         "AppService::AppSetLogFlags instance not found"},
        {R"({"mt":"AppDomain","appName":"nobody","appDomain":"x","domain":"d","pwd":"p"})",
         "AppService::AppDomain instance not found"},
        {R"({"mt":"NoSuchMessage"})", "mt:NoSuchMessage"},
        {"not json {", nullptr},
        {"[1,2]", nullptr},
        {"", nullptr},
        {R"({"mt":1})", nullptr},
    };
    peer->onMessage = [&](std::string const& text) {
        if (text != initConnection) return;
        for (auto const& r : refusals) peer->Send(r.message);
        peer->Send(serviceStop);
    };
    Run();
    // No refusal may create an instance or send any message, so only the init and the close
    // complete reach the peer.
    EXPECT_TRUE(service->created.empty());
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, closeComplete}));
    for (auto const& r : refusals)
        if (r.logged) {
            EXPECT_TRUE(log.Contains(r.logged)) << r.logged;
        }
}

TEST_F(AppServiceTest, StartOfARunningInstanceIsRefused)
{
    StartService(StopMode::NextTurn);
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) {
            peer->Send(StartJson("a", "d"));
            // The duplicate start is refused without a status of its own; the two statuses counted
            // below are the first start's true and its false from the service stop.
            peer->Send(StartJson("a", "d"));
            peer->Send(serviceStop);
        }
    };
    Run();
    EXPECT_EQ(Mts(), (std::vector<std::string>{"AppServiceInitConnection", "AppStatusUpdate", "AppStatusUpdate",
                                               "AppServiceCloseComplete"}));
    EXPECT_EQ(service->created.size(), 1u);
    EXPECT_TRUE(log.Contains("AppService::AppStart a@d refused, already running"));
}

TEST_F(AppServiceTest, StartOfAStoppingInstanceWaitsForTheStop)
{
    // Manual stops let the test hold the first instance in its stopping state while the second
    // start is handled.
    StartService(StopMode::Manual);
    TestInstance* stopping = nullptr;
    service->onStop = [&](TestInstance* instance) { stopping = instance; };
    // This hook runs after each start is handled; it acts only on the second one, the one that
    // came while the instance was stopping, and then finishes the stop so the waiting start can
    // proceed.
    service->afterStart = [&] {
        // The second start arrived while the first instance was stopping.
        if (!stopping || service->created.size() != 1) return;
        EXPECT_TRUE(log.Contains("AppService::AppStart a@d waits for the stop"));
        TestInstance* instance = stopping;
        stopping = nullptr;
        instance->FinishStop();
    };
    int statuses = 0;
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(StartJson("a", "d"));
        if (!Has(text, R"("status")")) return;
        // The stop and the new start share one write, so the start is handled while the instance
        // is still stopping rather than after it has gone.
        if (++statuses == 1) peer->SendRaw(ManagerPeer::Frame(StopJson("a", "d")) + ManagerPeer::Frame(StartJson("a", "d")));
        // The third status is the second instance's true; from then on stops finish at once so the
        // service stop can complete.
        if (statuses == 3) {
            service->onStop = [](TestInstance* instance) { instance->FinishStop(); };
            peer->Send(serviceStop);
        }
    };
    Run();
    EXPECT_EQ(peer->received,
              (std::vector<std::string>{initConnection, Status("a", "d", true), Status("a", "d", false),
                                        Status("a", "d", true), Status("a", "d", false), closeComplete}));
    EXPECT_EQ(service->created.size(), 2u);
}

TEST_F(AppServiceTest, StopDropsTheStartThatWaited)
{
    StartService(StopMode::Manual);
    TestInstance* stopping = nullptr;
    service->onStop = [&](TestInstance* instance) { stopping = instance; };
    int stops = 0;
    // The stopping instance is finished only after the second stop has been handled, so that stop
    // finds the start still waiting and drops it.
    service->afterStop = [&] {
        if (++stops == 2) stopping->FinishStop();
    };
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(StartJson("a", "d"));
        if (text == Status("a", "d", true))
            peer->SendRaw(ManagerPeer::Frame(StopJson("a", "d")) + ManagerPeer::Frame(StartJson("a", "d")) +
                          ManagerPeer::Frame(StopJson("a", "d")));
        if (text == Status("a", "d", false)) peer->Send(serviceStop);
    };
    Run();
    // Only one true and one false: the dropped start never creates an instance.
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, Status("a", "d", true),
                                                        Status("a", "d", false), closeComplete}));
    EXPECT_EQ(service->created.size(), 1u);
    EXPECT_TRUE(log.Contains("AppService::AppStop a@d drops the start that waited"));
}

TEST_F(AppServiceTest, StartAfterShutdownBeganIsRefused)
{
    StartService(StopMode::Manual);
    TestInstance* stopping = nullptr;
    service->onStop = [&](TestInstance* instance) { stopping = instance; };
    // Finishing the a@d stop is delayed until after b@d's start was handled, keeping the shutdown
    // unfinished when that start arrives.
    service->afterStart = [&] {
        if (!stopping) return;
        TestInstance* instance = stopping;
        stopping = nullptr;
        instance->FinishStop();
    };
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(StartJson("a", "d"));
        // The service stop and the start of b@d arrive in one read, so the start comes while the
        // shutdown is in progress.
        if (text == Status("a", "d", true))
            peer->SendRaw(ManagerPeer::Frame(serviceStop) + ManagerPeer::Frame(StartJson("b", "d")));
    };
    Run();
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, Status("a", "d", true),
                                                        Status("a", "d", false), closeComplete}));
    EXPECT_EQ(service->created.size(), 1u);
    EXPECT_TRUE(log.Contains("AppService::AppStart b@d refused, shutting down"));
}

TEST_F(AppServiceTest, ReceiverAcceptsLengthsUpToOneMebibyte)
{
    StartService(StopMode::NextTurn);
    std::string message = R"({"mt":"LogFilesDeleted","pad":""})";
    // Inserting before the final two characters puts the padding inside the pad string; maxLength
    // minus the current size brings the message to exactly maxLength bytes, the largest accepted.
    message.insert(message.size() - 2, JsonFrameReader::maxLength - message.size(), 'x');
    ASSERT_EQ(message.size(), JsonFrameReader::maxLength);
    peer->onMessage = [&](std::string const& text) {
        if (text != initConnection) return;
        peer->Send(message);
        peer->Send(serviceStop);
    };
    Run();
    // The oversized but accepted LogFilesDeleted is handled in full, which the log records as a
    // reopen.
    EXPECT_EQ(log.settings, std::vector<std::string>{"reopen"});
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, closeComplete}));
}

TEST_F(AppServiceTest, ReceiverClosesTheLinkBeyondOneMebibyte)
{
    StartService(StopMode::NextTurn);
    peer->onMessage = [&](std::string const& text) {
        if (text != initConnection) return;
        // Only the header: a receiver that tried to read the body would wait forever.
        unsigned long n = JsonFrameReader::maxLength + 1;
        peer->SendRaw(std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)});
    };
    Run();
    EXPECT_TRUE(log.Contains("AppServiceSocket::SocketRecvResult message of 1048577 bytes refused"));
    // The refusal closes the link before anything else is sent, so no close complete follows the
    // init.
    EXPECT_EQ(peer->received, std::vector<std::string>{initConnection});
    EXPECT_TRUE(log.Contains("AppServiceSocket::AppSocketShutdown"));
    EXPECT_TRUE(log.Contains("AppServiceSocket::SocketShutdown reason:0"));
}

TEST_F(AppServiceTest, SenderDropsAMessageOver65535Bytes)
{
    StartService(StopMode::NextTurn);
    // The alarm's size depends on the number of digits in its time member, so the expected size is
    // computed with the current time in seconds.
    std::string const now = std::to_string(time(nullptr));
    std::string const empty = R"({"mt":"AppAlarm","serviceID":"svc","appName":"a","appDomain":"d","type":0,)"
                              R"("severity":2,"code":7,"time":)" +
                              now + R"(,"text":"","details":"dd"})";
    // An alarm whose text is fits is exactly 65535 bytes, the largest the sender passes; over
    // makes it 65536, one byte too many.
    std::string const fits(65535 - empty.size(), 'x');
    std::string const over(fits.size() + 1, 'x');
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(StartJson("a", "d"));
        if (text == Status("a", "d", true)) {
            TestInstance* instance = service->Find("a", "d");
            instance->SetAlarm(7, 2, fits.c_str(), "dd");
            instance->SetAlarm(7, 2, over.c_str(), "dd");
            instance->ClearAlarm(8, 1, "cleared", "none");
            // The event is given no details, and its message below has no details member at all.
            instance->SendEvent(9, 0, "event", nullptr);
        }
        // The event is the last message sent, so its arrival means every alarm before it was
        // handled.
        if (Has(text, R"("text":"event")")) peer->Send(serviceStop);
    };
    Run();
    // Three AppAlarm messages arrive, not four: the oversized one is dropped and the ones after it
    // still go out.
    ASSERT_EQ(Mts(), (std::vector<std::string>{"AppServiceInitConnection", "AppStatusUpdate", "AppAlarm", "AppAlarm",
                                               "AppAlarm", "AppStatusUpdate", "AppServiceCloseComplete"}));
    EXPECT_EQ(peer->received[2].size(), 65535u);
    EXPECT_TRUE(log.Contains("SendJsonFrame AppAlarm of 65536 bytes dropped"));
    // Masks the time member so the clear and event messages can be compared as whole strings; they
    // show type 1 for a cleared alarm and type 2 for an event.
    std::regex const time(R"("time":\d+,)");
    EXPECT_EQ(std::regex_replace(peer->received[3], time, R"("time":T,)"),
              R"({"mt":"AppAlarm","serviceID":"svc","appName":"a","appDomain":"d","type":1,"severity":1,"code":8,)"
              R"("time":T,"text":"cleared","details":"none"})");
    EXPECT_EQ(std::regex_replace(peer->received[4], time, R"("time":T,)"),
              R"({"mt":"AppAlarm","serviceID":"svc","appName":"a","appDomain":"d","type":2,"severity":0,"code":9,)"
              R"("time":T,"text":"event"})");
}

TEST_F(AppServiceTest, SecretsNeverReachTheLog)
{
    // Both sides log local socket traffic, so every hexdump is captured, prefixed with the side
    // that made it.
    StartService(StopMode::NextTurn, LOG_LOCAL_SOCKET);
    peer->logFlags = LOG_LOCAL_SOCKET;
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) {
            peer->Send(StartJson("a", "d"));
            peer->Send(R"({"mt":"SetCertificate","cert":"PRIVATE-KEY"})");
            peer->Send(R"({"mt":"AppDomain","appName":"a","appDomain":"d","domain":"x","pwd":"dom-s3cret"})");
        }
        if (text == Status("a", "d", true)) peer->Send(serviceStop);
    };
    Run();
    ASSERT_EQ(Mts().back(), "AppServiceCloseComplete");
    auto from = [&](std::string const& who) {
        return std::count_if(log.hexdumps.begin(), log.hexdumps.end(),
                             [&](std::string const& d) { return d.rfind(who + ":", 0) == 0; });
    };
    // The peer's socket dumps what it sends and receives, so the capture sees dumps.
    EXPECT_GT(from("peer"), 0);
    // The service's own socket dumps nothing, while the peer's dumps show the capture is working.
    EXPECT_EQ(from("svc"), 0);
    // Checks every logged line for the app and database passwords from StartJson, the certificate
    // and the domain password.
    for (auto const& line : log.lines)
        for (char const* secret : {"app-s3cret", "db-s3cret", "PRIVATE-KEY", "dom-s3cret"})
            EXPECT_FALSE(Has(line, secret)) << line;
}

TEST_F(AppServiceTest, LostManagerStopsTheInstancesAndEnds)
{
    StartService(StopMode::NextTurn);
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(StartJson("a", "d"));
        // The peer drops the link while an instance runs, so no close complete is ever sent.
        if (text == Status("a", "d", true)) peer->Close();
    };
    Run();
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, Status("a", "d", true)}));
    // Losing the manager still stops the running instance before the service ends.
    EXPECT_EQ(service->stopped, std::vector<std::string>{"a@d"});
    EXPECT_TRUE(log.Contains("AppServiceSocket::SocketShutdown reason:1"));
}

TEST_F(AppServiceTest, NoManagerListeningEndsTheService)
{
    // The suffix names a path where nobody listens, so the connection fails and the service ends
    // without being accepted.
    std::string const path = peer->Path() + "-absent";
    AppServiceArgs args = ServiceArgs(path.c_str());
    service.reset(new TestService(iomux, provider.get(), &args, StopMode::NextTurn));
    Run();
    EXPECT_FALSE(peer->accepted);
    // Any shutdown reason is accepted here; only the fact of the shutdown is checked.
    EXPECT_TRUE(log.Contains("AppServiceSocket::SocketShutdown reason:"));
}

TEST_F(AppServiceTest, DeadlineEndsAShutdownThatInstancesNeverFinish)
{
    StartService(StopMode::Manual);
    // With manual stops and no FinishStop the instance never completes; the 200 ms deadline is
    // what ends the shutdown, well inside the watchdog's twenty seconds.
    service->SetShutdownDeadline(200);
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(StartJson("a", "d"));
        if (text == Status("a", "d", true)) peer->Send(serviceStop);
    };
    Run();
    // No close complete is sent, since an instance was still running when the deadline struck.
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, Status("a", "d", true)}));
    EXPECT_TRUE(log.Contains("AppServiceSocket::ShutdownTimeout svc socket connected 0 1 0"));
    EXPECT_TRUE(log.Contains("AppService::ShutdownTimeout svc 1"));
    EXPECT_TRUE(log.Contains("AppServiceSocket::SocketShutdown reason:0"));
    // Destroying the service deletes the instance that never finished stopping, which the
    // destructor logs.
    service.reset();
    EXPECT_TRUE(log.Contains("AppService::~AppService deletes a@d, still running"));
}

TEST_F(AppServiceTest, DeadlineEndsAShutdownThatTheManagerNeverCloses)
{
    StartService(StopMode::NextTurn);
    service->SetShutdownDeadline(200);
    // The peer keeps the link open after the close complete, so only the deadline ends the
    // service.
    peer->closeOnComplete = false;
    peer->onMessage = [&](std::string const& text) {
        if (text == initConnection) peer->Send(serviceStop);
    };
    Run();
    EXPECT_EQ(peer->received, (std::vector<std::string>{initConnection, closeComplete}));
    EXPECT_TRUE(log.Contains("AppServiceSocket::ShutdownTimeout svc socket not-connected 1 1 0"));
}
