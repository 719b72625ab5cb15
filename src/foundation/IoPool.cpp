#include "foundation/IoPool.h"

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

} // namespace IoPool
