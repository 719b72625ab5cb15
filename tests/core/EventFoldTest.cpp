// How the event reader folds what it read into the few lines the gateway core reads: a change after a quiet
// spell goes at once, a storm becomes a few short lines a second whatever its prefix or number of subnets,
// and every overflow the kernel reports becomes a "lost" line, during a storm and after it.
#include "core/EventFold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using CoreEvents::EventFold;
using CoreEvents::NetEvent;
using Kind = CoreEvents::NetEvent::Kind;
using namespace std::chrono_literals;

namespace {

using Time = EventFold::Clock::time_point;
const Time kStart = Time() + 1000s;
const NetEvent kSystem{Kind::System, {}, {}};
const NetEvent kRule{Kind::Rule, {}, {}};

NetEvent address(const std::string &interface, const std::string &subnet = {}) {
    return {Kind::Address, interface, subnet};
}

// A reader's loop: each event noted at its time, the lines taken whenever they are due.
class Reading {
public:
    void at(Time now, const NetEvent &event) {
        fold.note(event, now);
        takeIfDue(now);
    }
    void takeIfDue(Time now) {
        if (fold.pending() && now >= fold.dueAt())
            for (std::string &line : fold.take(now))
                lines.push_back({now, std::move(line)});
    }
    std::size_t linesBetween(Time from, Time to) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto &line) {
            return line.first >= from && line.first < to;
        }));
    }

    EventFold fold;
    std::vector<std::pair<Time, std::string>> lines;
};

// RATE changes a second for SECONDS, cycling through SUBNETS /24s of storm0 as `ip -batch` makes them: an
// address added (with its subnet), then removed (without).
void storm(Reading &reading, Time from, int rate, int seconds, int subnets) {
    const int changes = rate * seconds;
    for (int i = 0; i < changes; ++i) {
        const Time now = from + std::chrono::microseconds(static_cast<int64_t>(i) * 1000000 / rate);
        const int subnet = i / 2 % subnets;
        reading.at(now, i % 2 == 0 ? address("storm0", "10.99." + std::to_string(subnet) + ".0/24")
                                   : address("storm0"));
    }
}

} // namespace

TEST(EventFold, AChangeAfterAQuietSpellGoesAtOnce) {
    EventFold fold;
    EXPECT_FALSE(fold.pending());
    fold.note(kSystem, kStart);
    ASSERT_TRUE(fold.pending());
    EXPECT_LE(fold.dueAt(), kStart);
    EXPECT_EQ(fold.take(kStart), std::vector<std::string>{"netlink system\n"});
    EXPECT_FALSE(fold.pending());

    // The next change within the interval waits for its end; one after it goes at once.
    fold.note(kRule, kStart + 10ms);
    EXPECT_EQ(fold.dueAt(), kStart + 250ms);
    fold.take(kStart + 250ms);
    fold.note(kRule, kStart + 900ms);
    EXPECT_LE(fold.dueAt(), kStart + 900ms);
}

TEST(EventFold, LinesComeInAFixedOrderOnceEach) {
    EventFold fold;
    for (const NetEvent &event :
         {address("storm0", "10.99.1.0/24"), address("eth0.100"),
          NetEvent{Kind::Neighbour, "eth0.100", "192.168.77.10"},
          NetEvent{Kind::Neighbour, "eth0.100", "192.168.77.10"},
          NetEvent{Kind::Neighbour, "eth0.100", "192.168.77.11"}, address("storm0", "10.99.2.0/24"),
          address("storm0", "10.99.1.0/24"), kRule, NetEvent{Kind::Probe, {}, {}}, kRule})
        fold.note(event, kStart);
    fold.overflow();
    EXPECT_EQ(fold.take(kStart), (std::vector<std::string>{
                                     "netlink probe\n",
                                     "netlink lost\n",
                                     "netlink rule\n",
                                     "netlink addr eth0.100\n",
                                     "netlink addr storm0 10.99.1.0/24 10.99.2.0/24\n",
                                     "netlink neigh eth0.100 192.168.77.10 192.168.77.11\n",
                                 }));
}

