#include "core/EventFold.h"

namespace CoreEvents {

EventFold::EventFold(Limits limits) : limits_(limits) {}

void EventFold::note(const NetEvent &event, Clock::time_point now) {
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
        noteAddress(event, now);
        return;
    }
}

bool EventFold::roomFor(const std::string &interface) {
    if (named_.count(interface) != 0)
        return true;
    if (named_.size() < limits_.interfaceLines) {
        named_.insert(interface);
        return true;
    }
    system_ = true;
    return false;
}

void EventFold::noteAddress(const NetEvent &event, Clock::time_point now) {
    if (!roomFor(event.interface))
        return;
    auto found = addresses_.find(event.interface);
    if (found == addresses_.end()) {
        found = addresses_.emplace(event.interface, Details{}).first;
        found->second.bytes = addressLine(event.interface, found->second).size();
    }
    Details &details = found->second;
    if (event.detail.empty() || details.many || details.seen.count(event.detail) != 0)
        return;
    if (auto told = told_.find(event.interface + " " + event.detail);
        told != told_.end() && now - told->second < limits_.retell)
        return;
    details.seen.insert(event.detail);
    // " many" must still fit where the last item would not.
    if (details.bytes + 1 + event.detail.size() + 5 >= limits_.lineBytes) {
        details.many = true;
        details.items.clear();
        details.seen.clear();
        return;
    }
    details.items.push_back(event.detail);
    details.bytes += 1 + event.detail.size();
}

void EventFold::overflow() {
    lost_ = true;
}

bool EventFold::pending() const {
    return probe_ || lost_ || rule_ || system_ || !links_.empty() || !addresses_.empty();
}

EventFold::Clock::time_point EventFold::dueAt() const {
    if (pending())
        return lastTake_ ? *lastTake_ + limits_.interval : Clock::time_point::min();
    return lastWrite_ ? *lastWrite_ + limits_.alive : Clock::time_point::min();
}

std::string EventFold::addressLine(const std::string &name, const Details &details) const {
    std::string line = std::string(kLinePrefix) + "addr " + name;
    if (details.many)
        line += " many";
    for (const std::string &item : details.items)
        line += " " + item;
    return line + "\n";
}

void EventFold::remember(Clock::time_point now) {
    for (const auto &[name, details] : addresses_)
        for (const std::string &item : details.items)
            if (told_.size() < limits_.remembered)
                told_[name + " " + item] = now;
}

std::vector<std::string> EventFold::take(Clock::time_point now) {
    std::vector<std::string> lines;
    lastWrite_ = now;
    if (!pending()) {
        lines.push_back(std::string(kLinePrefix) + "alive\n");
        return lines;
    }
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
    if (!readingAll) {
        for (const std::string &name : links_)
            lines.push_back(std::string(kLinePrefix) + "link " + name + "\n");
        for (const auto &[name, details] : addresses_)
            lines.push_back(addressLine(name, details));
        remember(now);
    }
    named_.clear();
    links_.clear();
    addresses_.clear();
    if (now - lastPrune_ >= limits_.retell) {
        std::erase_if(told_, [&](const auto &entry) { return now - entry.second >= limits_.retell; });
        lastPrune_ = now;
    }
    lastTake_ = now;
    return lines;
}

} // namespace CoreEvents
