// One fake /sys/class/net and the answer the tunnel rule must give for each of its names; shared by the
// program's rule and the gateway core's, which must agree.
#pragma once

#include "TunnelTestSupport.h"

#include <optional>
#include <string>

namespace TunnelRuleTable {

struct Link {
    const char *name;
    std::optional<const char *> type; // content of <name>/type; none: no such file
    bool tunFlags;                    // <name>/tun_flags exists
    bool tunnel;
};

inline const Link kLinks[] = {
    {"vpnx0", "65534\n", true, true},        // a tun device under any name
    {"tailscale0", "65534\n", true, true},   // tun-based VPN clients
    {"nordlynx", "65534\n", false, true},    // WireGuard
    {"wg0-mullvad", "65534\n", false, true}, // WireGuard, by name as well
    {"gre1", "778\n", false, true},          // IP tunnels
    {"sit1", "776\n", false, true},
    {"tunl0", "768\n", false, true},
    {"ip6tnl0", "769\n", false, true},
    {"ip6gre0", "823\n", false, true},
    {"vpntap0", "1\n", true, true},         // a tap device is Ethernet to the kernel, but has tun_flags
    {"ppp0", "512\n", false, false},        // the PPPoE or mobile uplink: a plain network
    {"eth0.100", "1\n", false, false},      // VLAN
    {"br-1a2b3c", "1\n", false, false},     // bridge
    {"enp3s0", "1\n", false, false},        // Ethernet
    {"lo", "772\n", false, false},          // loopback
    {"odd0", "65534x\n", false, false},     // not a number
    {"big0", "6553465534\n", false, false}, // out of range
    {"empty0", "", false, false},           // empty type file
    {"ghost0", std::nullopt, false, false}, // no such interface
    {"utun4", std::nullopt, false, true},   // names that say tunnel, whatever the kernel lists
    {"ipsec0", std::nullopt, false, true},
    {"tun0", "1\n", false, true},
    {"tap1", std::nullopt, false, true},
    {"wg0", std::nullopt, false, true},
    {"Utun4", std::nullopt, false, false}, // prefixes are case-sensitive
    {"en0", std::nullopt, false, false},
    {"bridge0", std::nullopt, false, false},
};

// Writes the fake tree under `root`.
inline void writeTree(const std::string &root) {
    for (const Link &link : kLinks) {
        if (link.type)
            TunnelTest::writeFile(root + "/" + link.name + "/type", *link.type);
        if (link.tunFlags)
            TunnelTest::writeFile(root + "/" + link.name + "/tun_flags", "0x1002\n");
    }
}

} // namespace TunnelRuleTable
