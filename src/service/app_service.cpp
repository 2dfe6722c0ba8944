/*
 * Runs the app instances of one service, keeping them in a tree keyed by name@domain and handling
 * requests to start and stop them, set log flags, pass on certificates and add domains. Instance
 * status and alarms go out over link. A start for an instance that is still stopping is parked on
 * that instance and replayed from AppStopped once it is deleted. Shutdown stops each instance once
 * and reports completion when the tree is empty; without a manager, the loop is shut down when the
 * last instance stops.
 */
#include "service/app_service.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "build.h"
#include "runtime/assertion.h"
#include "runtime/debug.h"
#include "util/str.h"

namespace {

bool Empty(char const* s)
{
    return !s || !*s;
}

// The first parameter a start cannot do without, or null.
char const* MissingStartArgument(AppInstanceArgs const* args)
{
    if (Empty(args->appName)) return "appName";
    if (Empty(args->appDomain)) return "appDomain";
    if (Empty(args->webserver)) return "webserver";
    if (Empty(args->webserverPath)) return "webserverPath";
    return nullptr;
}

}  // namespace

AppService::AppService(IIoMux* iomux, ISocketProvider* localSocketProvider, AppServiceArgs* args)
    : serviceId(str::malloc_strcpy(args->serviceID ? args->serviceID : "")),
      hasManager(!Empty(args->manager)),
      link(iomux, localSocketProvider, this, this, serviceId),
      iomux(iomux)
{
    if (args->disableHexdumps) debug->SetHexdump(false);
    if (args->logSize > 0) debug->SetLogFileSize(args->logSize);
    logFlags = args->logFlags;
    link.logFlags = args->logFlags;
    debug->printf("AppService::AppService %s", MESSAGES_BUILD);
    // The link connects only when a manager is given; without one, AppStopped ends the loop after
    // the last instance stops.
    if (hasManager) link.Connect(args->manager);
}

AppService::~AppService()
{
    // Each remaining instance is removed from the tree before it is deleted, so the tree never
    // holds a freed node.
    while (instances) {
        AppInstance* instance = static_cast<AppInstance*>(btree::btree_find_left(instances));
        debug->printf("AppService::~AppService deletes %s, still running", instance->GetKey());
        instances = btree::btree_get(instances, instance);
        delete instance;
    }
    free(certificate);
    free(dnsName);
    free(serviceId);
}

template <class F> void AppService::ForEachInstance(F f)
{
    // The successor is looked up by the current key before f runs, because f may stop, and so
    // delete, the current instance.
    for (btree* b = btree::btree_find_left(instances); b;) {
        AppInstance* instance = static_cast<AppInstance*>(b);
        b = btree::btree_find_next_left(instances, instance->GetKey());
        f(instance);
    }
}

AppInstance* AppService::FindInstance(char const* appName, char const* appDomain) const
{
    if (!appName || !appDomain) return nullptr;
    // A temporary key is built for the search and freed again; the lookup returns null when the
    // name or domain is missing.
    char* key = AppInstance::GenerateKey(appName, appDomain);
    btree* found = btree::btree_find(instances, key);
    free(key);
    return static_cast<AppInstance*>(found);
}

void AppService::AppServiceShutdown()
{
    debug->printf("AppService::Shutdown");
    shutdown = true;
    // instancesClosing makes sure all instances are told to stop only once, however often shutdown
    // is requested.
    if (!instancesClosing) {
        debug->printf("AppService::CloseApps");
        instancesClosing = true;
        ForEachInstance([this](AppInstance* instance) { StopInstance(instance); });
    }
    // With no instance left there is nothing to wait for; otherwise AppStopped reports completion
    // when the last one is gone.
    if (!instances) link.AppServiceShutdownComplete();
}

void AppService::AppServiceShutdownTimeout()
{
    debug->printf("AppService::ShutdownTimeout %s %d", serviceId, instances ? instances->count : 0);
}

void AppService::AppStart(AppInstanceArgs* args)
{
    // Starts without a name, domain, webserver or webserverPath are refused before any instance is
    // built, since the AppInstance constructor asserts on the name and domain.
    if (char const* missing = MissingStartArgument(args)) {
        debug->printf("AppService::AppStart refused, %s missing", missing);
        return;
    }
    debug->printf("AppService::AppStart %s@%s", args->appName, args->appDomain);
    if (shutdown) {
        debug->printf("AppService::AppStart %s@%s refused, shutting down", args->appName, args->appDomain);
        return;
    }
    AppInstance* existing = FindInstance(args->appName, args->appDomain);
    if (!existing) {
        StartInstance(args);
        return;
    }
    if (!existing->stopping) {
        debug->printf("AppService::AppStart %s@%s refused, already running", args->appName, args->appDomain);
        return;
    }
    // A start for a stopping instance is kept as a copy, because args is borrowed only for the
    // call, and it replaces any start that was already waiting.
    debug->printf("AppService::AppStart %s@%s waits for the stop", args->appName, args->appDomain);
    delete existing->restart;
    existing->restart = new AppInstanceArgsCopy(*args);
}

