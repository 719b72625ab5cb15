#include "foundation/IoPool.h"

#include "foundation/ChildProcess.h"

#include <algorithm>
#include <csignal>

namespace IoPool {

namespace {
// Enough for every blocking caller at once; idle threads leave after a while.
constexpr int kMaxThreads = 256;
constexpr int kIdleExpiryMs = 30'000;
} // namespace

QThreadPool &pool() {
    static QThreadPool *instance = [] {
        auto *p = new QThreadPool; // lives for the whole process, never destroyed while workers run
        p->setMaxThreadCount(kMaxThreads);
        p->setExpiryTimeout(kIdleExpiryMs);
        return p;
    }();
    return *instance;
}

bool shutDown(std::chrono::milliseconds limit) {
    using std::chrono::milliseconds;
    // Work that ends by itself is waited for as it is; children are what keeps the pool busy.
    ChildProcess::endAll(SIGTERM);
    auto grace = std::min(limit, milliseconds(static_cast<long>(ChildProcess::kKillGraceSeconds * 1000)));
    if (pool().waitForDone(static_cast<int>(grace.count())))
        return true;
    ChildProcess::endAll(SIGKILL);
    return pool().waitForDone(static_cast<int>((limit - grace).count()));
}

} // namespace IoPool
