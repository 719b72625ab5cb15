// Dotted quads, private ranges, routing-table destinations, LAN subnets and interface addresses.
#include "networks/Ipv4.h"
#include "networks/NetworkFixtures.h"

#include <gtest/gtest.h>

#include <set>

using namespace Networks;
namespace F = Networks::Fixtures;

TEST(Ipv4, DottedQuadRoundTrip) {
    auto value = toInt("192.168.1.10");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, (192u << 24) + (168u << 16) + (1u << 8) + 10u);
    EXPECT_EQ(toString(*value - 10), "192.168.1.0");
    EXPECT_EQ(toString(0), "0.0.0.0");
    EXPECT_EQ(toString(0xFFFFFFFFu), "255.255.255.255");
}

TEST(Ipv4, RejectsNonCanonicalQuads) {
    // Only the one canonical spelling is accepted. Leading zeros, signs, blanks and trailing text
    // are refused, and so is 4294967296, which is 2^32 and would wrap to 0 in a 32-bit sum.
    for (const char *text :
         {"01.2.3.4", "1.2.3", "1.2.3.4.", "1..2.3", "256.1.1.1", "+1.2.3.4", " 1.2.3.4", "1.2.3.4 ",
          "192.168.1.5; rm", "", "1.2.3.4.5", "-1.2.3.4", "0x1.2.3.4", "4294967296.1.1.1"})
        EXPECT_FALSE(toInt(text)) << text;
}

TEST(Ipv4, PrivateClassification) {
    for (const char *ip : {"10.1.2.3", "172.16.0.1", "172.31.9.9", "192.168.0.1"})
        EXPECT_TRUE(isPrivate(ip)) << ip;
    for (const char *ip : {"172.32.0.1", "8.8.8.8", "100.64.0.1", "x", "172.15.255.255"})
        EXPECT_FALSE(isPrivate(ip)) << ip;
}

TEST(Ipv4, RouteIsPrivateReadsAbbreviatedDestinations) {
    struct Case {
        const char *destination;
        bool expected;
    };
    for (auto [destination, expected] :
         {Case{"10.20.0/24", true}, Case{"192.168.5/24", true}, Case{"172.20/16", true}, Case{"10", true},
          Case{"203.0.113.9/32", false}, Case{"default", false}, Case{"0/1", false}, Case{"", false},
          Case{"/", false}, Case{"1.2.3.4.5/8", false}, Case{"10.x/8", false}})
        EXPECT_EQ(routeIsPrivate(destination), expected) << destination;
}

TEST(LANSubnet, CidrAndContainmentEdges) {
    LANSubnet s24{"en0", "192.168.1.50", *toInt("192.168.1.0"), *toInt("255.255.255.0")};
    EXPECT_EQ(s24.cidr(), "192.168.1.0/24");
    EXPECT_TRUE(s24.contains("192.168.1.77"));
    EXPECT_TRUE(s24.contains("192.168.1.1"));
    EXPECT_TRUE(s24.contains("192.168.1.254"));
    // The network address and the broadcast address are not hosts, so a /24 contains just .1 to
    // .254. Text that is no address is outside as well.
    for (const char *ip : {"192.168.1.0", "192.168.1.255", "192.168.2.5", "10.0.0.1", "192.168.1.5; rm", ""})
        EXPECT_FALSE(s24.contains(ip)) << ip;

    LANSubnet s16{"en5", "10.20.1.1", *toInt("10.20.0.0"), *toInt("255.255.0.0")};
    EXPECT_EQ(s16.cidr(), "10.20.0.0/16");
    EXPECT_TRUE(s16.contains("10.20.7.9"));
    EXPECT_FALSE(s16.contains("10.21.0.1"));
    EXPECT_FALSE(s16.contains("10.20.255.255"));

    // The smallest subnet accepted by lanSubnets: of its four addresses, .0 is the network and .3
    // the broadcast, which leaves .1 and .2.
    LANSubnet s30{"en1", "10.0.0.1", *toInt("10.0.0.0"), *toInt("255.255.255.252")};
    EXPECT_EQ(s30.cidr(), "10.0.0.0/30");
    EXPECT_TRUE(s30.contains("10.0.0.2"));
    EXPECT_FALSE(s30.contains("10.0.0.3"));
}

