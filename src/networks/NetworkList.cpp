// Builds the network list from the raw facts of one reading and answers the snapshot's look-ups.
#include "networks/NetworkList.h"

#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "networks/EgressPolicy.h"
#include "platform/InterfaceName.h"

#include <algorithm>
#include <set>

namespace Networks {

std::string_view rawValue(NetKind kind) {
    switch (kind) {
    case NetKind::physical:
        return "physical";
    case NetKind::vpn:
        return "vpn";
    case NetKind::tunnel:
        return "tunnel";
    }
    // Reached only by a value outside the three enumerators, since the switch names each of them.
    // A new kind needs its own case above, or it would be stored as "physical".
    return "physical";
}

// Inverts rawValue by trying each kind, so the spellings live in one place. The match is exact:
// "VPN" or an empty string gives none. A new kind must join this list too, or its stored form
// could not be read back.
std::optional<NetKind> netKindFromRaw(std::string_view raw) {
    for (NetKind kind : {NetKind::physical, NetKind::vpn, NetKind::tunnel})
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

namespace {

bool isDefaultDestination(std::string_view destination) {
    return std::find(kDefaultRouteDestinations.begin(), kDefaultRouteDestinations.end(), destination) !=
           kDefaultRouteDestinations.end();
}

// Returns a copy of the mapped value, so the result stays valid after the map is gone. A missing
// key gives none and adds nothing to the map.
template <typename Map, typename Key>
auto lookup(const Map &map, const Key &key) -> std::optional<typename Map::mapped_type> {
    auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

// An interface missing from the table counts as one without routes.
std::vector<std::string> routesOf(const Inputs &in, const std::string &iface) {
    return lookup(in.routes, iface).value_or(std::vector<std::string>{});
}

// The default route of a VPN or tunnel: it carries this computer, or one of its destinations means
// everything.
struct RouteShape {
    bool hasDefault = false;
    std::vector<std::string> routes;
};

// Splits the destinations into a default flag and the remaining routes, kept in their order. With
// {"0/1", "10.20.0/24"} and carriesThisComputer false, hasDefault becomes true and routes holds
// only "10.20.0/24". When carriesThisComputer is true the flag is set even for an empty list.
RouteShape routeShape(const std::vector<std::string> &list, bool carriesThisComputer) {
    RouteShape shape{carriesThisComputer, {}};
    for (const std::string &destination : list) {
        if (isDefaultDestination(destination))
            shape.hasDefault = true;
        else
            shape.routes.push_back(destination);
    }
    return shape;
}

// Without a service order every live interface stands for itself.
std::vector<ServiceEntry> servicesFromInterfaces(const std::vector<Iface> &ifaces) {
    std::vector<ServiceEntry> result;
    std::set<std::string> seen;
    for (const Iface &entry : ifaces) {
        if (!entry.up || isTunnel(entry.name) || isLoopback(entry) || !address(ifaces, entry.name))
            continue;
        // An interface with several addresses has several entries, but one service is enough. Its
        // name fills every field, so the row built from it gets a key such as "svc:en0".
        if (seen.insert(entry.name).second)
            result.push_back(ServiceEntry{entry.name, entry.name, entry.name});
    }
    return result;
}

void addServiceRows(const Inputs &in, std::vector<ThisComputerNetwork> &rows) {
    // The fallback depends on the service list being empty, not on whether its services end up
    // giving rows.
    const std::vector<ServiceEntry> services =
        in.services.empty() ? servicesFromInterfaces(in.ifaces) : in.services;
    std::set<std::string> usedDevices;
    for (const ServiceEntry &service : services) {
        const std::string &device = service.device;
        if (device.empty() || isTunnel(device) || isLoopbackName(in.ifaces, device))
            continue;
        // The first service of a device decides for it, even when it gives no row.
        if (!usedDevices.insert(device).second)
            continue;
        auto ip = address(in.ifaces, device);
        // An "en" device without an address still gets a row, with up false. With only lo0 and en0
        // present, a listed "USB 10/100 LAN" on en6 therefore appears as down. Other devices
        // without an address are left out.
        bool listedWhileDown = Text::startsWith(device, "en") && !Text::contains(service.name, "Bluetooth") &&
                               !Text::contains(service.name, "Thunderbolt Bridge");
        if (!ip && !listedWhileDown)
            continue;
        ThisComputerNetwork row;
        row.id = "svc:" + service.name;
        row.iface = device;
        row.name = service.name;
        row.kind = NetKind::physical;
        row.up = ip.has_value();
        row.ip = ip;
        // Gateway and Wi-Fi name are taken only together with an address. A down row thus has no
        // gateway and no default, even if the maps still hold an entry for its device.
        if (ip) {
            row.gateway = lookup(in.gateways, device);
            row.ssid = lookup(in.ssids, device);
        }
        row.carriesThisComputer = in.thisComputerEgress && device == *in.thisComputerEgress;
        row.hasDefault = row.gateway.has_value();
        row.isLAN = in.primary && device == in.primary->iface;
        rows.push_back(std::move(row));
    }
}

// Adds one row per VPN service, connected or not, and returns the interfaces of the connected
// ones. addTunnelRows needs that set so the same utun interface is not listed again as a tunnel.
std::set<std::string> addVPNRows(const Inputs &in, std::vector<ThisComputerNetwork> &rows) {
    std::set<std::string> vpnIfaces;
    for (const VPNInput &vpn : in.vpns) {
        ThisComputerNetwork row;
        std::vector<std::string> list;
        // A service that is not connected, or whose interface is unknown, keeps an empty
        // interface, no address and no routes, so the row below comes out down and without a
        // default.
        if (vpn.svc.connected && vpn.iface) {
            row.iface = *vpn.iface;
            row.ip = address(in.ifaces, row.iface);
            list = routesOf(in, row.iface);
            row.carriesThisComputer = in.thisComputerEgress && row.iface == *in.thisComputerEgress;
            vpnIfaces.insert(row.iface);
        }
        // The uuid is tried first because it is the more exact key; the service name is the
        // fallback.
        row.program = lookup(in.vpnPrograms, vpn.svc.uuid);
        if (!row.program)
            row.program = lookup(in.vpnPrograms, vpn.svc.name);
        row.id = "vpn:" + vpn.svc.name;
        row.name = vpn.svc.name;
        row.kind = NetKind::vpn;
        // Being connected is not enough: the interface must also have an address in this reading.
        row.up = vpn.svc.connected && row.ip.has_value();
        RouteShape shape = routeShape(list, row.carriesThisComputer);
        row.hasDefault = shape.hasDefault;
        row.routes = std::move(shape.routes);
        rows.push_back(std::move(row));
    }
    return vpnIfaces;
}

void addTunnelRows(const Inputs &in, const std::set<std::string> &vpnIfaces,
                   std::vector<ThisComputerNetwork> &rows) {
    std::set<std::string> seen;
    for (const Iface &entry : in.ifaces) {
        // Link-local addresses are passed over before the name is recorded in seen, so a later
        // usable address of the same interface can still produce the row.
        if (!entry.up || !isTunnel(entry.name) || vpnIfaces.count(entry.name) ||
            Text::startsWith(entry.ip, "169.254."))
            continue;
        // The first usable address of an interface decides.
        if (!seen.insert(entry.name).second)
            continue;
        std::vector<std::string> list = routesOf(in, entry.name);
        bool carriesThisComputer = in.thisComputerEgress && entry.name == *in.thisComputerEgress;
        // A tunnel with no routes that does not carry this computer either has nothing to offer,
        // so it gets no row.
        if (list.empty() && !carriesThisComputer)
            continue;
        std::optional<TunnelProgram> owner = lookup(in.tunnelPrograms, entry.name);
        if (owner && owner->hide) {
            // An operating-system tunnel shows only when this computer's own traffic leaves through it.
            if (!carriesThisComputer)
                continue;
            // With the owner dropped, the row takes the generic name, and its key is "tun:default"
            // because carriesThisComputer sets hasDefault.
            owner.reset();
        }
        RouteShape shape = routeShape(list, carriesThisComputer);
        ThisComputerNetwork row;
        // The key reads shape.routes, so it has to be computed before the routes are moved into
        // the row below.
        row.id = tunnelKey(owner, shape.routes, shape.hasDefault);
        row.iface = entry.name;
        if (owner && owner->name && !owner->name->empty()) {
            row.name = *owner->name;
            row.program = owner->name;
        } else {
            row.name = L::network::unknownTunnel(entry.name);
        }
        row.kind = NetKind::tunnel;
        row.up = true;
        row.ip = entry.ip;
        row.carriesThisComputer = carriesThisComputer;
        row.hasDefault = shape.hasDefault;
        row.routes = std::move(shape.routes);
        rows.push_back(std::move(row));
    }
}

} // namespace

// VPN rows must be built before tunnel rows, which skip the interfaces the VPNs claimed. The order
// of the three calls is also the order of the list and decides which row survives a shared key.
std::vector<ThisComputerNetwork> build(const Inputs &inputs) {
    std::vector<ThisComputerNetwork> rows;
    addServiceRows(inputs, rows);
    std::set<std::string> vpnIfaces = addVPNRows(inputs, rows);
    addTunnelRows(inputs, vpnIfaces, rows);

    // The first row of a key wins. Two unowned tunnels that both have a default route share
    // "tun:default", for example, and only the one listed earlier in the interfaces remains.
    std::vector<ThisComputerNetwork> unique;
    std::set<std::string> keys;
    for (ThisComputerNetwork &row : rows)
        if (keys.insert(row.id).second)
            unique.push_back(std::move(row));
    return unique;
}

// Tries the owner's bundle id, then its name, then the default route, then the routes; empty
// strings count as absent. Sorting makes the key independent of the order of the routing table:
// {"10.40.0/24", "10.30.0/24", "10.20.0/24"} gives "tun:routes:10.20.0/24,10.30.0/24".
std::string tunnelKey(const std::optional<TunnelProgram> &program, const std::vector<std::string> &routes,
                      bool hasDefault) {
    if (program) {
        if (program->bundleId && !program->bundleId->empty())
            return "app:" + *program->bundleId;
        if (program->name && !program->name->empty())
            return "app:" + *program->name;
    }
    if (hasDefault)
        return "tun:default";
    std::vector<std::string> sorted = routes;
    std::sort(sorted.begin(), sorted.end());
    // The minimum matters: resizing a shorter list straight to 2 would pad it with empty strings.
    sorted.resize(std::min<std::size_t>(sorted.size(), 2));
    return "tun:routes:" + Text::join(sorted, ",");
}

std::vector<std::string> NetworkSnapshot::resolvedInterfaces(const EgressPolicy &policy) const {
    std::vector<std::string> result;
    for (const ThisComputerNetwork &row : networks) {
        // The names go to the clients file the root core reads: only names the interface rule accepts
        // (an address label such as "eth0:1" never does).
        if (!policy.allows(row.id) || !row.up || !InterfaceName::isValid(row.iface))
            continue;
        // A physical network without a gateway cannot carry a device's internet traffic.
        if (row.kind == NetKind::physical && !row.gateway)
            continue;
        // Several rows may name the same interface. The linear search drops repeats while keeping
        // snapshot order, which a set would lose.
        if (std::find(result.begin(), result.end(), row.iface) == result.end())
            result.push_back(row.iface);
    }
    return result;
}

std::optional<LANSubnet> NetworkSnapshot::lan(std::string_view containing) const {
    for (const LANSubnet &subnet : lans)
        if (subnet.contains(containing))
            return subnet;
    return std::nullopt;
}

std::optional<ThisComputerNetwork> NetworkSnapshot::network(std::string_view key) const {
    for (const ThisComputerNetwork &row : networks)
        if (row.id == key)
            return row;
    return std::nullopt;
}

// Goes by the flags set on the rows, not by thisComputerEgressIface. The result can be none
// although that field is set, when its interface has no row.
std::optional<ThisComputerNetwork> NetworkSnapshot::thisComputerEgress() const {
    for (const ThisComputerNetwork &row : networks)
        if (row.carriesThisComputer)
            return row;
    return std::nullopt;
}

} // namespace Networks
