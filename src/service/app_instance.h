#pragma once
// The base of one running instance of the app, one per app name and domain.
// It keeps copies of its parameters, lives in the service's instance tree under
// its key "name@domain", logs with its own name, domain and flags, announces
// itself to the manager while it exists (status true when created, false when
// deleted) and lets the app raise and clear alarms.
//
// The tree orders keys in reverse: btree_compare is strcmp(own key, key), so
// walking the tree from its left end visits the keys in descending order.

#include "runtime/instance_log.h"
#include "service/app_instance_args_copy.h"
#include "service/app_service_link.h"
#include "util/btree.h"

class AppService;

class AppInstance : public btree, public IInstanceLog {
public:
    // `args` must carry an app name and an app domain: the service refuses a
    // start without them before it constructs an instance.
    AppInstance(AppService* service, AppInstanceArgs* args);
    ~AppInstance() override;

    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

    char const* GetAppName() const override { return params.appName; }
    char const* GetAppDomain() const override { return params.appDomain; }
    // Begins an orderly stop; the service calls it at most once. When the stop
    // is complete the subclass calls AppService::AppStopped(this), which
    // deletes the instance: that call is the instance's last act, made from its
    // own callback or from Stop itself.
    virtual void Stop() = 0;
    // The manager's server certificate (PEM with the private key), also right
    // after creation; null and 0 when there is none. Borrowed for the call.
    virtual void ServerCertificateUpdate(unsigned char const* cert, unsigned long length);
    // The instance now also serves `domain`.
    virtual void SetAppDomain(char const* domain, char const* password);

    char const* GetKey() const { return key; }
    // appName "@" appDomain on the heap (the caller frees it): the tree key.
    static char* GenerateKey(char const* appName, char const* appDomain);

    // "AppAlarm" of type raise, clear and event; dropped without a manager.
    void SetAlarm(unsigned short code, ServiceAlarmSeverity severity, char const* text, char const* details);
    void ClearAlarm(unsigned short code, ServiceAlarmSeverity severity, char const* text, char const* details);
    void SendEvent(unsigned short code, ServiceAlarmSeverity severity, char const* text, char const* details);

protected:
    AppService* const service;
    AppInstanceArgsCopy const params;

private:
    friend class AppService;
    char* key = nullptr;
    bool stopping = false;                   // Stop() was called
    AppInstanceArgsCopy* restart = nullptr;  // an "AppStart" that waits for this stop
};
