#pragma once
// The settings of the stand-in app manager, from its command line:
//   --socket PATH             the local socket the service connects to
//                             (give the service --manager=PATH)
//   --log-flags N             log flag bits of the manager's own sockets
//   --instance NAME@DOMAIN    an instance to start; the options after it, up to
//                             the next --instance, belong to it:
//     --webserver PATH        the web server's plugin socket (default /var/run/webserver/webserver)
//     --webserver-path PATH   the instance's URL path (default /NAME)
//     --db-host HOST          (default empty: the local default connection)
//     --db-name NAME          (default NAME of the instance)
//     --db-user USER          (default NAME of the instance)
//     --working-path PATH
//     --instance-log-flags N  the instance's log flags
//     --secrets FILE          lines "app-password=..." and "db-password=..."
// Passwords never come from the command line, which every user can read
// through /proc: from the instance's secrets file, else from the environment
// (PLATFORM_APP_PASSWORD, PLATFORM_DB_PASSWORD), else none is sent. A secrets
// file that others may read is refused. Numbers take decimal, 0x hexadecimal
// or leading-0 octal.

#include <cstdint>
#include <string>
#include <vector>

struct ManagedInstance {
    std::string appName;
    std::string appDomain;
    std::string webserver = "/var/run/webserver/webserver";
    std::string webserverPath;
    std::string dbHost;
    std::string dbName;
    std::string dbUser;
    std::string workingPath;
    uint64_t logFlags = 0;
    bool hasAppPassword = false;
    std::string appPassword;
    bool hasDbPassword = false;
    std::string dbPassword;
};

class ManagerConfig {
public:
    // False with `error` set for an option or value it does not take.
    // `environment` looks a variable up (getenv in the program).
    bool Parse(int argc, char** argv, char const* (*environment)(char const* name), std::string& error);

    std::string socket;
    uint64_t logFlags = 0;
    std::vector<ManagedInstance> instances;
};

// Reads "app-password=" and "db-password=" lines (others are an error) into
// the instance. False with `error` set when the file cannot be read or others
// may read it.
bool ReadSecrets(char const* file, ManagedInstance& instance, std::string& error);
