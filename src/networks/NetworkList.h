// This computer's network list: one row per usable network service, VPN service or application tunnel,
// each named by a network key that stays the same across readings.
#pragma once

#include "networks/Ipv4.h"
#include "networks/ToolParsers.h"
#include "networks/TunnelTypes.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Networks {

struct EgressPolicy;
struct AllowedNet;

// The raw value is the stored form: "physical", "vpn", "tunnel".
enum class NetKind { physical, vpn, tunnel };
std::string_view rawValue(NetKind kind);
std::optional<NetKind> netKindFromRaw(std::string_view raw);

// One row of the network list.
struct ThisComputerNetwork {
    std::string id;    // network key
    std::string iface; // "" for a VPN service without a known interface
    std::string name;
    std::optional<std::string> ssid;
    NetKind kind = NetKind::physical;
    bool up = false;
    std::optional<std::string> ip;
    std::optional<std::string> gateway;
    bool carriesThisComputer = false;
    bool hasDefault = false;
    std::vector<std::string> routes; // non-default destinations of a VPN or tunnel
    bool isLAN = false;
    std::optional<std::string> program;

    // Display texts of the row.
    std::string title() const;
    std::string statusLine() const;
    std::vector<std::string> facts() const;

    bool operator==(const ThisComputerNetwork &) const = default;
};

// One reading of this computer's networks; the empty value (loaded false) stands for "not read yet".
struct NetworkSnapshot {
    std::vector<LANSubnet> lans;
    std::optional<LANSubnet> primary;
    std::optional<std::string> router;
    std::vector<ThisComputerNetwork> networks;
    std::optional<std::string> thisComputerEgressIface;
    bool loaded = false;

    // Interfaces the policy lets a device leave through, in snapshot order.
    std::vector<std::string> resolvedInterfaces(const EgressPolicy &policy) const;
    // The first LAN that holds the address (network and broadcast addresses excluded).
    std::optional<LANSubnet> lan(std::string_view containing) const;
    std::optional<ThisComputerNetwork> network(std::string_view key) const;
    // The row that carries this computer's own traffic.
    std::optional<ThisComputerNetwork> thisComputerEgress() const;

    // This computer's own network plus every live VPN and tunnel.
    EgressPolicy initialPolicy() const;
    // This computer leaves through a tunnel while the policy allows a live physical network.
    bool bypassesVPN(const EgressPolicy &policy) const;
    // Allowed networks that this reading does not have, in policy order.
    std::vector<AllowedNet> missing(const EgressPolicy &policy) const;

    bool operator==(const NetworkSnapshot &) const = default;
};

// One VPN service and the interface it is connected on.
struct VPNInput {
    VPNService svc;
    std::optional<std::string> iface;
    bool operator==(const VPNInput &) const = default;
};

// The raw facts of one reading.
struct Inputs {
    std::vector<Iface> ifaces;
    std::vector<ServiceEntry> services;
    std::vector<VPNInput> vpns;
    RouteTable routes;
    std::map<std::string, std::string> gateways; // device -> gateway
    std::map<std::string, std::string> ssids;    // device -> Wi-Fi name
    std::optional<std::string> thisComputerEgress;
    std::optional<LANSubnet> primary;
    std::map<std::string, std::string> vpnPrograms; // VPN uuid (or service name) -> app name
    OwnerTable tunnelPrograms;                      // interface -> owner
};

// Destinations that mean "everything": a VPN or tunnel with one of them carries a default route.
inline constexpr std::array<std::string_view, 6> kDefaultRouteDestinations = {
    "default", "0/1", "128.0/1", "0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1"};

// The ordered network list: services, then VPNs, then tunnels; one row per key.
std::vector<ThisComputerNetwork> build(const Inputs &inputs);

// The key of a tunnel: its owner application, else what it carries; never the utun number.
std::string tunnelKey(const std::optional<TunnelProgram> &program, const std::vector<std::string> &routes,
                      bool hasDefault);

} // namespace Networks
