/*
 * Runs the service's side of the manager link. Connect opens the socket, and SocketConnectComplete
 * announces the service and arms the frame reader. Each complete frame goes through Dispatch to a
 * Recv handler, which calls the UAppServiceSocket. The shutdown is a set of flags shared by
 * ShutdownRequested, TryShutdown, AppServiceShutdownComplete, ShutdownTimeout and Finish.
 * Whichever event arrives last reaches Finish, which sends the close confirmation, waits for or
 * forces the socket's close, and reports once to the loop. Outgoing frames are built in lambdas
 * passed to SendJsonFrame.
 */
#include "service/app_service_socket.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "build.h"
#include "runtime/debug.h"
#include "service/args.h"
#include "util/str.h"

namespace {

// Passed wherever a call needs the frame's top level: as the parent of the message object when a
// frame is built, and as the object whose members the Recv handlers read.
constexpr unsigned short ROOT = json_io::NONE;

// front() is read afresh on every pass, so the loop ends only once deleting the elements has
// emptied the list; used for the lists the service fills with new.
template <class T> void DeleteAll(istd::list<T>& list)
{
    while (T* element = list.front()) delete element;
}

// A control's address below the instance's web server path (without its
// leading "/"); null when the part is not given.
std::string Below(char const* webserverPath, char const* part)
{
    // Example: webserverPath "/app/x" with part "ctrl.png" gives "app/x/ctrl.png"; a null path
    // gives "/ctrl.png", and an empty part leaves a trailing "/", as in "app/x/".
    std::string path = webserverPath ? webserverPath : "";
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    return path + "/" + part;
}

// One control's addresses, computed before the frame is built so the lambda only copies strings;
// plugin points into the list that AppSendStatus deletes after sending.
struct Control {
    AppInstancePlugin* plugin;
    std::string uri, png, lang;
};

}  // namespace

// A null serviceId is stored as "", so "appServiceID" and "serviceID" always get a string.
AppServiceSocket::AppServiceSocket(IIoMux* iomux, ISocketProvider* localSocketProvider, UAppServiceSocket* user,
                                   IInstanceLog* service, char const* serviceId)
    : iomux(iomux),
      provider(localSocketProvider),
      user(user),
      service(service),
      serviceId(str::malloc_strcpy(serviceId ? serviceId : "")),
      deadline(iomux, this)
{
    // Registration lets the loop's shutdown reach Shutdown and ShutdownTimeout.
    iomux->RegisterShutdownHandler(this);
}

AppServiceSocket::~AppServiceSocket()
{
    // Still set only when the link goes away before the socket's SocketShutdown has arrived.
    delete socket;
    free(serviceId);
}

void AppServiceSocket::Connect(char const* managerPath)
{
    ASSERT(!socket, "AppServiceSocket::Connect called twice");
    socket = provider->CreateSocket(iomux, this, this, false, nullptr);
    // Hex dumps are turned off before the connect, so no frame on this socket is dumped.
    socket->SetHexdump(false);
    socket->Connect(managerPath, nullptr);
}

void AppServiceSocket::SocketConnectComplete(ISocket*)
{
    // A close began while connecting: the link never counts as connected and nothing is sent.
    if (socketClosing) return;
    // Set first so that the TryShutdown below can reach Finish with connected true and send the
    // close confirmation.
    connected = true;
    SendInitConnection();
    debug->printf("AppServiceSocket::SocketConnectComplete");
    // Arms the first read; each FRAME_READY arms the next.
    reader.Next(socket);
    // A shutdown that began while the link was connecting still owes the
    // manager its close.
    if (shutdownRequested) TryShutdown();
}

void AppServiceSocket::SocketRecvResult(ISocket*, void* buffer, unsigned long length)
{
    switch (reader.Received(socket, buffer, length)) {
    case JsonFrameReader::FRAME_PENDING: return;
    // A frame longer than JsonFrameReader::maxLength ends the link. No further read is armed, and
    // the socket's close then arrives as SocketShutdown, which counts as a shutdown request.
    case JsonFrameReader::FRAME_REFUSED:
        debug->printf("AppServiceSocket::SocketRecvResult message of %lu bytes refused, more than %lu",
                      reader.Length(), JsonFrameReader::maxLength);
        AppSocketShutdown();
        return;
    case JsonFrameReader::FRAME_READY:
        Dispatch(reader.Text());
        // A handler may have closed the link; the socket itself stays until
        // its SocketShutdown, which never comes from inside our own calls.
        if (!socketClosing) reader.Next(socket);
        return;
    }
}

