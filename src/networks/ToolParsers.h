// Parsers of the system tools' text output: routes, network services, VPN services, Wi-Fi names.
// They never fail: a line they do not understand is dropped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Networks {

// Interface and gateway of one route query.
struct RouteGet {
    std::optional<std::string> iface;
    std::optional<std::string> gateway; // only a dotted quad
    bool operator==(const RouteGet &) const = default;
};

// One network service of the service order.
struct ServiceEntry {
    std::string name;   // "Wi-Fi", "USB 10/100 LAN"
    std::string port;   // hardware port: "Wi-Fi", "Ethernet", "L2TP"
    std::string device; // "" when the service has none
    bool operator==(const ServiceEntry &) const = default;
};

// One VPN service.
struct VPNService {
    std::string uuid;
    std::string name;
    bool connected = false;
    std::optional<std::string> provider; // bundle id of the providing app
    bool operator==(const VPNService &) const = default;
};

// Interface name -> routing-table destinations, as printed, in table order.
using RouteTable = std::map<std::string, std::vector<std::string>>;

RouteGet parseRouteGet(std::string_view output);
std::vector<ServiceEntry> parseServiceOrder(std::string_view output);
std::vector<VPNService> parseNCList(std::string_view output);
std::optional<std::string> parseNCInterface(std::string_view output);
std::optional<std::string> parseAirport(std::string_view output);
std::optional<std::string> parseIPConfigSummary(std::string_view output);
RouteTable parseNetstat(std::string_view output);

// A Wi-Fi name fit to show: controls removed, no placeholder, at most 64 characters.
std::optional<std::string> cleanSSID(std::string_view raw);

} // namespace Networks
