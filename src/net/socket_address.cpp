/*
 * Converts between text and numeric socket addresses with inet_pton and inet_ntop. The endpoint
 * parsers split off the host, check the port with ParsePort, then fill the address through the
 * host parsers, which zero it first.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <cstring>

#include "util/str.h"

namespace {

// Copies the host part [text, end) into `host`; false when it does not fit.
bool CopyHost(char const* text, char const* end, char* host, size_t size)
{
    // length >= size is refused so that the terminating zero always fits: 15 characters fit a
    // 16-byte buffer, 16 do not.
    size_t length = size_t(end - text);
    if (length >= size) return false;
    memcpy(host, text, length);
    host[length] = 0;
    return true;
}

}  // namespace

bool ParsePort(char const* text, unsigned short* port)
{
    unsigned value = 0;
    unsigned digits = 0;
    for (; text[digits]; digits++) {
        char c = text[digits];
        // A sixth digit fails at once, so the value cannot overflow before the range check.
        if (c < '0' || c > '9' || digits == 5) return false;
        value = value * 10 + unsigned(c - '0');
    }
    // Example: "0" and "65536" are valid digits but fail here.
    if (digits == 0 || value < 1 || value > 65535) return false;
    *port = (unsigned short)value;
    return true;
}

bool ParseIPv4Endpoint(char const* text, sockaddr_in* address)
{
    // The last colon is used, so the port is whatever follows it.
    char const* colon = strrchr(text, ':');
    char host[INET_ADDRSTRLEN];
    unsigned short port;
    if (!colon || !CopyHost(text, colon, host, sizeof(host)) || !ParsePort(colon + 1, &port)) return false;
    // An empty host would parse as any address, so it is refused here.
    if (!ParseIPv4Host(host, address) || !host[0]) return false;
    address->sin_port = htons(port);
    return true;
}

bool ParseIPv6Endpoint(char const* text, sockaddr_in6* address)
{
    // The first "]:" ends the host, and the text must begin with '['.
    char const* close = strstr(text, "]:");
    char host[INET6_ADDRSTRLEN];
    unsigned short port;
    if (text[0] != '[' || !close || !CopyHost(text + 1, close, host, sizeof(host)) || !ParsePort(close + 2, &port))
        return false;
    if (!ParseIPv6Host(host, address) || !host[0]) return false;
    address->sin6_port = htons(port);
    return true;
}

bool ParseIPv4Host(char const* text, sockaddr_in* address)
{
    // Zeroing leaves the port and padding at 0 for the caller to set.
    memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    if (!text || !text[0]) {
        address->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, text, &address->sin_addr) == 1;
}

bool ParseIPv6Host(char const* text, sockaddr_in6* address)
{
    memset(address, 0, sizeof(*address));
    address->sin6_family = AF_INET6;
    if (!text || !text[0]) {
        address->sin6_addr = in6addr_any;
        return true;
    }
    return inet_pton(AF_INET6, text, &address->sin6_addr) == 1;
}

void SocketAddressText(sockaddr_storage const& address, char* text, unsigned size, unsigned short* port)
{
    text[0] = 0;
    *port = 0;
    switch (address.ss_family) {
    case AF_INET: {
        auto const& in = reinterpret_cast<sockaddr_in const&>(address);
        // A buffer that is too small makes inet_ntop fail; the text is then empty, but the port is
        // still set.
        if (!inet_ntop(AF_INET, &in.sin_addr, text, size)) text[0] = 0;
        *port = ntohs(in.sin_port);
        break;
    }
    case AF_INET6: {
        auto const& in6 = reinterpret_cast<sockaddr_in6 const&>(address);
        if (!inet_ntop(AF_INET6, &in6.sin6_addr, text, size)) text[0] = 0;
        *port = ntohs(in6.sin6_port);
        break;
    }
    case AF_UNIX: {
        // An unnamed peer has no path; an abstract one starts with a zero byte.
        // The path need not be terminated when it fills the whole field.
        auto const& un = reinterpret_cast<sockaddr_un const&>(address);
        unsigned length = str::n_len(un.sun_path, sizeof(un.sun_path));
        // Example: a 100-byte path with size 64 gives its first 63 bytes, leaving room for the
        // zero.
        if (length >= size) length = size - 1;
        memcpy(text, un.sun_path, length);
        text[length] = 0;
        break;
    }
    default: break;
    }
}
