// platform-webserver: the stand-in host web server. Serves HTTP and websockets
// on TCP for the apps that connect to its plugin socket, until SIGTERM or SIGINT.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <string>

#include "net/socket.h"
#include "platform/webserver/password_hash.h"
#include "platform/webserver/platform_login.h"
#include "platform/webserver/webserver.h"
#include "platform/webserver/webserver_config.h"
#include "runtime/debug.h"
#include "runtime/iomux.h"

namespace {

// Ties the web server's start and stop callbacks to the mux's shutdown: whichever comes second,
// the server stopping or the mux asking to shut down, reports the shutdown as complete.
class Program : public UWebserver, public IShutdownHandler {
public:
    Program(IIoMux* iomux, WebserverConfig const& config) : iomux(iomux), config(config) {}

    void WebserverStarted(Webserver* started, bool ok) override
    {
        // Read by main after Run returns, to choose exit status 1.
        failed = !ok;
        if (!ok) return;
        for (unsigned i = 0; i < config.listenCount; i++)
            debug->printf("platform-webserver ready: http on %s port %u", config.listen[i].host, started->HttpPort(i));
        for (unsigned i = 0; i < config.listenTlsCount; i++)
            debug->printf("platform-webserver ready: https on %s port %u", config.listenTls[i].host,
                          started->HttpsPort(i));
    }
    // When the server stops without a shutdown under way, the mux is asked to shut down; should it
    // then call Shutdown, stopped is already set and the handler completes at once.
    void WebserverStopped(Webserver* server) override
    {
        (void)server;
        stopped = true;
        if (shuttingDown) iomux->ShutdownComplete(this);
        else iomux->Shutdown();
    }
    void Shutdown() override
    {
        shuttingDown = true;
        // While the server still runs, completion waits for WebserverStopped; server is null only
        // before main assigns it.
        if (stopped) iomux->ShutdownComplete(this);
        else if (server) server->Stop();
    }
    void ShutdownTimeout() override {}

    IIoMux* const iomux;
    WebserverConfig const& config;
    Webserver* server = nullptr;
    bool failed = false;
    bool stopped = false;
    bool shuttingDown = false;
};

// The plugin socket's folder may not exist yet on a fresh machine.
void MakeParentFolder(char const* path)
{
    // Example: "/var/run/web/plugin.sock" becomes "/var/run/web"; the loop creates "/var" and
    // "/var/run", and the last mkdir makes "/var/run/web".
    char folder[4096];
    snprintf(folder, sizeof(folder), "%s", path);
    char* slash = strrchr(folder, '/');
    // No slash, or only the leading one as in "/plugin.sock", leaves nothing to create.
    if (!slash || slash == folder) return;
    *slash = 0;
    // Each slash in turn is cut to end the string there, so mkdir sees one ancestor at a time; its
    // errors are ignored, since ancestors usually exist already.
    for (char* p = folder + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(folder, 0755);
        *p = '/';
    }
    // Only the full folder reports a failure, and EEXIST counts as success.
    if (mkdir(folder, 0755) == -1 && errno != EEXIST)
        debug->printf("platform-webserver: cannot create %s (%s)", folder, strerror(errno));
}

// `platform-webserver --hash-password`: the stored form of the password on
// standard input (its first line), for a line of the users file.
int HashPassword()
{
    char line[1024];
    // Exit codes: 2 when standard input gives no line, 1 for an empty password or a failed hash, 0
    // after printing.
    if (!fgets(line, sizeof(line), stdin)) return 2;
    // Cuts the line at its first CR or LF so the newline is not hashed.
    line[strcspn(line, "\r\n")] = 0;
    char stored[PasswordHash::maxLength];
    if (!*line || !PasswordHash::Make(line, stored)) return 1;
    printf("%s\n", stored);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Checked before Parse, so hashing a password needs no other options.
    if (argc == 2 && !strcmp(argv[1], "--hash-password")) return HashPassword();
    WebserverConfig config;
    if (!config.Parse(argc, argv)) return 2;
    PlatformLogin* login = nullptr;
    // Without a users file login stays null and the server gets no platform login.
    if (config.users) {
        login = new PlatformLogin(config);
        std::string error;
        if (!login->Load(error)) {
            fprintf(stderr, "platform-webserver: %s\n", error.c_str());
            delete login;
            return 2;
        }
    }
    IIoMux* iomux = IIoMux::Create(true, config.maxConnections + 100);
    ISocketProvider* tcp = CreateTCPSocketProvider();
    ISocketProvider* local = CreateLocalSocketProvider();
    MakeParentFolder(config.plugin);
    // The certificate's folder is made only when a TLS listener is configured.
    if (config.listenTlsCount) MakeParentFolder(config.tlsCert);

    Program program(iomux, config);
    Webserver* server = new Webserver(iomux, tcp, local, config, &program, login);
    // Set before Start, so a Shutdown during the run can stop the server.
    program.server = server;
    iomux->RegisterShutdownHandler(&program);
    debug->printf("platform-webserver starting, plugin socket %s", config.plugin);
    server->Start();
    iomux->Run();

    // Taken before the deletes below.
    bool failed = program.failed;
    // Deleted in reverse of creation: the server first, since it was given the login, the
    // providers and the mux; debug last, so every destructor before it may still log.
    delete server;
    delete login;
    delete local;
    delete tcp;
    delete iomux;
    delete debug;
    return failed ? 1 : 0;
}
