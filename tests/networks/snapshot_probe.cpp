// Takes one snapshot of the machine (or of the network namespace it runs in) and prints its facts
// as key=value lines for the namespace tests, with the VPN list the snapshot was built from.
#include "foundation/IoPool.h"
#include "networks/Commands.h"
#include "networks/Snapshot.h"
#include "networks/ToolParsers.h"

#include <cstdio>

int main() {
    Networks::NetworkSnapshot snap = IoPool::run([] { return Networks::snapshot(); }).result();
    std::printf("loaded=%s\n", snap.loaded ? "yes" : "no");
    for (const auto &lan : snap.lans)
        std::printf("lan=%s %s\n", lan.iface.c_str(), lan.cidr().c_str());
    if (snap.primary)
        std::printf("primary=%s %s\n", snap.primary->iface.c_str(), snap.primary->cidr().c_str());
    if (snap.router)
        std::printf("router=%s\n", snap.router->c_str());
    if (snap.thisComputerEgressIface)
        std::printf("thisComputerEgressIface=%s\n", snap.thisComputerEgressIface->c_str());
    if (auto egress = snap.thisComputerEgress())
        std::printf("thisComputerEgress=%s %s\n", egress->id.c_str(), egress->iface.c_str());
    for (const auto &row : snap.networks)
        std::printf("row=%s %s %s %s\n", row.id.c_str(), row.iface.c_str(),
                    std::string(Networks::rawValue(row.kind)).c_str(),
                    row.gateway ? row.gateway->c_str() : "-");
    auto vpns = Networks::parseNCList(Networks::commandSource().output(Networks::Commands::vpnList()));
    for (const auto &vpn : vpns)
        std::printf("vpn=%s %s %s\n", vpn.uuid.c_str(), vpn.connected ? "connected" : "disconnected",
                    vpn.name.c_str());
    return 0;
}
