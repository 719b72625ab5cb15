/*
 * Folds events into flags and sets of interface names, so repeats between two takes add no lines.
 * note and overflow only record; take turns the record into lines and empties it. take does not
 * check dueAt itself, so the caller must wait for that time to keep the pace.
 */
#include "core/EventFold.h"

namespace CoreEvents {

EventFold::EventFold(Limits limits) : limits_(limits) {}

void EventFold::note(const NetEvent &event) {
    switch (event.kind) {
    case NetEvent::Kind::Probe:
        probe_ = true;
        return;
    case NetEvent::Kind::Rule:
        rule_ = true;
        return;
    case NetEvent::Kind::System:
        system_ = true;
        return;
    case NetEvent::Kind::Link:
        if (roomFor(event.interface))
            links_.insert(event.interface);
        return;
    case NetEvent::Kind::Address:
        if (roomFor(event.interface))
            addresses_.insert(event.interface);
        return;
    }
}

bool EventFold::roomFor(const std::string &interface) {
    // A name already counted passes even at the bound, so its link and address share one place.
    // With interfaceLines at 64, the 65th distinct name is refused and sets system_.
    if (named_.count(interface) != 0)
        return true;
    if (named_.size() < limits_.interfaceLines) {
        named_.insert(interface);
        return true;
    }
    system_ = true;
    return false;
}

void EventFold::overflow() {
    lost_ = true;
}

bool EventFold::pending() const {
    return probe_ || lost_ || rule_ || system_ || !links_.empty() || !addresses_.empty();
}

EventFold::Clock::time_point EventFold::dueAt() const {
    // lastTake_ moves only when changes are taken, so an "alive" line never delays the next
    // change.
    if (pending())
        return lastTake_ ? *lastTake_ + limits_.interval : Clock::time_point::min();
    return lastWrite_ ? *lastWrite_ + limits_.alive : Clock::time_point::min();
}

std::vector<std::string> EventFold::take(Clock::time_point now) {
    std::vector<std::string> lines;
    lastWrite_ = now;
    if (!pending()) {
        lines.push_back(std::string(kLinePrefix) + "alive\n");
        return lines;
    }
    // Resets each flag once reported, which is why system_ is copied before its own call.
    const auto flag = [&lines](bool &set, const char *word) {
        if (set)
            lines.push_back(std::string(kLinePrefix) + word + "\n");
        set = false;
    };
    flag(probe_, "probe");
    flag(lost_, "lost");
    flag(rule_, "rule");
    // A System line has the whole system read: the interfaces' own lines would add nothing.
    const bool readingAll = system_;
    flag(system_, "system");
    const auto each = [&](const char *word, const std::set<std::string> &names) {
        for (const std::string &name : names)
            lines.push_back(std::string(kLinePrefix) + word + " " + name + "\n");
    };
    if (!readingAll) {
        each("link", links_);
        each("addr", addresses_);
    }
    // Emptied even when the System line stood in for the names, so the next interval starts with
    // the full bound.
    named_.clear();
    links_.clear();
    addresses_.clear();
    lastTake_ = now;
    return lines;
}

} // namespace CoreEvents
