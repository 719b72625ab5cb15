// The network list: row order and kinds, network keys, and the snapshot's look-ups.
#include "networks/NetworkList.h"
#include "networks/EgressPolicy.h"
#include "networks/NetworkFixtures.h"

#include "foundation/Localization.h"

#include <gtest/gtest.h>

using namespace Networks;
namespace F = Networks::Fixtures;

namespace {

class NetworkList : public ::testing::Test {
protected:
    // Row names such as "Unknown tunnel utun5" are compared as English text, so the resolved
    // language is pinned before each test.
    void SetUp() override { LanguageStore::overrideResolved(ResolvedLanguage::en); }
};

std::vector<std::string> ids(const std::vector<ThisComputerNetwork> &rows) {
    std::vector<std::string> out;
    for (const ThisComputerNetwork &row : rows)
        out.push_back(row.id);
    return out;
}

std::vector<std::string> field(const std::vector<ThisComputerNetwork> &rows,
                               std::string ThisComputerNetwork::*member) {
    std::vector<std::string> out;
    for (const ThisComputerNetwork &row : rows)
        out.push_back(row.*member);
    return out;
}

} // namespace

// A VPN claims its interface: utun4 shows up once, in the Office VPN row, while utun5, which no
// VPN uses, gets a tunnel row at the end.
TEST_F(NetworkList, ServicesThenVPNsThenUnownedTunnel) {
    auto rows = F::mainNetworkList();
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"svc:USB 10/100 LAN", "svc:Wi-Fi", "vpn:Office VPN",
                                                   "vpn:Home L2TP", "tun:default"}));
    ASSERT_EQ(rows.size(), 5u);

    const ThisComputerNetwork &usb = rows[0];
    EXPECT_EQ(usb.kind, NetKind::physical);
    EXPECT_TRUE(usb.up);
    EXPECT_FALSE(usb.gateway);
    EXPECT_FALSE(usb.hasDefault);

    const ThisComputerNetwork &wifi = rows[1];
    EXPECT_EQ(wifi.iface, "en0");
    EXPECT_EQ(wifi.ssid, "HomeNet");
    EXPECT_EQ(wifi.gateway, "192.168.1.1");
    EXPECT_TRUE(wifi.hasDefault);
    EXPECT_TRUE(wifi.isLAN);
    // Holding a default route and carrying this computer's traffic are separate facts: Wi-Fi has
    // only the first, the utun5 row below has both.
    EXPECT_FALSE(wifi.carriesThisComputer);

    const ThisComputerNetwork &office = rows[2];
    EXPECT_EQ(office.kind, NetKind::vpn);
    EXPECT_EQ(office.iface, "utun4");
    EXPECT_EQ(office.ip, "10.8.0.2");
    EXPECT_TRUE(office.up);
    EXPECT_FALSE(office.hasDefault);
    EXPECT_EQ(office.routes, (std::vector<std::string>{"10.20.0/24", "203.0.113.9/32"}));

    const ThisComputerNetwork &home = rows[3];
    // A VPN that is not connected keeps its row, with an empty interface name and no address.
    EXPECT_EQ(home.iface, "");
    EXPECT_FALSE(home.up);
    EXPECT_FALSE(home.ip);

    const ThisComputerNetwork &tunnel = rows[4];
    EXPECT_EQ(tunnel.kind, NetKind::tunnel);
    EXPECT_EQ(tunnel.iface, "utun5");
    EXPECT_EQ(tunnel.name, "Unknown tunnel utun5");
    EXPECT_TRUE(tunnel.carriesThisComputer);
    EXPECT_TRUE(tunnel.hasDefault);
    EXPECT_TRUE(tunnel.routes.empty());
    EXPECT_FALSE(tunnel.program);
}

