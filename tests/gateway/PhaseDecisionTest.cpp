// The status reading's phase table: what the core's status and the clocks give, without files.
#include "gateway/PhaseDecision.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using Phase = GatewayPhase;
using Message = PhaseDecision::Message;

// What the user has under way at the reading. The tests turn it into a start deadline with the
// time of the attempt, or into a stop deadline.
enum class Pending { none, start, stop };

// One row: the fields up to `error` describe the reading, and those from `phase` on are the
// decision expected for it.
struct Transition {
    const char *name;
    Pending pending;
    double advance; // seconds between opening the window and the reading
    bool alive;
    std::string mode;
    double age; // heartbeat age at the reading; negative: no heartbeat at all
    std::string error;
    Phase phase;
    // Expected to be true also in rows where no start is pending, such as a running core on the
    // VPN.
    bool endStart;
    bool endStop;
    Message message;
};

// The start deadline is 15 s after opening and the stop deadline 10 s, so 15.5 and 10.5 lie just
// past them. An error ends a start only if the heartbeat is newer than the attempt, made 1 s
// before opening: read at 1 s, age 0 puts it at +1 s, which counts, and age 5 at -4 s, which does
// not. A running core that is still setting up stays in `starting` even at 30 s.
const Transition kTransitions[] = {
    {"alive, heartbeat 8.1 s old: stale", Pending::none, 0, true, "vpn", 8.1, "", Phase::stale, true, false,
     Message::none},
    {"alive, heartbeat exactly 8.0 s old: not stale", Pending::none, 0, true, "vpn", 8.0, "", Phase::vpn,
     true, false, Message::none},
    {"alive, blocked", Pending::none, 0, true, "blocked", 1, "", Phase::blocked, true, false, Message::none},
    {"alive, direct", Pending::none, 0, true, "direct", 1, "", Phase::direct, true, false, Message::none},
    {"alive, setting-up word, no start", Pending::none, 0, true, "configuring", 0, "", Phase::starting, false,
     false, Message::none},
    {"core not running", Pending::none, 0, false, "vpn", 0, "", Phase::off, false, false, Message::none},
    {"setting-up word keeps the start", Pending::start, 1, true, "configuring", 0, "", Phase::starting, false,
     false, Message::none},
    {"setting-up word past the start deadline", Pending::start, 30, true, "configuring", 0, "",
     Phase::starting, false, false, Message::none},
    {"routing mode closes the start", Pending::start, 1, true, "vpn", 0, "", Phase::vpn, true, false,
     Message::none},
    {"stale closes the start", Pending::start, 1, true, "vpn", 9, "", Phase::stale, true, false,
     Message::none},
    {"no core yet, before the deadline", Pending::start, 5, false, "vpn", 0, "", Phase::starting, false,
     false, Message::none},
    {"fresh start_failed", Pending::start, 1, false, "off", 0, "start_failed", Phase::off, true, false,
     Message::coreError},
    {"fresh free-text error", Pending::start, 1, false, "off", 0, "nft: boom", Phase::off, true, false,
     Message::coreError},
    {"error older than the attempt", Pending::start, 1, false, "off", 5, "start_failed", Phase::starting,
     false, false, Message::none},
    {"no_lan never ends the start", Pending::start, 1, false, "off", 0, "no_lan", Phase::starting, false,
     false, Message::none},
    {"start deadline passes without status", Pending::start, 15.5, false, "off", -1, "", Phase::off, true,
     false, Message::turnOnFailed},
    {"stop pending, core still runs", Pending::stop, 5, true, "vpn", 0, "", Phase::stopping, false, false,
     Message::none},
    {"stop deadline passes", Pending::stop, 10.5, true, "vpn", 0, "", Phase::stopping, false, true,
     Message::stopTimeout},
    {"core gone after the stop", Pending::stop, 1, false, "off", 0, "", Phase::off, false, true,
     Message::none},
};

// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of its
// raw bytes.
void PrintTo(const Transition &t, std::ostream *os) {
    *os << t.name;
}

class PhaseTable : public ::testing::TestWithParam<Transition> {};

} // namespace

TEST_P(PhaseTable, ReadingAndClocksGiveThePhase) {
    const Transition &t = GetParam();
    // Both clocks start at fixed values, so no result depends on when the test runs. The wall time
    // is a whole number, which keeps the subtraction for the row at exactly 8.0 s free of
    // rounding.
    const Clock::TimePoint opened = Clock::TimePoint(std::chrono::hours(1000));
    const double openedWall = 1'700'000'000.0;
    PhaseReading r;
    r.processAlive = t.alive;
    r.mode = t.mode;
    r.error = t.error;
    // A duration in fractional seconds does not convert to the clock's own ticks by itself, hence
    // the cast.
    r.now = opened +
            std::chrono::duration_cast<Clock::TimePoint::duration>(std::chrono::duration<double>(t.advance));
    r.unixNow = openedWall + t.advance;
    // A heartbeat of 0 stands for none at all.
    r.heartbeat = t.age < 0 ? 0 : r.unixNow - t.age;
    if (t.pending == Pending::start) {
        r.startDeadline = opened + std::chrono::seconds(15);
        // Set a little before the opening, so that a status can be older or newer than the
        // attempt.
        r.startAttempt = openedWall - 1.0;
    }
    if (t.pending == Pending::stop)
        r.stopDeadline = opened + std::chrono::seconds(10);

    PhaseDecision d = decidePhase(r);

    EXPECT_EQ(d.phase, t.phase);
    EXPECT_EQ(d.endStart, t.endStart);
    EXPECT_EQ(d.endStop, t.endStop);
    EXPECT_EQ(d.message, t.message);
    // No column of its own: in every row it equals whether the core's process is alive.
    EXPECT_EQ(d.phaseFirst, t.alive);
}

