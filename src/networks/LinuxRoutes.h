// The Linux routing table in the text shapes the route parsers read: `ip -j -4 route ...` JSON or
// /proc/net/route in, "interface:/gateway:" lines or a netstat-style table out. Pure: nothing here runs
// a program or reads a file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Networks::LinuxRoutes {

// One IPv4 route as the kernel lists it.
struct Route {
    uint32_t destination = 0; // network address, first octet most significant
    int prefix = 0;           // 0 for the default route
    std::optional<std::string> gateway;
    std::string dev;
    std::string type = "unicast";
    std::string table = "main";
    std::string protocol;
    int64_t metric = 0;
    bool operator==(const Route &) const = default;
};

// Routes of `ip -j -4 route show [table all] [...]`; bad JSON or entries without a destination give nothing.
// `device` names the interface when the query filtered by it (ip then leaves "dev" out of every entry).
std::vector<Route> parseIpRoutes(std::string_view json, std::string_view device = {});

// Routes of /proc/net/route (the main table only).
std::vector<Route> parseProcNetRoute(std::string_view text);

// The destination as netstat abbreviates it: "default", "0/1", "128.0/1", "10.20.0/24", "203.0.113.9/32".
std::string netstatDestination(uint32_t destination, int prefix);

// "interface: <dev>\n" and, when there is one, "gateway: <gw>\n".
std::string routeGetText(const std::optional<std::string> &dev, const std::optional<std::string> &gateway);

// `ip -j -4 route get ADDR` as `route -n get ADDR` prints it.
std::string renderRouteGet(std::string_view json);

// The default route that carries traffic among the routes (main table first, then the lowest metric)
// as `route -n get default` prints it; empty text when there is none.
std::string renderDefaultRoute(const std::vector<Route> &routes);

// Picks a route for `address` by longest prefix, then lowest metric (the /proc/net/route fallback of route
// get).
std::string renderLookup(const std::vector<Route> &routes, uint32_t address);

// Interface index for the "link#N" gateway of directly connected routes; 0 when unknown.
using LinkIndex = std::function<unsigned(const std::string &dev)>;

// The routing table as `netstat -rn -f inet` prints it: local, broadcast, unreachable and other
// non-unicast routes are left out; repeated rows (the same route in several tables) appear once.
std::string renderNetstat(const std::vector<Route> &routes, const LinkIndex &linkIndex = {});

} // namespace Networks::LinuxRoutes
