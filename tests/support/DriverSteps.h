// Steps of the drivers that a test script runs inside the lab: named checks, one "<prefix>: ok <name>"
// or "<prefix>: FAIL <name>" line each, printed at once and counted; and waits that sleep in the event
// loop between events (the waits of a run last minutes, so they must not spin).
#pragma once

#include "support/TestApp.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace TestSupport {

class CheckLines {
public:
    explicit CheckLines(std::string prefix) : prefix_(std::move(prefix)) {}

    bool operator()(const std::string &name, bool ok) {
        std::printf("%s: %s %s\n", prefix_.c_str(), ok ? "ok" : "FAIL", name.c_str());
        std::fflush(stdout);
        if (!ok)
            ++failures_;
        return ok;
    }

    int failures() const { return failures_; }

private:
    std::string prefix_;
    int failures_ = 0;
};

// Runs the event loop until `done()` holds or `seconds` pass; returns `done()`.
inline bool waitForEvents(const std::function<bool()> &done, int seconds) {
    return waitUntil(done, std::chrono::seconds(seconds));
}

} // namespace TestSupport
