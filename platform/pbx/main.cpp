// platform-pbx: the stand-in PBX. Logs in on the app's websocket as the PBX's
// app object, sets up the "PbxSignal" link and plays the script on its
// standard input (see pbx_command.h), writing what the app sends and what it
// sends itself to its standard output (see stand_in_pbx.h). Ends when the
// websocket closes: after "close", SIGTERM or SIGINT, or when the app goes.
//
//   PBX_APP_PASSWORD=... platform-pbx --url ws://127.0.0.1:8080/messages --subscribe alice:alice
// shows alice's unread badge of her topic as it changes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/socket.h"
#include "platform/pbx/line_input.h"
#include "platform/pbx/pbx_config.h"
#include "platform/pbx/stand_in_pbx.h"
#include "runtime/debug.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"

namespace {

char const* Environment(char const* name)
{
    return getenv(name);
}

class PbxLog : public IInstanceLog {
public:
    char const* GetAppName() const override { return "platform-pbx"; }
    char const* GetAppDomain() const override { return ""; }
};

class Program : public UStandInPbx, public IShutdownHandler {
public:
    explicit Program(IIoMux* iomux) : iomux(iomux) {}

    void StandInPbxEnded(StandInPbx*) override
    {
        ended = true;
        if (shuttingDown) iomux->ShutdownComplete(this);
        else iomux->Shutdown();
    }
    void Shutdown() override
    {
        shuttingDown = true;
        if (ended) iomux->ShutdownComplete(this);
        else pbx->Stop();
    }
    void ShutdownTimeout() override {}

    IIoMux* const iomux;
    StandInPbx* pbx = nullptr;
    bool ended = false;
    bool shuttingDown = false;
};

}  // namespace

int main(int argc, char** argv)
{
    PbxConfig config;
    std::string error;
    if (!config.Parse(argc, argv, Environment, error)) {
        fprintf(stderr, "platform-pbx: %s\n", error.c_str());
        delete debug;
        return 2;
    }
    PbxLog log;
    log.logFlags = config.logFlags;
    IIoMux* iomux = IIoMux::Create(true, 0);
    ISocketProvider* tcp = CreateTCPSocketProvider();
    Program program(iomux);
    StandInPbx* pbx = new StandInPbx(iomux, tcp, config, stdout, &program, &log);
    program.pbx = pbx;
    LineInput* input = new LineInput(iomux, pbx);
    iomux->RegisterShutdownHandler(&program);
    bool started = pbx->Start();
    if (started) {
        input->Start(STDIN_FILENO);
        iomux->Run();
    }
    bool const failed = pbx->Failed();
    delete input;
    delete pbx;
    delete tcp;
    delete iomux;
    delete debug;
    return failed ? 1 : 0;
}
