// Renders Linux routes in the shapes the route parsers were written for.
#include "networks/LinuxRoutes.h"

#include "foundation/JsonDocument.h"
#include "foundation/Text.h"
#include "networks/Ipv4.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <set>

namespace Networks::LinuxRoutes {

namespace {

// Bits of the hexadecimal flags column in /proc/net/route.
constexpr unsigned kProcRouteUp = 0x0001;
constexpr unsigned kProcRouteGateway = 0x0002;
constexpr unsigned kProcRouteReject = 0x0200;
// "ip -j route" nests five levels at most (list, route, next hops, one hop, its flags); room for more.
constexpr int kMaxRoutesDepth = 8;

uint32_t maskOf(int prefix) {
    // Shifting a 32-bit value by 32 or by a negative count is undefined, so both ends are handled
    // apart. A prefix of 8 gives ~0x00FFFFFF, that is 0xFF000000.
    return prefix <= 0 ? 0u : (prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
}

std::optional<int> readPrefix(std::string_view text) {
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number from 0 to 32: "", "24x", "-1" and "33" all fail.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 32)
        return std::nullopt;
    return value;
}

// "default", "10.0.0.0/8" or a host address.
bool readDestination(std::string_view text, Route &into) {
    if (text == "default") {
        into.destination = 0;
        into.prefix = 0;
        return true;
    }
    std::string_view address = text;
    int prefix = 32;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        auto parsed = readPrefix(text.substr(slash + 1));
        if (!parsed)
            return false;
        prefix = *parsed;
        address = text.substr(0, slash);
    }
    auto value = toInt(address);
    if (!value)
        return false;
    into.destination = *value & maskOf(prefix);
    into.prefix = prefix;
    return true;
}

std::optional<std::string> stringMember(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    // Integers become decimal text, so a table given as the number 100 reads as "100".
    if (it->is_number_integer())
        return std::to_string(it->get<int64_t>());
    return std::nullopt;
}

std::optional<Route> routeOf(const nlohmann::json &entry, std::string_view device) {
    if (!entry.is_object())
        return std::nullopt;
    auto dst = stringMember(entry, "dst");
    Route route;
    // An IPv6 destination ends here too, because toInt accepts only dotted quads.
    if (!dst || !readDestination(*dst, route))
        return std::nullopt;
    // A gateway that is not IPv4 is dropped but the route is kept, and then looks directly
    // connected.
    if (auto gateway = stringMember(entry, "gateway"); gateway && toInt(*gateway))
        route.gateway = *gateway;
    route.dev = stringMember(entry, "dev").value_or(std::string(device));
    route.type = stringMember(entry, "type").value_or("unicast");
    route.table = stringMember(entry, "table").value_or("main");
    route.protocol = stringMember(entry, "protocol").value_or("");
    if (auto metric = entry.find("metric"); metric != entry.end() && metric->is_number_integer())
        route.metric = metric->get<int64_t>();
    return route;
}

nlohmann::json parseJson(std::string_view json) {
    // Failed parsing becomes a JSON null, so the callers' is_array test covers bad text and a
    // wrong top-level type alike.
    return JsonDocument::parse(json, kMaxRoutesDepth).value_or(nlohmann::json());
}

std::optional<uint32_t> procHex(std::string_view text) {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The digits must fill the field. A "0x" prefix is refused, since from_chars stops at the x.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The kernel prints an address as the raw 32-bit word it holds in network byte order.
std::optional<uint32_t> procAddress(std::string_view text) {
    auto raw = procHex(text);
    if (!raw)
        return std::nullopt;
    return ntohl(*raw);
}

bool usable(const Route &route) {
    return route.type == "unicast" && !route.dev.empty();
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    // The extra blank is added even to text wider than the column, so a long value shifts the row
    // but never merges with the next field.
    return text + ' ';
}

std::string flagsOf(const Route &route) {
    std::string flags = "U";
    if (route.gateway)
        flags += 'G';
    if (route.prefix == 32)
        flags += 'H';
    // A static default route through a gateway gets "UGS"; a kernel-made subnet route gets just
    // "U".
    if (route.protocol == "static" || route.protocol == "boot")
        flags += 'S';
    return flags;
}

} // namespace

std::vector<Route> parseIpRoutes(std::string_view json, std::string_view device) {
    std::vector<Route> routes;
    nlohmann::json parsed = parseJson(json);
    if (!parsed.is_array())
        return routes;
    // An unusable entry is skipped on its own; the routes around it are still returned.
    for (const auto &entry : parsed)
        if (auto route = routeOf(entry, device))
            routes.push_back(std::move(*route));
    return routes;
}

std::vector<Route> parseProcNetRoute(std::string_view text) {
    std::vector<Route> routes;
    for (std::string_view line : Text::lines(text)) {
        std::vector<std::string_view> fields;
        for (std::string_view tab : Text::words(line, '\t'))
            if (auto field = Text::trimBlanks(tab); !field.empty())
                fields.push_back(field);
        // The columns read below are 0 interface, 1 destination, 2 gateway, 3 flags, 6 metric and
        // 7 mask, so eight fields are the minimum. The heading line is recognised by its first
        // word.
        if (fields.size() < 8 || fields[0] == "Iface")
            continue;
        auto destination = procAddress(fields[1]);
        auto gateway = procAddress(fields[2]);
        auto flags = procHex(fields[3]);
        auto mask = procAddress(fields[7]);
        int64_t metric = 0;
        // The result is deliberately not checked like the other fields: an unreadable metric stays
        // 0 and the route is kept.
        std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), metric);
        if (!destination || !gateway || !flags || !mask)
            continue;
        unsigned flagBits = *flags;
        if (!(flagBits & kProcRouteUp))
            continue;
        Route route;
        route.prefix = std::popcount(*mask);
        route.destination = *destination & maskOf(route.prefix);
        route.dev = std::string(fields[0]);
        route.metric = metric;
        // The flag decides, not the column, which holds zeros for a direct route and would
        // otherwise become the gateway 0.0.0.0.
        if (flagBits & kProcRouteGateway)
            route.gateway = toString(*gateway);
        // Reject routes are kept under another type: renderLookup has to see them, while usable()
        // keeps them out of the default route and the table.
        if (flagBits & kProcRouteReject)
            route.type = "unreachable";
        routes.push_back(std::move(route));
    }
    return routes;
}

