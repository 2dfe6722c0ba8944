// The program's entry: create the runtime, read the command line, run the loop
// until the orderly shutdown, then delete everything in a fixed order.

#include <ctime>

#include "build.h"
#include "db/postgresql_provider.h"
#include "dbfiles/db_files_provider.h"
#include "messages/messages_service.h"
#include "messages/pbx/messages_pbx_provider.h"
#include "net/socket.h"
#include "runtime/debug.h"
#include "runtime/dns.h"
#include "runtime/iomux.h"
#include "runtime/random.h"
#include "service/args.h"
#include "service/secret_arguments.h"
#include "webserver/plugin.h"

namespace {

void SetInstanceDefaults(AppInstanceArgs& args)
{
    args.appName = "messages";
    args.appDomain = "messages.localhost";
    // No built-in app password: anyone could log in with one. A stand-alone
    // run names its own; an app manager hands it over.
    args.appPassword = nullptr;
    args.webserver = "/var/run/webserver/webserver";
    args.webserverPath = "/messages";
    args.dbHost = "";
    args.dbName = "messages";
    args.dbUser = "messages";
    // None: the database client then takes it from PGPASSWORD or ~/.pgpass.
    args.dbPassword = "";
}

bool Given(char const* value)
{
    return value && *value;
}

}  // namespace

int main(int argc, char** argv)
{
    IRandom::Init(unsigned(time(nullptr)));
    AppServiceArgs serviceArgs;
    serviceArgs.serviceID = "messages";
    serviceArgs.Parse(argc, argv, true);
    AppInstanceArgs instanceArgs;
    SetInstanceDefaults(instanceArgs);
    instanceArgs.Parse(argc, argv, true);
    SecretArguments secrets;
    secrets.Take(argc, argv, instanceArgs);
    if (!serviceArgs.manager && !Given(instanceArgs.appPassword)) {
        debug->printf("messages: a stand-alone run needs an app password (--app-password=)");
        delete debug;
        return 2;
    }
    // The loop installs the signal handlers as it is created: a SIGTERM after the
    // start line below is handled by Run as an orderly stop.
    IIoMux* iomux = IIoMux::Create(true, 0);
    // The process's one resolver (attachments fetched by URL).
    IDns* dns = IDns::Create(iomux);
    ISocketProvider* localSocketProvider = CreateLocalSocketProvider();
    ISocketProvider* tcpSocketProvider = CreateTCPSocketProvider();
    ISocketProvider* tlsSocketProvider = CreateTLSSocketProvider(tcpSocketProvider);
    IWebserverPluginProvider* webserverPluginProvider = CreateWebserverPluginProvider();
    IDatabaseProvider* databaseProvider = CreatePostgreSQLDatabaseProvider();
    IDbFilesProvider* dbFilesProvider = CreateDbFilesProvider();

    debug->printf("messages build %s started as %s", MESSAGES_BUILD, serviceArgs.serviceID);
    MessagesPbxProvider pbxSignaling;
    MessagesService* service = new MessagesService(iomux, localSocketProvider, tcpSocketProvider, tlsSocketProvider,
                                                   webserverPluginProvider, databaseProvider, dbFilesProvider,
                                                   &serviceArgs, &pbxSignaling);
    service->SetResolver(dns);
    if (!service->HasManager()) service->AppStart(&instanceArgs);

    iomux->Run();

    delete service;
    delete dns;  // after the loop: no answer can be on its way to a user
    delete databaseProvider;
    delete webserverPluginProvider;
    delete localSocketProvider;
    delete tlsSocketProvider;
    delete tcpSocketProvider;
    delete dbFilesProvider;
    debug->printf("messages build %s stopped", MESSAGES_BUILD);
    delete iomux;
    delete debug;
    return 0;
}
