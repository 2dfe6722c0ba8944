#pragma once
// A loop, the local socket provider, a manager peer listening in a folder of
// its own and a test service connected to it. Run() runs the loop until the
// service has completed its shutdown (or a watchdog fails the test).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "manager_peer.h"
#include "recording_debug.h"
#include "runtime/timer.h"
#include "test_service.h"

class AppServiceTest : public ::testing::Test, public UTimer {
protected:
    void SetUp() override;
    void TearDown() override;
    void TimerOnTimeout(ITimer* timer) override;

    // The service, connected to the peer (or stand-alone with `manager` null).
    void StartService(StopMode mode, uint64_t logFlags = 0);
    void StartStandAlone(StopMode mode);
    void Run();
    // The "mt" of every message the peer received.
    std::vector<std::string> Mts() const;

    // An "AppStart" with every member, and an "AppStop".
    static std::string StartJson(std::string const& name, std::string const& domain);
    static std::string StopJson(std::string const& name, std::string const& domain);

    RecordingDebug log;
    IIoMux* iomux = nullptr;
    std::unique_ptr<ISocketProvider> provider;
    std::unique_ptr<ManagerPeer> peer;
    std::unique_ptr<ITimer> watchdog;
    std::unique_ptr<TestService> service;
};
