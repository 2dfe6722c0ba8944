/*
 * Base of an app instance which, for its whole lifetime, sits in the service's tree under a heap
 * key built from its name and domain and is reported to the service as present. Its alarm methods
 * forward to the service tagged as raise, clear or event.
 */
#include "service/app_instance.h"

#include <cstdlib>
#include <cstring>

#include "runtime/assertion.h"
#include "service/app_service.h"

AppInstance::AppInstance(AppService* service, AppInstanceArgs* args) : service(service), params(*args)
{
    ASSERT(params.appName, "AppInstance::AppInstance appName must be set");
    ASSERT(params.appDomain, "AppInstance::AppInstance appDomain must be set");
    // The key is built after params has been copied, so it comes from the instance's own strings.
    key = GenerateKey(params.appName, params.appDomain);
    logFlags = params.logFlags;
    service->AppInstanceStatus(this, params.webserverPath, true);
}

AppInstance::~AppInstance()
{
    service->AppInstanceStatus(this, params.webserverPath, false);
    // A start that is still waiting for this stop is dropped together with the instance.
    delete restart;
    free(key);
}

int AppInstance::btree_compare(void* other)
{
    return strcmp(key, static_cast<char const*>(other));
}

int AppInstance::btree_compare(btree* other)
{
    return strcmp(key, static_cast<AppInstance*>(other)->key);
}

// By default the certificate is ignored.
void AppInstance::ServerCertificateUpdate(unsigned char const*, unsigned long) {}

void AppInstance::SetAppDomain(char const*, char const*) {}

char* AppInstance::GenerateKey(char const* appName, char const* appDomain)
{
    size_t name = strlen(appName);
    size_t domain = strlen(appDomain);
    // This reserves room for the name, '@', the domain and the terminator: "app" and "dom" take
    // 3+1+3+1 = 8 bytes and give "app@dom".
    char* key = static_cast<char*>(malloc(name + 1 + domain + 1));
    ASSERT(key, "AppInstance::GenerateKey out of memory");
    memcpy(key, appName, name);
    key[name] = '@';
    // The domain is copied together with its terminating zero.
    memcpy(key + name + 1, appDomain, domain + 1);
    return key;
}

void AppInstance::SetAlarm(unsigned short code, ServiceAlarmSeverity severity, char const* text, char const* details)
{
    service->AppInstanceAlarm(this, SERVICE_ALARM_RAISE, code, severity, text, details);
}

void AppInstance::ClearAlarm(unsigned short code, ServiceAlarmSeverity severity, char const* text, char const* details)
{
    service->AppInstanceAlarm(this, SERVICE_ALARM_CLEAR, code, severity, text, details);
}

void AppInstance::SendEvent(unsigned short code, ServiceAlarmSeverity severity, char const* text, char const* details)
{
    service->AppInstanceAlarm(this, SERVICE_ALARM_EVENT, code, severity, text, details);
}
