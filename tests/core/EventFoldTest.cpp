// How the event reader folds what it read into the few lines the gateway core reads: a change after a quiet
// spell goes at once, a storm becomes a few short lines a second whatever its prefix, number of subnets or
// of interfaces, every overflow the kernel reports becomes a "lost" line, during a storm and after it, and
// a reader with nothing to say says that it is alive.
#include "core/EventFold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using CoreEvents::EventFold;
using CoreEvents::NetEvent;
using Kind = CoreEvents::NetEvent::Kind;
using namespace std::chrono_literals;

namespace {

using Time = EventFold::Clock::time_point;
const Time kStart = Time() + 1000s;
const NetEvent kSystem{Kind::System, {}};
const NetEvent kRule{Kind::Rule, {}};

NetEvent address(const std::string &interface) {
    return {Kind::Address, interface};
}
NetEvent link(const std::string &interface) {
    return {Kind::Link, interface};
}

// A reader's loop: each event noted at its time, the lines taken whenever they are due.
class Reading {
public:
    void at(Time now, const NetEvent &event) {
        fold.note(event);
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

// RATE changes a second for SECONDS on INTERFACES interfaces (storm0, storm1, ... in turn): an address
// added, then removed.
void storm(Reading &reading, Time from, int rate, int seconds, int interfaces = 1) {
    const int changes = rate * seconds;
    for (int i = 0; i < changes; ++i) {
        const Time now = from + std::chrono::microseconds(static_cast<int64_t>(i) * 1000000 / rate);
        reading.at(now, address("storm" + std::to_string(i / 2 % interfaces)));
    }
}

} // namespace

TEST(EventFold, AChangeAfterAQuietSpellGoesAtOnce) {
    EventFold fold;
    EXPECT_FALSE(fold.pending());
    fold.note(kSystem);
    ASSERT_TRUE(fold.pending());
    EXPECT_LE(fold.dueAt(), kStart);
    EXPECT_EQ(fold.take(kStart), std::vector<std::string>{"netlink system\n"});
    EXPECT_FALSE(fold.pending());

    // The next change within the interval waits for its end; one after it goes at once.
    fold.note(kRule);
    EXPECT_EQ(fold.dueAt(), kStart + 250ms);
    fold.take(kStart + 250ms);
    fold.note(kRule);
    EXPECT_LE(fold.dueAt(), kStart + 900ms);
}

TEST(EventFold, LinesComeInAFixedOrderOnceEach) {
    EventFold fold;
    for (const NetEvent &event :
         {address("storm0"), address("eth0.100"), link("wan0"), link("eth0.100"), link("wan0"),
          address("storm0"), address("storm0"), kRule, NetEvent{Kind::Probe, {}}, kRule})
        fold.note(event);
    fold.overflow();
    EXPECT_EQ(fold.take(kStart), (std::vector<std::string>{
                                     "netlink probe\n",
                                     "netlink lost\n",
                                     "netlink rule\n",
                                     "netlink link eth0.100\n",
                                     "netlink link wan0\n",
                                     "netlink addr eth0.100\n",
                                     "netlink addr storm0\n",
                                 }));
}

// A reading covers every interface: with a System line pending, their own lines would add nothing, and
// past 64 interfaces in one interval a System line stands for them all; up to that, each has its own line.
TEST(EventFold, ASystemLineStandsForTheInterfaces) {
    EventFold fold;
    fold.note(address("storm0"));
    fold.note(link("storm1"));
    fold.note(kSystem);
    EXPECT_EQ(fold.take(kStart), std::vector<std::string>{"netlink system\n"});

    struct Case {
        int interfaces;
        std::size_t lines;
    } cases[] = {{12, 12}, {64, 64}, {65, 1}};
    Time now = kStart;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.interfaces) + " interfaces");
        now += 1s;
        for (int i = 0; i < c.interfaces; ++i)
            fold.note(i % 2 == 0 ? link("veth" + std::to_string(i)) : address("veth" + std::to_string(i)));
        const std::vector<std::string> lines = fold.take(now);
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "netlink system\n"), c.lines == 1 ? 1 : 0);
    }
    fold.note(address("veth1"));
    EXPECT_EQ(fold.take(now + 1s), std::vector<std::string>{"netlink addr veth1\n"});
}

// A link that flaps is one line for its interface per interval, however often it flaps.
TEST(EventFold, ALinkThatFlapsIsOneLineAnInterval) {
    Reading reading;
    for (int i = 0; i < 6 * 2 * 8; ++i)
        reading.at(kStart + std::chrono::milliseconds(i * 1000 / 12), link("storm0"));
    reading.takeIfDue(kStart + 9s);
    for (const auto &[time, line] : reading.lines)
        EXPECT_EQ(line, "netlink link storm0\n");
    for (int second = 0; second < 8; ++second) {
        const Time from = kStart + std::chrono::seconds(second);
        EXPECT_LE(reading.linesBetween(from, from + 1s), 5u) << "second " << second;
    }
}

// With nothing else to say, the reader says it is alive twice a second; lines of changes count as well,
// and a change after such a line still goes at once.
TEST(EventFold, AReaderWithNothingToSaySaysItIsAlive) {
    EventFold fold;
    EXPECT_LE(fold.dueAt(), kStart);
    EXPECT_EQ(fold.take(kStart), std::vector<std::string>{"netlink alive\n"});
    EXPECT_EQ(fold.dueAt(), kStart + 500ms);
    EXPECT_EQ(fold.take(kStart + 500ms), std::vector<std::string>{"netlink alive\n"});

    fold.note(kRule);
    EXPECT_LE(fold.dueAt(), kStart + 600ms);
    EXPECT_EQ(fold.take(kStart + 600ms), std::vector<std::string>{"netlink rule\n"});
    EXPECT_EQ(fold.dueAt(), kStart + 1100ms);
}

// Storms of 2,000 and 10,000 address changes a second, on one interface and spread over 12, for 8 s: a few
// lines a second per interface, never a System line, each naming its interface alone, whatever the
// subnets the addresses were in: a few hundred bytes a second for the service to read.
TEST(EventFold, AStormIsAFewShortLinesASecondPerInterface) {
    struct Case {
        int rate;
        int interfaces;
    } cases[] = {{2000, 1}, {10000, 1}, {10000, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/s over " + std::to_string(c.interfaces) + " interfaces");
        Reading reading;
        storm(reading, kStart, c.rate, 8, c.interfaces);
        reading.takeIfDue(kStart + 9s);
        for (int second = 0; second < 8; ++second) {
            const Time from = kStart + std::chrono::seconds(second);
            EXPECT_LE(reading.linesBetween(from, from + 1s), 5u * c.interfaces) << "second " << second;
        }
        std::size_t bytes = 0;
        for (const auto &[time, line] : reading.lines) {
            EXPECT_TRUE(line.starts_with("netlink addr storm") && line.find(' ', 13) == std::string::npos)
                << line;
            bytes += line.size();
        }
        EXPECT_LT(bytes, 9u * 5 * 25 * c.interfaces);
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
            reading.fold.note(address("storm0"));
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
    storm(reading, kStart, 10000, 8);
    const Time after = kStart + 8s + 50ms;
    reading.at(after, kSystem);
    reading.takeIfDue(after + 250ms);
    ASSERT_FALSE(reading.lines.empty());
    EXPECT_EQ(reading.lines.back().second, "netlink system\n");
    EXPECT_LE(reading.lines.back().first, after + 250ms);
}
