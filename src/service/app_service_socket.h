#pragma once
// The service's link to the platform's app manager: a local socket carrying
// length-prefixed JSON (service/json_frame.h). It announces the service,
// delivers the manager's requests to the service (UAppServiceSocket), reports
// the instances' status and alarms, and runs the shutdown.
//
// Shutdown is a two-party agreement: someone must have asked for it (the
// loop's shutdown on SIGTERM or SIGINT, "AppServiceStop", or the manager link
// closing) and the service must have stopped every instance
// (AppServiceShutdownComplete). Then the link sends "AppServiceCloseComplete",
// waits for the manager to close the socket and reports completion to the
// loop; without a manager it reports at once.
//
// The whole shutdown has a deadline, started by the first request. When it
// passes, the link logs its state, tells the service
// (AppServiceShutdownTimeout), stops waiting for the instances and the
// manager, closes the socket and reports completion to the loop, so the
// process ends; instances still in the tree are deleted with the service.

#include "net/socket.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "service/app_service_link.h"
#include "service/json_frame.h"

class AppServiceSocket : public IShutdownHandler, public USocket, public IInstanceLog, public UTimer {
public:
    static constexpr unsigned defaultShutdownDeadlineMs = 10000;

    // Registers with the loop as a shutdown handler. `service` is the log
    // identity of the link; "SetServiceLogging" sets its log flags and the link's.
    AppServiceSocket(IIoMux* iomux, ISocketProvider* localSocketProvider, UAppServiceSocket* user,
                     IInstanceLog* service, char const* serviceId);
    ~AppServiceSocket() override;

    // Connects to the manager's socket, at most once. The link carries
    // passwords and keys: the socket's hex dumps are turned off.
    void Connect(char const* managerPath);
    void SetShutdownDeadline(unsigned ms) { deadlineMs = ms; }
    bool IsConnected() const { return connected; }

    // The service stopped every instance during a shutdown.
    void AppServiceShutdownComplete();
    // Closes the manager link; the close counts as a shutdown request.
    void AppSocketShutdown();
    // "AppStatusUpdate", with the controls the service lists under the
    // instance's web server path. Only logged while not connected.
    void AppSendStatus(char const* appName, char const* appDomain, char const* webserverPath, bool status);
    // "AppAlarm"; the names may be null for an alarm of the service. Nothing
    // is sent while not connected.
    void AppSendAlarm(ServiceAlarmType type, char const* appName, char const* appDomain, unsigned short code,
                      ServiceAlarmSeverity severity, char const* text, char const* details);

    void Shutdown() override;
    void ShutdownTimeout() override;

    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    void TimerOnTimeout(ITimer* timer) override;

    char const* GetAppName() const override { return service->GetAppName(); }
    char const* GetAppDomain() const override { return service->GetAppDomain(); }

private:
    void ShutdownRequested();
    void TryShutdown();
    void Finish();
    void Dispatch(char* text);
    void SendInitConnection();
    void SendCloseComplete();

    void RecvAppServiceStop(json_io& json);
    void RecvSetServiceLogging(json_io& json);
    void RecvSetInstanceLogFlags(json_io& json);
    void RecvSetCertificate(json_io& json);
    void RecvLogFilesDeleted(json_io& json);
    void RecvAppPlatformDns(json_io& json);
    void RecvAppDomain(json_io& json);
    void RecvAppStart(json_io& json);
    void RecvAppStop(json_io& json);

    IIoMux* const iomux;
    ISocketProvider* const provider;
    UAppServiceSocket* const user;
    IInstanceLog* const service;
    char* const serviceId;
    ISocket* socket = nullptr;
    JsonFrameReader reader;
    ITimer deadline;
    unsigned deadlineMs = defaultShutdownDeadlineMs;
    bool connected = false;
    bool socketClosing = false;  // Shutdown() was called on the socket
    bool serviceShutdownComplete = false;
    bool shutdownRequested = false;
    bool deadlinePassed = false;
    bool reported = false;  // ShutdownComplete was told to the loop
};