TEST_F(NetworkList, VPNProgramByUuidOrByName) {
    auto rows = build(F::vpnProgramInputs());
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[2].program, "Studio VPN");

    Inputs byName = F::vpnProgramInputs();
    // Replacing the whole map leaves one entry, keyed by a VPN's name. Row 3 finds its program
    // through it, and row 2 loses the one it had.
    byName.vpnPrograms = {{"Home L2TP", "L2TP Helper"}};
    rows = build(byName);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_FALSE(rows[2].program);
    EXPECT_EQ(rows[3].program, "L2TP Helper");
}

TEST_F(NetworkList, OwnedTunnelsKeepAppKeysAndHiddenOnesAreDropped) {
    auto rows = build(F::ownedTunnelInputs());
    EXPECT_EQ(field(rows, &ThisComputerNetwork::iface),
              (std::vector<std::string>{"utun4", "utun5", "utun6"}));
    EXPECT_EQ(field(rows, &ThisComputerNetwork::name),
              (std::vector<std::string>{"Open Example", "Studio VPN", "Unknown tunnel utun6"}));
    // A known program gives a key made from its identifier, not from its displayed name. The third
    // tunnel has no program, so its route makes the key.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"app:org.example.open", "app:org.example.vpn",
                                                   "tun:routes:10.40.0/24"}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].program, "Open Example");
    EXPECT_FALSE(rows[2].program);
}

TEST_F(NetworkList, HiddenTunnelCarryingThisComputerIsListedAsUnknown) {
    Inputs in = F::loneDefaultTunnelInputs("utun3");
    in.routes.clear(); // no route at all: carrying this computer is enough
    // The last field marks the program as hidden, which would otherwise cost the tunnel its row.
    // Carrying this computer's traffic outweighs that, but the program stays out of the result:
    // the key is tun:default, not app:com.apple.x.
    in.tunnelPrograms = {{"utun3", TunnelProgram{"utun3", "System", "com.apple.x", true}}};
    auto rows = build(in);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "tun:default");
    EXPECT_EQ(rows[0].name, "Unknown tunnel utun3");
    EXPECT_FALSE(rows[0].program);
    EXPECT_TRUE(rows[0].hasDefault);
}

TEST_F(NetworkList, TunnelsWithoutUseOrOnlyLinkLocalGiveNoRow) {
    Inputs in;
    in.ifaces = {{"utun7", "169.254.1.2", F::kMask16, true},
                 {"utun8", "10.1.0.2", F::kMask24, true},
                 {"utun9", "10.2.0.2", F::kMask24, false}};
    // Each tunnel fails on a different point: utun7 has a route but only a link-local address,
    // utun8 has a usable address but no route, and utun9 has both but the last field of its
    // interface entry is false.
    in.routes = {{"utun7", {"10.20.0/24"}}, {"utun9", {"0/1"}}}; // utun8 has no routes
    // With en0 as the egress, no tunnel can earn a row by carrying this computer, as utun3 does in
    // the test above.
    in.thisComputerEgress = "en0";
    EXPECT_TRUE(build(in).empty());
}

TEST_F(NetworkList, FirstUsableAddressOfATunnelDecides) {
    Inputs in = F::loneRouteTunnelInputs("utun2");
    in.ifaces.insert(in.ifaces.begin(), Iface{"utun2", "169.254.9.9", F::kMask16, true});
    in.ifaces.push_back(Iface{"utun2", "10.8.0.99", F::kMask24, true});
    auto rows = build(in);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ip, "10.8.0.2");
}

TEST_F(NetworkList, WithoutServiceOrderInterfacesNameThemselves) {
    auto rows = build(F::noServiceInputs());
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "en0");
    EXPECT_EQ(rows[1].name, "en5");
    EXPECT_EQ(rows[2].name, "en6");
    EXPECT_EQ(rows[0].id, "svc:en0");
    EXPECT_TRUE(rows[0].carriesThisComputer);
    // A Linux loopback (flag, not name) never becomes a service.
    Inputs linuxInputs;
    // lo gets an ordinary private address, so nothing about the address rules it out; the fifth
    // field is the loopback flag.
    linuxInputs.ifaces = {{"lo", "10.99.0.1", F::kMask24, true, true},
                          {"enp3s0", "192.168.7.2", F::kMask24, true}};
    EXPECT_EQ(ids(build(linuxInputs)), (std::vector<std::string>{"svc:enp3s0"}));
}

