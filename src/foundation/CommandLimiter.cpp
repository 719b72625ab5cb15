#include "foundation/CommandLimiter.h"

#include <algorithm>

CommandLimiter &CommandLimiter::shared() {
    static CommandLimiter *instance = new CommandLimiter;
    return *instance;
}

void CommandLimiter::acquire() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (running_ < limit_) {
            ++running_;
            ++admitted_;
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

void CommandLimiter::acquireAsync(std::function<void()> granted) {
    {
        std::lock_guard guard(lock_);
        if (running_ >= limit_) {
            auto waiter = std::make_shared<Waiter>();
            waiter->granted = std::move(granted);
            waiters_.push_back(std::move(waiter));
            return;
        }
        ++running_;
        ++admitted_;
        peak_ = std::max(peak_, running_);
    }
    granted();
}

void CommandLimiter::release() {
    std::function<void()> handOver;
    {
        std::lock_guard guard(lock_);
        --running_;
        if (waiters_.empty())
            return;
        auto first = waiters_.front();
        waiters_.pop_front();
        if (!first->granted) {
            first->woken = true;
            first->cv.notify_one();
            return;
        }
        // The freed slot passes straight to the asynchronous waiter; nobody can take it in between.
        ++running_;
        ++admitted_;
        peak_ = std::max(peak_, running_);
        handOver = std::move(first->granted);
    }
    handOver();
}

int CommandLimiter::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

int CommandLimiter::peak() const {
    std::lock_guard guard(lock_);
    return peak_;
}

long long CommandLimiter::admitted() const {
    std::lock_guard guard(lock_);
    return admitted_;
}

void CommandLimiter::resetPeak() {
    std::lock_guard guard(lock_);
    peak_ = running_;
}