INSTANTIATE_TEST_SUITE_P(StatusReading, PhaseTable, ::testing::ValuesIn(kTransitions),
                         [](const ::testing::TestParamInfo<Transition> &test) {
                             // Test names may hold only letters, digits and underscores, so
                             // "alive, blocked" becomes "alive__blocked". Two rows must not end up
                             // with the same name.
                             std::string name;
                             // The cast matters because `isalnum` is undefined for negative
                             // values, which a plain char can have.
                             for (char c : std::string(test.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

namespace {

// A service killed without its own stop: its last status still names a mode and a pid that is gone. While
// off, the decision says what it left in force; a start or a stop under way says what it does.
struct Left {
    const char *name;
    Pending pending;
    double advance;
    bool alive;
    // The mode in the last status of a service that was killed; empty if it stopped by itself or
    // still runs.
    std::optional<std::string> diedIn;
    Phase phase;
    LeftBehind left;
    Message message;
};

// The same leftover is judged against what is under way. A start at 1 s hides it; at 15.5 s the
// start has failed, so it shows again together with the message. With a stop pending, a dead core
// means `off` at once, and the leftover is reported.
const Left kLeft[] = {
    {"killed while blocked", Pending::none, 0, false, "blocked", Phase::off, LeftBehind::blocked,
     Message::none},
    {"killed while on the VPN", Pending::none, 0, false, "vpn", Phase::off, LeftBehind::vpn, Message::none},
    {"killed while direct", Pending::none, 0, false, "direct", Phase::off, LeftBehind::direct, Message::none},
    {"killed while setting up", Pending::none, 0, false, "starting", Phase::off, LeftBehind::setup,
     Message::none},
    {"stopped by itself", Pending::none, 0, false, std::nullopt, Phase::off, LeftBehind::none, Message::none},
    {"a running core leaves nothing", Pending::none, 0, true, std::nullopt, Phase::blocked, LeftBehind::none,
     Message::none},
    {"a start under way over it", Pending::start, 1, false, "blocked", Phase::starting, LeftBehind::none,
     Message::none},
    {"a start that failed over it", Pending::start, 15.5, false, "blocked", Phase::off, LeftBehind::blocked,
     Message::turnOnFailed},
    {"killed during a stop", Pending::stop, 1, false, "blocked", Phase::off, LeftBehind::blocked,
     Message::none},
};

void PrintTo(const Left &t, std::ostream *os) {
    *os << t.name;
}

class LeftBehindTable : public ::testing::TestWithParam<Left> {};

} // namespace

TEST_P(LeftBehindTable, ADeadServicesLastModeSaysWhatStays) {
    const Left &t = GetParam();
    const Clock::TimePoint opened = Clock::TimePoint(std::chrono::hours(1000));
    const double openedWall = 1'700'000'000.0;
    PhaseReading r;
    r.processAlive = t.alive;
    // A dead service's status still names the mode it died in, and "off" stands for one that
    // stopped by itself.
    r.mode = t.alive ? "blocked" : t.diedIn.value_or("off");
    r.now = opened +
            std::chrono::duration_cast<Clock::TimePoint::duration>(std::chrono::duration<double>(t.advance));
    r.unixNow = openedWall + t.advance;
    // The dead service's heartbeat is from before the launch: it is no answer to it.
    r.heartbeat = openedWall - 60;
    r.diedInMode = t.diedIn;
    if (t.pending == Pending::start) {
        r.startDeadline = opened + std::chrono::seconds(15);
        r.startAttempt = openedWall - 1.0;
    }
    if (t.pending == Pending::stop)
        r.stopDeadline = opened + std::chrono::seconds(10);
    // The running core needs a fresh heartbeat: one 60 s old is past the 8 s limit and would give
    // `stale` instead of `blocked`.
    if (t.alive)
        r.heartbeat = r.unixNow;

    PhaseDecision d = decidePhase(r);

    EXPECT_EQ(d.phase, t.phase);
    EXPECT_EQ(d.leftBehind, t.left);
    EXPECT_EQ(d.message, t.message);
}

INSTANTIATE_TEST_SUITE_P(StatusReading, LeftBehindTable, ::testing::ValuesIn(kLeft),
                         [](const ::testing::TestParamInfo<Left> &test) {
                             // The same renaming as for the first table. The suites have different
                             // names, so a row here may share its name with one there.
                             std::string name;
                             for (char c : std::string(test.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
