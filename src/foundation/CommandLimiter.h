// The program-wide limit on concurrently running external commands.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class CommandLimiter {
public:
    static constexpr int kLimit = 4;

    static CommandLimiter &shared();

    // Blocks the calling (worker) thread until it holds one of the slots.
    void acquire();
    // Gives a slot back and wakes the longest waiter, which checks again.
    void release();

    // Commands admitted right now, and the most that were ever admitted at once.
    int running() const;
    int peak() const;
    void resetPeak();

private:
    struct Waiter {
        bool woken = false;
        std::condition_variable cv;
    };

    mutable std::mutex lock_; // guards running_, peak_ and waiters_
    int running_ = 0;
    int peak_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiters_; // first in, first out
};

// Holds one slot for the lifetime of the object.
class CommandSlot {
public:
    CommandSlot() { CommandLimiter::shared().acquire(); }
    ~CommandSlot() { CommandLimiter::shared().release(); }
    CommandSlot(const CommandSlot &) = delete;
    CommandSlot &operator=(const CommandSlot &) = delete;
};