void AppServiceSocket::SocketRecvCanceled(ISocket*, void*)
{
    reader.Canceled();
}

// Whatever closed the socket, the close ends here. The socket is deleted and its flags are reset,
// then the loss is treated as a shutdown request, whose Finish can now report because socket is
// null.
void AppServiceSocket::SocketShutdown(ISocket*, shutdownreason_t reason)
{
    debug->printf("AppServiceSocket::SocketShutdown reason:%i", reason);
    delete socket;
    socket = nullptr;
    connected = false;
    socketClosing = false;
    ShutdownRequested();
}

// connected drops at once, so no further status, alarm or close frames are written. socketClosing
// makes repeated calls do nothing, and the socket itself is freed only in SocketShutdown.
void AppServiceSocket::AppSocketShutdown()
{
    debug->printf("AppServiceSocket::AppSocketShutdown");
    connected = false;
    if (!socket || socketClosing) return;
    socketClosing = true;
    socket->Shutdown();
}

void AppServiceSocket::Shutdown()
{
    ShutdownRequested();
}

// The deadline starts with the first request only; later requests (say "AppServiceStop", then the
// socket's close) retry the shutdown without restarting the clock.
void AppServiceSocket::ShutdownRequested()
{
    if (!shutdownRequested) {
        shutdownRequested = true;
        deadline.Start(deadlineMs);
    }
    TryShutdown();
}

void AppServiceSocket::TryShutdown()
{
    // Until the service reports completion or the deadline passes, every request asks the service
    // again, which is why AppServiceShutdown may run several times.
    if (!serviceShutdownComplete && !deadlinePassed) {
        user->AppServiceShutdown();
        return;
    }
    Finish();
}

void AppServiceSocket::AppServiceShutdownComplete()
{
    // A completion that comes before any request is only recorded; the first request then goes
    // through TryShutdown straight to Finish.
    serviceShutdownComplete = true;
    if (shutdownRequested) Finish();
}

// Only a service that stopped every instance confirms its close; after the
// deadline the link stops waiting for the manager as well.
void AppServiceSocket::Finish()
{
    // connected is cleared after sending, so a second Finish never repeats
    // "AppServiceCloseComplete"; after a deadline with instances still running, nothing is sent.
    if (connected && serviceShutdownComplete) {
        SendCloseComplete();
        connected = false;
    }
    // With the socket open, the link waits for the manager's close, which comes back through
    // SocketShutdown, ShutdownRequested and TryShutdown into Finish. After the deadline it closes
    // the socket itself, and the report follows on that same path.
    if (socket) {
        if (deadlinePassed) AppSocketShutdown();
        return;
    }
    // Stand-alone trace: with no socket, the loop's Shutdown leads to AppServiceShutdown, the
    // service's AppServiceShutdownComplete enters Finish, and the loop is told at once. reported
    // keeps this to one ShutdownComplete, and cancelling the deadline stops it firing afterwards.
    if (reported) return;
    reported = true;
    deadline.Cancel();
    iomux->ShutdownComplete(this);
}

void AppServiceSocket::TimerOnTimeout(ITimer*)
{
    ShutdownTimeout();
}

void AppServiceSocket::ShutdownTimeout()
{
    debug->printf("AppServiceSocket::ShutdownTimeout %s %s %s %d %d %d", serviceId, socket ? "socket" : "no-socket",
                  connected ? "connected" : "not-connected", serviceShutdownComplete, shutdownRequested,
                  socketClosing);
    // The loop's ShutdownTimeout and the link's own timer both land here; cancelling keeps the
    // timer from firing after the loop's call.
    deadline.Cancel();
    user->AppServiceShutdownTimeout();
    // Set after the service is told. Without a request so far nothing finishes now, but any later
    // request goes through TryShutdown straight to Finish.
    deadlinePassed = true;
    if (shutdownRequested) Finish();
}

void AppServiceSocket::SendInitConnection()
{
    istd::list<AppServiceApp> apps;
    // The service's apps are owned here and deleted once the frame has been built.
    user->AppServiceApps(&apps);
    SendJsonFrame(socket, "AppServiceInitConnection", [&](json_io& json, char*&) {
        unsigned short root = json.add_object(ROOT, nullptr);
        json.add_string(root, "mt", "AppServiceInitConnection");
        json.add_string(root, "appServiceID", serviceId);
        unsigned short version = json.add_object(root, "version");
        // The id is "messages-" joined with MESSAGES_BUILD at compile time.
        json.add_string(version, "id", "messages-" MESSAGES_BUILD);
        json.add_string(version, "build", MESSAGES_BUILD);
        json.add_string(version, "label", "local");
        unsigned short list = json.add_array(root, "apps");
        for (AppServiceApp* app = apps.front(); app; app = app->goNext()) {
            unsigned short entry = json.add_object(list, nullptr);
            json.add_string(entry, "name", app->GetName());
            // "wsOnly" is written only when true, so its absence means false.
            if (app->IsWebsocketOnly()) json.add_bool(entry, "wsOnly", true);
        }
    });
    DeleteAll(apps);
}