TEST_F(NetworkList, ServiceRowsFirstServiceOfADeviceDecides) {
    Inputs in;
    in.ifaces = F::sevenInterfaces();
    in.services = {{"Bluetooth PAN", "Bluetooth PAN", "en8"}, // no address, Bluetooth: no row
                   {"Ethernet 2", "Ethernet", "en8"},         // same device: the first decided
                   {"Loop", "Loop", "lo0"},
                   {"Tunnel", "VPN", "utun4"},
                   {"Dock", "Ethernet", "en9"}, // no address, en: listed down
                   {"Wi-Fi", "Wi-Fi", "en0"},
                   {"Wi-Fi", "Wi-Fi", "en5"}}; // repeated key: first row wins
    auto rows = build(in);
    // A first service that yields no row still uses up its device, which is why Ethernet 2 is
    // absent along with Bluetooth PAN. Rows keep the order of the service list, so Dock precedes
    // Wi-Fi although it is down.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"svc:Dock", "svc:Wi-Fi"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].up);
    EXPECT_EQ(rows[1].iface, "en0");
}

TEST(TunnelKey, FormsAndUtunIndependence) {
    // The program's identifier wins even over a default route, then comes its name if the
    // identifier is empty, then the default route, and last the routes. The utun name enters no
    // key.
    EXPECT_EQ(tunnelKey(TunnelProgram{"utun3", "App", "org.example.app", false}, {}, true),
              "app:org.example.app");
    EXPECT_EQ(tunnelKey(TunnelProgram{"utun3", "App", "", false}, {}, true), "app:App");
    EXPECT_EQ(tunnelKey(TunnelProgram{"utun3", "", std::nullopt, false}, {"10.1/16"}, false),
              "tun:routes:10.1/16");
    EXPECT_EQ(tunnelKey(std::nullopt, {"10.1/16"}, true), "tun:default");
    // Routes are sorted and only the first two enter the key, so 10.9/16, 10.1/16, 10.5/16 gives
    // 10.1/16,10.5/16 and the order of the input does not matter.
    EXPECT_EQ(tunnelKey(std::nullopt, {"10.9/16", "10.1/16", "10.5/16"}, false),
              "tun:routes:10.1/16,10.5/16");
    EXPECT_EQ(tunnelKey(std::nullopt, {}, false), "tun:routes:");
}

TEST_F(NetworkList, KeysSurviveUtunRenumbering) {
    auto defaultKey = [](const std::string &iface) { return ids(build(F::loneDefaultTunnelInputs(iface))); };
    EXPECT_EQ(defaultKey("utun9"), (std::vector<std::string>{"tun:default"}));
    EXPECT_EQ(defaultKey("utun9"), defaultKey("utun12"));

    auto routeKey = [](const std::string &iface) { return ids(build(F::loneRouteTunnelInputs(iface))); };
    EXPECT_EQ(routeKey("utun2"), (std::vector<std::string>{"tun:routes:10.20.0/24"}));
    EXPECT_EQ(routeKey("utun2"), routeKey("utun7"));

    Inputs owned = F::ownedTunnelInputs();
    Inputs renumbered;
    // entry is a copy, so renaming it leaves owned.ifaces as it was. Each name gets a 0 appended,
    // utun4 becoming utun40, and its routes, program and egress role move with it.
    for (Iface entry : owned.ifaces) {
        std::string moved = entry.name + "0";
        renumbered.routes[moved] = owned.routes[entry.name];
        // operator[] adds an empty program to owned when a tunnel has no entry, so both inputs end
        // up with the same one. Having neither identifier nor name, it gives no app key.
        TunnelProgram owner = owned.tunnelPrograms[entry.name];
        owner.iface = moved;
        renumbered.tunnelPrograms[moved] = owner;
        // This has to run before entry.name is overwritten, or the egress would no longer match.
        if (owned.thisComputerEgress == entry.name)
            renumbered.thisComputerEgress = moved;
        entry.name = moved;
        renumbered.ifaces.push_back(entry);
    }
    EXPECT_EQ(ids(build(owned)), ids(build(renumbered)));
}

