#pragma once
// The base of the process's one service object. It keeps the app instances in a
// tree keyed "name@domain" and talks to the app manager through its
// AppServiceSocket; without a manager ("manager=" absent or empty) it runs
// stand-alone: main starts one instance itself and the shutdown goes straight
// to the event loop once the instances have stopped. A stand-alone instance
// that stops of itself (its start failed) ends the program as a shutdown
// would, instead of leaving it idle.
//
// Starting and stopping instances follows the manager's requests, with these
// rules (each refusal is logged and the request ignored):
// - a start needs "appName", "appDomain", "webserver" and "webserverPath";
// - a start for an instance that is running is refused; one for an instance
//   that is stopping waits until it has stopped, then starts (a later stop
//   drops the waiting start);
// - once the shutdown has begun every start is refused, so the tree empties;
// - requests naming an instance that is not in the tree are refused.
// The subclass provides the instances (CreateInstance) and the apps
// (AppServiceApps); everything else has a working base.

#include <cstdint>

#include "runtime/instance_log.h"
#include "service/app_instance.h"
#include "service/app_service_link.h"
#include "service/app_service_socket.h"
#include "service/args.h"

class IIoMux;
class ISocketProvider;

class AppService : public UAppServiceSocket, public IInstanceLog {
public:
    // Applies the service options (hex dumps off, the log size, the log flags)
    // and connects to the manager when args->manager is a non-empty path.
    AppService(IIoMux* iomux, ISocketProvider* localSocketProvider, AppServiceArgs* args);
    // Instances still in the tree (a shutdown whose deadline passed) are
    // deleted here; a subclass whose instances use its own members deletes
    // them in its destructor first.
    ~AppService() override;

    // False for a stand-alone run, in which main starts the one instance.
    bool HasManager() const { return hasManager; }

    void AppServiceShutdown() override;
    void AppServiceShutdownTimeout() override;
    void AppStart(AppInstanceArgs* args) override;
    void UpdateServerCertificate(char const* cert) override;
    void AppStop(char const* appName, char const* appDomain) override;
    void AppSetLogFlags(char const* appName, char const* appDomain, uint64_t flags) override;
    void UpdateAppPlatformDNSName(char const* name) override;
    void AppInstancePlugins(istd::list<AppInstancePlugin>* list) override;
    void AppDomain(char const* appName, char const* appDomain, char const* domain, char const* password) override;

    char const* GetAppName() const override { return serviceId; }
    char const* GetAppDomain() const override { return ""; }

    // Creates the app's instance; never null.
    virtual AppInstance* CreateInstance(AppInstanceArgs* args) = 0;

    // The instance's stop is complete: it leaves the tree and is deleted, then
    // a start that waited for it runs and a pending shutdown continues.
    void AppStopped(AppInstance* instance);
    void SetAllInstancesLogFlags(uint64_t flags);
    char const* GetAppPlatformDNSName() const { return dnsName; }
    char const* GetAppServiceId() const { return serviceId; }

    // The announcements of an instance (AppInstance calls these).
    void AppInstanceStatus(AppInstance* instance, char const* webserverPath, bool status);
    void AppInstanceAlarm(AppInstance* instance, ServiceAlarmType type, unsigned short code,
                          ServiceAlarmSeverity severity, char const* text, char const* details);

protected:
    // The time the shutdown may take before the link gives up waiting.
    void SetShutdownDeadline(unsigned ms) { link.SetShutdownDeadline(ms); }
    // Null when not in the tree (or either name is null).
    AppInstance* FindInstance(char const* appName, char const* appDomain) const;

private:
    // Calls f on every instance in tree order; f may stop (and so delete) the
    // instance it is given.
    template <class F> void ForEachInstance(F f);
    void StartInstance(AppInstanceArgs* args);
    void StopInstance(AppInstance* instance);

    char* const serviceId;
    bool const hasManager;
    AppServiceSocket link;
    btree* instances = nullptr;
    char* certificate = nullptr;
    unsigned long certificateLength = 0;
    char* dnsName = nullptr;
    bool instancesClosing = false;
    IIoMux* const iomux;
    bool shutdown = false;
};
