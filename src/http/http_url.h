#pragma once
// An absolute http or https URL taken apart for a request: the origin
// (scheme, host, port), the resource (path and query) and the credentials of
// its user information. Only what can be sent unchanged is accepted: a URL
// with a control byte or a blank anywhere is refused, so nothing in it can
// add a line to a request.

#include <string>

class HTTPUrl {
public:
    // False for anything but an absolute "http" or "https" URL (scheme in any
    // case) with a host and a port from 1 to 65535 when one is given.
    bool Parse(char const* url);
    // A redirect target (a Location value) relative to `base`: an absolute
    // URL, "//host/...", "/path" or a path relative to the base's folder.
    // The credentials are never taken from it: they stay with the client.
    bool Resolve(HTTPUrl const& base, char const* reference);
    // Same scheme, host (without regard to case) and port.
    bool SameOrigin(HTTPUrl const& other) const;
    // The host as a Host field carries it: IPv6 in brackets, the port only
    // when it is not the scheme's default.
    std::string HostField() const;
    // The URL with its password replaced by "***", for the log.
    static std::string Masked(char const* url);
    // A request target given by a caller: it must begin with "/" and hold no
    // control byte or blank; bytes outside ASCII are written as "%XX".
    static bool Resource(char const* text, std::string& out);

    bool tls = false;
    std::string host;      // without brackets
    bool numeric = false;  // host is an IPv4 or IPv6 address
    unsigned short port = 0;
    std::string resource;  // "/" at least; the fragment is left out
    std::string user;      // URL-decoded; empty when none
    std::string password;
};
