#pragma once
// A set of https origins (scheme, host and port) named by URL prefixes such
// as "https://localhost:8443/". The HTTP client leaves the server's
// certificate unchecked for connections to these origins (test servers with
// certificates of their own); every other https connection is checked.
//
// Entries are compared as parsed origins, never as text, so that a URL
// cannot pass for another one by its spelling: "https://localhost:8443/"
// does not cover "https://localhost:84430/" nor
// "https://localhost:8443@evil/" (whose host is "evil"). An entry names a
// whole origin: one connection serves every path of its server, so a prefix
// with a longer path could not be kept to that path and is refused.

#include <vector>

#include "http/http_url.h"

class OriginList {
public:
    // Adds the origins of the URL prefixes in `prefixes`, separated by commas
    // and/or blanks: each an https URL with a host, an optional port, no user
    // information, and no path beyond "/" (nor query). False, adding nothing,
    // when one of them is not such a URL. Null or empty adds nothing.
    bool Add(char const* prefixes);
    // Whether the https URL (already parsed) lies under one of the origins.
    bool Contains(HTTPUrl const& url) const;
    bool Empty() const { return origins.empty(); }

private:
    std::vector<HTTPUrl> origins;
};
