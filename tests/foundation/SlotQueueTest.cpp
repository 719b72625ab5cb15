// Commands queued for a limiter slot without holding a thread: order, hand-over, results, threads.
#include "foundation/SlotQueue.h"
#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"
#include "foundation/Proc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(SlotQueue, AsynchronousWaitersAreHandedSlotsInArrivalOrder) {
    auto &limiter = CommandLimiter::shared();
    for (int i = 0; i < CommandLimiter::kLimit; ++i)
        limiter.acquire();
    // The lock guards granted inside the callbacks, because a grant may run on whichever thread
    // releases a slot.
    std::mutex lock;
    std::vector<int> granted;
    for (int i = 0; i < 3; ++i)
        limiter.acquireAsync([&, i] {
            std::lock_guard guard(lock);
            granted.push_back(i);
        });
    EXPECT_TRUE(granted.empty());
    limiter.release();
    limiter.release();
    // No wait comes between release() and this check, so a waiter's callback must have run by the
    // time release() returns.
    EXPECT_EQ(granted, (std::vector<int>{0, 1}));
    EXPECT_EQ(limiter.running(), CommandLimiter::kLimit); // the freed slots went straight to the waiters
    limiter.release();
    EXPECT_EQ(granted, (std::vector<int>{0, 1, 2}));
    // Four acquired, three handed on and three released leaves kLimit slots held, now partly by
    // the waiters, so kLimit more releases bring the count to zero.
    for (int i = 0; i < CommandLimiter::kLimit; ++i)
        limiter.release();
    EXPECT_EQ(limiter.running(), 0);
}

TEST(SlotQueue, ManyQueuedCommandsRunFourAtATimeOnFewThreads) {
    auto &limiter = CommandLimiter::shared();
    // The limiter is shared by the whole process, so the peak is reset and the admitted count is
    // compared with a starting value.
    limiter.resetPeak();
    long long before = limiter.admitted();
    constexpr int kCommands = 40;
    std::vector<QFuture<ProcResult>> runs;
    auto started = Clock::now();
    for (int i = 0; i < kCommands; ++i)
        runs.push_back(Proc::start("/bin/sh", {"-c", "sleep 0.1; echo " + std::to_string(i)}, 10.0));
    int busiest = 0;
    while (std::any_of(runs.begin(), runs.end(), [](auto &f) { return !f.isFinished(); })) {
        // Samples the pool every 5 ms while commands are outstanding; the highest value seen is
        // checked against the limit below.
        busiest = std::max(busiest, IoPool::pool().activeThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < kCommands; ++i)
        EXPECT_EQ(runs[i].result().output, std::to_string(i) + "\n");
    EXPECT_EQ(limiter.peak(), CommandLimiter::kLimit);
    EXPECT_EQ(limiter.admitted() - before, kCommands);
    // Forty commands waited, yet only the running ones (and, for a moment, those handing on) had threads.
    EXPECT_LE(busiest, 2 * CommandLimiter::kLimit);
    // 40 commands at 4 a time make 10 rounds of 0.1 s, so about 1.0 s; 0.9 leaves room for timing
    // error.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - started).count(), 0.9); // ten rounds of four
    EXPECT_EQ(limiter.running(), 0);
}

TEST(SlotQueue, AThrowingJobReleasesItsSlotAndReportsTheFailure) {
    auto future = SlotQueue::run([]() -> int { throw std::runtime_error("boom"); });
    // Waiting on the future rethrows the exception the job threw on its pool thread.
    EXPECT_THROW(future.waitForFinished(), std::runtime_error);
    EXPECT_EQ(CommandLimiter::shared().running(), 0);
}

TEST(SlotQueue, BlockingAndQueuedWaitersShareTheLimit) {
    auto &limiter = CommandLimiter::shared();
    limiter.resetPeak();
    std::vector<std::thread> blocking;
    std::vector<QFuture<ProcResult>> queued;
    // Twelve commands compete for the slots, six holding a thread while they wait and six queued,
    // so both kinds must count towards one peak.
    for (int i = 0; i < 6; ++i) {
        blocking.emplace_back([] { Proc::run("/bin/sleep", {"0.1"}); });
        queued.push_back(Proc::start("/bin/sleep", {"0.1"}));
    }
    for (auto &t : blocking)
        t.join();
    for (auto &f : queued)
        EXPECT_EQ(f.result().code, 0);
    EXPECT_EQ(limiter.peak(), CommandLimiter::kLimit);
    EXPECT_EQ(limiter.running(), 0);
}

} // namespace
