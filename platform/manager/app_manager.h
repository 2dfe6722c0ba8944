#pragma once
// The stand-in app manager: listens on an owner-only local socket, accepts one
// service, answers its "AppServiceInitConnection" with an "AppStart" for each
// configured instance, prints every message it receives (secrets masked),
// turns the loop's shutdown (SIGTERM, SIGINT) into "AppServiceStop" and ends
// when "AppServiceCloseComplete" arrives. A second signal, or the loss of the
// service, ends it at once.

#include <cstdio>
#include <vector>

#include "net/socket.h"
#include "platform/manager/manager_config.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "service/json_frame.h"

class AppManager : public USocket, public IShutdownHandler, public IInstanceLog {
public:
    // Registers with the loop as a shutdown handler; prints to `out`.
    AppManager(IIoMux* iomux, ISocketProvider* localSocketProvider, ManagerConfig const& config, FILE* out);
    ~AppManager() override;

    void Start();
    // 0 after the service closed as agreed (or none came); 1 when the socket
    // could not be opened, the service was lost or a second signal cut it off.
    int ExitCode() const { return exitCode; }

    void SocketBindResult(ISocket* socket, char const* localAddress, unsigned short localPort) override;
    void SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort) override;
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    void Shutdown() override;
    void ShutdownTimeout() override;

    char const* GetAppName() const override { return "platform-manager"; }
    char const* GetAppDomain() const override { return ""; }

private:
    void Print(char const* format, ...) __attribute__((format(printf, 2, 3)));
    void Received(char const* text);
    void SendStart(ManagedInstance const& instance);
    void SendStop();
    void Finish(int code);
    void ReportWhenClosed();

    IIoMux* const iomux;
    ISocketProvider* const provider;
    ManagerConfig const& config;
    FILE* const out;
    ISocket* listener = nullptr;
    ISocket* service = nullptr;
    std::vector<ISocket*> refused;  // further connections, closing
    JsonFrameReader reader;
    bool stopSent = false;
    bool closeComplete = false;
    bool finishing = false;
    bool reported = false;
    int exitCode = 0;
};
