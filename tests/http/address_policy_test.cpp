/*
 * Tests AddressPolicy in three ways. The static Internal check classifies IPv4 and IPv6 literals,
 * IPv4-mapped ones included, as internal or not. A default policy permits exactly the non-internal
 * literals and refuses anything that is not a bare address. Allow takes a list of ranges and
 * single addresses, and any malformed entry makes the whole call fail without adding anything.
 */
#include <gtest/gtest.h>

#include "http/address_policy.h"

TEST(AddressPolicy, InternalAddressesAreRefusedByDefault)
{
    struct {
        char const* address;
        bool internal;
    } const cases[] = {
        {"127.0.0.1", true},       {"127.255.0.9", true},     {"10.0.0.1", true},
        {"172.16.0.1", true},      {"172.31.255.255", true},  {"172.32.0.1", false},
        {"172.15.255.255", false}, {"192.168.1.1", true},     {"192.169.0.1", false},
        {"169.254.169.254", true}, {"0.0.0.0", true},         {"8.8.8.8", false},
        {"::1", true},             {"::", true},              {"fc00::1", true},
        {"fdff::1", true},         {"fe80::1", true},         {"febf::1", true},
        {"fec0::1", false},        {"2001:db8::1", false},    {"::ffff:127.0.0.1", true},
        {"::ffff:10.1.1.1", true}, {"::ffff:8.8.8.8", false},
    };
    AddressPolicy policy;
    for (auto const& test : cases) {
        SCOPED_TRACE(test.address);
        EXPECT_EQ(AddressPolicy::Internal(test.address), test.internal);
        EXPECT_EQ(policy.Permits(test.address), !test.internal);
    }
    // Null, empty, host names, short dotted forms, bracketed literals and address:port forms are
    // all refused rather than parsed.
    for (char const* notAnAddress : {(char const*)nullptr, "", "localhost", "1.2.3", "[::1]", "127.0.0.1:80"})
        EXPECT_FALSE(policy.Permits(notAnAddress)) << (notAnAddress ? notAnAddress : "(null)");
}

TEST(AddressPolicy, ListedRangesAreAllowed)
{
    AddressPolicy policy;
    ASSERT_TRUE(policy.Allow("127.0.0.0/8, ::1/128 10.1.0.0/16,192.168.5.5"));
    struct {
        char const* address;
        bool permitted;
    } const cases[] = {
        {"127.0.0.1", true},  {"127.1.2.3", true},    {"::1", true},         {"::ffff:127.0.0.1", true},
        {"10.1.200.3", true}, {"10.2.0.1", false},    {"192.168.5.5", true}, {"192.168.5.6", false},
        {"fe80::1", false},   {"169.254.1.1", false}, {"8.8.8.8", true},
    };
    for (auto const& test : cases) EXPECT_EQ(policy.Permits(test.address), test.permitted) << test.address;
}

TEST(AddressPolicy, MalformedRangesAddNothing)
{
    for (char const* bad : {"127.0.0.0/33", "::1/129", "127.0.0.0/", "127.0.0.0/x", "localhost", "10.0.0.0/8,nope",
                            "1.2.3.4/-1"}) {
        AddressPolicy policy;
        EXPECT_FALSE(policy.Allow(bad)) << bad;
        EXPECT_FALSE(policy.Permits("10.0.0.1")) << bad;
    }
    AddressPolicy empty;
    // Empty and null lists succeed but allow nothing, so loopback stays refused.
    EXPECT_TRUE(empty.Allow(""));
    EXPECT_TRUE(empty.Allow(nullptr));
    EXPECT_FALSE(empty.Permits("127.0.0.1"));
}
