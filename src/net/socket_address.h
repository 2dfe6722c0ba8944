#pragma once
// Numeric socket addresses as text. Host names never reach a socket: they are
// resolved beforehand, so anything but a numeric address is refused here.

#include <netinet/in.h>
#include <sys/socket.h>

// A port of one to five digits and nothing else, from 1 to 65535.
bool ParsePort(char const* text, unsigned short* port);

// "a.b.c.d:port" (dotted decimal, four parts).
bool ParseIPv4Endpoint(char const* text, sockaddr_in* address);
// "[v6-address]:port".
bool ParseIPv6Endpoint(char const* text, sockaddr_in6* address);

// A bare numeric address to bind to; null or empty means any address.
bool ParseIPv4Host(char const* text, sockaddr_in* address);
bool ParseIPv6Host(char const* text, sockaddr_in6* address);

// The numeric address and port of an IPv4 or IPv6 address, or the path of a
// local one (port 0); "" for anything else.
void SocketAddressText(sockaddr_storage const& address, char* text, unsigned size, unsigned short* port);
