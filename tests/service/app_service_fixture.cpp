/*
 * Builds the environment shared by the service tests: a loop, a local socket provider, a manager
 * peer and a watchdog timer, with a service created either against the peer's path or stand-alone.
 * Run() arms the watchdog around the loop, so a service that never finishes its shutdown fails the
 * test instead of hanging it. TearDown() destroys the members in reverse dependency order.
 */
#include "app_service_fixture.h"

#include "runtime/iomux_epoll.h"

void AppServiceTest::SetUp()
{
    iomux = IIoMux::Create(true, 0);
    provider.reset(CreateLocalSocketProvider());
    peer.reset(new ManagerPeer(iomux, provider.get()));
    // The fixture itself is the watchdog's user, so its TimerOnTimeout below is the callback.
    watchdog.reset(new ITimer(iomux, this));
}

void AppServiceTest::TearDown()
{
    // The service goes first because it still refers to the peer's socket, the provider and the
    // loop; the loop is deleted last, after every timer and socket that uses it.
    service.reset();
    peer.reset();
    watchdog.reset();
    provider.reset();
    delete iomux;
}

void AppServiceTest::TimerOnTimeout(ITimer*)
{
    ADD_FAILURE() << "the service did not complete its shutdown";
    // Terminate is used rather than Shutdown, which would start yet another orderly shutdown that
    // the stuck service might not complete.
    static_cast<IoMux*>(iomux)->Terminate();
}

void AppServiceTest::StartService(StopMode mode, uint64_t logFlags)
{
    AppServiceArgs args = ServiceArgs(peer->Path().c_str());
    args.logFlags = logFlags;
    service.reset(new TestService(iomux, provider.get(), &args, mode));
}

void AppServiceTest::StartStandAlone(StopMode mode)
{
    // A null manager path is what makes the service run stand-alone.
    AppServiceArgs args = ServiceArgs(nullptr);
    service.reset(new TestService(iomux, provider.get(), &args, mode));
}

void AppServiceTest::Run()
{
    // Twenty seconds is far above any test's own delays, which are at most a few hundred
    // milliseconds.
    watchdog->Start(20000);
    iomux->Run();
    watchdog->Cancel();
}

std::vector<std::string> AppServiceTest::Mts() const
{
    std::vector<std::string> mts;
    for (auto const& text : peer->received) mts.push_back(ManagerPeer::Mt(text));
    return mts;
}

std::string AppServiceTest::StartJson(std::string const& name, std::string const& domain)
{
    return R"({"mt":"AppStart","instance":{"appName":")" + name + R"(","appDomain":")" + domain +
           R"(","appPassword":"app-s3cret","webserver":"/run/ws","webserverPath":"/messages","dbHost":"db.local",)"
           R"("dbName":"msgs","dbUser":"writer","dbPassword":"db-s3cret","workingPath":"/work","logFlags":4096}})";
}

std::string AppServiceTest::StopJson(std::string const& name, std::string const& domain)
{
    return R"({"mt":"AppStop","instance":{"appName":")" + name + R"(","appDomain":")" + domain + R"("}})";
}