void AppServiceSocket::SendCloseComplete()
{
    SendJsonFrame(socket, "AppServiceCloseComplete", [&](json_io& json, char*&) {
        unsigned short root = json.add_object(ROOT, nullptr);
        json.add_string(root, "mt", "AppServiceCloseComplete");
        json.add_string(root, "appServiceID", serviceId);
    });
}

void AppServiceSocket::AppSendStatus(char const* appName, char const* appDomain, char const* webserverPath,
                                     bool status)
{
    // Logged in any state; the frame itself needs a connection.
    debug->printf("AppServiceSocket::AppSendStatus status:%d", status);
    if (!connected) return;
    istd::list<AppInstancePlugin> plugins;
    // The controls are asked for anew with each status. A null plugin, icon or language file
    // becomes "", giving an address that ends in "/".
    user->AppInstancePlugins(&plugins);
    std::vector<Control> controls;
    for (AppInstancePlugin* p = plugins.front(); p; p = p->goNext())
        controls.push_back({p, Below(webserverPath, p->GetPlugin() ? p->GetPlugin() : ""),
                            Below(webserverPath, p->GetIcon() ? p->GetIcon() : ""),
                            Below(webserverPath, p->GetLangFile() ? p->GetLangFile() : "")});
    SendJsonFrame(socket, "AppStatusUpdate", [&](json_io& json, char*&) {
        unsigned short root = json.add_object(ROOT, nullptr);
        json.add_string(root, "mt", "AppStatusUpdate");
        json.add_string(root, "appName", appName);
        json.add_string(root, "appDomain", appDomain);
        json.add_bool(root, "status", status);
        unsigned short list = json.add_array(root, "controls");
        for (Control const& c : controls) {
            unsigned short entry = json.add_object(list, nullptr);
            json.add_string(entry, "uri", c.uri.c_str());
            json.add_string(entry, "png", c.png.c_str());
            json.add_string(entry, "lang", c.lang.c_str());
            json.add_string(entry, "api", c.plugin->GetApi());
            json.add_bool(entry, "wildcard", c.plugin->IsWildcard());
        }
    });
    DeleteAll(plugins);
}

void AppServiceSocket::AppSendAlarm(ServiceAlarmType type, char const* appName, char const* appDomain,
                                    unsigned short code, ServiceAlarmSeverity severity, char const* text,
                                    char const* details)
{
    if (!connected) return;
    // Seconds since the epoch, taken once before the frame is built.
    unsigned long long now = (unsigned long long)time(nullptr);
    SendJsonFrame(socket, "AppAlarm", [&](json_io& json, char*& b) {
        unsigned short root = json.add_object(ROOT, nullptr);
        json.add_string(root, "mt", "AppAlarm");
        json.add_string(root, "serviceID", serviceId);
        // Both names or neither: an alarm with either name null is sent as an alarm of the
        // service.
        if (appName && appDomain) {
            json.add_string(root, "appName", appName);
            json.add_string(root, "appDomain", appDomain);
        }
        json.add_unsigned(root, "type", type, b);
        json.add_unsigned(root, "severity", severity, b);
        json.add_unsigned(root, "code", code, b);
        json.add_ulong64(root, "time", now, b);
        json.add_string(root, "text", text);
        json.add_string(root, "details", details);
    });
}

void AppServiceSocket::Dispatch(char* text)
{
    // Frames that fail to decode, have no "mt" or name a type not in this table are dropped with
    // at most a log line; the manager gets no answer.
    static struct {
        char const* mt;
        void (AppServiceSocket::*receive)(json_io& json);
    } const receivers[] = {
        {"AppServiceStop", &AppServiceSocket::RecvAppServiceStop},
        {"SetServiceLogging", &AppServiceSocket::RecvSetServiceLogging},
        {"SetInstanceLogFlags", &AppServiceSocket::RecvSetInstanceLogFlags},
        {"SetCertificate", &AppServiceSocket::RecvSetCertificate},
        {"LogFilesDeleted", &AppServiceSocket::RecvLogFilesDeleted},
        {"AppPlatformDns", &AppServiceSocket::RecvAppPlatformDns},
        {"AppDomain", &AppServiceSocket::RecvAppDomain},
        {"AppStart", &AppServiceSocket::RecvAppStart},
        {"AppStop", &AppServiceSocket::RecvAppStop},
    };
    json_io json(text);
    if (!json.decode()) return;
    char const* mt = json.get_string(ROOT, "mt");
    if (!mt) return;
    debug->printf("AppServiceSocket::SocketRecvResult mt:%s\n", mt);
    for (auto const& r : receivers) {
        if (strcmp(r.mt, mt) == 0) {
            (this->*r.receive)(json);
            return;
        }
    }
}

