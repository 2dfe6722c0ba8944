// The service options act when the service is constructed: hex dumps, the log
// size and the log flags; an empty "manager=" means a stand-alone run.

#include "app_service_fixture.h"
#include "build.h"

// One row of the table: the three options handed to the service and the settings the recording log
// must have received from the constructor, in the order given.
struct OptionsCase {
    bool disableHexdumps;
    long logSize;
    uint64_t logFlags;
    std::vector<std::string> settings;
};

class ServiceOptions : public AppServiceTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(ServiceOptions, ActOnTheLogAtConstruction)
{
    AppServiceArgs args = ServiceArgs(nullptr);
    args.disableHexdumps = GetParam().disableHexdumps;
    args.logSize = GetParam().logSize;
    args.logFlags = GetParam().logFlags;
    // The service is built only after the options are set, because the options take effect in the
    // constructor and nowhere later.
    service.reset(new TestService(iomux, provider.get(), &args, StopMode::NextTurn));
    EXPECT_EQ(log.settings, GetParam().settings);
    EXPECT_EQ(service->logFlags, GetParam().logFlags);
    EXPECT_TRUE(log.Contains("AppService::AppService " MESSAGES_BUILD));
}

// Only disableHexdumps sends "hexdump off", and only the sizes 5242880 and 1000 are passed on,
// while 0 and -1 send nothing. The flags reach the service unchanged whatever the other options
// are.
INSTANTIATE_TEST_SUITE_P(AppService, ServiceOptions,
                         ::testing::Values(OptionsCase{false, 0, 0, {}},
                                           OptionsCase{true, 0, 0x1000, {"hexdump off"}},
                                           OptionsCase{false, 5242880, 0, {"log size 5242880"}},
                                           OptionsCase{true, 1000, 0x4002, {"hexdump off", "log size 1000"}},
                                           OptionsCase{false, -1, 0, {}}));

TEST_F(AppServiceTest, EmptyManagerMeansStandAlone)
{
    AppServiceArgs args = ServiceArgs("");
    service.reset(new TestService(iomux, provider.get(), &args, StopMode::NextTurn));
    EXPECT_FALSE(service->HasManager());
    // A shutdown queued before Run makes the loop end at once, so the checks that follow show that
    // a stand-alone service made no connection and logged no socket shutdown.
    iomux->Shutdown();
    Run();
    EXPECT_FALSE(peer->accepted);
    EXPECT_FALSE(log.Contains("AppServiceSocket::SocketShutdown"));
}
