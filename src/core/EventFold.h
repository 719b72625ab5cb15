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
        // A subnet or neighbour told for an interface is told again only after this long: the service
        // reads its lines a byte at a time, and a storm that cycles through the same subnets tells it
        // nothing new. The first time is always told at once.
        Clock::duration retell = std::chrono::seconds(10);
        // How many of those are remembered; past it, they are told again each time.
        std::size_t remembered = 4096;
        // Interfaces with a line of their own per take; more make one System line instead.
        std::size_t interfaceLines = 8;
        // A line stays below the pipe's atomic write size (4096), shared with another writer: a list
        // that would not fit becomes "many".
        std::size_t lineBytes = 4000;
    };

    EventFold() : EventFold(Limits{}) {}
    explicit EventFold(Limits limits);

    void note(const NetEvent &event, Clock::time_point now);
    // The kernel dropped events (ENOBUFS): the service must read everything again. Kept until taken.
    void overflow();

    bool pending() const;
    // When the pending lines may be taken: at once after a quiet spell, else one interval after the
    // last take.
    Clock::time_point dueAt() const;
    // The pending lines, each ending in a newline, in a fixed order: probe, lost, rule, system, then
    // each interface's addresses and neighbours ("neigh NAME [ADDRESS...|many] [gone]"). Clears them.
    std::vector<std::string> take(Clock::time_point now);

private:
    // What one interface's line carries: its subnets (or neighbours) in the order they came, once
    // each, or "many" once they do not fit; for neighbours, whether any went ("gone").
    struct Details {
        std::vector<std::string> items;
        std::set<std::string> seen;
        std::size_t bytes = 0;
        bool many = false;
        bool gone = false;
    };

    // The line of the event's interface; none past the bound of interfaces (a System line then).
    Details *lineFor(std::map<std::string, Details> &lines, const std::string &word, const NetEvent &event);
    void noteOn(std::map<std::string, Details> &lines, const std::string &word, const NetEvent &event,
                Clock::time_point now);
    void noteGone(const NetEvent &event);
    std::string lineOf(const std::string &word, const std::string &name, const Details &details) const;
    void remember(const std::string &word, const std::map<std::string, Details> &lines,
                  Clock::time_point now);

    Limits limits_;
    bool probe_ = false;
    bool lost_ = false;
    bool rule_ = false;
    bool system_ = false;
    std::map<std::string, Details> addresses_;
    std::map<std::string, Details> neighbours_;
    // "word interface item" -> when it was last told.
    std::unordered_map<std::string, Clock::time_point> told_;
    std::optional<Clock::time_point> lastTake_;
    Clock::time_point lastPrune_;
};

} // namespace CoreEvents
