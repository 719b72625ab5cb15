/*
 * Converts IPv4 text to numbers and back, classifies addresses and interface names, and derives
 * this computer's LAN subnets from the system's interface list. The address and route predicates
 * parse through toInt, so text it refuses simply counts as not matching. For the LANs,
 * interfaces() takes a reading, lanSubnets() filters it and quickPrimary() picks one result.
 * Numbers are in host order with the first octet on top, which lets masks and shifts work on them
 * directly. Nothing is cached: each reading asks the system again.
 */
#include "networks/Ipv4.h"

#include "foundation/Text.h"
#include "platform/LinkKind.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <charconv>

namespace Networks {

std::optional<uint32_t> toInt(std::string_view text) {
    uint32_t result = 0;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The count is tested before the shift below, so a fifth part cannot push the first octet
        // out of the result. An empty piece covers empty text, "1..2.3" and a leading or trailing
        // dot.
        if (++parts > 4 || piece.empty())
            return std::nullopt;
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Checking the end pointer rejects pieces such as "1a", where from_chars would stop early
        // and still report success.
        if (ec != std::errc() || end != piece.data() + piece.size() || value > 255)
            return std::nullopt;
        if (std::to_string(value) != piece) // leading zeros, signs, blanks
            return std::nullopt;
        result = (result << 8) | value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts != 4)
        return std::nullopt;
    return result;
}

std::string toString(uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

namespace {
bool inPrivateRange(uint32_t v) {
    return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1) || (v >> 16) == ((192u << 8) | 168);
}
} // namespace

bool isPrivate(std::string_view text) {
    auto v = toInt(text);
    return v && inPrivateRange(*v);
}

namespace {
bool hasTunnelPrefix(std::string_view name) {
    // Only the start of the name is compared and no digit has to follow, so "wg-home" counts as
    // well as "wg0".
    for (std::string_view prefix : {"utun", "ipsec", "tun", "tap", "wg"})
        if (Text::startsWith(name, prefix))
            return true;
    return false;
}
} // namespace

bool isTunnel(std::string_view name) {
    return hasTunnelPrefix(name) || LinkKind::isKernelTunnel(name);
}

bool isTunnel(std::string_view name, const std::string &sysClassNet) {
    return hasTunnelPrefix(name) || LinkKind::isKernelTunnel(name, sysClassNet);
}

bool isClientAddress(std::string_view text) {
    auto v = toInt(text);
    if (!v || !inPrivateRange(*v))
        return false;
    uint32_t last = *v & 0xFF;
    return last != 0 && last != 255;
}

bool routeIsPrivate(std::string_view destination) {
    if (destination == "default")
        return false;
    auto pieces = Text::words(destination, '/');
    if (pieces.empty())
        return false;
    auto octets = Text::words(pieces.front(), '.');
    if (octets.empty() || octets.size() > 4)
        return false;
    std::string full;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0)
            full += '.';
        full += i < octets.size() ? std::string(octets[i]) : std::string("0");
    }
    auto v = toInt(full);
    return v && inPrivateRange(*v);
}

bool isLoopback(const Iface &entry) {
    return entry.loopback || entry.name == "lo0";
}

bool isLoopbackName(const std::vector<Iface> &ifaces, std::string_view name) {
    if (name == "lo0")
        return true;
    return std::any_of(ifaces.begin(), ifaces.end(),
                       [&](const Iface &entry) { return entry.loopback && entry.name == name; });
}

std::string LANSubnet::cidr() const {
    // Counting the set bits gives the prefix length only for a mask whose ones are contiguous.
    return toString(net) + "/" + std::to_string(std::popcount(mask));
}

bool LANSubnet::contains(std::string_view ip) const {
    auto x = toInt(ip);
    if (!x)
        return false;
    uint32_t broadcast = net | ~mask;
    return (*x & mask) == net && *x != net && *x != broadcast;
}

namespace {
// /31 and /32 addresses are point-to-point or host addresses, never a LAN.
constexpr int kMinLanPrefix = 8;
constexpr int kMaxLanPrefix = 30;
} // namespace