TEST(LANSubnet, OnlyPrivateLiveNonTunnelAddressesWithUsablePrefix) {
    auto lans = lanSubnets(F::sevenInterfaces());
    ASSERT_EQ(lans.size(), 2u);
    EXPECT_EQ(lans[0], (LANSubnet{"en0", "192.168.1.50", *toInt("192.168.1.0"), F::kMask24}));
    EXPECT_EQ(lans[1].iface, "en5");
    EXPECT_EQ(lans[1].cidr(), "172.20.10.0/28");
}

TEST(LANSubnet, PrefixBoundsRepeatsAndLoopbackFlag) {
    // Prefixes from /8 to /30 are usable, and both limits are tested from either side. The "lo"
    // entry is up, private and has a good mask, so only its loopback flag can remove it.
    std::vector<Iface> ifaces = {
        {"en0", "10.1.1.1", 0xFF000000u, true},     // /8 kept
        {"en1", "10.2.2.2", 0xFE000000u, true},     // /7 dropped
        {"en2", "10.3.3.1", 0xFFFFFFFCu, true},     // /30 kept
        {"en3", "10.4.4.1", 0xFFFFFFFEu, true},     // /31 dropped
        {"en0", "10.1.1.1", 0xFF000000u, true},     // repeat dropped
        {"lo", "10.9.9.9", F::kMask24, true, true}, // Linux loopback by flag
    };
    auto lans = lanSubnets(ifaces);
    ASSERT_EQ(lans.size(), 2u);
    EXPECT_EQ(lans[0].cidr(), "10.0.0.0/8");
    EXPECT_EQ(lans[1].cidr(), "10.3.3.0/30");
}

TEST(LANSubnet, QuickPrimaryPrefersEn0) {
    LANSubnet en5{"en5", "172.20.10.2", *toInt("172.20.10.0"), F::kMask28};
    LANSubnet en0{"en0", "192.168.1.50", *toInt("192.168.1.0"), F::kMask24};
    // en0 wins although it is listed second. Without it the one subnet given is taken, and an
    // empty list gives no value.
    EXPECT_EQ(quickPrimary(std::vector<LANSubnet>{en5, en0}), en0);
    EXPECT_EQ(quickPrimary(std::vector<LANSubnet>{en5}), en5);
    EXPECT_FALSE(quickPrimary(std::vector<LANSubnet>{}));
}

TEST(Ipv4, AddressSkipsLinkLocalLoopbackAndDown) {
    // en0 has two addresses and the link-local one comes first, so the search must go on past it.
    // lo0 carries no loopback flag here, which leaves its 127 address as the reason to skip it.
    std::vector<Iface> ifaces = {
        {"en0", "169.254.3.4", F::kMask16, true},
        {"en0", "192.168.1.4", F::kMask24, true},
        {"en1", "10.0.0.5", F::kMask24, false},
        {"lo0", "127.0.0.1", F::kMask8, true},
    };
    EXPECT_EQ(address(ifaces, "en0"), "192.168.1.4");
    EXPECT_FALSE(address(ifaces, "en1"));
    EXPECT_FALSE(address(ifaces, "lo0"));
    EXPECT_FALSE(address(ifaces, "en9"));
}

TEST(Ipv4, LiveInterfaceQueriesAgree) {
    // The machine's own list: loopback is always there with its flag, and every name appears once.
    auto ifaces = interfaces();
    auto names = interfaceNames();
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    bool sawLoopback = false;
    for (const Iface &entry : ifaces) {
        EXPECT_TRUE(toInt(entry.ip)) << entry.ip;
        // Ties the two queries together: a name that comes with an address must also be in the
        // plain list of names.
        EXPECT_TRUE(unique.count(entry.name)) << entry.name;
        sawLoopback = sawLoopback || (entry.loopback && entry.ip == "127.0.0.1");
    }
    EXPECT_TRUE(sawLoopback);
    EXPECT_TRUE(ownAddresses().count("127.0.0.1"));
}
