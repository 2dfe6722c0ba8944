/*
 * Runs a control link over a local socket for one service at a time: Start creates the listener, a
 * bind result leads to Listen and a listen result to Accept. The first accepted socket becomes the
 * service, and its JSON frames are read one at a time through the reader; later connections are
 * shut down and kept in refused until they report closed. Received answers an init message with
 * one AppStart per configured instance and a close-complete message with Finish(0). The loop's
 * first shutdown sends AppServiceStop and the next one finishes. Finish runs once, shutting every
 * socket down, and ReportWhenClosed tells the loop it is done only when the listener, the service
 * and every refused socket are gone.
 */
#include "platform/manager/app_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/manager/masked_json.h"

namespace {

constexpr unsigned short ROOT = json_io::NONE;

// Only the owner may connect: the link carries passwords and keys.
constexpr unsigned socketFileMode = 0600;

}  // namespace

AppManager::AppManager(IIoMux* iomux, ISocketProvider* localSocketProvider, ManagerConfig const& config, FILE* out)
    : iomux(iomux), provider(localSocketProvider), config(config), out(out)
{
    logFlags = config.logFlags;
    // Registering routes the loop's shutdown into Shutdown; ReportWhenClosed later answers it with
    // ShutdownComplete.
    iomux->RegisterShutdownHandler(this);
}

AppManager::~AppManager()
{
    // Refused sockets that never reported their close are still owned here.
    for (ISocket* socket : refused) delete socket;
    delete service;
    delete listener;
}

void AppManager::Print(char const* format, ...)
{
    fputs("platform-manager ", out);
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fputc('\n', out);
    fflush(out);
}

void AppManager::Start()
{
    listener = provider->CreateSocket(iomux, this, this, false, nullptr);
    listener->SetSocketFileMode(socketFileMode);
    listener->Bind(config.socket.c_str(), 0);
}

void AppManager::SocketBindResult(ISocket*, char const*, unsigned short)
{
    listener->Listen();
    Print("listening on %s", config.socket.c_str());
}

void AppManager::SocketListenResult(ISocket*, char const*, unsigned short)
{
    listener->Accept(this);
}

void AppManager::SocketAcceptComplete(ISocket* socket)
{
    socket->SetHexdump(false);
    // While finishing, even a first connection is refused. Each refused socket is held until its
    // SocketShutdown, so ReportWhenClosed waits for it too.
    if (service || finishing) {
        Print("refused a second service connection");
        refused.push_back(socket);
        socket->Shutdown();
        return;
    }
    service = socket;
    Print("service connected");
    // Starts reading the first frame; each ready frame starts the next read in SocketRecvResult.
    reader.Next(service);
}

void AppManager::SocketRecvResult(ISocket*, void* buffer, unsigned long length)
{
    // A refused frame ends with code 1. After a ready frame, the next read starts only if Received
    // did not begin finishing, so no read is issued on a service being shut down.
    switch (reader.Received(service, buffer, length)) {
    case JsonFrameReader::FRAME_PENDING: return;
    case JsonFrameReader::FRAME_REFUSED:
        Print("refused a message of %lu bytes, closing", reader.Length());
        Finish(1);
        return;
    case JsonFrameReader::FRAME_READY:
        Received(reader.Text());
        if (!finishing) reader.Next(service);
        return;
    }
}

void AppManager::SocketRecvCanceled(ISocket*, void*)
{
    reader.Canceled();
}

void AppManager::Received(char const* text)
{
    Print("received %s", MaskedJson(text).c_str());
    // json_io takes a writable buffer, so the frame's text is copied with its terminating zero.
    std::vector<char> copy(text, text + strlen(text) + 1);
    json_io json(copy.data());
    // A message that does not decode, or has no "mt" string at its root, is only printed.
    char const* mt = json.decode() ? json.get_string(ROOT, "mt") : nullptr;
    if (!mt) return;
    if (!strcmp(mt, "AppServiceInitConnection")) {
        // One AppStart per configured instance, in configuration order; with no instances nothing
        // is sent.
        for (ManagedInstance const& instance : config.instances) SendStart(instance);
    }
    else if (!strcmp(mt, "AppServiceCloseComplete")) {
        // Set before Finish so that the service's close, reported in SocketShutdown, is not taken
        // as a loss.
        closeComplete = true;
        Finish(0);
    }
}

