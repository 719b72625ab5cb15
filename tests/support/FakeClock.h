// Monotonic and wall time that move only when the test says so.
#pragma once

#include "foundation/Clock.h"

namespace TestSupport {

class FakeClock final : public Clock {
public:
    TimePoint monotonicNow() const override { return mono_; }
    double unixNow() const override { return wall_; }
    void advance(double seconds) {
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
        wall_ += seconds;
    }

private:
    TimePoint mono_ = TimePoint(std::chrono::hours(1000));
    double wall_ = 1'700'000'000.0;
};

} // namespace TestSupport
