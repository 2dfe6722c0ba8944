// The instance base: its key, its own copies of the parameters, and its
// announcements when there is no manager to hear them.

#include <cstdlib>
#include <cstring>

#include "app_service_fixture.h"

TEST(AppInstanceKey, IsNameAtDomain)
{
    char* key = AppInstance::GenerateKey("messages", "example.com");
    EXPECT_STREQ(key, "messages@example.com");
    free(key);
}

TEST_F(AppServiceTest, InstanceKeepsCopiesOfItsParameters)
{
    StartStandAlone(StopMode::NextTurn);
    char name[] = "app", domain[] = "example.com", ws[] = "/run/ws", path[] = "/app", db[] = "msgs";
    AppInstanceArgs args;
    args.appName = name;
    args.appDomain = domain;
    args.webserver = ws;
    args.webserverPath = path;
    args.dbName = db;
    args.logFlags = 0x20;
    service->AppStart(&args);
    for (char* s : {name, domain, ws, path, db}) memset(s, '#', strlen(s));
    TestInstance* instance = service->Find("app", "example.com");
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->GetKey(), "app@example.com");
    EXPECT_STREQ(instance->GetAppName(), "app");
    EXPECT_STREQ(instance->GetAppDomain(), "example.com");
    EXPECT_EQ(instance->logFlags, 0x20u);
    iomux->Shutdown();
    Run();
}

namespace {

// A stand-alone service (instances stop on the next loop turn) running the
// instance main starts, with the defaults of a stand-alone run.
class StandAloneTest : public AppServiceTest {
protected:
    TestInstance* StandAloneInstance()
    {
        StartStandAlone(StopMode::NextTurn);
        AppInstanceArgs args;
        args.appName = "messages";
        args.appDomain = "messages.localhost";
        args.webserver = "/var/run/webserver/webserver";
        args.webserverPath = "/messages";
        service->AppStart(&args);
        return service->Find("messages", "messages.localhost");
    }
};

}  // namespace

TEST_F(StandAloneTest, StartsAndStopsWithoutManager)
{
    TestInstance* instance = StandAloneInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(service->HasManager());
    // Nobody to hear them: dropped without a trace on the wire.
    instance->SetAlarm(1, 2, "raised", "details");
    instance->ClearAlarm(1, 2, "cleared", "details");
    instance->SendEvent(1, 2, "event", nullptr);
    iomux->Shutdown();
    Run();
    EXPECT_EQ(service->stopped, std::vector<std::string>{"messages@messages.localhost"});
    EXPECT_TRUE(log.Contains("AppServiceSocket::AppSendStatus status:1"));
    EXPECT_TRUE(log.Contains("AppServiceSocket::AppSendStatus status:0"));
    EXPECT_FALSE(peer->accepted);
}

TEST_F(StandAloneTest, EndsWhenItsInstanceStopsOfItself)
{
    TestInstance* instance = StandAloneInstance();
    ASSERT_NE(instance, nullptr);
    instance->FinishStop();  // as an instance whose start failed does
    Run();
    EXPECT_EQ(service->Find("messages", "messages.localhost"), nullptr);
    EXPECT_TRUE(log.Contains("AppService::AppStopped no instance left to run, ending"));
}
