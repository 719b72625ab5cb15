// What the gateway core's event reader tells the service: every change folded into a few short lines,
// written at most every `interval`, whatever the storm. Pure: time comes from the caller.
#pragma once

#include "core/NetEvent.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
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
        // A subnet told for an interface is told again only after this long: the service reads its lines
        // a byte at a time, and a storm that cycles through the same subnets tells it nothing new. The
        // first time is always told at once.
        Clock::duration retell = std::chrono::seconds(10);
        // How many of those are remembered; past it, they are told again each time.
        std::size_t remembered = 4096;
        // Interfaces with a line of their own per take (links and addresses together); more make one
        // System line instead, which has the service read everything.
        std::size_t interfaceLines = 64;
        // A line stays below the pipe's atomic write size (4096), shared with another writer: a list
        // that would not fit becomes "many".
        std::size_t lineBytes = 4000;
        // With nothing else to say for this long, the reader says it is alive: the service replaces one
        // that falls silent.
        Clock::duration alive = std::chrono::milliseconds(500);
    };

    EventFold() : EventFold(Limits{}) {}
    explicit EventFold(Limits limits);

    void note(const NetEvent &event, Clock::time_point now);
    // The kernel dropped events (ENOBUFS): the service must read everything again. Kept until taken.
    void overflow();

    // Whether lines of changes are pending.
    bool pending() const;
    // When the lines may be taken: pending ones at once after a quiet spell, else one interval after the
    // last take of changes; with none pending, once it is time to say that the reader is alive.
    Clock::time_point dueAt() const;
    // The pending lines, each ending in a newline, in a fixed order: probe, lost, rule, system, then each
    // interface's links ("link NAME") and addresses ("addr NAME [NET/PREFIX...|many]"); with none
    // pending, "alive". Clears them.
    std::vector<std::string> take(Clock::time_point now);

private:
    // What one interface's address line carries: its subnets in the order they came, once each, or
    // "many" once they do not fit.
    struct Details {
        std::vector<std::string> items;
        std::set<std::string> seen;
        std::size_t bytes = 0;
        bool many = false;
    };

    // Whether the event's interface has a line of its own: past the bound of interfaces, a System line
    // stands for them all.
    bool roomFor(const std::string &interface);
    void noteAddress(const NetEvent &event, Clock::time_point now);
    std::string addressLine(const std::string &name, const Details &details) const;
    void remember(Clock::time_point now);

    Limits limits_;
    bool probe_ = false;
    bool lost_ = false;
    bool rule_ = false;
    bool system_ = false;
    // The interfaces with a line of their own, and what each line says.
    std::set<std::string> named_;
    std::set<std::string> links_;
    std::map<std::string, Details> addresses_;
    // "interface subnet" -> when it was last told.
    std::unordered_map<std::string, Clock::time_point> told_;
    std::optional<Clock::time_point> lastTake_;
    std::optional<Clock::time_point> lastWrite_;
    Clock::time_point lastPrune_;
};

} // namespace CoreEvents
