// Finds the hosts of this computer's LAN: the kernel's neighbour table, one fping sweep of the primary LAN,
// the neighbour table again, then for every host an SSH port probe and a reverse-name lookup at the same
// time. Probes never take the command limiter's slots: the sweep is one process, the port probe runs in
// this process, and the lookups queue on a bound of their own.
#pragma once

#include "networks/Ipv4.h"
#include "networks/NetworkList.h"

#include "devices/Ping.h"
#include "foundation/Flow.h"

#include <QFuture>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct DiscoveredHost {
    std::string ip;                  // canonical dotted quad
    std::string mac;                 // normalised; empty when only a ping saw the host
    std::optional<std::string> name; // reverse name, else the managed device's name
    bool ssh = false;                // TCP port 22 accepted a connection

    const std::string &id() const { return ip; }
    bool operator==(const DiscoveredHost &) const = default;
};

struct ARPPair {
    std::string ip;
    std::string mac;
    bool operator==(const ARPPair &) const = default;
};

namespace Discovery {

// What a scan looks at the LAN with: this computer's (`system()`), or stand-ins in tests.
struct Tools {
    std::string neighbours; // the kernel's neighbour table, as /proc/net/arp shows it
    Ping::Programs pings;   // the sweep's
    std::string dig;
    // Which of the addresses accept a TCP connection on port 22 within a second; blocks.
    std::function<std::set<std::string>(const std::vector<std::string> &ips)> sshOpen;
    double lookupTimeout = 2.0; // seconds for one reverse-name lookup

    static Tools system();
};

// Reverse-name lookups that run at once across the program; more wait for their turn.
inline constexpr int kLookupBound = 24;

// Pairs of `arp -an` lines inside one of the subnets, in line order, MACs normalised; incomplete,
// broadcast, all-zero and multicast entries dropped.
std::vector<ARPPair> parseARP(std::string_view text, const std::vector<Networks::LANSubnet> &within);
// The same from the kernel's table (/proc/net/arp): complete entries only.
std::vector<ARPPair> parseNeighbours(std::string_view text, const std::vector<Networks::LANSubnet> &within);

// The addresses a sweep pings: the subnet's hosts, or this computer's own /24 of a larger subnet.
std::vector<std::string> sweepTargets(const Networks::LANSubnet &subnet);

// The hosts to probe: ARP addresses (a later pair's MAC wins) and ping responders, without this
// computer's own addresses, by address; the MAC is empty where no ARP pair gave one.
std::vector<ARPPair> candidates(const std::vector<ARPPair> &arp, const std::set<std::string> &pinged,
                                const std::set<std::string> &own);

// The display name in one lookup's answer: first line, no final dot, no .local/.lan/.home/.localdomain,
// 1 to 63 safe name characters; none otherwise.
std::optional<std::string> cleanName(std::string_view answer);

// The `start` forms finish their future with the answer and hold no thread while they wait; the plain
// forms block (call them on the I/O pool).

// Pings the sweep targets not in `skip`, all with one fping (or as Ping::run falls back); the addresses
// that answered.
QFuture<std::set<std::string>> startSweep(const Networks::LANSubnet &subnet,
                                          const std::set<std::string> &skip,
                                          const Tools &tools = Tools::system());
std::set<std::string> sweep(const Networks::LANSubnet &subnet, const std::set<std::string> &skip);

// A reverse name over multicast DNS, else from the router; each lookup waits for one of the lookups'
// own slots (kLookupBound).
QFuture<std::optional<std::string>> startName(const std::string &ip, const std::optional<std::string> &router,
                                              const Tools &tools = Tools::system());
std::optional<std::string> name(const std::string &ip, const std::optional<std::string> &router);

// The addresses whose port 22 accepts a connection within a second, all probed at once in this process.
std::set<std::string> sshOpen(const std::vector<std::string> &ips);

// One scan of the snapshot's primary LAN (`known` maps managed addresses to their names); sorted by
// address. Empty at once, running nothing, without a primary LAN.
QFuture<std::vector<DiscoveredHost>> startScan(const std::map<std::string, std::string> &known,
                                               const Networks::NetworkSnapshot &net,
                                               const Tools &tools = Tools::system());
std::vector<DiscoveredHost> scan(const std::map<std::string, std::string> &known,
                                 const Networks::NetworkSnapshot &net, const Tools &tools = Tools::system());
// For main-thread flows: `co_await Discovery::scanAsync(...)`.
Flow::Pending<std::vector<DiscoveredHost>> scanAsync(const std::map<std::string, std::string> &known,
                                                     const Networks::NetworkSnapshot &net);

// Whether the core's allow value for a device lies inside the interfaces its policy resolves to (the
// devices model's rule, which lives in a layer above).
using AllowMatcher =
    std::function<bool(const std::optional<std::string> &allow, const std::set<std::string> &allowedIfs,
                       const std::string &thisComputerEgress)>;

// The --self-test-devices mode (then the network and the login self-tests): 0 when all passed, else 1.
// With `allowMatches` the devices model's policy matching is checked too.
int32_t runSelfTests(const AllowMatcher &allowMatches = {});

} // namespace Discovery
