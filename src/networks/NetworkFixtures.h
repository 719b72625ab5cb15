// Recorded macOS tool outputs and hand-made readings shared by the network unit tests and the
// network self-test. The byte sizes are checked so an accidental edit of a recording shows at once.
#pragma once

#include "networks/EgressPolicy.h"
#include "networks/NetworkList.h"
#include "networks/ToolParsers.h"

#include <string_view>
#include <vector>

namespace Networks::Fixtures {

// ---- Recorded tool outputs ----

// route -n get default
inline constexpr std::string_view kRouteGetDefault =
    "   route to: default\n"
    "destination: default\n"
    "       mask: default\n"
    "    gateway: 192.168.1.1\n"
    "  interface: en0\n"
    "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n";
static_assert(kRouteGetDefault.size() == 160);

// A route whose gateway is a link, not an address.
inline constexpr std::string_view kRouteGetLink = "gateway: link#21\n interface: utun5\n";

// networksetup -listnetworkserviceorder
inline constexpr std::string_view kServiceOrder =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) USB 10/100 LAN\n"
    "(Hardware Port: USB 10/100 LAN, Device: en6)\n"
    "\n"
    "(2) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(3) Thunderbolt Bridge\n"
    "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n"
    "\n"
    "(*) Old Service\n"
    "(Hardware Port: Ethernet, Device: en9)\n"
    "\n"
    "(4) Office L2TP\n"
    "(Hardware Port: L2TP, Device: )\n";
static_assert(kServiceOrder.size() == 353);

// scutil --nc list
inline constexpr std::string_view kNCList =
    "Available network connection services in the current set (*=enabled):\n"
    "* (Connected)      11111111-2222-3333-4444-555555555555 VPN (com.example.vpn) \"Office VPN\"   "
    "[VPN:com.example.vpn]\n"
    "* (Disconnected)   AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE PPP --> L2TP         \"Home L2TP\"  "
    "[PPP:L2TP]\n";
static_assert(kNCList.size() == 286);

inline constexpr std::string_view kNCListHeaderOnly =
    "Available network connection services in the current set (*=enabled):\n";

// scutil --nc status <uuid>
inline constexpr std::string_view kNCStatusConnected = "Connected\n"
                                                       "Extended Status <dictionary> {\n"
                                                       "  IPv4 : <dictionary> {\n"
                                                       "    InterfaceName : utun4\n"
                                                       "  }\n"
                                                       "}\n";
inline constexpr std::string_view kNCStatusDisconnected = "Disconnected\n";
inline constexpr std::string_view kNCStatusInjected = "InterfaceName : x; rm\n";

// networksetup -getairportnetwork <device>
inline constexpr std::string_view kAirportHome = "Current Wi-Fi Network: HomeNet\n";
inline constexpr std::string_view kAirportNotAssociated = "You are not associated with an AirPort network.\n";
inline constexpr std::string_view kAirportRedacted = "Current Wi-Fi Network: <redacted>\n";

// ipconfig getsummary <device>
inline constexpr std::string_view kIPConfigSummary = "<dictionary> {\n  SSID : HomeNet\n  BSSID : aa:bb\n}\n";
inline constexpr std::string_view kIPConfigRedacted = "  SSID : <redacted>\n";

// netstat -rn -f inet
inline constexpr std::string_view kNetstat =
    "Routing tables\n"
    "\n"
    "Internet:\n"
    "Destination        Gateway            Flags               Netif Expire\n"
    "0/1                link#21            UScg                utun5       \n"
    "default            192.168.1.1        UGScg                 en0       \n"
    "10.20.0/24         10.8.0.1           UGSc                utun4       \n"
    "203.0.113.9/32     10.8.0.1           UGSc                utun4       \n";
static_assert(kNetstat.size() == 381);

// ---- Hand-made readings ----

inline constexpr uint32_t kMask8 = 0xFF000000u;
inline constexpr uint32_t kMask16 = 0xFFFF0000u;
inline constexpr uint32_t kMask24 = 0xFFFFFF00u;
inline constexpr uint32_t kMask28 = 0xFFFFFFF0u;
inline constexpr uint32_t kMask32 = 0xFFFFFFFFu;

// lo0, a Wi-Fi LAN, a /28 LAN, a public interface, two tunnels and a down interface.
inline std::vector<Iface> sevenInterfaces() {
    return {
        {"lo0", "127.0.0.1", kMask8, true},     {"en0", "192.168.1.50", kMask24, true},
        {"en5", "172.20.10.2", kMask28, true},  {"en6", "203.0.113.9", kMask24, true},
        {"utun4", "10.8.0.2", kMask24, true},   {"utun5", "10.66.0.2", kMask32, true},
        {"en7", "192.168.9.1", kMask24, false},
    };
}

inline std::vector<LANSubnet> lanList() {
    return lanSubnets(sevenInterfaces());
}

// The en0 LAN 192.168.1.0/24.
inline LANSubnet primaryLan() {
    return lanList().front();
}

inline std::vector<ServiceEntry> serviceList() {
    return parseServiceOrder(kServiceOrder);
}

inline std::vector<VPNService> vpnServices() {
    return parseNCList(kNCList);
}

