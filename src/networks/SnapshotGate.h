// The gate that lets concurrent requests for a network reading share one reading.
#pragma once

#include "networks/NetworkList.h"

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

} // namespace Networks
