// What the kernel says about a network interface, read from sysfs: whether it is a tunnel.
#pragma once

#include <string>
#include <string_view>

namespace LinkKind {

// Where the kernel lists its interfaces.
inline constexpr const char *kSysClassNet = "/sys/class/net";

// The folder read by `isKernelTunnel(name)`: kSysClassNet unless a test has put a fake tree in place.
std::string sysClassNetRoot();
void setSysClassNetRootForTesting(std::string root); // empty restores kSysClassNet

// True when `<root>/<name>/type` is a tunnel's link type (65534: tun and WireGuard; 768, 769, 776,
// 778, 823: IP-in-IP, IPv6 and GRE tunnels) or `<root>/<name>/tun_flags` exists. PPP (512) is not a
// tunnel. A name that is not a valid interface name is never looked up.
bool isKernelTunnel(std::string_view name, const std::string &root);
bool isKernelTunnel(std::string_view name);

} // namespace LinkKind