std::string netstatDestination(uint32_t destination, int prefix) {
    prefix = std::clamp(prefix, 0, 32);
    destination &= maskOf(prefix);
    if (prefix == 0)
        return "default";
    // netstat drops trailing zero octets, but never below the octets the prefix covers nor below the
    // address's historic class (so 128.0.0.0/1 reads "128.0/1" and 0.0.0.0/1 reads "0/1").
    int first = static_cast<int>(destination >> 24);
    std::size_t classOctets = first < 128 ? 1 : (first < 192 ? 2 : 3);
    std::size_t prefixOctets = static_cast<std::size_t>((prefix + 7) / 8);
    std::size_t significant = 0;
    for (std::size_t i = 0; i < 4; ++i)
        if ((destination >> (24 - 8 * i)) & 0xFF)
            significant = i + 1;
    std::size_t octets = std::max({classOctets, prefixOctets, significant});
    std::string text;
    for (std::size_t i = 0; i < octets; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string((destination >> (24 - 8 * i)) & 0xFF);
    }
    return text + "/" + std::to_string(prefix);
}

// Missing and empty values are both left out. With neither present the text is empty, the same
// result the render functions return when they find no route.
std::string routeGetText(const std::optional<std::string> &dev, const std::optional<std::string> &gateway) {
    std::string text;
    if (dev && !dev->empty())
        text += "interface: " + *dev + "\n";
    if (gateway && !gateway->empty())
        text += "gateway: " + *gateway + "\n";
    return text;
}

std::string renderRouteGet(std::string_view json) {
    nlohmann::json parsed = parseJson(json);
    // The emptiness test must precede front(), which is undefined on an empty array. Only the
    // first entry is used.
    if (!parsed.is_array() || parsed.empty() || !parsed.front().is_object())
        return {};
    const nlohmann::json &entry = parsed.front();
    if (stringMember(entry, "type").value_or("unicast") != "unicast")
        return {};
    std::optional<std::string> gateway = stringMember(entry, "gateway");
    // A next hop that is not IPv4 is left out, but the interface is still reported.
    if (gateway && !toInt(*gateway))
        gateway.reset();
    return routeGetText(stringMember(entry, "dev"), gateway);
}

std::string renderDefaultRoute(const std::vector<Route> &routes) {
    std::vector<Route> defaults;
    for (const Route &route : routes)
        if (usable(route) && route.prefix == 0)
            defaults.push_back(route);
    if (defaults.empty())
        return {};
    // A main-table route wins whatever its metric: main with 600 goes before another table with 0.
    // The sort is stable, so routes equal in both respects keep their listed order and the first
    // one is used.
    std::stable_sort(defaults.begin(), defaults.end(), [](const Route &a, const Route &b) {
        bool aMain = a.table == "main", bMain = b.table == "main";
        if (aMain != bMain)
            return aMain;
        return a.metric < b.metric;
    });
    return routeGetText(defaults.front().dev, defaults.front().gateway);
}

std::string renderLookup(const std::vector<Route> &routes, uint32_t address) {
    const Route *best = nullptr;
    for (const Route &route : routes) {
        // A default route has an all-zero mask and destination 0, so it matches any address and
        // serves as the last resort. The type is not tested here, because a reject route must be
        // able to win.
        if (route.dev.empty() || (address & maskOf(route.prefix)) != route.destination)
            continue;
        // Strict comparisons let the earlier route keep its place when prefix and metric are
        // equal.
        if (!best || route.prefix > best->prefix ||
            (route.prefix == best->prefix && route.metric < best->metric))
            best = &route;
    }
    if (!best || best->type != "unicast")
        return {};
    return routeGetText(best->dev, best->gateway);
}

std::string renderNetstat(const std::vector<Route> &routes, const LinkIndex &linkIndex) {
    std::string text = "Routing tables\n\nInternet:\n";
    text += "Destination        Gateway            Flags               Netif Expire\n";
    std::set<std::string> seen;
    for (const Route &route : routes) {
        if (!usable(route))
            continue;
        // The argument of value_or is evaluated even when a gateway exists, so linkIndex, if set,
        // is called for each usable route. Without a callback the direct routes show "link#0".
        std::string gateway =
            route.gateway.value_or("link#" + std::to_string(linkIndex ? linkIndex(route.dev) : 0u));
        // The widths plus the blank from padded() put the gateway, flags and interface under their
        // headings; nothing is printed for Expire.
        std::string row = padded(netstatDestination(route.destination, route.prefix), 18) +
                          padded(gateway, 18) + padded(flagsOf(route), 19) + padded(route.dev, 11) + "\n";
        // Repeats are judged by the finished row, so routes that differ only in table or metric,
        // which are not printed, collapse into the first.
        if (seen.insert(row).second)
            text += row;
    }
    return text;
}

} // namespace Networks::LinuxRoutes