void AppService::StartInstance(AppInstanceArgs* args)
{
    AppInstance* instance = CreateInstance(args);
    ASSERT(instance, "AppService::CreateInstance returned no instance");
    instances = btree::btree_put(instances, instance);
    // A new instance receives the current certificate at once, null and 0 when there is none.
    instance->ServerCertificateUpdate(reinterpret_cast<unsigned char const*>(certificate), certificateLength);
}

void AppService::AppStop(char const* appName, char const* appDomain)
{
    AppInstance* instance = FindInstance(appName, appDomain);
    if (!instance) {
        debug->printf("AppService::AppStop appInstance not found");
        return;
    }
    // A stop cancels a start waiting on the instance, so the instance stays stopped.
    if (instance->restart) {
        debug->printf("AppService::AppStop %s drops the start that waited", instance->GetKey());
        delete instance->restart;
        instance->restart = nullptr;
    }
    StopInstance(instance);
}

void AppService::StopInstance(AppInstance* instance)
{
    if (instance->stopping) return;
    // stopping is set before Stop runs, because Stop may call AppStopped and delete the instance;
    // repeated requests then return at once.
    instance->stopping = true;
    instance->Stop();
}

void AppService::AppStopped(AppInstance* instance)
{
    debug->printf("AppService::AppStopped %s@%s", instance->GetAppName(), instance->GetAppDomain());
    // The instance is removed from the tree and its restart taken over before the delete, because
    // the destructor deletes restart.
    instances = btree::btree_get(instances, instance);
    AppInstanceArgsCopy* restart = instance->restart;
    instance->restart = nullptr;
    delete instance;
    if (restart) {
        // The waiting start goes through all of AppStart's checks, so it is refused during
        // shutdown; the new instance copies what it needs, so the copy can be deleted right after.
        AppStart(restart);
        delete restart;
    }
    // A restarted instance is back in the tree, so neither shutdown completion nor loop shutdown
    // follows.
    if (instancesClosing && !instances) link.AppServiceShutdownComplete();
    else if (!hasManager && !instances) {
        debug->printf("AppService::AppStopped no instance left to run, ending");
        iomux->Shutdown();
    }
}

void AppService::AppSetLogFlags(char const* appName, char const* appDomain, uint64_t flags)
{
    if (!appName || !appDomain) return;
    AppInstance* instance = FindInstance(appName, appDomain);
    if (!instance) {
        debug->printf("AppService::AppSetLogFlags instance not found");
        return;
    }
    instance->logFlags = flags;
}

void AppService::SetAllInstancesLogFlags(uint64_t flags)
{
    debug->printf("AppService::SetAllInstancesLogFlags %llu", (unsigned long long)flags);
    ForEachInstance([flags](AppInstance* instance) { instance->logFlags = flags; });
    // The service's own log flags and the link's flags follow the new value as well.
    logFlags = flags;
    link.logFlags = flags;
}

void AppService::UpdateServerCertificate(char const* cert)
{
    free(certificate);
    // An empty certificate is stored as null with length 0; instances may use the buffer only
    // during their ServerCertificateUpdate call.
    certificate = Empty(cert) ? nullptr : str::malloc_strcpy(cert);
    certificateLength = certificate ? strlen(certificate) : 0;
    debug->printf("AppService::UpdateServerCertificate cert:%x certLen:%u", unsigned(uintptr_t(certificate)),
                  unsigned(certificateLength));
    ForEachInstance([this](AppInstance* instance) {
        instance->ServerCertificateUpdate(reinterpret_cast<unsigned char const*>(certificate), certificateLength);
    });
}

void AppService::UpdateAppPlatformDNSName(char const* name)
{
    free(dnsName);
    // The name is only stored and is not passed on to the instances.
    dnsName = str::malloc_strcpy(name);
}

// Plugin lists are ignored.
void AppService::AppInstancePlugins(istd::list<AppInstancePlugin>*) {}

void AppService::AppDomain(char const* appName, char const* appDomain, char const* domain, char const* password)
{
    if (!appName || !appDomain) return;
    AppInstance* instance = FindInstance(appName, appDomain);
    if (!instance) {
        debug->printf("AppService::AppDomain instance not found");
        return;
    }
    instance->SetAppDomain(domain, password);
}

void AppService::AppInstanceStatus(AppInstance* instance, char const* webserverPath, bool status)
{
    link.AppSendStatus(instance->GetAppName(), instance->GetAppDomain(), webserverPath, status);
}

void AppService::AppInstanceAlarm(AppInstance* instance, ServiceAlarmType type, unsigned short code,
                                  ServiceAlarmSeverity severity, char const* text, char const* details)
{
    link.AppSendAlarm(type, instance->GetAppName(), instance->GetAppDomain(), code, severity, text, details);
}
