// The snapshot gate, one reading against a scripted command source, and the network self-test run twice.
#include "networks/Snapshot.h"
#include "networks/NetworkFixtures.h"
#include "networks/NetworkSelfTest.h"
#include "platform/SystemTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Networks;
using namespace std::chrono_literals;

namespace {

// Results built here differ only in the egress interface, so comparing with marked("x") tells
// which reading produced a snapshot.
NetworkSnapshot marked(const std::string &egress) {
    NetworkSnapshot snapshot;
    snapshot.loaded = true;
    snapshot.thisComputerEgressIface = egress;
    return snapshot;
}

TEST(SnapshotGate, FiftyConcurrentCallersStartExactlyOneReading) {
    // With 50 callers and one shared body, the counter ends at 1 only if the other 49 wait for the
    // first reading and receive its result.
    constexpr std::size_t kCallers = 50;
    SnapshotGate gate;
    std::atomic<int> readings{0};
    auto body = [&] {
        ++readings;
        // Hold the reading until every caller has joined it (bounded, so a broken gate fails, not hangs).
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (gate.callers() < kCallers && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return marked("tun0");
    };
    // Sized up front so that each thread writes its own element; no reallocation happens and no
    // lock is needed.
    std::vector<NetworkSnapshot> results(kCallers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] { results[i] = gate.run(body); });
    // All threads must be joined before the results are read, since join is what makes their
    // writes visible here.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(readings.load(), 1);
    for (const auto &result : results)
        EXPECT_EQ(result, marked("tun0"));
    // The count of callers has to fall back to zero once every run has returned, otherwise callers
    // would stay registered for a reading that is over.
    EXPECT_EQ(gate.callers(), 0u);

    // A request after the reading has returned takes a new one.
    EXPECT_EQ(gate.run([] { return marked("eth1"); }), marked("eth1"));
}

TEST(SnapshotGate, AThrowingReadingStillEndsWithASnapshotAndFreesTheGate) {
    SnapshotGate gate;
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    NetworkSnapshot failed = gate.run([]() -> NetworkSnapshot { throw std::runtime_error("broken step"); });
    EXPECT_TRUE(failed.loaded);
    EXPECT_TRUE(failed.networks.empty());
    // The same gate must accept a new reading after the exception; getting "eth0" back shows that
    // neither the failed result nor a busy state is left over.
    EXPECT_EQ(gate.run([] { return marked("eth0"); }), marked("eth0"));
}

// Answers like this computer with a connected VPN and remembers what was asked.
class ScriptedSource : public CommandSource {
public:
    std::string output(const Command &command) override {
        {
            // Queries can arrive from several threads at once. The command is recorded before the
            // throw below, so failing commands are remembered as well.
            std::lock_guard guard(lock_);
            asked_.push_back(command);
        }
        if (throwAll)
            throw std::runtime_error("tool exploded");
        if (command == Commands::vpnList())
            return std::string(Fixtures::kNCList);
        if (command == Commands::vpnStatus("11111111-2222-3333-4444-555555555555"))
            return std::string(Fixtures::kNCStatusConnected);
        if (command == Commands::routingTable())
            return std::string(Fixtures::kNetstat);
        if (command == Commands::routeToInternet())
            return "interface: utun4\n";
        // Commands without a script, here the default route and the service order, answer with
        // empty text, so the reading also has to cope with silent tools.
        return {};
    }
    bool provides(const Command &) const override { return true; }

    // Returns a copy made under the lock, so callers can search it while no lock is held.
    std::vector<Command> asked() {
        std::lock_guard guard(lock_);
        return asked_;
    }
    bool wasAsked(const Command &command) {
        auto list = asked();
        return std::find(list.begin(), list.end(), command) != list.end();
    }

    // Read without the lock, so it has to be set before a reading starts.
    bool throwAll = false;

private:
    std::mutex lock_; // guards asked_
    std::vector<Command> asked_;
};

TEST(Snapshot, ReadingUsesEveryQueryItNeeds) {
    ScriptedSource source;
    NetworkSnapshot snap = takeSnapshot(source);
    EXPECT_TRUE(snap.loaded);
    EXPECT_EQ(snap.thisComputerEgressIface, "utun4");
    for (const Command &command : {Commands::routeToInternet(), Commands::defaultRoute(),
                                   Commands::serviceOrder(), Commands::vpnList(), Commands::routingTable(),
                                   Commands::vpnStatus("11111111-2222-3333-4444-555555555555")})
        EXPECT_TRUE(source.wasAsked(command)) << command.program << " " << command.args.front();
    // The disconnected VPN gets no status query, but still its row.
    EXPECT_FALSE(source.wasAsked(Commands::vpnStatus("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")));
    auto office = snap.network("vpn:Office VPN");
    // Asserted, not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(office);
    EXPECT_EQ(office->iface, "utun4");
    EXPECT_TRUE(snap.network("vpn:Home L2TP"));
}

TEST(Snapshot, BaseQueriesRunTogether) {
    // Each base query waits until all four have started; run one after another they would time out.
    struct Barrier : CommandSource {
        std::mutex lock;
        std::condition_variable cv;
        int arrived = 0;
        bool timedOut = false;
        std::string output(const Command &command) override {
            // The service order and the VPN list account for two of the four arrivals; the other
            // two are route commands with three arguments.
            if (command.program == SystemTools::kRoute && command.args.size() == 3)
                return wait();
            if (command == Commands::serviceOrder() || command == Commands::vpnList())
                return wait();
            return {};
        }
        std::string wait() {
            // wait_for releases the lock while it sleeps, which lets the next query enter and
            // count itself. The fourth arrival finds the condition already true and wakes the
            // other three.
            std::unique_lock guard(lock);
            ++arrived;
            cv.notify_all();
            if (!cv.wait_for(guard, 10s, [&] { return arrived >= 4; }))
                timedOut = true;
            return {};
        }
        bool provides(const Command &) const override { return true; }
    } source;
    EXPECT_TRUE(takeSnapshot(source).loaded);
    // Exactly four: a fifth matching query, or one asked twice, would fail here even though nobody
    // timed out.
    EXPECT_EQ(source.arrived, 4);
    EXPECT_FALSE(source.timedOut);
}

TEST(Snapshot, FailingToolsStillEndTheReadingAndNeverWedgeTheGate) {
    ScriptedSource source;
    source.throwAll = true;
    // snapshot() takes no source argument, so the scripted one is installed globally. It is a
    // local object and must be uninstalled before this test returns.
    setCommandSourceForTesting(&source);
    NetworkSnapshot first = snapshot();
    // The second call would hang or return an unloaded snapshot if the first failure had left the
    // gate occupied.
    NetworkSnapshot second = snapshot();
    setCommandSourceForTesting(nullptr);
    EXPECT_TRUE(first.loaded);
    EXPECT_TRUE(second.loaded);
    EXPECT_FALSE(first.thisComputerEgressIface);
}

TEST(NetworkSelfTest, SecondRunPrintsTheSameLinesAndPasses) {
    testing::internal::CaptureStderr();
    int firstFailures = runSelfTests();
    std::string first = testing::internal::GetCapturedStderr();
    // Fetching the captured text ends the capture, so each run needs its own.
    testing::internal::CaptureStderr();
    int secondFailures = runSelfTests();
    std::string second = testing::internal::GetCapturedStderr();
    EXPECT_EQ(firstFailures, 0) << first;
    EXPECT_EQ(secondFailures, 0) << second;
    EXPECT_EQ(first, second);
    // One newline per printed line. Adding or removing a line of self-test output means changing
    // this number too.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 67);
}

} // namespace
