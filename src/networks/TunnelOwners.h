// Decides which application, if any, owns each utun interface, and names the application behind
// a VPN provider's bundle id.
#pragma once

#include "networks/TunnelTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Networks {

// Display names and bundle ids of the applications that already own a tunnel.
using AssignedSet = std::set<std::string>;

// Entries a product-folder walk compares at most.
inline constexpr std::size_t kHelperSearchLimit = 400;

// The label without its first matching service suffix (".daemon", ".helper", ".agent", ".service").
std::string stripLaunchSuffix(std::string_view label);

// The outermost of the paths, else the shortest; none when no path is left after standardizing.
std::optional<std::string> outerAppPath(const std::vector<std::string> &paths);

// The application of a process command: its enclosing bundle, a file-name hit inside a bundle,
// or a launchd job that runs it.
std::optional<AppRef> resolveFromComm(std::string_view comm, const AppCatalog &catalog);

// The application with the bundle id, else the outermost one with a dotted relative of it.
std::optional<AppRef> resolveFromBundleId(std::string_view bundleId, const AppCatalog &catalog);

// Owner table of the utun interfaces that the sockets map onto.
OwnerTable resolveTunnels(const std::vector<UtunSocket> &sockets, const ProcessTable &processes,
                          const std::vector<std::string> &tunnels, const AppCatalog &catalog);

// True when a file named `name` lies within the first `maxFiles` entries of a walk of `folder`
// (hidden entries and package contents skipped).
bool helperExists(std::string_view name, const std::string &folder, std::size_t maxFiles);

// The application behind a helper program outside any bundle, through launchd jobs of its product folder.
std::optional<AppRef> resolveHelper(std::string_view comm, const AppCatalog &catalog);

// True when the helper's application, or one nested in or around it, already owns a tunnel.
bool helperAlreadyAssigned(const AppRef &helper, const AssignedSet &assigned, const AppCatalog &catalog);

// The single application behind the running helpers that hold no tunnel socket; none when zero or several.
std::optional<AppRef> uniqueLeftoverHelper(const std::vector<ProcessRef> &processes,
                                           const std::set<int64_t> &usedPids, const AssignedSet &assigned,
                                           const AppCatalog &catalog);

// What an owner scan hands the catalog: process names Spotlight may look for (the socket owners'
// commands, then root processes that are not the system's) and the absolute paths of running programs.
struct CatalogInputs {
    std::vector<std::string> helpers;
    std::vector<std::string> knownPaths;
};
CatalogInputs catalogInputs(const std::vector<UtunSocket> &sockets, const ProcessTable &processes);

// The pids that hold a utun control socket.
std::set<int64_t> socketPids(const std::vector<UtunSocket> &sockets);

// Every bundle id and name present in the owner table.
AssignedSet assignedSet(const OwnerTable &owners);

// True when the interface has no owner entry, or one that is neither named nor hidden.
bool lacksOwner(const OwnerTable &owners, const std::string &iface);

// Names the listed interfaces that are missing or unnamed after the leftover application.
void applyLeftoverProgram(OwnerTable &owners, const std::vector<std::string> &ifaces,
                          const std::optional<AppRef> &helper);

} // namespace Networks
