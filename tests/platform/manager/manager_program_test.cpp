// The stand-in manager as a program, with a service of the test's own
// connected to it over its socket: it starts the instances of its command
// line, forwards SIGTERM as "AppServiceStop", prints what it receives and
// ends when the service has closed; secrets stay out of its output.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>

#include "manager_process.h"
#include "net/socket.h"
#include "runtime/iomux_epoll.h"
#include "runtime/timer.h"
#include "service/test_service.h"
#include "support/capture_debug.h"

namespace {

class Watchdog : public UTimer {
public:
    explicit Watchdog(IIoMux* iomux) : iomux(iomux), timer(iomux, this) { timer.Start(20000); }
    void TimerOnTimeout(ITimer*) override
    {
        ADD_FAILURE() << "the service did not complete its shutdown";
        static_cast<IoMux*>(iomux)->Terminate();
    }
    IIoMux* const iomux;
    ITimer timer;
};

std::vector<std::string> const secrets = {"file-app-pw", "file-db-pw", "env-app-pw", "env-db-pw"};

}  // namespace

TEST(ManagerProgram, StartsTheInstancesAndStopsThemOnSigterm)
{
    ManagerProcess manager(MANAGER_PROGRAM);
    std::string file = manager.WriteFile("one.secrets", "app-password=file-app-pw\ndb-password=file-db-pw\n", 0600);
    manager.Start({"--socket", manager.socket, "--log-flags", "0x1000", "--instance", "messages@one.example",
                   "--webserver", "/run/ws", "--db-name", "msgs", "--db-user", "writer", "--secrets", file,
                   "--instance", "messages@two.example", "--webserver-path", "/chat", "--instance-log-flags",
                   "0x1000"},
                  {"PLATFORM_APP_PASSWORD=env-app-pw", "PLATFORM_DB_PASSWORD=env-db-pw"});
    ASSERT_TRUE(manager.WaitFor("listening on " + manager.socket)) << manager.output;
    struct stat status;
    ASSERT_EQ(stat(manager.socket.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    {
        CaptureDebug log;
        IIoMux* iomux = IIoMux::Create(true, 0);
        std::unique_ptr<ISocketProvider> provider(CreateLocalSocketProvider());
        AppServiceArgs args = ServiceArgs(manager.socket.c_str());
        std::unique_ptr<TestService> service(new TestService(iomux, provider.get(), &args, StopMode::NextTurn));
        service->onCreated = [&](TestInstance*) {
            if (service->created.size() == 2) kill(manager.pid, SIGTERM);
        };
        {
            Watchdog watchdog(iomux);
            iomux->Run();
        }
        EXPECT_EQ(service->created,
                  (std::vector<std::string>{
                      "messages@one.example file-app-pw /run/ws /messages  msgs writer file-db-pw (null) 0",
                      "messages@two.example env-app-pw /var/run/webserver/webserver /chat  messages messages "
                      "env-db-pw (null) 4096"}));
        EXPECT_EQ(service->stopped, (std::vector<std::string>{"messages@two.example", "messages@one.example"}));
        service.reset();
        provider.reset();
        delete iomux;
    }

    int exit = manager.Wait();
    ASSERT_NE(exit, -1) << manager.output;
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << manager.output;
    std::string const& out = manager.output;
    for (char const* line :
         {"platform-manager service connected", "platform-manager received {\"mt\":\"AppServiceInitConnection\"",
          "platform-manager sent AppStart messages@one.example", "platform-manager sent AppStart messages@two.example",
          "\"appDomain\":\"one.example\",\"status\":true", "\"appDomain\":\"two.example\",\"status\":true",
          "platform-manager sent AppServiceStop", "\"appDomain\":\"one.example\",\"status\":false",
          "\"appDomain\":\"two.example\",\"status\":false",
          "platform-manager received {\"mt\":\"AppServiceCloseComplete\",\"appServiceID\":\"svc\"}"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (auto const& secret : secrets) EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
    // The socket log is on, its hex dumps are not.
    EXPECT_NE(out.find("UDSocket("), std::string::npos) << out;
    EXPECT_FALSE(std::regex_search(out, std::regex("[0-9A-F]{8} - [0-9A-F]{2} "))) << out;
    EXPECT_NE(stat(manager.socket.c_str(), &status), 0) << "the socket file is left behind";
}

TEST(ManagerProgram, EndsOnSigtermWithoutService)
{
    ManagerProcess manager(MANAGER_PROGRAM);
    manager.Start({"--socket", manager.socket, "--instance", "messages@one.example"});
    ASSERT_TRUE(manager.WaitFor("listening on " + manager.socket)) << manager.output;
    kill(manager.pid, SIGTERM);
    int exit = manager.Wait();
    ASSERT_NE(exit, -1) << manager.output;
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << manager.output;
}

TEST(ManagerProgram, EndsWhenItCannotListen)
{
    ManagerProcess manager(MANAGER_PROGRAM);
    std::string const tooLong = manager.folder + "/" + std::string(120, 's');
    manager.Start({"--socket", tooLong, "--instance", "messages@one.example"});
    int exit = manager.Wait();
    ASSERT_NE(exit, -1) << manager.output;
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 1) << manager.output;
    EXPECT_NE(manager.output.find("platform-manager cannot listen on " + tooLong + " (reason 3)"), std::string::npos)
        << manager.output;
}

TEST(ManagerProgram, RefusesSecretsOnTheCommandLineAndInFilesOthersMayRead)
{
    ManagerProcess manager(MANAGER_PROGRAM);
    std::string open = manager.WriteFile("open.secrets", "app-password=file-app-pw\n", 0644);
    struct Case {
        std::vector<std::string> args;
        char const* says;
    } const cases[] = {
        {{"--socket", manager.socket, "--instance", "a@b", "--app-password=file-app-pw"}, "--app-password: passwords"},
        {{"--socket", manager.socket, "--instance", "a@b", "--db-password", "file-db-pw"}, "--db-password: passwords"},
        {{"--socket", manager.socket, "--instance", "a@b", "--secrets", open}, "may be read by others"},
        {{"--instance", "a@b"}, "--socket PATH is required"},
        {{"--socket", manager.socket, "--webserver", "/w"}, "instance options follow --instance"},
        {{"--socket", manager.socket, "--instance", "nodomain"}, "--instance: invalid value"},
    };
    for (auto const& c : cases) {
        ManagerProcess run(MANAGER_PROGRAM);
        run.Start(c.args);
        int exit = run.Wait();
        ASSERT_NE(exit, -1);
        EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        for (auto const& secret : secrets) EXPECT_EQ(run.output.find(secret), std::string::npos) << run.output;
    }
}