void AppManager::SendStart(ManagedInstance const& instance)
{
    SendJsonFrame(service, "AppStart", [&](json_io& json, char*& b) {
        unsigned short root = json.add_object(ROOT, nullptr);
        json.add_string(root, "mt", "AppStart");
        unsigned short i = json.add_object(root, "instance");
        json.add_string(i, "appName", instance.appName.c_str());
        json.add_string(i, "appDomain", instance.appDomain.c_str());
        // Passwords go out only when a secrets file or the environment gave one; otherwise the key
        // is left out.
        if (instance.hasAppPassword) json.add_string(i, "appPassword", instance.appPassword.c_str());
        json.add_string(i, "webserver", instance.webserver.c_str());
        json.add_string(i, "webserverPath", instance.webserverPath.c_str());
        json.add_string(i, "dbHost", instance.dbHost.c_str());
        json.add_string(i, "dbName", instance.dbName.c_str());
        json.add_string(i, "dbUser", instance.dbUser.c_str());
        if (instance.hasDbPassword) json.add_string(i, "dbPassword", instance.dbPassword.c_str());
        if (!instance.workingPath.empty()) json.add_string(i, "workingPath", instance.workingPath.c_str());
        json.add_ulong64(i, "logFlags", instance.logFlags, b);
    });
    Print("sent AppStart %s@%s", instance.appName.c_str(), instance.appDomain.c_str());
}

void AppManager::SendStop()
{
    SendJsonFrame(service, "AppServiceStop", [](json_io& json, char*&) {
        json.add_string(json.add_object(ROOT, nullptr), "mt", "AppServiceStop");
    });
    // With stopSent set, the next shutdown call goes to Finish instead of sending the stop again.
    stopSent = true;
    Print("sent AppServiceStop");
}

void AppManager::Shutdown()
{
    if (service && !stopSent && !finishing) {
        SendStop();
        return;
    }
    // A service still connected here ignored the stop or was interrupted by
    // the operator: that is not a clean end.
    Print("stopping");
    Finish(service ? 1 : 0);
}

void AppManager::ShutdownTimeout() {}

void AppManager::SocketShutdown(ISocket* socket, shutdownreason_t reason)
{
    // Each socket reports its close once, and is matched against the refused list, the service and
    // the listener in turn.
    auto waiting = std::find(refused.begin(), refused.end(), socket);
    if (waiting != refused.end()) {
        refused.erase(waiting);
        delete socket;
    }
    else if (socket == service) {
        delete service;
        service = nullptr;
        // Finish keeps the first code it gets, so a service closed by an earlier Finish does not
        // change the exit code.
        if (!closeComplete) {
            Print("service lost (reason %i)", reason);
            Finish(1);
        }
    }
    else if (socket == listener) {
        delete listener;
        listener = nullptr;
        // While finishing, the listener's close is expected; before that it means listening
        // failed.
        if (!finishing) {
            Print("cannot listen on %s (reason %i)", config.socket.c_str(), reason);
            Finish(1);
        }
    }
    ReportWhenClosed();
}

void AppManager::Finish(int code)
{
    // Only the first call counts. For example, a refused frame calls Finish(1), and the service's
    // later loss calls it again to no effect.
    if (finishing) return;
    exitCode = code;
    finishing = true;
    if (listener) listener->Shutdown();
    if (service) service->Shutdown();
    ReportWhenClosed();
}

// Ends the loop once every socket has reported its close.
void AppManager::ReportWhenClosed()
{
    // Both Finish and every SocketShutdown land here; reported keeps ShutdownComplete to a single
    // call.
    if (!finishing || listener || service || !refused.empty() || reported) return;
    reported = true;
    iomux->ShutdownComplete(this);
}
