/*
 * Implements the test service and instance declared in the header. The service builds a
 * TestInstance for each CreateInstance call and appends a one-line record of every argument it
 * received. Each instance appends certificate and domain updates to its owner's events. A stop
 * follows the owner's mode: it finishes at once, finishes on a later turn of the loop through
 * SetExec and IoExec, or waits for the test's onStop handler to call FinishStop. Every path ends
 * in AppStopped.
 */
#include "test_service.h"

namespace {

std::string Text(char const* s)
{
    // A null argument prints as "(null)", so a record tells a missing argument apart from an empty
    // one.
    return s ? s : "(null)";
}

}  // namespace

TestInstance::TestInstance(TestService* owner, IIoMux* iomux, AppInstanceArgs* args)
    : AppInstance(owner, args), owner(owner), iomux(iomux)
{
}

void TestInstance::Stop()
{
    // The key is recorded before any stop path runs, so in Immediate mode, where AppStopped is
    // called inside this call, the key is still in stopped.
    owner->stopped.push_back(GetKey());
    switch (owner->mode) {
    case StopMode::Immediate: FinishStop(); return;
    // The stop is handed to the multiplexer with this instance as the handler, so Stop returns
    // first and IoExec finishes the stop later.
    case StopMode::NextTurn: iomux->SetExec(this, nullptr); return;
    case StopMode::Manual:
        if (owner->onStop) owner->onStop(this);
        return;
    }
}

void TestInstance::IoExec(void*)
{
    FinishStop();
}

void TestInstance::FinishStop()
{
    service->AppStopped(this);
}

void TestInstance::ServerCertificateUpdate(unsigned char const* cert, unsigned long length)
{
    // A null certificate is recorded as empty text, which gives "cert <key> " with a trailing
    // space.
    std::string text = cert ? std::string(reinterpret_cast<char const*>(cert), length) : "";
    owner->events.push_back("cert " + std::string(GetKey()) + " " + text);
}

void TestInstance::SetAppDomain(char const* domain, char const* password)
{
    owner->events.push_back("domain " + std::string(GetKey()) + " " + Text(domain) + " " + Text(password));
}

TestService::TestService(IIoMux* iomux, ISocketProvider* provider, AppServiceArgs* args, StopMode mode)
    : AppService(iomux, provider, args), mode(mode), iomux(iomux)
{
}

AppInstance* TestService::CreateInstance(AppInstanceArgs* args)
{
    // For example, name "messages", domain "d", flags 0 and every other field null give
    // "messages@d (null) (null) (null) (null) (null) (null) (null) (null) 0".
    created.push_back(Text(args->appName) + "@" + Text(args->appDomain) + " " + Text(args->appPassword) + " " +
                      Text(args->webserver) + " " + Text(args->webserverPath) + " " + Text(args->dbHost) + " " +
                      Text(args->dbName) + " " + Text(args->dbUser) + " " + Text(args->dbPassword) + " " +
                      Text(args->workingPath) + " " + std::to_string(args->logFlags));
    TestInstance* instance = new TestInstance(this, iomux, args);
    // onCreated sees the new instance before CreateInstance returns it.
    if (onCreated) onCreated(instance);
    return instance;
}

void TestService::AppServiceApps(istd::list<AppServiceApp>* list)
{
    list->append(new AppServiceApp("messages", false));
    list->append(new AppServiceApp("messages-ws", true));
}

void TestService::AppInstancePlugins(istd::list<AppInstancePlugin>* list)
{
    list->append(new AppInstancePlugin("plugin.htm", "icon.png", "lang.js", true, "com.example.api"));
}

void TestService::AppStart(AppInstanceArgs* args)
{
    AppService::AppStart(args);
    if (afterStart) afterStart();
}

void TestService::AppStop(char const* appName, char const* appDomain)
{
    AppService::AppStop(appName, appDomain);
    if (afterStop) afterStop();
}

TestInstance* TestService::Find(char const* name, char const* domain) const
{
    // The cast holds because this service's CreateInstance only makes TestInstance objects. A null
    // result stays null.
    return static_cast<TestInstance*>(FindInstance(name, domain));
}

AppServiceArgs ServiceArgs(char const* manager)
{
    // Only the service ID and the manager are set. Every other option keeps its default unless a
    // test overwrites it.
    AppServiceArgs args;
    args.serviceID = "svc";
    args.manager = manager;
    return args;
}
