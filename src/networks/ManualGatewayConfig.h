// The four values a device is given by hand so that it routes through this computer.
#pragma once

#include "networks/NetworkList.h"

#include <optional>
#include <string>
#include <string_view>

namespace Networks {

struct ManualGatewayConfig {
    std::string deviceIP;
    std::string subnetMask;
    std::string gatewayIP; // this computer's address in the device's LAN
    std::string dns;
    bool operator==(const ManualGatewayConfig &) const = default;
};

inline constexpr const char *kManualDNS = "1.1.1.1";

// From the LAN of the snapshot that holds the address, else the primary LAN; none without either.
std::optional<ManualGatewayConfig> manualGatewayConfig(const NetworkSnapshot &snapshot, std::string_view ip);

// The prefix length of a contiguous dotted-quad mask ("255.255.252.0" -> 22); none for anything else.
std::optional<int> prefixLength(std::string_view mask);

} // namespace Networks