// The service reads a byte at a time: a subnet or neighbour it was told of is not told again for ten
// seconds (an address line still says that something changed on its interface), then it is.
TEST(EventFold, WhatWasToldIsToldAgainOnlyAfterAWhile) {
    EventFold fold;
    fold.note(address("storm0", "10.99.1.0/24"), kStart);
    fold.note({Kind::Neighbour, "eth0.100", "192.168.77.10"}, kStart);
    fold.take(kStart);

    fold.note(address("storm0", "10.99.1.0/24"), kStart + 1s);
    fold.note(address("storm0", "10.99.2.0/24"), kStart + 1s);
    fold.note(address("eth0.100", "10.99.1.0/24"), kStart + 1s);
    fold.note({Kind::Neighbour, "eth0.100", "192.168.77.10"}, kStart + 1s);
    EXPECT_EQ(fold.take(kStart + 1s), (std::vector<std::string>{
                                          "netlink addr eth0.100 10.99.1.0/24\n",
                                          "netlink addr storm0 10.99.2.0/24\n",
                                      }));

    fold.note(address("storm0", "10.99.1.0/24"), kStart + 10s);
    fold.note({Kind::Neighbour, "eth0.100", "192.168.77.10"}, kStart + 10s);
    EXPECT_EQ(fold.take(kStart + 10s), (std::vector<std::string>{
                                           "netlink addr storm0 10.99.1.0/24\n",
                                           "netlink neigh eth0.100 192.168.77.10\n",
                                       }));
}

// Neighbours that went are one word on their interface's line; one that comes back is told at once,
// however soon.
TEST(EventFold, NeighboursThatWentAreOneWordAndToldAgainWhenBack) {
    EventFold fold;
    const NetEvent seen{Kind::Neighbour, "eth0.100", "192.168.77.10"};
    fold.note(seen, kStart);
    fold.take(kStart);
    for (int i = 0; i < 500; ++i)
        fold.note({Kind::NeighbourGone, "eth0.100",
                   "10.77." + std::to_string(i / 250) + "." + std::to_string(i % 250)},
                  kStart + 1s);
    fold.note({Kind::NeighbourGone, "eth0.100", "192.168.77.10"}, kStart + 1s);
    EXPECT_EQ(fold.take(kStart + 1s), std::vector<std::string>{"netlink neigh eth0.100 gone\n"});

    fold.note(seen, kStart + 2s);
    fold.note({Kind::NeighbourGone, "eth0.100", "192.168.77.11"}, kStart + 2s);
    EXPECT_EQ(fold.take(kStart + 2s),
              std::vector<std::string>{"netlink neigh eth0.100 192.168.77.10 gone\n"});

    // Past what a line holds, "many" and "gone" both still fit.
    EventFold small({.lineBytes = 64});
    for (int i = 0; i < 10; ++i)
        small.note({Kind::Neighbour, "eth0.100", "10.77.0." + std::to_string(i)}, kStart);
    small.note({Kind::NeighbourGone, "eth0.100", "10.77.0.1"}, kStart);
    EXPECT_EQ(small.take(kStart), std::vector<std::string>{"netlink neigh eth0.100 many gone\n"});
}

// A reading covers every interface: with a System line pending, their own lines would add nothing, and
// past eight interfaces in one interval a System line stands for them all.
TEST(EventFold, ASystemLineStandsForTheInterfaces) {
    EventFold fold;
    fold.note(address("storm0", "10.99.1.0/24"), kStart);
    fold.note(kSystem, kStart);
    EXPECT_EQ(fold.take(kStart), std::vector<std::string>{"netlink system\n"});

    for (int i = 0; i < 20; ++i)
        fold.note(address("veth" + std::to_string(i), "10.50." + std::to_string(i) + ".0/24"), kStart + 1s);
    EXPECT_EQ(fold.take(kStart + 1s), std::vector<std::string>{"netlink system\n"});
    fold.note(address("veth1"), kStart + 2s);
    EXPECT_EQ(fold.take(kStart + 2s), std::vector<std::string>{"netlink addr veth1\n"});
}

