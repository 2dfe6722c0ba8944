#pragma once
// What the link to the app manager and the service say to each other: the
// callback interface through which the link delivers the manager's requests,
// and the records the service hands the link for its announcements.

#include <cstdint>

#include "util/list.h"

class AppInstanceArgs;

// The "type" member of "AppAlarm".
enum ServiceAlarmType : unsigned {
    SERVICE_ALARM_RAISE = 0,
    SERVICE_ALARM_CLEAR = 1,
    SERVICE_ALARM_EVENT = 2,
};

// Passed through to the manager as an unsigned number.
using ServiceAlarmSeverity = unsigned;

// One app the service provides, announced in "AppServiceInitConnection".
class AppServiceApp : public istd::listElement<AppServiceApp> {
public:
    AppServiceApp(char const* name, bool wsOnly);
    ~AppServiceApp() override;
    char const* GetName() const { return name; }
    bool IsWebsocketOnly() const { return wsOnly; }

private:
    char* name;
    bool wsOnly;
};

// One web control of an instance, announced in "AppStatusUpdate" below the
// instance's web server path.
class AppInstancePlugin : public istd::listElement<AppInstancePlugin> {
public:
    AppInstancePlugin(char const* plugin, char const* icon, char const* langFile, bool wildcard, char const* api);
    ~AppInstancePlugin() override;
    char const* GetPlugin() const { return plugin; }
    char const* GetIcon() const { return icon; }
    char const* GetLangFile() const { return langFile; }
    char const* GetApi() const { return api; }
    bool IsWildcard() const { return wildcard; }

private:
    char* plugin;
    char* icon;
    char* langFile;
    char* api;
    bool wildcard;
};

// The service as the link sees it. Strings are borrowed for the call.
class UAppServiceSocket {
public:
    virtual ~UAppServiceSocket() {}
    // Shutdown was asked for (signal, "AppServiceStop" or the manager lost):
    // stop every instance, then call AppServiceSocket::AppServiceShutdownComplete.
    // May be called more than once.
    virtual void AppServiceShutdown() = 0;
    // The shutdown deadline passed with instances still running.
    virtual void AppServiceShutdownTimeout() = 0;
    // "AppStart": `args` and its strings are valid for the call only; members
    // the manager left out are null (0 for the log flags).
    virtual void AppStart(AppInstanceArgs* args) = 0;
    // "SetCertificate": a PEM text with the private key; null or empty clears it.
    virtual void UpdateServerCertificate(char const* cert) = 0;
    // Appends the apps the service provides, each allocated with new; the
    // caller deletes them.
    virtual void AppServiceApps(istd::list<AppServiceApp>* list) = 0;
    // "AppStop".
    virtual void AppStop(char const* appName, char const* appDomain) = 0;
    // "SetInstanceLogFlags"; "SetServiceLogging" passes null name and domain.
    virtual void AppSetLogFlags(char const* appName, char const* appDomain, uint64_t flags) = 0;
    // "AppPlatformDns".
    virtual void UpdateAppPlatformDNSName(char const* name) = 0;
    // Appends the web controls of an instance, each allocated with new; the
    // caller deletes them.
    virtual void AppInstancePlugins(istd::list<AppInstancePlugin>* list) = 0;
    // "AppDomain": the instance appName@appDomain now also serves `domain`.
    virtual void AppDomain(char const* appName, char const* appDomain, char const* domain, char const* password) = 0;
};
