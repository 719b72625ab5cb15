// Time as models see it: a monotonic clock for deadlines, the wall clock for timestamps written by
// other processes. Tests hand a model a clock they move by hand.
#pragma once

#include <chrono>
#include <memory>

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint monotonicNow() const = 0;
    virtual double unixNow() const = 0; // seconds since 1970, with fraction

    // The real clocks.
    static std::shared_ptr<Clock> system();
};
