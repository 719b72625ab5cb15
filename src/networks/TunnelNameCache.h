// Remembers the owner of each tunnel interface between readings, so a failed or partial owner scan
// does not turn a named tunnel into an unknown one, and an unchanged set of tunnels needs no scan.
#pragma once

#include "networks/TunnelTypes.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Networks::TunnelNameCache {

// Interface name -> remembered owner, process-wide; never written to disk.

// Stores the owners of one scan and fills the interfaces it left without a name from the remembered ones.
void apply(const std::set<std::string> &liveIfaces, const ProcessTable &processes,
           const std::vector<UtunSocket> &sockets, const std::map<std::string, std::string> &ipv4ByIface,
           OwnerTable &programs);

// The remembered owners of every tunnel with an IPv4 address, when each is still there with the same
// address and a live process; none when a scan is needed.
std::optional<OwnerTable> cachedProgramsIfComplete(const std::set<std::string> &liveIfaces,
                                                   const std::map<std::string, std::string> &ipv4ByIface);

// True while the remembered owner's process (or a process of the same program) still runs.
bool isStillValid(const CachedTunnel &entry, const ProcessTable &processes);

// A copy of the interface's entry.
std::optional<CachedTunnel> stored(const std::string &iface);

// Forgets every entry.
void clear();

// Puts an entry in place as it is, e.g. one a scan could never store.
void setEntryForTesting(const CachedTunnel &entry);

} // namespace Networks::TunnelNameCache