// Storms of 2,000 and 10,000 address changes a second, over one subnet and over 200, for 8 s: a few lines a
// second, the same number whatever the subnets, a few KiB in all; every line fits the pipe's atomic write
// and every subnet reaches the service once. Past what a line holds, "many" says it could not be listed.
TEST(EventFold, AStormIsAFewShortLinesASecondWhateverItsSubnets) {
    struct Case {
        int rate;
        int subnets;
    } cases[] = {{2000, 1}, {2000, 200}, {10000, 1}, {10000, 200}, {10000, 5000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/s over " + std::to_string(c.subnets) + " subnets");
        Reading reading;
        storm(reading, kStart, c.rate, 8, c.subnets);
        reading.takeIfDue(kStart + 9s);
        for (int second = 0; second < 8; ++second) {
            const Time from = kStart + std::chrono::seconds(second);
            EXPECT_LE(reading.linesBetween(from, from + 1s), 5u) << "second " << second;
        }
        std::multiset<std::string> told;
        std::size_t bytes = 0;
        bool many = false;
        for (const auto &[time, line] : reading.lines) {
            EXPECT_LT(line.size(), 4096u);
            EXPECT_EQ(line.rfind("netlink addr storm0", 0), 0u) << line;
            bytes += line.size();
            many = many || line == "netlink addr storm0 many\n";
            for (std::size_t at = line.find(" 10."); at != std::string::npos; at = line.find(" 10.", at + 1))
                told.insert(line.substr(at + 1, line.find_first_of(" \n", at + 1) - at - 1));
        }
        EXPECT_EQ(many, c.subnets > 250);
        if (!many) {
            EXPECT_EQ(told.size(), static_cast<std::size_t>(c.subnets)) << "each subnet once";
            EXPECT_EQ(std::set<std::string>(told.begin(), told.end()).size(), told.size());
            EXPECT_LT(bytes, 5000u);
        }
    }
}

// The kernel reports an overflow once, then drops silently until the reader has emptied its queue. Each
// report must reach the service after everything read before it, also when the storm goes on and after
// it has ended, however the lines fold.
TEST(EventFold, EveryOverflowBecomesALostLine) {
    Reading reading;
    // Overflows 100 and 110 ms into a 3 s storm at 2,000 changes a second, 1.5 s in, 0.2 s after its end,
    // and a minute on.
    const std::vector<std::chrono::milliseconds> overflows = {100ms, 110ms, 1500ms, 3200ms, 60000ms};
    std::size_t next = 0;
    for (auto t = 0us; t <= 61s; t += 500us) {
        const Time now = kStart + t;
        if (t < 3s)
            reading.fold.note(address("storm0", "10.99.0.0/24"), now);
        if (next < overflows.size() && t >= overflows[next]) {
            reading.fold.overflow();
            ++next;
        }
        reading.takeIfDue(now);
    }
    std::vector<Time> lost;
    for (const auto &[time, line] : reading.lines)
        if (line == "netlink lost\n")
            lost.push_back(time);
    // The two reports 10 ms apart share one line; every other gets its own, within an interval.
    const std::vector<std::chrono::milliseconds> answered = {110ms, 1500ms, 3200ms, 60000ms};
    ASSERT_EQ(lost.size(), answered.size());
    for (std::size_t i = 0; i < lost.size(); ++i) {
        EXPECT_GE(lost[i], kStart + answered[i]) << i;
        EXPECT_LE(lost[i], kStart + answered[i] + 250ms) << i;
    }
}

// After a storm, the next change is told within one interval of the storm's last line.
TEST(EventFold, AChangeRightAfterAStormIsToldWithinAnInterval) {
    Reading reading;
    storm(reading, kStart, 10000, 8, 200);
    const Time after = kStart + 8s + 50ms;
    reading.at(after, kSystem);
    reading.takeIfDue(after + 250ms);
    ASSERT_FALSE(reading.lines.empty());
    EXPECT_EQ(reading.lines.back().second, "netlink system\n");
    EXPECT_LE(reading.lines.back().first, after + 250ms);
}
