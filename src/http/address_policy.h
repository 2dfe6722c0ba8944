#pragma once
// Which numeric addresses an outgoing connection may reach. Addresses of the
// server's own networks are refused unless a range allows them: loopback
// (127.0.0.0/8, ::1), private (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// fc00::/7), link-local (169.254.0.0/16, fe80::/10) and unspecified
// (0.0.0.0/8, ::). An IPv6 address that maps an IPv4 one (::ffff:a.b.c.d) is
// judged as that IPv4 address. Every other address is allowed.
//
// A user-supplied URL is checked with it after every resolution, so a name
// that resolves inwards cannot make the server fetch from its own network
// (its database, a metadata service) and hand the answer back.

#include <cstdint>
#include <vector>

class AddressPolicy {
public:
    // Adds ranges that are allowed although internal: CIDR texts ("127.0.0.0/8",
    // "::1/128"; a bare address is the address alone) separated by commas
    // and/or blanks. False, adding nothing, when one of them is malformed.
    bool Allow(char const* ranges);
    // Whether `address` (numeric IPv4 or IPv6, without brackets) may be
    // reached. A text that is not an address is refused.
    bool Permits(char const* address) const;
    // Whether the address lies in one of the internal ranges above.
    static bool Internal(char const* address);

    // One range; IPv4 ranges as IPv4-mapped IPv6 (prefix + 96).
    struct Range {
        uint8_t bytes[16];
        unsigned prefix;
    };

private:
    std::vector<Range> allowed;
};
