#include "foundation/CommandLimiter.h"

#include <algorithm>

CommandLimiter &CommandLimiter::shared() {
    static CommandLimiter instance;
    return instance;
}

void CommandLimiter::acquire() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (running_ < kLimit) {
            ++running_;
            peak_ = std::max(peak_, running_);
            return;
        }
        // Queue at the back; a newcomer may take the freed slot before we run again,
        // in which case we queue at the back once more.
        auto waiter = std::make_shared<Waiter>();
        waiters_.push_back(waiter);
        waiter->cv.wait(guard, [&] { return waiter->woken; });
    }
}

void CommandLimiter::release() {
    std::lock_guard guard(lock_);
    --running_;
    if (waiters_.empty())
        return;
    auto first = waiters_.front();
    waiters_.pop_front();
    first->woken = true;
    first->cv.notify_one();
}

int CommandLimiter::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

int CommandLimiter::peak() const {
    std::lock_guard guard(lock_);
    return peak_;
}

void CommandLimiter::resetPeak() {
    std::lock_guard guard(lock_);
    peak_ = running_;
}
