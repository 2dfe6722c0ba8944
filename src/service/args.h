#pragma once
// The command line of the program: the service's own arguments and the defaults
// of its instances. Both parsers read the whole command line; each reports the
// "--" options it does not know, so every option of the other record is reported
// once as well (expected and harmless). String members point into argv.

#include <cstdint>

class AppServiceArgs {
public:
    AppServiceArgs();
    // keepDefaults false zeroes the record first.
    void Parse(int argc, char** argv, bool keepDefaults);

    char const* serviceID;
    char const* manager;  // the app manager's local socket; null runs stand-alone
    char const* dns;
    uint64_t logFlags;
    bool segfaulted;
    bool disableHexdumps;
    long logSize;  // total bytes of the rotated log files; 0 keeps the built-in size
};

class AppInstanceArgs {
public:
    AppInstanceArgs();
    // keepDefaults false zeroes the record first. Options without a value are ignored.
    void Parse(int argc, char** argv, bool keepDefaults);

    char const* appName;
    char const* appDomain;
    char const* appPassword;
    char const* webserver;
    char const* webserverPath;
    char const* dbHost;
    char const* dbName;
    char const* dbUser;
    char const* dbPassword;
    char const* workingPath;
    // Internal address ranges that attachment URLs may reach ("127.0.0.0/8,::1").
    char const* attachAllow;
    // https URL prefixes of test servers whose certificates attachment
    // downloads do not check ("https://localhost:8443/"); whole origins only.
    char const* attachUnverified;
    uint64_t logFlags;
};
