// Which interfaces carry a VPN: the name prefixes and the kernel's link type, read from a fake
// /sys/class/net so every case is the same on every machine.
#include "networks/EgressPolicy.h"
#include "networks/Ipv4.h"
#include "networks/NetworkFixtures.h"
#include "platform/LinkKind.h"
#include "support/CoreFunction.h"

#include "TunnelRuleTable.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Networks;
namespace F = Networks::Fixtures;

namespace {

// Names that would climb out of the tree, which holds a tunnel's link type just above its root.
const char *const kEscapes[] = {"..", "../net", ".", "a/../..", ""};

class TunnelRule : public ::testing::Test {
protected:
    void SetUp() override {
        TunnelRuleTable::writeTree(root());
        // A tunnel's link type just outside the tree, reachable only by a name that climbs out of it.
        TunnelTest::writeFile(dir_ / "type", "65534\n");
    }
    void TearDown() override { LinkKind::setSysClassNetRootForTesting({}); }

    std::string root() const { return dir_ / "net"; }

    TunnelTest::TempDir dir_;
};

} // namespace

TEST_F(TunnelRule, NamePrefixesOrTheKernelsLinkType) {
    for (const TunnelRuleTable::Link &link : TunnelRuleTable::kLinks)
        EXPECT_EQ(isTunnel(link.name, root()), link.tunnel) << link.name;
}

TEST_F(TunnelRule, NamesThatCouldLeaveTheTreeAreNeverLookedUp) {
    for (const char *name : kEscapes)
        EXPECT_FALSE(isTunnel(name, root())) << name;
}

TEST_F(TunnelRule, TheGatewayCoreGivesTheSameAnswers) {
    const std::string function = TestSupport::coreFunction("is_tunnel");
    ASSERT_FALSE(function.empty()) << "is_tunnel not found in gateway-core.sh";
    const std::vector<std::string> env = {"CORVANE_SYS_CLASS_NET=" + root()};
    for (const TunnelRuleTable::Link &link : TunnelRuleTable::kLinks)
        EXPECT_EQ(TestSupport::coreFunctionAccepts(function, "is_tunnel", link.name, env), link.tunnel)
            << link.name;
    for (const char *name : kEscapes)
        EXPECT_FALSE(TestSupport::coreFunctionAccepts(function, "is_tunnel", name, env)) << name;
}

TEST_F(TunnelRule, TheLanListTheNetworkListAndTheBypassTestFollowTheKernel) {
    LinkKind::setSysClassNetRootForTesting(root());

    // vpnx0 is a tun device: never a LAN, listed as a tunnel. ppp0 is the uplink: a plain network.
    const std::vector<Iface> ifaces = {
        {"eth0.100", "192.168.1.50", F::kMask24, true},
        {"vpnx0", "10.66.0.2", F::kMask24, true},
        {"ppp0", "10.64.0.9", F::kMask24, true},
    };
    std::vector<std::string> lans;
    for (const LANSubnet &lan : lanSubnets(ifaces))
        lans.push_back(lan.iface);
    EXPECT_EQ(lans, (std::vector<std::string>{"eth0.100", "ppp0"}));

    Inputs in;
    in.ifaces = ifaces;
    in.routes = {{"vpnx0", {"0/1", "128.0/1"}}};
    in.gateways = {{"eth0.100", "192.168.1.1"}};
    in.thisComputerEgress = "vpnx0";
    std::vector<ThisComputerNetwork> rows = build(in);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "svc:eth0.100");
    EXPECT_EQ(rows[0].gateway, "192.168.1.1");
    EXPECT_EQ(rows[1].id, "svc:ppp0");
    EXPECT_EQ(rows[1].kind, NetKind::physical);
    EXPECT_EQ(rows[2].id, "tun:default");
    EXPECT_EQ(rows[2].iface, "vpnx0");
    EXPECT_EQ(rows[2].kind, NetKind::tunnel);

    NetworkSnapshot snapshot;
    snapshot.networks = rows;
    snapshot.thisComputerEgressIface = "vpnx0";
    const EgressPolicy direct{{{"svc:eth0.100", "eth0.100", NetKind::physical}}};
    EXPECT_TRUE(snapshot.bypassesVPN(direct));
    snapshot.thisComputerEgressIface = "ppp0";
    EXPECT_FALSE(snapshot.bypassesVPN(direct));
}
