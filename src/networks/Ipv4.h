// The program's IPv4 vocabulary: dotted quads, private ranges, tunnel interface names, and the
// this computer's own interfaces and LAN subnets as the operating system lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Networks {

// Dotted quad to number (first octet most significant): exactly four canonical decimal parts 0-255.
std::optional<uint32_t> toInt(std::string_view text);

// Number to dotted quad.
std::string toString(uint32_t value);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool isPrivate(std::string_view text);

// An interface that carries a VPN: its name starts with utun, ipsec, tun, tap or wg, or the kernel
// lists it as a tunnel (tun, WireGuard, IP tunnels: tailscale0, nordlynx, wg0-mullvad). PPP links
// (ppp0) are plain networks here: usually the PPPoE or mobile uplink, never taken for a VPN.
bool isTunnel(std::string_view name);
// The same, with the kernel's interface list read from `sysClassNet` instead of /sys/class/net.
bool isTunnel(std::string_view name, const std::string &sysClassNet);

// A private address whose last octet is 1 to 254: the addresses a managed device may have.
bool isClientAddress(std::string_view text);

// A routing-table destination as netstat abbreviates it ("10.20.0/24", "172.20/16") inside a private range.
bool routeIsPrivate(std::string_view destination);

// One IPv4 address of one interface.
struct Iface {
    Iface() = default;
    Iface(std::string name, std::string ip, uint32_t mask, bool up, bool loopback = false)
        : name(std::move(name)), ip(std::move(ip)), mask(mask), up(up), loopback(loopback) {}

    std::string name;
    std::string ip;    // dotted quad
    uint32_t mask = 0; // first octet most significant
    // Administratively up and with carrier (IFF_UP and IFF_RUNNING): a bridge without members is not up.
    bool up = false;
    // Set from IFF_LOOPBACK: Linux calls its loopback "lo", not "lo0".
    bool loopback = false;
    bool operator==(const Iface &) const = default;
};

// The loopback interface, recognised by its macOS name or by the loopback flag.
bool isLoopback(const Iface &entry);

// True when the name is "lo0" or some entry of that name carries the loopback flag.
bool isLoopbackName(const std::vector<Iface> &ifaces, std::string_view name);

// A private subnet of a live, non-tunnel interface.
struct LANSubnet {
    std::string iface;
    std::string address; // this computer's own address on that interface
    uint32_t net = 0;    // address AND mask
    uint32_t mask = 0;

    // "192.168.1.0/24".
    std::string cidr() const;
    // Inside the subnet, neither its network nor its broadcast address.
    bool contains(std::string_view ip) const;

    bool operator==(const LANSubnet &) const = default;
};

// The LAN subnets among the entries, in their order, without repeats.
std::vector<LANSubnet> lanSubnets(const std::vector<Iface> &ifaces);

// The first usable address (up, not link-local, not loopback) of the named interface.
std::optional<std::string> address(const std::vector<Iface> &ifaces, std::string_view name);

// Every IPv4 address of every interface; empty when the system refuses the query.
std::vector<Iface> interfaces();

// Every interface name of any address family, once each, in first-seen order.
std::vector<std::string> interfaceNames();

// The LAN of en0, else the first LAN of the list.
std::optional<LANSubnet> quickPrimary(const std::vector<LANSubnet> &lans);

// quickPrimary of the LAN subnets of the live interfaces.
std::optional<LANSubnet> quickPrimary();

// Every IPv4 address of this computer, up or down, loopback included.
std::set<std::string> ownAddresses();

} // namespace Networks
