// One reading of the machine's networks, and the gate that lets concurrent requests share a reading.
#pragma once

#include "networks/CommandSource.h"
#include "networks/NetworkList.h"

#include "foundation/Flow.h"

#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

namespace Networks {

// At most one reading in flight; callers that arrive meanwhile wait for it and get the same snapshot.
class SnapshotGate {
public:
    using Body = std::function<NetworkSnapshot()>;

    static SnapshotGate &shared();

    // Blocking: the snapshot of the reading in flight, or of the reading this call starts with `body`
    // on the I/O pool. Never throws: a body that throws ends its reading with an empty loaded snapshot.
    NetworkSnapshot run(const Body &body);

    // Callers waiting on the reading in flight (0 when idle).
    std::size_t callers() const;

private:
    mutable std::mutex lock_; // guards inFlight_ and callers_
    std::optional<std::shared_future<NetworkSnapshot>> inFlight_;
    std::size_t callers_ = 0;
};

// Blocking: one reading through the shared gate with the current command source. Call it on the
// I/O pool, never on the main thread.
NetworkSnapshot snapshot();

// For main-thread flows: `snapshot()` on the I/O pool.
Flow::Pending<NetworkSnapshot> snapshotAsync();

// One reading without the gate. Never throws; always returns a loaded snapshot with what it found.
NetworkSnapshot takeSnapshot(CommandSource &source);

// The command lines of a reading, as the macOS tools take them.
namespace Commands {
Command routeToInternet(); // route -n get 1.1.1.1
Command defaultRoute();    // route -n get default
Command serviceOrder();    // networksetup -listnetworkserviceorder
Command vpnList();         // scutil --nc list
Command routingTable();    // netstat -rn -f inet
Command deviceDefaultRoute(const std::string &device);
Command wifiNetwork(const std::string &device);
Command wifiSummary(const std::string &device);
Command vpnStatus(const std::string &uuid);            // only for ids that pass isServiceUUID
Command kernelControlSockets();                        // netstat -anv -f systm
Command allSockets();                                  // netstat -anv
Command openFiles();                                   // lsof -nP -F pcn
Command processes();                                   // ps -axo pid=,user=,comm=
Command processesOf(const std::vector<int64_t> &pids); // ps -p PIDS ...; only pids 2..INT32_MAX
} // namespace Commands

// The pids that may name a live process: 2 to INT32_MAX, without repeats, ascending.
std::vector<int64_t> plausiblePids(const std::vector<int64_t> &pids);

} // namespace Networks
