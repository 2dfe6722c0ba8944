// platform-manager: the stand-in app manager. Starts the configured instances in
// the service that connects to its socket and stops them on SIGTERM or SIGINT
// (see manager_config.h for the command line).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/socket.h"
#include "platform/manager/app_manager.h"
#include "platform/manager/manager_config.h"
#include "runtime/debug.h"
#include "runtime/iomux.h"

namespace {

char const* Environment(char const* name)
{
    return getenv(name);
}

}  // namespace

int main(int argc, char** argv)
{
    ManagerConfig config;
    std::string error;
    if (!config.Parse(argc, argv, Environment, error)) {
        fprintf(stderr, "platform-manager: %s\n", error.c_str());
        delete debug;
        return 2;
    }
    IIoMux* iomux = IIoMux::Create(true, 0);
    ISocketProvider* local = CreateLocalSocketProvider();
    AppManager* manager = new AppManager(iomux, local, config, stdout);
    manager->Start();
    iomux->Run();

    int code = manager->ExitCode();
    delete manager;
    delete local;
    delete iomux;
    delete debug;
    return code;
}