TEST_F(NetworkList, EverySixDefaultDestinationCountsAsDefault) {
    for (std::string_view destination : kDefaultRouteDestinations) {
        Inputs in = F::loneRouteTunnelInputs("utun2");
        // The default destination turns into hasDefault and the tun:default key, and only the
        // ordinary 10.20.0/24 stays in routes.
        in.routes["utun2"] = {"10.20.0/24", std::string(destination)};
        auto rows = build(in);
        ASSERT_EQ(rows.size(), 1u) << destination;
        EXPECT_EQ(rows[0].id, "tun:default") << destination;
        EXPECT_TRUE(rows[0].hasDefault) << destination;
        EXPECT_EQ(rows[0].routes, (std::vector<std::string>{"10.20.0/24"})) << destination;
    }
    // Look-alikes are ordinary routes.
    Inputs in = F::loneRouteTunnelInputs("utun2");
    in.routes["utun2"] = {"0/2", "128/1", "0.0.0.0/8"};
    auto rows = build(in);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].hasDefault);
    EXPECT_EQ(rows[0].id, "tun:routes:0.0.0.0/8,0/2");
}

TEST_F(NetworkList, ResolvedInterfacesInSnapshotOrder) {
    auto snapshot = F::mainSnapshot();
    auto policy = F::fourEntryPolicy();
    EXPECT_EQ(snapshot.resolvedInterfaces(policy), (std::vector<std::string>{"en0", "utun4"}));
    // A physical row without a gateway is never resolved.
    EgressPolicy usb{{{"svc:USB 10/100 LAN", "USB 10/100 LAN", NetKind::physical}}};
    EXPECT_TRUE(snapshot.resolvedInterfaces(usb).empty());
    EXPECT_TRUE(snapshot.resolvedInterfaces(EgressPolicy{}).empty());
    EgressPolicy tunnel{{{"tun:default", "t", NetKind::tunnel}}};
    EXPECT_EQ(snapshot.resolvedInterfaces(tunnel), (std::vector<std::string>{"utun5"}));
    // An address label or any name the interface rule refuses never reaches the clients file.
    for (auto &row : snapshot.networks)
        if (row.id == "tun:default")
            row.iface = "utun5:1";
    // The policy is the one that gave utun5 above and the row's key is unchanged, so the new
    // interface name alone empties the result.
    EXPECT_TRUE(snapshot.resolvedInterfaces(tunnel).empty());
}

TEST_F(NetworkList, SnapshotLookups) {
    auto snapshot = F::mainSnapshot();
    ASSERT_TRUE(snapshot.lan("192.168.1.20"));
    EXPECT_EQ(snapshot.lan("192.168.1.20")->cidr(), "192.168.1.0/24");
    EXPECT_EQ(snapshot.lan("172.20.10.5")->iface, "en5");
    EXPECT_FALSE(snapshot.lan("192.168.1.0"));
    EXPECT_FALSE(snapshot.lan("192.168.1.255"));
    EXPECT_FALSE(snapshot.lan("8.8.8.8"));

    ASSERT_TRUE(snapshot.network("svc:Wi-Fi"));
    EXPECT_EQ(snapshot.network("svc:Wi-Fi")->iface, "en0");
    EXPECT_FALSE(snapshot.network("svc:wi-fi"));
    ASSERT_TRUE(snapshot.thisComputerEgress());
    EXPECT_EQ(snapshot.thisComputerEgress()->id, "tun:default");
    EXPECT_FALSE(NetworkSnapshot{}.thisComputerEgress());
}
