/*
 * Turns the server's command line into WebserverConfig fields. Parse walks argv as option and
 * value pairs and hands each value to a small parser: ParseNumber for numbers, ParseListen for
 * addresses, ParseAppPassword for PATH=FILE pairs, while string values stay pointers into argv.
 * The first unknown option or bad value stops parsing, with one line on standard error.
 */
#include "platform/webserver/webserver_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Succeeds only when all of `text` is one number in `base` no greater than `max`: errno catches
// overflow and *end catches trailing characters.
bool ParseNumber(char const* text, int base, unsigned long long max, unsigned long long& out)
{
    // strtoull would take "-1" and wrap it to its largest value, so a minus is refused before
    // parsing.
    if (!text || !*text || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    out = strtoull(text, &end, base);
    return errno == 0 && *end == 0 && out <= max;
}

bool ParseUnsigned(char const* text, unsigned& out)
{
    unsigned long long value;
    // Values above 4294967295 fail here, so the cast below loses nothing.
    if (!ParseNumber(text, 10, 0xFFFFFFFFu, value)) return false;
    out = unsigned(value);
    return true;
}

// "PATH=FILE".
bool ParseAppPassword(char const* text, AppPassword& out)
{
    // For "/chat=chat.pw" the path is the 5 bytes "/chat", measured rather than cut out of argv,
    // and file points past the '='; a path not starting with '/' or an empty file fails.
    char const* equals = strchr(text, '=');
    if (!equals || text[0] != '/' || !equals[1]) return false;
    out.path = text;
    out.pathLength = size_t(equals - text);
    out.file = equals + 1;
    return true;
}

}  // namespace

bool WebserverConfig::ParseListen(char const* text, ListenAddress& out)
{
    // The last colon splits host from port, so IPv6 colons stay in the host: "[::1]:443" gives
    // hostLength 5, the brackets are stripped to "::1" (3 bytes), and the port is 443.
    char const* colon = strrchr(text, ':');
    if (!colon) return false;
    char const* host = text;
    size_t hostLength = size_t(colon - text);
    out.ipv6 = text[0] == '[';
    if (out.ipv6) {
        if (hostLength < 3 || colon[-1] != ']') return false;
        host++;
        hostLength -= 2;
    }
    // The host needs room for its NUL in the 64-byte field.
    if (hostLength == 0 || hostLength >= sizeof(out.host)) return false;
    memcpy(out.host, host, hostLength);
    out.host[hostLength] = 0;
    unsigned long long port;
    if (!ParseNumber(colon + 1, 10, 65535, port)) return false;
    out.port = (unsigned short)port;
    return true;
}

bool WebserverConfig::Parse(int argc, char** argv)
{
    bool listenGiven = false;
    // Every option takes a value: options and values come in pairs.
    for (int i = 1; i < argc; i += 2) {
        char const* option = argv[i];
        // A final option with no value leaves ok false and is reported as a bad value.
        char const* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        unsigned long long flags = 0;
        if (!strcmp(option, "--listen")) {
            if (!listenGiven) listenCount = 0;
            listenGiven = true;
            ok = ok && listenCount < maxListen && ParseListen(value, listen[listenCount]);
            if (ok) listenCount++;
        }
        else if (!strcmp(option, "--listen-tls")) {
            ok = ok && listenTlsCount < maxListen && ParseListen(value, listenTls[listenTlsCount]);
            if (ok) listenTlsCount++;
        }
        else if (!strcmp(option, "--tls-cert")) {
            ok = ok && *value;
            tlsCert = value;
        }
        else if (!strcmp(option, "--plugin")) {
            ok = ok && *value;
            plugin = value;
        }
        else if (!strcmp(option, "--log-flags")) {
            // Hexadecimal, and any 64-bit value is taken.
            ok = ok && ParseNumber(value, 16, ~0ull, flags);
            logFlags = flags;
        }
        else if (!strcmp(option, "--max-connections")) {
            ok = ok && ParseUnsigned(value, maxConnections) && maxConnections > 0;
        }
        else if (!strcmp(option, "--head-timeout")) {
            ok = ok && ParseUnsigned(value, headTimeoutMs) && headTimeoutMs > 0;
        }
        else if (!strcmp(option, "--idle-timeout")) {
            ok = ok && ParseUnsigned(value, idleTimeoutMs) && idleTimeoutMs > 0;
        }
        else if (!strcmp(option, "--users")) {
            ok = ok && *value;
            users = value;
        }
        else if (!strcmp(option, "--domain")) {
            ok = ok && *value;
            domain = value;
        }
        else if (!strcmp(option, "--app-password")) {
            ok = ok && appPasswordCount < maxAppPasswords && ParseAppPassword(value, appPasswords[appPasswordCount]);
            if (ok) appPasswordCount++;
        }
        else {
            fprintf(stderr, "platform-webserver: unknown option %s\n", option);
            return false;
        }
        if (!ok) {
            fprintf(stderr, "platform-webserver: bad value for %s\n", option);
            return false;
        }
    }
    return true;
}
