// The program-wide limit on concurrently running external commands, and the same kind of limit for
// work that has a bound of its own (the reverse-name lookups of a LAN scan).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CommandLimiter {
public:
    static constexpr int kLimit = 4;

    explicit CommandLimiter(int limit = kLimit) : limit_(limit) {}

    // The program-wide limiter of four. It is never destroyed: a pool thread may still give a slot back
    // while the process's static objects go at its end.
    static CommandLimiter &shared();

    // Blocks the calling (worker) thread until it holds one of the slots.
    void acquire();
    // Takes a slot without holding a thread while it waits: `granted` runs at once on this thread when a
    // slot is free, else on the thread whose release hands it the slot. It must only hand work on (start
    // it on the I/O pool), never block. Waiters of both kinds queue first in, first out.
    void acquireAsync(std::function<void()> granted);
    // Gives a slot back and wakes the longest waiter: a blocking waiter checks again; an asynchronous
    // one is handed the slot.
    void release();

    // Commands admitted right now, and the most that were ever admitted at once.
    int running() const;
    int peak() const;
    void resetPeak();
    // Slots taken since the program started: the commands admitted so far.
    long long admitted() const;

private:
    struct Waiter {
        bool woken = false;
        std::condition_variable cv;
        std::function<void()> granted; // set for an asynchronous waiter
    };

    const int limit_;
    mutable std::mutex lock_; // guards running_, peak_, admitted_ and waiters_
    int running_ = 0;
    int peak_ = 0;
    long long admitted_ = 0;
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
