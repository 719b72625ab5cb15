// What the gateway core's event reader tells the service: every change folded into a few short lines,
// written at most every `interval`, whatever the storm. Pure: time comes from the caller.
#pragma once

#include "core/NetEvent.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace CoreEvents {

// Every line starts with this word, so the service tells the reader's lines from nft's.
inline constexpr const char *kLinePrefix = "netlink ";

class EventFold {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // The pending lines are taken at most this often: a change after a quiet spell goes at once,
        // the rest of a storm in a few lines per interval.
        Clock::duration interval = std::chrono::milliseconds(250);
        // Interfaces with a line of their own per take (links and addresses together); more make one
        // System line instead, which has the service read everything.
        std::size_t interfaceLines = 64;
        // With nothing else to say for this long, the reader says it is alive: the service replaces one
        // that falls silent.
        Clock::duration alive = std::chrono::milliseconds(500);
    };

    EventFold() : EventFold(Limits{}) {}
    explicit EventFold(Limits limits);

    void note(const NetEvent &event);
    // The kernel dropped events (ENOBUFS): the service must read everything again. Kept until taken.
    void overflow();

    // Whether lines of changes are pending.
    bool pending() const;
    // When the lines may be taken: pending ones at once after a quiet spell, else one interval after the
    // last take of changes; with none pending, once it is time to say that the reader is alive.
    Clock::time_point dueAt() const;
    // The pending lines, each ending in a newline, in a fixed order: probe, lost, rule, system, then each
    // interface's links ("link NAME") and addresses ("addr NAME"); with none pending, "alive". Clears
    // them.
    std::vector<std::string> take(Clock::time_point now);

private:
    // Whether the event's interface has a line of its own: past the bound of interfaces, a System line
    // stands for them all.
    bool roomFor(const std::string &interface);

    Limits limits_;
    bool probe_ = false;
    bool lost_ = false;
    bool rule_ = false;
    bool system_ = false;
    // The interfaces with a line of their own, and which lines they have.
    std::set<std::string> named_;
    std::set<std::string> links_;
    std::set<std::string> addresses_;
    std::optional<Clock::time_point> lastTake_;
    std::optional<Clock::time_point> lastWrite_;
};

} // namespace CoreEvents