void AppServiceSocket::RecvAppServiceStop(json_io&)
{
    // Handled like the loop's shutdown, including starting the deadline when it is the first
    // request.
    ShutdownRequested();
}

void AppServiceSocket::RecvSetServiceLogging(json_io& json)
{
    bool present = false;
    // The hex dump setting and the log size change only when present; a log size of 0 is ignored,
    // and one above LONG_MAX is clamped to it.
    bool disableHexdumps = json.get_bool(ROOT, "disableHexdumps", &present);
    if (present) debug->SetHexdump(!disableHexdumps);
    unsigned long long logSize = json.get_ulong64(ROOT, "logSize", &present);
    if (present && logSize) debug->SetLogFileSize(logSize > LONG_MAX ? LONG_MAX : long(logSize));
    // logFlags is read without a presence check. It goes to the link's log identity, to the link
    // itself and, with null name and domain, to the service.
    uint64_t flags = json.get_ulong64(ROOT, "logFlags");
    service->logFlags = flags;
    logFlags = flags;
    user->AppSetLogFlags(nullptr, nullptr, flags);
}

void AppServiceSocket::RecvSetInstanceLogFlags(json_io& json)
{
    user->AppSetLogFlags(json.get_string(ROOT, "appName"), json.get_string(ROOT, "appDomain"),
                         json.get_ulong64(ROOT, "logFlags"));
}

void AppServiceSocket::RecvSetCertificate(json_io& json)
{
    user->UpdateServerCertificate(json.get_string(ROOT, "cert"));
}

void AppServiceSocket::RecvLogFilesDeleted(json_io&)
{
    debug->ReOpenLogFile();
}

void AppServiceSocket::RecvAppPlatformDns(json_io& json)
{
    user->UpdateAppPlatformDNSName(json.get_string(ROOT, "dns"));
}

void AppServiceSocket::RecvAppDomain(json_io& json)
{
    user->AppDomain(json.get_string(ROOT, "appName"), json.get_string(ROOT, "appDomain"),
                    json.get_string(ROOT, "domain"), json.get_string(ROOT, "pwd"));
}

void AppServiceSocket::RecvAppStart(json_io& json)
{
    // A request without an "instance" object is dropped with a log line and no answer.
    unsigned short instance = json.get_object(ROOT, "instance");
    if (instance == json_io::NONE) {
        debug->printf("AppServiceSocket::SocketRecvResult AppStart without instance");
        return;
    }
    // Built fresh, so every member starts null (flags 0) and only the manager's values fill it;
    // the command line's instance defaults play no part here.
    AppInstanceArgs args;
    args.appName = json.get_string(instance, "appName");
    args.appDomain = json.get_string(instance, "appDomain");
    args.appPassword = json.get_string(instance, "appPassword");
    args.webserver = json.get_string(instance, "webserver");
    args.webserverPath = json.get_string(instance, "webserverPath");
    args.dbHost = json.get_string(instance, "dbHost");
    args.dbName = json.get_string(instance, "dbName");
    args.dbUser = json.get_string(instance, "dbUser");
    args.dbPassword = json.get_string(instance, "dbPassword");
    args.workingPath = json.get_string(instance, "workingPath");
    args.attachAllow = json.get_string(instance, "attachAllow");
    args.attachUnverified = json.get_string(instance, "attachUnverified");
    args.logFlags = json.get_ulong64(instance, "logFlags");
    user->AppStart(&args);
}

void AppServiceSocket::RecvAppStop(json_io& json)
{
    unsigned short instance = json.get_object(ROOT, "instance");
    if (instance == json_io::NONE) {
        debug->printf("AppServiceSocket::SocketRecvResult AppStop without instance");
        return;
    }
    // Missing names reach the service as null.
    user->AppStop(json.get_string(instance, "appName"), json.get_string(instance, "appDomain"));
}
