// The status reading's decision: from what the status file says and the clocks, the next phase and
// what happens to the start and stop windows. Pure: the model reads the files and applies the result.
#pragma once

#include "foundation/Clock.h"
#include "gateway/GatewayPhase.h"

#include <optional>
#include <string>

struct PhaseReading {
    bool processAlive = false; // a routing or setting-up mode with a live core pid
    std::string mode;          // "off" when the status has none
    double heartbeat = 0;      // seconds since 1970, 0 when missing
    std::string error;
    Clock::TimePoint now;
    double unixNow = 0;
    std::optional<Clock::TimePoint> startDeadline;
    std::optional<Clock::TimePoint> stopDeadline;
    double startAttempt = 0; // wall time just before the last launch
    // The mode of a service that ended without its own stop, whichever app it served: its status still
    // says it runs but its pid is gone. None when the status names no such service.
    std::optional<std::string> diedInMode;
};

struct PhaseDecision {
    enum class Message {
        none,
        coreError,    // the core's own error text (LaunchMessages::errorText)
        turnOnFailed, // the generic failure with the diagnostics
        stopTimeout,  // the stop window passed with the core still running
    };

    GatewayPhase phase = GatewayPhase::off;
    bool endStart = false; // close the start window and clear busy
    bool endStop = false;  // close the stop window and clear busy
    Message message = Message::none;
    // The core is alive: the phase is published before the windows change; otherwise after.
    bool phaseFirst = false;
    // While off: what a service that died left in force (it stays until something releases it).
    LeftBehind leftBehind = LeftBehind::none;
};

PhaseDecision decidePhase(const PhaseReading &reading);
