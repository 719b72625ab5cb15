// The program's IPv4 vocabulary: dotted quads, private ranges, tunnel interface names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Networks {

// Dotted quad to number (first octet most significant): exactly four canonical decimal parts 0-255.
std::optional<uint32_t> toInt(std::string_view text);

// Number to dotted quad.
std::string toString(uint32_t value);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool isPrivate(std::string_view text);

// Names that start with utun, ipsec, ppp, tun, tap or wg.
bool isTunnel(std::string_view name);

// A private address whose last octet is 1 to 254: the addresses a managed device may have.
bool isClientAddress(std::string_view text);

} // namespace Networks
