/*
 * Table-driven checks of the numeric address parsers. ParsePort accepts only plain decimal digits
 * that give 1 to 65535. The endpoint parsers accept only a numeric address plus a port, with IPv6
 * addresses in brackets. The host parsers accept a null or empty host. Each endpoint parse that
 * succeeds is checked by turning the stored sockaddr back into text and port with
 * SocketAddressText.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

TEST(ParsePort, OnlyAllDigitPortsFromOneTo65535)
{
    struct Case {
        char const* text;
        int port;  // -1: refused
    } const cases[] = {
        {"1", 1},     {"80", 80},   {"08080", 8080}, {"65535", 65535}, {"0", -1},   {"65536", -1},
        {"99999", -1}, {"100000", -1}, {"", -1},      {"8a", -1},       {"+80", -1}, {"-1", -1},
        {" 80", -1},  {"80 ", -1},  {"0x50", -1},
    };
    // Leading zeros pass ("08080" gives 8080), while signs, spaces, a hex prefix and the empty
    // string fail, so the case list pins down digits-only parsing.
    for (auto const& c : cases) {
        unsigned short port = 0;
        bool ok = ParsePort(c.text, &port);
        // The text is printed between quotes so that a failing empty or space-padded case is
        // visible in the message.
        EXPECT_EQ(ok, c.port != -1) << '"' << c.text << '"';
        if (ok) {
            // The port is compared only when the parse was accepted, because a refused parse
            // promises nothing about the output.
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(ParseEndpoint, NumericAddressWithPort)
{
    struct Case {
        bool ipv6;
        char const* text;
        char const* address;  // null: refused
        unsigned short port;
    } const cases[] = {
        {false, "127.0.0.1:80", "127.0.0.1", 80},
        {false, "10.1.2.3:65535", "10.1.2.3", 65535},
        {false, "localhost:80", nullptr, 0},
        {false, "127.0.0.1", nullptr, 0},
        {false, "127.0.0.1:", nullptr, 0},
        {false, "127.0.0.1:0", nullptr, 0},
        {false, "127.1:80", nullptr, 0},
        {false, ":80", nullptr, 0},
        {false, "[127.0.0.1]:80", nullptr, 0},
        {true, "[::1]:443", "::1", 443},
        {true, "[2001:db8::7]:5060", "2001:db8::7", 5060},
        {true, "::1:443", nullptr, 0},
        {true, "[::1]", nullptr, 0},
        {true, "[::1]:", nullptr, 0},
        {true, "[::1]:70000", nullptr, 0},
        {true, "[]:80", nullptr, 0},
        {true, "[host.example]:80", nullptr, 0},
        {true, "127.0.0.1:80", nullptr, 0},
    };
    for (auto const& c : cases) {
        // A zeroed sockaddr_storage is large enough for either family, so one buffer serves both
        // parsers through the casts.
        sockaddr_storage address = {};
        bool ok = c.ipv6 ? ParseIPv6Endpoint(c.text, reinterpret_cast<sockaddr_in6*>(&address))
                         : ParseIPv4Endpoint(c.text, reinterpret_cast<sockaddr_in*>(&address));
        EXPECT_EQ(ok, c.address != nullptr) << c.text;
        if (!ok || !c.address) continue;
        char text[64];
        unsigned short port;
        // The parsed address is round-tripped through SocketAddressText, so the check covers what
        // was stored in the sockaddr and not only the return value.
        SocketAddressText(address, text, sizeof(text), &port);
        EXPECT_EQ(std::string(text), c.address);
        EXPECT_EQ(port, c.port);
    }
}

TEST(ParseHost, EmptyMeansAnyAddress)
{
    sockaddr_in in;
    // A null IPv4 host and an empty IPv6 host are both accepted; for IPv4 the stored address is
    // INADDR_ANY in network order.
    EXPECT_TRUE(ParseIPv4Host(nullptr, &in));
    EXPECT_EQ(in.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_TRUE(ParseIPv4Host("127.0.0.1", &in));
    EXPECT_FALSE(ParseIPv4Host("localhost", &in));
    sockaddr_in6 in6;
    EXPECT_TRUE(ParseIPv6Host("", &in6));
    EXPECT_TRUE(ParseIPv6Host("::1", &in6));
    // Brackets belong only to the endpoint form, so a bracketed host on its own is refused.
    EXPECT_FALSE(ParseIPv6Host("[::1]", &in6));
}
