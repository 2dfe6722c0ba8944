#pragma once
// The settings of the web server, from its command line:
//   --listen ADDRESS:PORT  an HTTP address, "a.b.c.d:port" or "[v6]:port"; repeatable
//                          (the first one replaces the default 127.0.0.1:8080)
//   --listen-tls ADDRESS:PORT  an HTTPS address, as --listen; repeatable (none by default)
//   --tls-cert FILE        the HTTPS certificate and key (PEM); made self-signed when missing
//   --plugin PATH          the local socket the apps connect to
//   --log-flags HEX        log flag bits (runtime/instance_log.h)
//   --max-connections N    client connections at once; more are answered 503
//   --head-timeout MS      time a client has for a request head once it began
//   --idle-timeout MS      time a connection may wait for a request or for body bytes
//   --users FILE           the platform's users (users_file.h): turns on the login at "/"
//   --domain NAME          the domain of those users, sent in their app logins
//   --app-password PATH=FILE  the app at web path PATH checks logins against the
//                          password on the first line of FILE; repeatable
// Strings point into argv.

#include <cstddef>
#include <cstdint>

struct AppPassword {
    char const* path;  // the app's web path: pathLength bytes
    size_t pathLength;
    char const* file;
};

struct ListenAddress {
    char host[64];  // numeric, without brackets
    unsigned short port;
    bool ipv6;
};

class WebserverConfig {
public:
    static constexpr unsigned maxListen = 4;
    static constexpr unsigned maxAppPasswords = 8;

    // False, with a line on standard error, for an option or value it does not take.
    bool Parse(int argc, char** argv);
    // Splits "a.b.c.d:port" or "[v6]:port"; port 0 asks for any free port.
    static bool ParseListen(char const* text, ListenAddress& out);

    ListenAddress listen[maxListen] = {{"127.0.0.1", 8080, false}};
    unsigned listenCount = 1;
    ListenAddress listenTls[maxListen] = {};
    unsigned listenTlsCount = 0;
    char const* tlsCert = "/var/lib/platform-webserver/server.pem";
    char const* plugin = "/var/run/webserver/webserver";
    uint64_t logFlags = 0;
    unsigned maxConnections = 1000;
    // A request head beyond this is answered 431.
    unsigned maxHead = 16384;
    unsigned headTimeoutMs = 10000;
    unsigned idleTimeoutMs = 60000;
    // How long a websocket close handshake may take before the connection is cut.
    unsigned closeTimeoutMs = 5000;
    char const* users = nullptr;
    char const* domain = "messages.localhost";
    AppPassword appPasswords[maxAppPasswords] = {};
    unsigned appPasswordCount = 0;
};
