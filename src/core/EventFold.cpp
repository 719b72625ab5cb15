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
    case NetEvent::Kind::Address:
        noteOn(addresses_, "addr", event, now);
        return;
    case NetEvent::Kind::Neighbour:
        noteOn(neighbours_, "neigh", event, now);
        return;
    case NetEvent::Kind::NeighbourGone:
        noteGone(event);
        return;
    }
}

EventFold::Details *EventFold::lineFor(std::map<std::string, Details> &lines, const std::string &word,
                                       const NetEvent &event) {
    auto found = lines.find(event.interface);
    if (found == lines.end()) {
        // A reading covers every interface: past the bound, one System line says so.
        if (addresses_.size() + neighbours_.size() >= limits_.interfaceLines) {
            system_ = true;
            return nullptr;
        }
        found = lines.emplace(event.interface, Details{}).first;
        found->second.bytes = lineOf(word, event.interface, found->second).size();
    }
    return &found->second;
}

void EventFold::noteOn(std::map<std::string, Details> &lines, const std::string &word, const NetEvent &event,
                       Clock::time_point now) {
    Details *line = lineFor(lines, word, event);
    if (line == nullptr)
        return;
    Details &details = *line;
    if (event.detail.empty() || details.many || details.seen.count(event.detail) != 0)
        return;
    if (auto told = told_.find(word + " " + event.interface + " " + event.detail);
        told != told_.end() && now - told->second < limits_.retell)
        return;
    details.seen.insert(event.detail);
    // " many" and " gone" must still fit where the last item would not.
    if (details.bytes + 1 + event.detail.size() + 10 >= limits_.lineBytes) {
        details.many = true;
        details.items.clear();
        details.seen.clear();
        return;
    }
    details.items.push_back(event.detail);
    details.bytes += 1 + event.detail.size();
}

// One word says that neighbours went: the service looks at the table itself. The neighbour is told at
// once when it is back.
void EventFold::noteGone(const NetEvent &event) {
    told_.erase("neigh " + event.interface + " " + event.detail);
    if (Details *line = lineFor(neighbours_, "neigh", event))
        line->gone = true;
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
        line += " many";
    for (const std::string &item : details.items)
        line += " " + item;
    if (details.gone)
        line += " gone";
    return line + "\n";
}

void EventFold::remember(const std::string &word, const std::map<std::string, Details> &lines,
                         Clock::time_point now) {
    for (const auto &[name, details] : lines)
        for (const std::string &item : details.items)
            if (told_.size() < limits_.remembered)
                told_[word + " " + name + " " + item] = now;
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
        // A neighbour line says something only with its addresses or word.
        for (const auto &[name, details] : neighbours_)
            if (details.many || details.gone || !details.items.empty())
                lines.push_back(lineOf("neigh", name, details));
        remember("addr", addresses_, now);
        remember("neigh", neighbours_, now);
    }
    addresses_.clear();
    neighbours_.clear();
    if (now - lastPrune_ >= limits_.retell) {
        std::erase_if(told_, [&](const auto &entry) { return now - entry.second >= limits_.retell; });
        lastPrune_ = now;
    }
    lastTake_ = now;
    return lines;
}

} // namespace CoreEvents
