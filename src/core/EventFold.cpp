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
    case NetEvent::Kind::Address:
        noteOn(addresses_, "addr", event);
        return;
    case NetEvent::Kind::Neighbour:
        noteOn(neighbours_, "neigh", event);
        return;
    }
}

void EventFold::noteOn(std::map<std::string, Details> &lines, const std::string &word,
                       const NetEvent &event) {
    auto found = lines.find(event.interface);
    if (found == lines.end()) {
        // A reading covers every interface: past the bound, one System line says so.
        if (addresses_.size() + neighbours_.size() >= limits_.interfaceLines) {
            system_ = true;
            return;
        }
        found = lines.emplace(event.interface, Details{}).first;
        found->second.bytes = lineOf(word, event.interface, found->second).size();
    }
    Details &details = found->second;
    if (event.detail.empty() || details.many || !details.seen.insert(event.detail).second)
        return;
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
    return probe_ || lost_ || rule_ || system_ || !addresses_.empty() || !neighbours_.empty();
}

EventFold::Clock::time_point EventFold::dueAt() const {
    if (!lastTake_)
        return Clock::time_point::min();
    return *lastTake_ + limits_.interval;
}

std::string EventFold::lineOf(const std::string &word, const std::string &name,
                              const Details &details) const {
    std::string line = kLinePrefix + word + " " + name;
    if (details.many)
        return line + " many\n";
    for (const std::string &item : details.items)
        line += " " + item;
    return line + "\n";
}

std::vector<std::string> EventFold::take(Clock::time_point now) {
    std::vector<std::string> lines;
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
        for (const auto &[name, details] : addresses_)
            lines.push_back(lineOf("addr", name, details));
        for (const auto &[name, details] : neighbours_)
            lines.push_back(lineOf("neigh", name, details));
    }
    addresses_.clear();
    neighbours_.clear();
    lastTake_ = now;
    return lines;
}

} // namespace CoreEvents
