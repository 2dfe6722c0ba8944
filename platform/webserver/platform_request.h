#pragma once
// A request that the stand-in platform answers itself (its login page and
// endpoints) instead of handing it to an app, and the answer, as the client
// connection and the platform's login exchange them. Strings are borrowed
// from the connection for the call; absent header fields are null.

#include <cstddef>
#include <string>

struct PlatformRequest {
    enum method_t { GET, HEAD, POST, OTHER };

    method_t method = OTHER;
    char const* path = nullptr;  // without the query: pathLength bytes
    size_t pathLength = 0;
    char const* host = nullptr;
    char const* origin = nullptr;
    char const* fetchSite = nullptr;  // Sec-Fetch-Site
    char const* cookie = nullptr;
    char const* remote = "";  // the client's address
    bool encrypted = false;   // it came over TLS
    char const* body = nullptr;
    size_t bodyLength = 0;
};

struct PlatformResponse {
    unsigned status = 200;
    char const* type = "application/json";
    // An HTML page: it is sent with a content security policy.
    bool page = false;
    std::string body;
    std::string setCookie;  // the value of a Set-Cookie field, or empty
    long long retryAfter = 0;
};
