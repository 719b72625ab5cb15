/*
 * Lets concurrent requests share one reading. Under the lock, the first caller publishes a future
 * and becomes the starter, while later callers copy that future; then they all block on it outside
 * the lock. The starter alone hands the body to the pool and, once its own wait ends, clears the
 * shared state so that the next request starts a new reading.
 */
#include "networks/SnapshotGate.h"

#include "foundation/IoPool.h"

#include <memory>

namespace Networks {

SnapshotGate &SnapshotGate::shared() {
    static SnapshotGate gate;
    return gate;
}

namespace {

NetworkSnapshot emptyLoaded() {
    NetworkSnapshot snapshot;
    snapshot.loaded = true;
    return snapshot;
}

// The reading runs on the pool, never on a caller's thread, so no caller's wait can hold it up.
void startReading(std::shared_ptr<std::promise<NetworkSnapshot>> promise, SnapshotGate::Body body) {
    IoPool::run([promise, body] {
        NetworkSnapshot result;
        try {
            result = body();
        } catch (...) {
            result = emptyLoaded();
        }
        promise->set_value(std::move(result));
    });
}

} // namespace

NetworkSnapshot SnapshotGate::run(const Body &body) {
    std::shared_future<NetworkSnapshot> reading;
    bool starter = false;
    std::shared_ptr<std::promise<NetworkSnapshot>> promise;
    {
        std::lock_guard guard(lock_);
        if (inFlight_) {
            reading = *inFlight_;
            ++callers_;
        } else {
            promise = std::make_shared<std::promise<NetworkSnapshot>>();
            reading = promise->get_future().share();
            inFlight_ = reading;
            callers_ = 1;
            starter = true;
        }
    }
    if (starter)
        startReading(promise, body);
    NetworkSnapshot result = reading.get();
    if (starter) {
        // A call that arrives before this reset still joins the finished reading and gets its
        // snapshot at once.
        std::lock_guard guard(lock_);
        inFlight_.reset();
        callers_ = 0;
    }
    return result;
}

std::size_t SnapshotGate::callers() const {
    std::lock_guard guard(lock_);
    return callers_;
}

} // namespace Networks
