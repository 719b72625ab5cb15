// Parsers of the recorded route, networksetup, scutil, ipconfig and netstat outputs.
#include "networks/ToolParsers.h"
#include "networks/NetworkFixtures.h"

#include <gtest/gtest.h>

using namespace Networks;
namespace F = Networks::Fixtures;

TEST(RouteGet, InterfaceAndGateway) {
    // Expected values list the interface first and the gateway second; either can be missing on
    // its own.
    EXPECT_EQ(parseRouteGet(F::kRouteGetDefault), (RouteGet{"en0", "192.168.1.1"}));
    EXPECT_EQ(parseRouteGet(F::kRouteGetLink), (RouteGet{"utun5", std::nullopt}));
    // A gateway with a scope suffix such as %en0 is dropped, but the interface from the same
    // output is still used.
    EXPECT_EQ(parseRouteGet("gateway: fe80::1%en0\ninterface: en0\n"), (RouteGet{"en0", std::nullopt}));
    EXPECT_EQ(parseRouteGet(""), (RouteGet{}));
    // A line with a colon but no known key yields nothing, the same as empty output.
    EXPECT_EQ(parseRouteGet("route: writing to routing socket: not in table\n"), (RouteGet{}));
    // A later line of the same kind wins; CR LF line ends are line breaks too.
    EXPECT_EQ(parseRouteGet("interface: en0\r\ninterface: en1\r\ngateway: 10.0.0.1\r\n"),
              (RouteGet{"en1", "10.0.0.1"}));
}

TEST(ServiceOrder, OrderPortsDevicesAndDisabledSkipped) {
    auto services = parseServiceOrder(F::kServiceOrder);
    // Asserted so that the indexing below stays within the vector; a disabled service that slipped
    // in would make it five.
    ASSERT_EQ(services.size(), 4u);
    EXPECT_EQ(services[0], (ServiceEntry{"USB 10/100 LAN", "USB 10/100 LAN", "en6"}));
    EXPECT_EQ(services[1], (ServiceEntry{"Wi-Fi", "Wi-Fi", "en0"}));
    EXPECT_EQ(services[2], (ServiceEntry{"Thunderbolt Bridge", "Thunderbolt Bridge", "bridge0"}));
    // A service without a device keeps its place in the order with an empty device string.
    EXPECT_EQ(services[3], (ServiceEntry{"Office L2TP", "L2TP", ""}));
}

// An entry needs a numbered name line followed by a complete port line. Of the five attempts here
// two survive: "(x)" is no number, so its port line has no name to attach to and is dropped like
// the orphan.
TEST(ServiceOrder, BrokenLinesAreSkippedAlone) {
    auto services =
        parseServiceOrder("(Hardware Port: Orphan, Device: en3)\n"            // no pending name
                          "(1) Broken\n(Hardware Port: Broken, Device: en4\n" // no final ")"
                          "(2) Null\n(Hardware Port: Bluetooth PAN, Device: (null))\n"
                          "(x) Not a number\n(Hardware Port: X, Device: en5)\n"
                          "(3) Comma, Device: inside\n(Hardware Port: A, Device: B, Device: en8)\n");
    ASSERT_EQ(services.size(), 2u);
    // A device given as (null) becomes an empty string; the service itself is kept.
    EXPECT_EQ(services[0], (ServiceEntry{"Null", "Bluetooth PAN", ""}));
    // The last ", Device:" separates port and device.
    EXPECT_EQ(services[1], (ServiceEntry{"Comma, Device: inside", "A, Device: B", "en8"}));
}

