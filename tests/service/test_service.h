#pragma once
// A service and instance of the test's own, on the base classes: they record
// what reaches them and stop in the way the test chooses.

#include <functional>
#include <string>
#include <vector>

#include "runtime/iomux.h"
#include "service/app_instance.h"
#include "service/app_service.h"

enum class StopMode {
    Immediate,  // AppStopped from inside Stop
    NextTurn,   // AppStopped from a deferred call
    Manual,     // AppStopped when the test calls FinishStop (onStop hears of the stop)
};

class TestService;

class TestInstance : public AppInstance, public UIoExec {
public:
    TestInstance(TestService* owner, IIoMux* iomux, AppInstanceArgs* args);
    void Stop() override;
    void ServerCertificateUpdate(unsigned char const* cert, unsigned long length) override;
    void SetAppDomain(char const* domain, char const* password) override;
    void IoExec(void* context) override;
    // Ends a Manual stop.
    void FinishStop();

private:
    TestService* const owner;
    IIoMux* const iomux;
};

class TestService : public AppService {
public:
    TestService(IIoMux* iomux, ISocketProvider* provider, AppServiceArgs* args, StopMode mode);

    AppInstance* CreateInstance(AppInstanceArgs* args) override;
    void AppServiceApps(istd::list<AppServiceApp>* list) override;
    void AppInstancePlugins(istd::list<AppInstancePlugin>* list) override;
    void AppStart(AppInstanceArgs* args) override;
    void AppStop(char const* appName, char const* appDomain) override;

    TestInstance* Find(char const* name, char const* domain) const;
    using AppService::SetShutdownDeadline;

    StopMode const mode;
    // Each instance created, with every parameter it was given.
    std::vector<std::string> created;
    // The keys of the instances told to stop, in order.
    std::vector<std::string> stopped;
    // What reached the instances: "cert <key> <certificate>", "domain <key> <domain> <password>".
    std::vector<std::string> events;
    // After the base has handled an "AppStart" or an "AppStop".
    std::function<void()> afterStart;
    std::function<void()> afterStop;
    // A Manual stop began.
    std::function<void(TestInstance*)> onStop;
    // After an instance was created.
    std::function<void(TestInstance*)> onCreated;

private:
    IIoMux* const iomux;
};

// The service arguments with "manager=" (null: stand-alone).
AppServiceArgs ServiceArgs(char const* manager);