// Office VPN connected on utun4, Home L2TP without an interface.
inline std::vector<VPNInput> vpnInputs() {
    std::vector<VPNService> services = vpnServices();
    std::vector<VPNInput> inputs;
    for (std::size_t i = 0; i < services.size(); ++i)
        inputs.push_back(VPNInput{services[i], i == 0 ? std::optional<std::string>("utun4") : std::nullopt});
    return inputs;
}

inline RouteTable routeTable() {
    return parseNetstat(kNetstat);
}

// Everything of the main reading: services, VPNs, routes, Wi-Fi on en0, this computer leaving through utun5.
inline Inputs mainInputs() {
    Inputs in;
    in.ifaces = sevenInterfaces();
    in.services = serviceList();
    in.vpns = vpnInputs();
    in.routes = routeTable();
    in.gateways = {{"en0", "192.168.1.1"}};
    in.ssids = {{"en0", "HomeNet"}};
    in.thisComputerEgress = "utun5";
    in.primary = primaryLan();
    return in;
}

// svc:USB 10/100 LAN, svc:Wi-Fi, vpn:Office VPN, vpn:Home L2TP, tun:default.
inline std::vector<ThisComputerNetwork> mainNetworkList() {
    return build(mainInputs());
}

inline NetworkSnapshot mainSnapshot() {
    NetworkSnapshot snapshot;
    snapshot.lans = lanList();
    snapshot.primary = primaryLan();
    snapshot.router = "192.168.1.1";
    snapshot.networks = mainNetworkList();
    snapshot.thisComputerEgressIface = "utun5";
    snapshot.loaded = true;
    return snapshot;
}

// Two VPNs, one live service and one network the reading does not have.
inline EgressPolicy fourEntryPolicy() {
    return EgressPolicy{{
        {"vpn:Office VPN", "Office VPN", NetKind::vpn},
        {"svc:Wi-Fi", "Wi-Fi", NetKind::physical},
        {"svc:Gone", "Gone", NetKind::physical},
        {"vpn:Home L2TP", "Home L2TP", NetKind::vpn},
    }};
}

// Main inputs without gateways, SSIDs, egress or primary, the Office VPN named "Studio VPN" by its app.
inline Inputs vpnProgramInputs() {
    Inputs in;
    in.ifaces = sevenInterfaces();
    in.services = serviceList();
    in.vpns = vpnInputs();
    in.routes = routeTable();
    in.vpnPrograms = {{vpnServices().front().uuid, "Studio VPN"}};
    return in;
}

// Four application tunnels: owned, owned and carrying this computer, an operating-system one, an anonymous
// one.
inline Inputs ownedTunnelInputs() {
    Inputs in;
    in.ifaces = {
        {"utun4", "10.8.0.2", kMask24, true},
        {"utun5", "10.9.0.2", kMask32, true},
        {"utun1", "10.10.0.2", kMask24, true},
        {"utun6", "10.11.0.2", kMask24, true},
    };
    in.routes = {
        {"utun4", {"10.20.0/24"}}, {"utun5", {"0/1"}}, {"utun1", {"10.30.0/24"}}, {"utun6", {"10.40.0/24"}}};
    in.thisComputerEgress = "utun5";
    in.tunnelPrograms = {
        {"utun4", TunnelProgram{"utun4", "Open Example", "org.example.open", false}},
        {"utun5", TunnelProgram{"utun5", "Studio VPN", "org.example.vpn", false}},
        {"utun1", TunnelProgram{"utun1", std::nullopt, std::nullopt, true}},
        {"utun6", TunnelProgram{"utun6", std::nullopt, std::nullopt, false}},
    };
    return in;
}

// The connected Office VPN alone, with one private route and this computer leaving through en0.
inline Inputs privateRouteVPNInputs() {
    Inputs in;
    in.ifaces = sevenInterfaces();
    in.vpns = {vpnInputs().front()};
    in.routes = {{"utun4", {"10.20.0/24"}}};
    in.thisComputerEgress = "en0";
    return in;
}

// No service order: live interfaces stand for themselves.
inline Inputs noServiceInputs() {
    Inputs in;
    in.ifaces = sevenInterfaces();
    in.routes = routeTable();
    in.gateways = {{"en0", "192.168.1.1"}};
    in.thisComputerEgress = "en0";
    in.primary = primaryLan();
    return in;
}

// Only lo0 and en0, with the full service order: en6 is listed but has no address.
inline Inputs twoInterfaceInputs() {
    Inputs in;
    std::vector<Iface> all = sevenInterfaces();
    in.ifaces = {all[0], all[1]};
    in.services = serviceList();
    in.thisComputerEgress = "en0";
    return in;
}

// A lone unowned tunnel carrying this computer's traffic on the given interface.
inline Inputs loneDefaultTunnelInputs(const std::string &iface = "utun9") {
    Inputs in;
    in.ifaces = {{iface, "10.66.0.2", kMask32, true}};
    in.routes = {{iface, {"0/1"}}};
    in.thisComputerEgress = iface;
    return in;
}

// A lone unowned tunnel that carries one network only.
inline Inputs loneRouteTunnelInputs(const std::string &iface = "utun2") {
    Inputs in;
    in.ifaces = {{iface, "10.8.0.2", kMask24, true}};
    in.routes = {{iface, {"10.20.0/24"}}};
    in.thisComputerEgress = "en0";
    return in;
}

} // namespace Networks::Fixtures
