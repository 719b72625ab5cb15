// Time as the gateway model sees it: a monotonic clock for its deadlines, the wall clock for the
// core's heartbeats. Tests hand the model a clock they move by hand.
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
