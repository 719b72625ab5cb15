// The real clocks.
#include "foundation/Clock.h"

namespace {

class SystemClock final : public Clock {
public:
    TimePoint monotonicNow() const override { return std::chrono::steady_clock::now(); }
    double unixNow() const override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

std::shared_ptr<Clock> Clock::system() {
    // Built on first use, even when several threads call at once; all callers share this one
    // object, which has no state to guard.
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