std::vector<LANSubnet> lanSubnets(const std::vector<Iface> &ifaces) {
    std::vector<LANSubnet> result;
    for (const Iface &entry : ifaces) {
        if (!entry.up || isLoopback(entry) || isTunnel(entry.name))
            continue;
        auto ip = toInt(entry.ip);
        if (!ip || !inPrivateRange(*ip))
            continue;
        int bits = std::popcount(entry.mask);
        if (bits < kMinLanPrefix || bits > kMaxLanPrefix)
            continue;
        LANSubnet subnet{entry.name, entry.ip, *ip & entry.mask, entry.mask};
        // Equality includes the own address, so two addresses in the same subnet give two entries;
        // only exact repeats are dropped.
        if (std::find(result.begin(), result.end(), subnet) == result.end())
            result.push_back(std::move(subnet));
    }
    return result;
}

std::optional<std::string> address(const std::vector<Iface> &ifaces, std::string_view name) {
    for (const Iface &entry : ifaces) {
        if (entry.name != name || !entry.up)
            continue;
        // Skips the entry rather than ending the search, since a later entry of the same interface
        // may hold a usable address.
        if (Text::startsWith(entry.ip, "169.254.") || Text::startsWith(entry.ip, "127."))
            continue;
        return entry.ip;
    }
    return std::nullopt;
}

namespace {
// Owns the list getifaddrs returns; empty when the query failed.
class IfAddrs {
public:
    IfAddrs() {
        // After a failure the pointer must not be relied on; null keeps the destructor from
        // freeing it and makes loops over head() end at once.
        if (getifaddrs(&head_) != 0)
            head_ = nullptr;
    }
    ~IfAddrs() {
        if (head_)
            freeifaddrs(head_);
    }
    // A copy would free the same list twice.
    IfAddrs(const IfAddrs &) = delete;
    IfAddrs &operator=(const IfAddrs &) = delete;
    const ifaddrs *head() const { return head_; }

private:
    ifaddrs *head_ = nullptr;
};
} // namespace

std::vector<Iface> interfaces() {
    std::vector<Iface> result;
    IfAddrs list;
    for (const ifaddrs *it = list.head(); it; it = it->ifa_next) {
        // The system lists one entry per address, and an interface without one may have a null
        // ifa_addr. The casts below are valid only once the family is known to be AF_INET.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_netmask || !it->ifa_name)
            continue;
        const auto *addr = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
        const auto *mask = reinterpret_cast<const sockaddr_in *>(it->ifa_netmask);
        char buffer[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &addr->sin_addr, buffer, sizeof buffer))
            continue;
        const bool up = (it->ifa_flags & IFF_UP) != 0 && (it->ifa_flags & IFF_RUNNING) != 0;
        // The mask arrives in network byte order; ntohl brings it to the order toInt uses, so that
        // lanSubnets can AND the two.
        result.push_back(Iface{it->ifa_name, std::string(buffer), ntohl(mask->sin_addr.s_addr), up,
                               (it->ifa_flags & IFF_LOOPBACK) != 0});
    }
    return result;
}

std::vector<std::string> interfaceNames() {
    std::vector<std::string> result;
    IfAddrs list;
    for (const ifaddrs *it = list.head(); it; it = it->ifa_next) {
        // Unlike interfaces(), this does not look at the address, so interfaces without IPv4 are
        // included. One with several addresses comes up several times, hence the search before
        // adding.
        if (!it->ifa_name)
            continue;
        std::string name = it->ifa_name;
        if (std::find(result.begin(), result.end(), name) == result.end())
            result.push_back(std::move(name));
    }
    return result;
}

std::optional<LANSubnet> quickPrimary(const std::vector<LANSubnet> &lans) {
    auto en0 = std::find_if(lans.begin(), lans.end(), [](const LANSubnet &s) { return s.iface == "en0"; });
    if (en0 != lans.end())
        return *en0;
    if (lans.empty())
        return std::nullopt;
    return lans.front();
}

std::optional<LANSubnet> quickPrimary() {
    return quickPrimary(lanSubnets(interfaces()));
}

std::set<std::string> ownAddresses() {
    std::set<std::string> result;
    for (const Iface &entry : interfaces())
        result.insert(entry.ip);
    return result;
}

} // namespace Networks
