// Checks of an address typed by hand or found on the LAN before it becomes a managed device, and the
// network values a user types on a device set up by hand.
#pragma once

#include "networks/NetworkList.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ManualGatewayConfig {
    std::string deviceIP;
    std::string subnetMask; // dotted quad
    std::string gatewayIP;  // this computer's own address on that LAN
    std::string dns;
    bool operator==(const ManualGatewayConfig &) const = default;
};

namespace ClientChecks {

// Why the address cannot be a managed device (localized), or none. `lans` are the LANs to check against:
// the snapshot's, or the live interfaces' before the first snapshot.
std::optional<std::string> problem(std::string_view ip, const std::set<std::string> &ownAddresses,
                                   const std::optional<std::string> &router,
                                   const std::vector<Networks::LANSubnet> &lans);

// The LAN holding the address, else the primary LAN; none without either.
std::optional<ManualGatewayConfig> manualConfig(std::string_view ip, const Networks::NetworkSnapshot &net);

} // namespace ClientChecks
