/*
 * Parses CIDR ranges and decides whether a numeric address may be reached. Every address, IPv4
 * included, becomes a 16-byte IPv4-mapped IPv6 array, so one prefix comparison serves both
 * families. The fixed internal list is parsed once, and an address is permitted when it lies
 * outside that list or inside a range added through Allow.
 */
#include "http/address_policy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char const* const internalRanges[] = {
    "0.0.0.0/8",      "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16",
    "::/128",         "::1/128",    "fc00::/7",    "fe80::/10",
};

// IPv4 as IPv4-mapped IPv6, so one comparison serves both families.
bool ParseAddress(char const* text, uint8_t bytes[16], bool* ipv4)
{
    in_addr v4;
    if (inet_pton(AF_INET, text, &v4) == 1) {
        memset(bytes, 0, 10);
        bytes[10] = bytes[11] = 0xFF;
        memcpy(bytes + 12, &v4, 4);
        *ipv4 = true;
        return true;
    }
    *ipv4 = false;
    return inet_pton(AF_INET6, text, bytes) == 1;
}

bool ParseRange(std::string const& text, AddressPolicy::Range& range)
{
    size_t slash = text.find('/');
    std::string address = text.substr(0, slash);
    bool ipv4;
    if (!ParseAddress(address.c_str(), range.bytes, &ipv4)) return false;
    unsigned most = ipv4 ? 32 : 128;
    unsigned prefix = most;
    if (slash != std::string::npos) {
        std::string digits = text.substr(slash + 1);
        // At most three decimal digits, so strtoul cannot overflow; the value is then bounded by
        // the family's width.
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        prefix = unsigned(strtoul(digits.c_str(), nullptr, 10));
        if (prefix > most) return false;
    }
    range.prefix = ipv4 ? prefix + 96 : prefix;
    return true;
}

bool Contains(AddressPolicy::Range const& range, uint8_t const bytes[16])
{
    // Whole bytes compare directly, then the top rest bits of the next byte: prefix 12 compares
    // byte 0 and byte 1 under mask 0xF0. A prefix of 128 returns before byte 16 is read.
    unsigned whole = range.prefix / 8;
    if (memcmp(range.bytes, bytes, whole) != 0) return false;
    unsigned rest = range.prefix % 8;
    if (!rest) return true;
    uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (range.bytes[whole] & mask) == (bytes[whole] & mask);
}

bool Within(std::vector<AddressPolicy::Range> const& ranges, uint8_t const bytes[16])
{
    for (auto const& range : ranges)
        if (Contains(range, bytes)) return true;
    return false;
}

std::vector<AddressPolicy::Range> const& InternalRanges()
{
    // Built on the first call and shared by every policy afterwards; C++ runs this initialisation
    // once even across threads.
    static std::vector<AddressPolicy::Range> const ranges = [] {
        std::vector<AddressPolicy::Range> parsed;
        for (char const* text : internalRanges) {
            AddressPolicy::Range range;
            ParseRange(text, range);
            parsed.push_back(range);
        }
        return parsed;
    }();
    return ranges;
}

}  // namespace

bool AddressPolicy::Allow(char const* ranges)
{
    std::vector<Range> added;
    std::string text = ranges ? ranges : "";
    // Splits on every comma or blank and skips the empty pieces that runs of separators leave.
    // Ranges are collected first, so a malformed one adds nothing.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(", ", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            Range range;
            if (!ParseRange(text.substr(at, end - at), range)) return false;
            added.push_back(range);
        }
        at = end + 1;
    }
    allowed.insert(allowed.end(), added.begin(), added.end());
    return true;
}

bool AddressPolicy::Permits(char const* address) const
{
    uint8_t bytes[16];
    bool ipv4;
    if (!address || !ParseAddress(address, bytes, &ipv4)) return false;
    return !Within(InternalRanges(), bytes) || Within(allowed, bytes);
}

bool AddressPolicy::Internal(char const* address)
{
    uint8_t bytes[16];
    bool ipv4;
    return address && ParseAddress(address, bytes, &ipv4) && Within(InternalRanges(), bytes);
}
