#include "networks/ManualGatewayConfig.h"

#include <bit>

namespace Networks {

std::optional<ManualGatewayConfig> manualGatewayConfig(const NetworkSnapshot &snapshot, std::string_view ip) {
    std::optional<LANSubnet> lan = snapshot.lan(ip);
    if (!lan)
        lan = snapshot.primary;
    if (!lan)
        return std::nullopt;
    return ManualGatewayConfig{std::string(ip), toString(lan->mask), lan->address, kManualDNS};
}

std::optional<int> prefixLength(std::string_view mask) {
    std::optional<uint32_t> value = toInt(mask);
    if (!value)
        return std::nullopt;
    // Contiguous: the ones all come first, so the inverted mask plus one is a power of two.
    uint32_t inverted = ~*value;
    if ((inverted & (inverted + 1)) != 0)
        return std::nullopt;
    return std::popcount(*value);
}

} // namespace Networks
