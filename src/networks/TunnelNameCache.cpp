// The tunnel name cache: remembered owners, their validity, and the fast path that skips a scan.
#include "networks/TunnelNameCache.h"

#include "foundation/Text.h"
#include "foundation/Texts.h"
#include "networks/TunnelReaders.h"
#include "platform/ProcessControl.h"

#include <algorithm>

namespace Networks::TunnelNameCache {

namespace {

// Not recursive: a function that locks it must not call another that does. isStillValid works on
// its arguments alone, so apply can call it while holding the lock.
std::mutex lock;
std::map<std::string, CachedTunnel> entries; // guarded by lock

// The caller must hold the lock. Dropping vanished interfaces first keeps a tunnel that later
// reuses the name from inheriting the old owner, provided a reading took place in between.
void evictGone(const std::set<std::string> &liveIfaces) {
    std::erase_if(entries, [&](const auto &entry) { return !liveIfaces.count(entry.first); });
}

// Interface -> pid of the last socket that maps onto it.
std::map<std::string, int64_t> ifacePids(const std::set<std::string> &liveIfaces,
                                         const std::vector<UtunSocket> &sockets) {
    std::vector<int64_t> units;
    for (const auto &socket : sockets)
        units.push_back(socket.unit);
    UnitMap mapping = mapUtunUnits(units, std::vector<std::string>(liveIfaces.begin(), liveIfaces.end()));
    std::map<std::string, int64_t> pids;
    for (const auto &socket : sockets) {
        auto iface = mapping.find(socket.unit);
        // A socket without a pid is skipped, so it does not erase the pid another socket gave the
        // same interface.
        if (socket.pid && iface != mapping.end())
            pids[iface->second] = *socket.pid;
    }
    return pids;
}

// Reduces the command to its last path component, the form isStillValid compares. Without a pid or
// a matching process row there is no helper.
std::optional<std::string> helperOf(std::optional<int64_t> pid, const ProcessTable &processes) {
    if (!pid)
        return std::nullopt;
    auto row = processes.find(*pid);
    if (row == processes.end())
        return std::nullopt;
    return lastPathComponent(row->second.comm);
}

// Returns a copy, so the value stays usable after the map entry is replaced or erased.
template <typename Map, typename Key>
auto valueIn(const Map &map, const Key &key) -> std::optional<typename Map::mapped_type> {
    auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

// A hidden owner is returned without name or bundle id, whatever the entry holds.
TunnelProgram programOf(const CachedTunnel &entry) {
    if (entry.hide)
        return TunnelProgram{entry.iface, std::nullopt, std::nullopt, true};
    return TunnelProgram{entry.iface, entry.name, entry.bundleId, false};
}

// A name that is the placeholder title counts as no name. An empty prefix (a translation that puts the
// interface first) matches nothing rather than every name.
bool isPlaceholder(const std::string &name, const std::string &prefix) {
    return !prefix.empty() && Text::startsWith(name, prefix);
}

// Hidden counts as resolved: it is a definite answer that needs no name.
bool isResolved(const TunnelProgram &program, const std::string &prefix) {
    return program.hide || (program.name && !isPlaceholder(*program.name, prefix));
}

} // namespace

// Works in two passes: the first stores what this scan resolved, the second fills the remaining
// live interfaces from memory. Storing first lets a fresh owner replace a remembered one before
// any filling happens.
void apply(const std::set<std::string> &liveIfaces, const ProcessTable &processes,
           const std::vector<UtunSocket> &sockets, const std::map<std::string, std::string> &ipv4ByIface,
           OwnerTable &programs) {
    std::lock_guard guard(lock);
    evictGone(liveIfaces);
    auto pids = ifacePids(liveIfaces, sockets);
    const std::string prefix = L::network::unknownTunnel(""); // the language lock nests inside ours

    for (const auto &[iface, program] : programs) {
        auto pid = valueIn(pids, iface);
        // A hidden result replaces the entry outright and takes over no earlier pid, helper or
        // address.
        if (program.hide) {
            entries[iface] = CachedTunnel{
                iface, "", std::nullopt, pid, helperOf(pid, processes), valueIn(ipv4ByIface, iface), true};
            continue;
        }
        if (!program.name || isPlaceholder(*program.name, prefix))
            continue;
        auto earlier = valueIn(entries, iface);
        CachedTunnel entry{iface,
                           *program.name,
                           program.bundleId,
                           pid,
                           helperOf(pid, processes),
                           valueIn(ipv4ByIface, iface),
                           false};
        if (earlier) {
            // A scan can name a tunnel without finding its pid, so missing facts are taken from
            // the earlier entry. The helper follows the pid finally chosen: if 400 is carried over
            // and still runs as "vpnhelper", the name is read afresh; if it has no row, the
            // earlier helper stays.
            if (!entry.pid)
                entry.pid = earlier->pid;
            if (!(entry.pid && processes.count(*entry.pid)))
                entry.helper = earlier->helper;
            else
                entry.helper = helperOf(entry.pid, processes);
            if (!entry.ip)
                entry.ip = earlier->ip;
        }
        entries[iface] = std::move(entry);
    }

    for (const auto &iface : liveIfaces) {
        // An unnamed or placeholder result counts as unresolved, so a remembered owner may
        // overwrite it.
        if (auto it = programs.find(iface); it != programs.end() && isResolved(it->second, prefix))
            continue;
        auto entry = entries.find(iface);
        if (entry == entries.end())
            continue;
        if (isStillValid(entry->second, processes))
            programs[iface] = programOf(entry->second);
        else
            entries.erase(entry);
    }
}

// Tries the pid first, then any process with the helper's name, so a helper restarted from pid 400
// to 512 keeps its tunnel's name. Without a usable helper name, an entry is valid just when it has
// no pid, as nothing then contradicts it.
bool isStillValid(const CachedTunnel &entry, const ProcessTable &processes) {
    if (entry.pid && processes.count(*entry.pid))
        return true;
    if (entry.helper && !entry.helper->empty()) {
        return std::any_of(processes.begin(), processes.end(), [&](const auto &row) {
            return lastPathComponent(row.second.comm) == *entry.helper;
        });
    }
    return !entry.pid;
}

// Only interfaces in ipv4ByIface are checked and returned. With none, the result is an empty
// table, not a request to scan. One missing or outdated entry discards the whole answer.
std::optional<OwnerTable> cachedProgramsIfComplete(const std::set<std::string> &liveIfaces,
                                                   const std::map<std::string, std::string> &ipv4ByIface) {
    std::lock_guard guard(lock);
    evictGone(liveIfaces);
    OwnerTable result;
    for (const auto &[iface, ip] : ipv4ByIface) {
        auto entry = entries.find(iface);
        if (entry == entries.end())
            return std::nullopt;
        // An entry without a remembered address passes, since there is nothing to compare.
        if (entry->second.ip && *entry->second.ip != ip) {
            entries.erase(entry);
            return std::nullopt;
        }
        // Pids outside 2..INT32_MAX count as dead and never reach kill().
        if (entry->second.pid && !ProcessControl::pidAlive(*entry->second.pid)) {
            entries.erase(entry);
            return std::nullopt;
        }
        result[iface] = programOf(entry->second);
    }
    return result;
}

std::optional<CachedTunnel> stored(const std::string &iface) {
    std::lock_guard guard(lock);
    return valueIn(entries, iface);
}

void clear() {
    std::lock_guard guard(lock);
    entries.clear();
}

void setEntryForTesting(const CachedTunnel &entry) {
    std::lock_guard guard(lock);
    entries[entry.iface] = entry;
}

} // namespace Networks::TunnelNameCache