TEST(NCList, NamesStatesIdsAndProviders) {
    auto vpns = parseNCList(F::kNCList);
    ASSERT_EQ(vpns.size(), 2u);
    EXPECT_EQ(vpns[0],
              (VPNService{"11111111-2222-3333-4444-555555555555", "Office VPN", true, "com.example.vpn"}));
    // Without a provider in the line the optional stays empty instead of holding an empty string.
    EXPECT_EQ(vpns[1],
              (VPNService{"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "Home L2TP", false, std::nullopt}));
    EXPECT_TRUE(parseNCList(F::kNCListHeaderOnly).empty());
    EXPECT_TRUE(parseNCList("").empty());
}

TEST(NCList, MalformedLinesAndProviderFallbacks) {
    // Five groups of 8, 4, 4, 4 and 12 characters plus four dashes make the 36 characters an id
    // must have.
    const std::string id = "11111111-2222-3333-4444-555555555555";
    struct Case {
        std::string line;
        // Empty when the line has to be dropped as a whole.
        std::optional<VPNService> expected;
    };
    // The name runs from the first quote to the last, so inner quotes stay part of it. The
    // provider comes from parentheses after the id or from the part after the colon in brackets;
    // "[IPSec]" has no colon and gives none. Connecting and Invalid are known states, but only
    // Connected sets the flag.
    const Case cases[] = {
        {"* (Connecting) " + id + " VPN (org.example.b) \"B\"", VPNService{id, "B", false, "org.example.b"}},
        {"* (Connected) " + id + " VPN \"C\" [VPN:org.example.c]",
         VPNService{id, "C", true, "org.example.c"}},
        {"* (Invalid) " + id + " IPSec \"D\" [IPSec]", VPNService{id, "D", false, std::nullopt}},
        {"* (Connected) " + id + " \"He said \"hi\"\"", VPNService{id, "He said \"hi\"", true, std::nullopt}},
        {"* (Connected) " + id + " VPN Office VPN", std::nullopt},     // no quotes
        {"* (Connected) " + id + " VPN \"Office VPN", std::nullopt},   // one quote
        {"* (Connected) 1111-2222 VPN \"Short id\"", std::nullopt},    // no 36-character id
        {"* (Connected) " + id + " \"\"", std::nullopt},               // empty name
        {"* \"(Connected)\" " + id + " \"Late state\"", std::nullopt}, // state inside the name
        {"* (Unknown) " + id + " VPN \"E\"", std::nullopt},            // no known state
        // A state word inside the name never decides the state.
        {"* (Disconnected) " + id + " VPN \"Office (Connected)\"",
         VPNService{id, "Office (Connected)", false, std::nullopt}},
    };
    for (const Case &c : cases) {
        auto vpns = parseNCList(c.line + "\n");
        if (c.expected) {
            // One line may give at most one entry, and the size must hold before the first element
            // is read.
            ASSERT_EQ(vpns.size(), 1u) << c.line;
            EXPECT_EQ(vpns[0], *c.expected) << c.line;
        } else {
            EXPECT_TRUE(vpns.empty()) << c.line;
        }
    }
}

TEST(NCInterface, OnlyValidInterfaceNames) {
    EXPECT_EQ(parseNCInterface(F::kNCStatusConnected), "utun4");
    EXPECT_FALSE(parseNCInterface(F::kNCStatusDisconnected));
    EXPECT_FALSE(parseNCInterface(F::kNCStatusInjected));
    // A value with a forbidden character is rejected whole and never shortened to its valid start:
    // "utun4,en0" does not become "utun4".
    EXPECT_FALSE(parseNCInterface("InterfaceName : $(reboot)\n"));
    EXPECT_FALSE(parseNCInterface("InterfaceName : utun4,en0\n"));
    // A rejected line does not end the search.
    EXPECT_EQ(parseNCInterface("InterfaceName : x; rm\nInterfaceName : ppp0\n"), "ppp0");
}

TEST(SSID, AirportAndIPConfig) {
    EXPECT_EQ(parseAirport(F::kAirportHome), "HomeNet");
    EXPECT_FALSE(parseAirport(F::kAirportNotAssociated));
    EXPECT_FALSE(parseAirport(F::kAirportRedacted));
    EXPECT_FALSE(parseAirport(""));
    // The label with "AirPort" is accepted just like the one with "Wi-Fi".
    EXPECT_EQ(parseAirport("Current AirPort Network: Old Net\n"), "Old Net");
    // The first matching line decides even when its name is rejected.
    EXPECT_FALSE(parseAirport("Current Wi-Fi Network: <redacted>\nCurrent Wi-Fi Network: HomeNet\n"));

    EXPECT_EQ(parseIPConfigSummary(F::kIPConfigSummary), "HomeNet");
    EXPECT_FALSE(parseIPConfigSummary(F::kIPConfigRedacted));
    // "BSSID : aa:bb" contains the text "SSID : aa:bb", so the key has to match as a whole and not
    // as a substring.
    EXPECT_FALSE(parseIPConfigSummary("  BSSID : aa:bb\n"));
}

TEST(SSID, CleanRulesAndControlCharacters) {
    // Blanks and tabs are trimmed at both ends only; the one inside the name stays.
    EXPECT_EQ(cleanSSID("  Cafe Net \t"), "Cafe Net");
    EXPECT_FALSE(cleanSSID("   "));
    // The redaction marker is found anywhere in the name and in any case, with or without angle
    // brackets.
    EXPECT_FALSE(cleanSSID("Network REDACTED by policy"));
    EXPECT_FALSE(cleanSSID("<SSID Redacted>"));
    // The limit is inclusive: 64 characters pass unchanged, and 65 are rejected, not cut.
    EXPECT_EQ(cleanSSID(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_FALSE(cleanSSID(std::string(65, 'a')));
    // Characters as the user sees them: 64 two-byte letters pass.
    std::string cyrillic;
    // This makes 128 bytes, so a limit counted in bytes would wrongly reject the name.
    for (int i = 0; i < 64; ++i)
        cyrillic += "\u0436";
    EXPECT_EQ(cleanSSID(cyrillic), cyrillic);
    // Control and direction-override characters never reach a title.
    EXPECT_EQ(cleanSSID("Home\x1b[2JNet"), "Home[2JNet");
    EXPECT_EQ(cleanSSID("\u202Etxt.exe"), "txt.exe");
    // Nothing is left once the control characters are gone, which counts as no name, just like
    // blanks alone.
    EXPECT_FALSE(cleanSSID("\x07\x08"));
}

TEST(Netstat, RoutesPerInterfaceInOrder) {
    auto table = parseNetstat(F::kNetstat);
    // Routes are grouped by interface and keep their order within each group, as the two for utun4
    // show.
    EXPECT_EQ(
        table,
        (RouteTable{{"utun5", {"0/1"}}, {"en0", {"default"}}, {"utun4", {"10.20.0/24", "203.0.113.9/32"}}}));
}

TEST(Netstat, SkipsHeadersShortLinesAndNonInterfaceColumns) {
    // Columns are separated by spaces and the fourth names the interface. The header's "Netif" is
    // no interface, and the line with tabs is one single column, so 10.3/16 disappears.
    auto table = parseNetstat("Destination Gateway Flags Netif\n"
                              "10.1/16 link#4 UC\n"            // three columns
                              "10.2/16 10.0.0.1 UGSc 42\n"     // Netif is a number
                              "10.3/16\t10.0.0.1\tUGSc\ten1\n" // tabs do not separate
                              "10.4/16 10.0.0.1 UGSc en1\n"
                              "10.4/16 10.0.0.1 UGSc en1\n"         // repeats stay
                              "10.5/16 10.0.0.1 UGSc \u00e9th0\n"); // a non-ASCII letter
    EXPECT_EQ(table, (RouteTable{{"en1", {"10.4/16", "10.4/16"}}, {"\u00e9th0", {"10.5/16"}}}));
}
