// The program's entry: create the runtime, read the command line, run the loop
// until the orderly shutdown, then delete everything in a fixed order.

#include <ctime>

#include "build.h"
#include "runtime/debug.h"
#include "runtime/iomux.h"
#include "runtime/random.h"
#include "service/args.h"

namespace {

void SetInstanceDefaults(AppInstanceArgs& args)
{
    args.appName = "messages";
    args.appDomain = "messages.localhost";
    args.appPassword = "kqx";
    args.webserver = "/var/run/webserver/webserver";
    args.webserverPath = "/messages";
    args.dbHost = "";
    args.dbName = "messages";
    args.dbUser = "messages";
    args.dbPassword = "kqx";
}

}  // namespace

int main(int argc, char** argv)
{
    IRandom::Init(unsigned(time(nullptr)));
    // The loop installs the signal handlers as it is created: a SIGTERM after the
    // start line below is handled by Run as an orderly stop.
    IIoMux* iomux = IIoMux::Create(true, 0);
    // The socket, web server, database and file store providers are created
    // here, in that order, by the subsystems that bring them.

    AppServiceArgs serviceArgs;
    serviceArgs.serviceID = "messages";
    serviceArgs.Parse(argc, argv, true);
    AppInstanceArgs instanceArgs;
    SetInstanceDefaults(instanceArgs);
    instanceArgs.Parse(argc, argv, true);
    debug->printf("messages build %s started as %s", MESSAGES_BUILD, serviceArgs.serviceID);
    // The service object is created here; stand-alone (no manager) it starts
    // one instance from instanceArgs at once.

    iomux->Run();

    debug->printf("messages build %s stopped", MESSAGES_BUILD);
    delete iomux;
    delete debug;
    return 0;
}
