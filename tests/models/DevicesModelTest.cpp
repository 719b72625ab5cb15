// The devices model against stand-in tools: its reactions to the gateway's phases, the debounced network
// refresh, persistence of the device list and clients file, setup admission and the checks of a
// device's allowed networks.
#include "ModelsTestSupport.h"

#include "foundation/Proc.h"
#include "foundation/SlotQueue.h"
#include "foundation/Texts.h"
#include "gateway/StatusFile.h"
#include "models/CoreStatus.h"
#include "models/SetupSession.h"
#include "platform/Files.h"

#include "support/FixtureFiles.h"
#include "support/Shown.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ModelsTest;
using TestSupport::readFile;
using TestSupport::shown;
using TestSupport::waitUntil;
using Kind = PublicIPView::Kind;
using Phase = GatewayModel::Phase;

namespace {

class DevicesModelTest : public ::testing::Test {
protected:
    Bench bench;

    DevicesModel &withDevices(std::vector<Device> devices, bool passive = true) {
        bench.makeGateway();
        DeviceStore store(bench.base(), bench.base() + "/ctl");
        for (auto &d : devices)
            store.add(d);
        store.save();
        return bench.make(passive);
    }
};

// ---- runtime states

TEST_F(DevicesModelTest, PublicLineFollowsTheDisplayStateAndHidesSwitchedOffDevices) {
    auto off = device("192.168.1.21", "Off");
    off.enabled = false;
    auto &m = withDevices({device("192.168.1.20", "On"), off});
    EXPECT_EQ(m.publicLine("192.168.1.20"), "—");
    EXPECT_EQ(m.state("192.168.1.99"), DeviceState{});

    bench.writeStatus();
    bench.readStatus();
    m.refreshPublic("192.168.1.20", true);
    ASSERT_TRUE(waitUntil([&] { return m.publicLine("192.168.1.20") == "203.0.113.9"; }));
    EXPECT_EQ(m.publicLine("192.168.1.21"), "—");
    bench.tools.probes.push_back(PublicIP::Probe::of(PublicIP::Probe::Kind::sshFailed));
    m.refreshPublic("192.168.1.20", true);
    ASSERT_TRUE(waitUntil([&] { return m.publicLine("192.168.1.20") == "offline"; }));
}

TEST_F(DevicesModelTest, ProbeStartKeepsAKnownAddressAndOnlyAForcedProbeShowsChecking) {
    using PublicIPDisplay::atProbeStart;
    struct Case {
        PublicIPView current;
        bool force;
        PublicIPView expected;
    };
    const Case cases[] = {
        {PublicIPView::ofValue("1.2.3.4"), true, PublicIPView::ofValue("1.2.3.4")},
        {PublicIPView::of(Kind::noTools), true, PublicIPView::of(Kind::checking)},
        {PublicIPView::of(Kind::noTools), false, PublicIPView::of(Kind::noTools)},
        {PublicIPView::of(Kind::idle), false, PublicIPView::of(Kind::checking)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(atProbeStart(c.current, c.force), c.expected);
}

// ---- phase reactions

TEST_F(DevicesModelTest, BlockedPhaseShowsCheckingOnlyForDevicesThatWillBeProbed) {
    auto withPolicy = device("192.168.1.20", "Own");
    withPolicy.egress = policyOf({"vpn:Work"});
    auto refused = device("192.168.1.21", "Refused");
    refused.egress = policyOf({"vpn:Work"});
    auto noLogin = device("192.168.1.22", "NoLogin", "");
    noLogin.egress = policyOf({"vpn:Work"});
    auto follows = device("192.168.1.23", "Follows");
    auto off = device("192.168.1.24", "Off");
    off.enabled = false;
    auto &m = withDevices({withPolicy, refused, noLogin, follows, off});
    bench.tools.holdProbes = true;
    bench.writeStatus(FakeStatus().withMode("blocked").withBadVia("192.168.1.21"));
    bench.readStatus();

    m.gatewayPhaseChanged(Phase::blocked);
    EXPECT_EQ(m.state("192.168.1.20").publicIP.kind, Kind::checking);
    EXPECT_EQ(m.state("192.168.1.21").publicIP.kind, Kind::idle);
    EXPECT_EQ(m.state("192.168.1.22").publicIP.kind, Kind::idle);
    EXPECT_EQ(m.state("192.168.1.23").publicIP.kind, Kind::unreachable);
    EXPECT_EQ(m.state("192.168.1.24").publicIP.kind, Kind::idle);
    EXPECT_EQ(bench.tools.probed, std::vector<std::string>{"192.168.1.20"});
}

TEST_F(DevicesModelTest, OffClearsPublicStatesAndStartingOrStaleLeaveThem) {
    auto &m = withDevices({device("192.168.1.20", "A")});
    bench.writeStatus();
    bench.readStatus();
    m.refreshAllPublic(true);
    ASSERT_TRUE(waitUntil([&] { return m.state("192.168.1.20").publicIP.kind == Kind::value; }));
    for (Phase phase : {Phase::starting, Phase::stale}) {
        m.gatewayPhaseChanged(phase);
        EXPECT_EQ(m.state("192.168.1.20").publicIP.kind, Kind::value) << nameOf(phase);
    }
    m.gatewayPhaseChanged(Phase::off);
    EXPECT_EQ(m.state("192.168.1.20").publicIP.kind, Kind::idle);
}

// A change saved while the gateway was starting is checked once the core answers: routing, or blocking
// the devices that follow this computer while the VPN is down.
TEST_F(DevicesModelTest, AnsweringPhaseRefreshesThenChecksDuePolicies) {
    auto &m = withDevices({device("192.168.1.20", "A")});
    m.setNet(snapshotWithNetworks());
    for (Phase phase : {Phase::vpn, Phase::blocked}) {
        m.setEgress("192.168.1.20", std::nullopt);
        bench.writeStatus(FakeStatus().withMode("starting"));
        bench.readStatus();
        m.setEgress("192.168.1.20", policyOf({"svc:Ethernet"}));
        ASSERT_EQ(m.egressNotice().at("192.168.1.20"), EgressNotice::pendingGatewayOn) << nameOf(phase);
        ASSERT_TRUE(m.egressDue("192.168.1.20")) << nameOf(phase);

        bench.clock->advance(1);
        bench.writeStatus(FakeStatus().withMode(nameOf(phase)).withAllow("192.168.1.20=eth0"));
        bench.readStatus();
        m.gatewayPhaseChanged(phase);
        ASSERT_TRUE(waitUntil([&] { return m.egressVerified().count("192.168.1.20") > 0; })) << nameOf(phase);
        EXPECT_FALSE(m.egressDue("192.168.1.20")) << nameOf(phase);
        EXPECT_FALSE(m.egressNotice().count("192.168.1.20")) << nameOf(phase);
    }
}

// ---- network refresh scheduling

TEST_F(DevicesModelTest, PathChangesAndActivationDebounceIntoOneRefresh) {
    bench.makeGateway();
    auto &m = bench.make(false);
    ASSERT_TRUE(waitUntil([&] { return bench.tools.snapshots == 1 && !m.scanning(); }));

    m.pathChanged("satisfied|eth0");
    EXPECT_FALSE(m.pendingNetworkRefresh()) << "the first path report only records the key";
    m.pathChanged("satisfied|eth0,wlan0");
    EXPECT_EQ(m.pendingNetworkRefresh(), bench.timing.refreshAfterPathChange);
    m.pathChanged("satisfied|eth0,wlan0");
    EXPECT_EQ(m.pendingNetworkRefresh(), bench.timing.refreshAfterPathChange);
    m.applicationActivated(); // a newer request replaces the pending one
    EXPECT_EQ(m.pendingNetworkRefresh(), bench.timing.refreshAfterActivation);
    m.applicationActivated();
    ASSERT_TRUE(waitUntil([&] { return bench.tools.snapshots == 2; }));
    TestSupport::runEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(bench.tools.snapshots, 2);
}

TEST_F(DevicesModelTest, RefreshAskedForWhileOneRunsRunsOnceMoreAfterIt) {
    auto &m = withDevices({});
    bench.tools.holdSnapshots = true;
    m.refreshNetworks();
    m.refreshNetworks();
    m.refreshNetworks();
    ASSERT_EQ(bench.tools.snapshots, 1);
    bench.tools.snapshot = snapshotWithNetworks();
    bench.tools.releaseSnapshot(0);
    ASSERT_TRUE(waitUntil([&] { return bench.tools.snapshots == 2; }));
    bench.tools.releaseSnapshot(1);
    ASSERT_TRUE(waitUntil([&] { return m.net() == snapshotWithNetworks(); }));
    TestSupport::runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(bench.tools.snapshots, 2);
}

// ---- pings

TEST_F(DevicesModelTest, EachAnswerIsAppliedAsItComesAndASilentDeviceHoldsNoOneBack) {
    auto &m =
        withDevices({device("192.168.1.20", "A"), device("192.168.1.21", "B"), device("192.168.1.22", "C")});
    bench.tools.holdPings = true;
    int rounds = 0;
    QObject::connect(&m, &DevicesModel::pingRoundFinished, [&] { ++rounds; });
    m.pingAll();
    ASSERT_EQ(bench.tools.pingRounds,
              (std::vector<std::vector<std::string>>{{"192.168.1.20", "192.168.1.21", "192.168.1.22"}}));
    // The last device of the list answers first: its state does not wait for the two before it.
    bench.tools.answerPing(0, "192.168.1.22", true);
    ASSERT_TRUE(waitUntil([&] { return m.state("192.168.1.22").reachable == true; }));
    EXPECT_FALSE(m.state("192.168.1.20").reachable);
    bench.tools.answerPing(0, "192.168.1.21", false);
    ASSERT_TRUE(waitUntil([&] { return m.state("192.168.1.21").reachable == false; }));
    EXPECT_FALSE(m.state("192.168.1.20").reachable);
    EXPECT_EQ(rounds, 0);

    bench.tools.answerPing(0, "192.168.1.20", false);
    bench.tools.finishPing(0);
    ASSERT_TRUE(waitUntil([&] { return rounds == 1; }));
    EXPECT_EQ(m.state("192.168.1.20").reachable, false);
}

// Answers that arrive together are announced together: the views redraw once for them, not once per
// answer (2,000 offline devices used to redraw the tray panel 2,000 times over). The states change at
// once, and the round's end comes after its announcement.
TEST_F(DevicesModelTest, AnswersOfOneTurnAreAnnouncedOnce) {
    std::vector<Device> devices;
    for (int i = 1; i <= 200; ++i)
        devices.push_back(device("10.40.0." + std::to_string(i), "d" + std::to_string(i)));
    auto &m = withDevices(devices);
    bench.tools.holdPings = true;
    int announced = 0;
    int announcedAtEnd = -1;
    QObject::connect(&m, &DevicesModel::statesChanged, [&] { ++announced; });
    QObject::connect(&m, &DevicesModel::pingRoundFinished, [&] { announcedAtEnd = announced; });
    m.pingAll();
    for (const Device &d : devices)
        bench.tools.answerPing(0, d.ip, false);
    ASSERT_TRUE(waitUntil([&] { return announced > 0; }));
    TestSupport::runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(announced, 1);
    for (const Device &d : devices)
        EXPECT_EQ(m.state(d.ip).reachable, false) << d.ip;

    // The same answers again change nothing; one new answer is announced before the round ends.
    bench.tools.answerPing(0, devices[0].ip, false);
    bench.tools.answerPing(0, devices[1].ip, true);
    bench.tools.finishPing(0);
    ASSERT_TRUE(waitUntil([&] { return announcedAtEnd >= 0; }));
    EXPECT_EQ(announcedAtEnd, 2);
    EXPECT_EQ(m.state(devices[1].ip).reachable, true);
}

TEST_F(DevicesModelTest, OneRoundAtATimeAndADeviceAddedDuringItIsPingedAtOnce) {
    bench.tools.holdPings = true;
    auto &m =
        withDevices({device("192.168.1.20", "A"), device("192.168.1.21", "B")}, false); // pings at start
    int rounds = 0;
    QObject::connect(&m, &DevicesModel::pingRoundFinished, [&] { ++rounds; });
    ASSERT_TRUE(waitUntil(
        [&] { return !bench.tools.pingRounds.empty() && bench.tools.snapshots == 1 && !m.scanning(); }));
    m.pingAll(); // a tick while the round runs adds nothing
    ASSERT_EQ(bench.tools.pingRounds.size(), 1u);

    m.addManaged(device("192.168.1.30", "New"));
    m.remove("192.168.1.21");
    ASSERT_EQ(bench.tools.pingRounds.size(), 2u);
    EXPECT_EQ(bench.tools.pingRounds[1], std::vector<std::string>{"192.168.1.30"});
    bench.tools.answerPing(1, "192.168.1.30", true);
    bench.tools.finishPing(1);
    ASSERT_TRUE(waitUntil([&] { return m.state("192.168.1.30").reachable == true; }));
    EXPECT_EQ(rounds, 0) << "the round ends with its last ping";

    bench.tools.answerPing(0, "192.168.1.21", true); // removed meanwhile: no state comes back
    bench.tools.answerPing(0, "192.168.1.20", true);
    bench.tools.finishPing(0);
    ASSERT_TRUE(waitUntil([&] { return rounds == 1; }));
    EXPECT_EQ(m.state("192.168.1.21"), DeviceState{});
    EXPECT_EQ(m.state("192.168.1.20").reachable, true);

    m.pingAll(); // the next round pings every device again
    ASSERT_EQ(bench.tools.pingRounds.size(), 3u);
    EXPECT_EQ(bench.tools.pingRounds[2], (std::vector<std::string>{"192.168.1.20", "192.168.1.30"}));
}

// 250 devices that never answer, pinged by the real round with a stand-in for fping that stays silent
// until the test lets it go. The network reading needs command slots, and so does a public-address
// probe around its SSH run: both finish while the round is still out, and the round is one program.
TEST_F(DevicesModelTest, NetworkReadingAndProbesAreNotDelayedBy250SilentDevices) {
    constexpr int kDevices = 250;
    std::vector<Device> devices;
    for (int i = 0; i < kDevices; ++i)
        devices.push_back(device("10.20." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1),
                                 "silent-" + std::to_string(i)));
    bench.makeGateway();
    {
        DeviceStore store(bench.base(), bench.base() + "/ctl");
        for (auto &d : devices)
            store.add(d);
        store.save();
    }
    std::string fping = bench.dir.str("fping");
    std::string started = bench.dir.str("started"), release = bench.dir.str("release");
    TestSupport::writeFile(
        fping, "#!/bin/sh\ncat > '" + started + ".targets'\nwc -l < '" + started + ".targets' >> '" +
                   started + "'\nwhile [ ! -e '" + release +
                   "' ]; do sleep 0.02; done\nwhile read -r ip; do echo \"$ip is unreachable\"; done < '" +
                   started + ".targets'\nexit 1\n");
    ::chmod(fping.c_str(), 0755);
    DevicesServices services = bench.tools.services();
    services.ping = [fping](const std::vector<std::string> &ips) {
        return Ping::start(ips, Ping::Programs{fping, "/nonexistent/ping", Ping::EchoSocket::Never});
    };
    services.snapshot = [snapshot = snapshotWithNetworks()] {
        // A reading runs several tools, each in a command slot.
        std::vector<QFuture<ProcResult>> tools;
        for (int i = 0; i < 2 * CommandLimiter::kLimit; ++i)
            tools.push_back(Proc::start("/bin/true", {}, 5.0));
        return QtFuture::whenAll(tools.begin(), tools.end()).then([snapshot](const auto &) {
            return snapshot;
        });
    };
    services.fetchPublicIP = [](const std::string &, const std::string &) {
        return SlotQueue::run([] { return PublicIP::Probe::ofAddress("203.0.113.9"); });
    };
    auto &m = bench.make(true, services);
    bench.writeStatus();
    bench.readStatus();
    int rounds = 0;
    QObject::connect(&m, &DevicesModel::pingRoundFinished, [&] { ++rounds; });

    m.pingAll();
    // The shell makes the file before the count is in it.
    ASSERT_TRUE(waitUntil([&] { return !readFile(started).empty(); }));
    m.refreshNetworks();
    m.refreshPublic(devices[3].ip, true);
    ASSERT_TRUE(waitUntil([&] { return m.net() == snapshotWithNetworks(); }));
    ASSERT_TRUE(waitUntil([&] { return m.publicLine(devices[3].ip) == "203.0.113.9"; }));
    EXPECT_EQ(rounds, 0);
    EXPECT_EQ(readFile(started), std::to_string(kDevices) + "\n") << "one program for the whole round";

    TestSupport::writeFile(release, "");
    ASSERT_TRUE(waitUntil([&] { return rounds == 1; }));
    for (const Device &d : devices)
        EXPECT_EQ(m.state(d.ip).reachable, false) << d.ip;
}

// ---- persistence

TEST_F(DevicesModelTest, OwnPoliciesAreNotWrittenAsOffBeforeTheFirstNetworkReading) {
    TestSupport::writeFile(bench.base() + "/ctl/clients", "192.168.1.20 allow=wg0\n");
    auto d = device("192.168.1.20", "A");
    d.egress = policyOf({"vpn:Work"});
    bench.makeGateway();
    DeviceStore store(bench.base(), bench.base() + "/ctl");
    store.add(d);
    store.writeList();

    auto &m = bench.make(true);
    EXPECT_EQ(readFile(bench.clientsPath()), "192.168.1.20 allow=wg0\n");
    m.setNet(snapshotWithNetworks());
    m.syncClients();
    EXPECT_EQ(readFile(bench.clientsPath()), "192.168.1.20 allow=wg0\n");
    EXPECT_EQ(m.lastClientsText(), "192.168.1.20 allow=wg0\n");
}

TEST_F(DevicesModelTest, FailedClientsWriteIsRetriedAndAFollowingSaveClearsTheNotice) {
    auto &m = withDevices({device("192.168.1.20", "A")});
    ASSERT_FALSE(m.notice());
    std::filesystem::remove(bench.clientsPath());
    std::filesystem::create_directories(bench.clientsPath() + "/blocked");

    // The core refuses what it finds at the path and keeps the list it read: the device stays routed.
    m.setEnabled("192.168.1.20", false);
    EXPECT_TRUE(m.device("192.168.1.20")->enabled);
    EXPECT_EQ(shown(m.notice()),
              L::devices::errorStillRouted("A (192.168.1.20)", bench.clientsPath(), "Is a directory"));
    EXPECT_EQ(m.lastClientsText(), "");

    std::filesystem::remove_all(bench.clientsPath());
    m.syncClients(); // nothing changed, yet the text was never written: it is written now
    EXPECT_EQ(readFile(bench.clientsPath()), "192.168.1.20\n");
    EXPECT_FALSE(m.notice());
}

// Renames that put a new known-users.json in place while `work` runs.
int knownUsersWrites(const std::string &folder, const std::function<void()> &work) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    work();
    int writes = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        for (char *at = buffer; at < buffer + n;) {
            auto *event = reinterpret_cast<inotify_event *>(at);
            if (event->len && std::string(event->name) == KnownUsers::kFileName)
                ++writes;
            at += sizeof(inotify_event) + event->len;
        }
    ::close(fd);
    return writes;
}

// Runs `work` with this thread's file access that of the user nobody, which root's is not: the folder
// `tree` becomes that user's, and file permissions hold for this thread (a file-system user other than
// root takes away the capabilities that override them). Run by another user, `work` runs as it is.
void asAnotherUser(const std::filesystem::path &tree, const std::function<void()> &work) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0) {
        work();
        return;
    }
    ::lchown(tree.c_str(), kNobody, kNobody);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(tree))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    ASSERT_EQ(::setfsuid(static_cast<uid_t>(-1)), kNobody);
    work();
    ::setfsuid(0);
    ::setfsgid(0);
}

TEST_F(DevicesModelTest, StartRemembersEveryLoginAndWritesTheFileOnce) {
    bench.makeGateway();
    {
        DeviceStore store(bench.base(), bench.base() + "/ctl");
        for (int i = 0; i < 200; ++i)
            store.add(device("10.30.0." + std::to_string(i + 1), "d" + std::to_string(i),
                             "user" + std::to_string(i)));
        store.save();
    }
    int writes = knownUsersWrites(bench.base(), [&] { bench.make(true); });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(KnownUsers::open(bench.base() + "/" + KnownUsers::kFileName).entries().size(), 200u);
    EXPECT_EQ(bench.model->knownUsers().user("10.30.0.200", std::nullopt), "user199");

    bench.model.reset(); // nothing new to remember: the file stays as it is
    EXPECT_EQ(knownUsersWrites(bench.base(), [&] { bench.make(true); }), 0);
}

// Keys that a later version adds to an entry are ignored on reading, whatever they hold: the start's
// mirroring of the managed devices and its save keep every remembered login.
TEST_F(DevicesModelTest, StartKeepsEveryLoginWhenAnEntryCarriesAKeyOfALaterVersion) {
    bench.makeGateway();
    {
        DeviceStore store(bench.base(), bench.base() + "/ctl");
        store.add(device("192.168.1.40", "D", "dave"));
        store.save();
    }
    const std::string known = bench.base() + "/" + KnownUsers::kFileName;
    TestSupport::writeFile(known, R"([
  {"ip": "192.168.1.10", "user": "alice"},
  {"ip": "192.168.1.20", "user": "bob", "extra": {"added": "2031-05-01", "by": {"tool": ["setup", {"v": 3}]}}},
  {"ip": "192.168.1.30", "user": "carol", "name": "lab"}
])");
    DevicesModel &m = bench.make(true);

    const std::pair<std::string, std::string> logins[] = {{"192.168.1.10", "alice"},
                                                          {"192.168.1.20", "bob"},
                                                          {"192.168.1.30", "carol"},
                                                          {"192.168.1.40", "dave"}};
    std::vector<KnownUser> saved = KnownUsers::open(known).entries();
    EXPECT_EQ(saved.size(), std::size(logins)) << readFile(known);
    for (const auto &[ip, user] : logins) {
        EXPECT_EQ(m.knownUsers().user(ip, std::nullopt), user) << ip;
        EXPECT_TRUE(std::any_of(saved.begin(), saved.end(),
                                [&](const KnownUser &entry) { return entry.ip == ip && entry.user == user; }))
            << ip << " is not in the saved file";
    }
}

// The same for devices.json: a device, its policy and an allowed network may each carry such keys.
TEST_F(DevicesModelTest, StartKeepsADeviceThatCarriesKeysOfALaterVersion) {
    bench.makeGateway();
    TestSupport::writeFile(bench.devicesPath(), R"([
  {"ip": "192.168.1.40", "name": "D", "user": "dave", "enabled": true, "extra": {"seen": [{"at": 1}]},
   "egress": {"allowed": [{"key": "svc:Ethernet", "name": "Ethernet", "kind": "physical",
                           "since": {"at": {"utc": "2031-05-01"}}}], "later": {"mode": {}}}}
])");
    DevicesModel &m = bench.make(true);

    const Networks::EgressPolicy ethernet{{{"svc:Ethernet", "Ethernet", Networks::NetKind::physical}}};
    EXPECT_FALSE(m.notice());
    ASSERT_EQ(m.managed().size(), 1u);
    EXPECT_EQ(m.managed()[0].user, "dave");
    EXPECT_EQ(m.managed()[0].egress, ethernet);
    std::vector<Device> saved = DeviceStore(bench.base(), bench.base() + "/ctl").devices;
    ASSERT_EQ(saved.size(), 1u) << readFile(bench.devicesPath());
    EXPECT_EQ(saved.front().egress, ethernet);
    EXPECT_EQ(m.knownUsers().user("192.168.1.40", std::nullopt), "dave");
}

// A remembered-logins file that this version cannot read, wholly or in part, is never written over: the
// start that mirrors a managed device's login first moves it aside, with every entry it held.
TEST_F(DevicesModelTest, StartSetsAnUnreadableKnownUsersFileAsideBeforeWriting) {
    const std::string alice = R"({"ip": "192.168.1.10", "user": "alice"})";
    auto withBob = [&](const std::string &bob) { return "[" + alice + ", " + bob + "]"; };
    std::string tooLarge = "[" + alice;
    while (tooLarge.size() <= (4u << 20))
        tooLarge += ", " + alice;
    tooLarge += "]";
    std::string garbage;
    for (int i = 0; garbage.size() < 100'000; ++i)
        garbage += static_cast<char>((i * 131 + 7) % 256);
    struct Case {
        const char *what;
        std::string content;
        unsigned mode = 0600;
    };
    const Case cases[] = {
        {"a MAC of the wrong type", withBob(R"({"ip": "192.168.1.20", "user": "bob", "mac": 17})")},
        {"nesting 65", withBob(R"({"ip": "192.168.1.20", "user": "bob", "x": )" + std::string(63, '[') +
                               std::string(63, ']') + "}")},
        {"more than 4 MiB", tooLarge},
        {"100 kB of garbage", garbage},
        {"mode 000", withBob(R"({"ip": "192.168.1.20", "user": "bob"})"), 0},
        {"an entry that fails the rules", withBob(R"({"ip": "fd00::20", "user": "bob"})")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bench.startOver();
        {
            DeviceStore store(bench.base(), bench.base() + "/ctl");
            store.add(device("192.168.1.40", "D", "dave"));
            store.save();
        }
        const std::string known = bench.base() + "/" + KnownUsers::kFileName;
        // An older copy set aside before is kept too.
        TestSupport::writeFile(known + ".broken", "older copy");
        TestSupport::writeFile(known, c.content);
        ::chmod(known.c_str(), c.mode);

        // Root reads a file of any mode: the start then runs with the file access of another user.
        if (c.mode == 0)
            asAnotherUser(bench.dir.path(), [&] { bench.make(true); });
        else
            bench.make(true);
        DevicesModel &m = *bench.model;

        EXPECT_EQ(m.knownUsers().user("192.168.1.40", std::nullopt), "dave");
        EXPECT_EQ(readFile(known + ".broken"), "older copy");
        const std::string aside = known + ".broken-2";
        ::chmod(aside.c_str(), 0600);
        EXPECT_TRUE(readFile(aside) == c.content) << "the file as it was is not in " << aside;
        std::vector<KnownUser> saved = KnownUsers::open(known).entries();
        EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [](const KnownUser &e) {
            return e.user == "dave";
        })) << readFile(known);

        // The next start reads the new file whole and sets nothing more aside.
        bench.model.reset();
        bench.make(true);
        EXPECT_FALSE(std::filesystem::exists(known + ".broken-3"));
    }
}

// Devices this version cannot use (an IPv6 address, a login with "@") stay in a copy of the list as
// read; the start's save writes the devices it can use and no entry is lost.
TEST_F(DevicesModelTest, StartKeepsTheListWithDevicesItCannotUseInACopy) {
    bench.makeGateway();
    const std::string list = R"([
  {"ip": "192.168.1.40", "name": "D", "user": "dave", "enabled": true},
  {"ip": "fd00::5", "name": "Six", "user": "joe", "enabled": true},
  {"ip": "192.168.1.41", "name": "Corp", "user": "joe@corp", "enabled": true}
])";
    TestSupport::writeFile(bench.devicesPath(), list);
    TestSupport::writeFile(bench.devicesPath() + ".broken", "older copy");

    DevicesModel &m = bench.make(true);

    ASSERT_EQ(m.managed().size(), 1u);
    EXPECT_EQ(m.managed()[0].ip, "192.168.1.40");
    EXPECT_EQ(readFile(bench.devicesPath() + ".broken"), "older copy");
    EXPECT_EQ(readFile(bench.devicesPath() + ".broken-2"), list);
    EXPECT_EQ(DeviceStore(bench.base(), bench.base() + "/ctl").devices.size(), 1u)
        << readFile(bench.devicesPath());

    bench.model.reset(); // the saved list is whole: the next start sets nothing aside
    bench.make(true);
    EXPECT_FALSE(std::filesystem::exists(bench.devicesPath() + ".broken-3"));
}

// The notice names the copy the unreadable list went to, also when an older copy holds the first name.
TEST_F(DevicesModelTest, UnreadableListNoticeNamesItsCopy) {
    bench.makeGateway();
    TestSupport::writeFile(bench.devicesPath(), "{ not a list");
    TestSupport::writeFile(bench.devicesPath() + ".broken", "older copy");

    DevicesModel &m = bench.make(true);

    EXPECT_EQ(readFile(bench.devicesPath() + ".broken-2"), "{ not a list");
    ASSERT_TRUE(m.notice());
    EXPECT_NE(shown(m.notice())->find("saved as devices.json.broken-2 "), std::string::npos)
        << *shown(m.notice());
}

// ---- list files a start cannot replace

// A list of `count` devices without a login, on one line; `enabled` left out, as an older version wrote.
std::string deviceLines(int count, bool withEnabled) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        std::string ip = "10." + std::to_string(1 + i / 60000) + "." + std::to_string(i / 250 % 240) + "." +
                         std::to_string(1 + i % 250);
        text += std::string(i ? "," : "") + R"({"ip":")" + ip + R"(","name":"n","user":"")" +
                (withEnabled ? R"(,"enabled":true})" : "}");
    }
    return text + "]";
}

// Copies set aside before under every name a new copy may take.
void fillCopies(const std::string &file) {
    TestSupport::writeFile(file + ".broken", "copy 1");
    for (int n = 2; n <= 1000; ++n)
        TestSupport::writeFile(file + ".broken-" + std::to_string(n), "copy " + std::to_string(n));
}

// What two starts (the second after a quit) leave on disk and say in the window when a list file
// cannot be replaced: no copy of it can be kept, or the new list would not be read back. A list that
// is read back however large it grows is written on one line.
TEST_F(DevicesModelTest, StartLeavesAListFileItCannotReplaceAsItWasAndSaysSo) {
    const std::string dave = R"([{"ip": "192.168.1.40", "name": "D", "user": "dave", "enabled": true}])";
    const std::string knownBad =
        R"([{"ip": "192.168.1.10", "user": "alice"}, {"ip": "fd00::20", "user": "bob"}])";
    enum class Copies { None, OfDevices, OfKnownUsers };
    enum class Notice { None, DevicesNotSetAside, KnownNotSetAside, DevicesTooLarge };
    struct Case {
        const char *what;
        std::string devices;
        std::string known; // none when empty
        Copies copies;
        Notice notice;
        std::size_t managed;
        bool devicesKept;      // devices.json holds what it held before the start
        int64_t pastLimit = 0; // devices on past the core's limit, switched off
    };
    const Case cases[] = {
        {"an unreadable list, copies at the limit", "{ not a list", "", Copies::OfDevices,
         Notice::DevicesNotSetAside, 0, true},
        {"a list with a device it cannot use, copies at the limit",
         R"([{"ip": "192.168.1.40", "name": "D", "user": "", "enabled": true},
             {"ip": "fd00::5", "name": "Six", "user": "joe", "enabled": true}])",
         "", Copies::OfDevices, Notice::DevicesNotSetAside, 1, true},
        {"remembered logins with an entry it cannot use, copies at the limit", dave, knownBad,
         Copies::OfKnownUsers, Notice::KnownNotSetAside, 1, false},
        // 60,000 devices: 5.0 MiB indented, 3.3 MiB on one line.
        {"a list that fits the read limit only on one line", deviceLines(60000, true), "", Copies::None,
         Notice::None, 60000, false, 60000 - 1024},
        // 95,000 devices in 3.8 MiB, which the app's form (with "enabled") makes 5.2 MiB.
        {"a list that would grow past the read limit", deviceLines(95000, false), "", Copies::None,
         Notice::DevicesTooLarge, 95000, true, 95000 - 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bench.startOver();
        const std::string known = bench.base() + "/" + KnownUsers::kFileName;
        TestSupport::writeFile(bench.devicesPath(), c.devices);
        if (!c.known.empty())
            TestSupport::writeFile(known, c.known);
        if (c.copies != Copies::None)
            fillCopies(c.copies == Copies::OfDevices ? bench.devicesPath() : known);
        std::optional<std::string> notice;
        if (c.notice == Notice::DevicesNotSetAside)
            notice = L::devices::errorNotSetAside(bench.devicesPath());
        else if (c.notice == Notice::KnownNotSetAside)
            notice = L::devices::errorNotSetAside(known);
        else if (c.notice == Notice::DevicesTooLarge)
            notice = L::devices::errorTooLarge(bench.devicesPath());

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            bench.model.reset(); // the quit
            DevicesModel &m = bench.make(true);
            // The devices past the core's limit are switched off, again at each start while the list
            // cannot be saved.
            std::optional<std::string> expected = notice;
            if (c.pastLimit && (start == 1 || c.devicesKept)) {
                const std::string limit = L::devices::limitSwitchedOff(c.pastLimit, 1024, 64);
                expected = notice ? limit + " " + *notice : limit;
            }
            EXPECT_EQ(shown(m.notice()), expected);
            EXPECT_EQ(m.managed().size(), c.managed);
            const std::string listNow = readFile(bench.devicesPath());
            EXPECT_TRUE(!c.devicesKept || listNow == c.devices) << listNow.substr(0, 200);
            EXPECT_LE(listNow.size(), DeviceStore::kMaxListBytes);
            EXPECT_EQ(DeviceStore(bench.base(), bench.base() + "/ctl").devices.size(),
                      c.devices.front() == '{' ? 0u : c.managed);
            EXPECT_TRUE(c.known.empty() || readFile(known) == c.known) << readFile(known);
            EXPECT_FALSE(std::filesystem::exists(bench.devicesPath() + ".broken-1001"));
            EXPECT_FALSE(std::filesystem::exists(known + ".broken-1001"));
            EXPECT_TRUE(c.copies != Copies::None ||
                        !std::filesystem::exists(bench.devicesPath() + ".broken"));
        }
        if (c.copies == Copies::None)
            continue;
        // A free name again: the next save of the device list (here the running window's), or the next
        // start for the remembered logins, keeps the file there and replaces it.
        const std::string file = c.copies == Copies::OfDevices ? bench.devicesPath() : known;
        const std::string before = readFile(file);
        std::filesystem::remove(file + ".broken-1000");
        if (c.copies == Copies::OfDevices) {
            bench.model->persist();
        } else {
            bench.model.reset();
            bench.make(true);
        }
        DevicesModel &m = *bench.model;
        EXPECT_EQ(readFile(file + ".broken-1000"), before);
        EXPECT_NE(readFile(file), before);
        const std::optional<std::string> named =
            c.devices == "{ not a list"
                ? std::optional(L::devices::errorListCorrupted("devices.json.broken-1000"))
                : std::nullopt;
        EXPECT_EQ(shown(m.notice()), named);
    }
}

// The folder is full (the start runs on a 256 KiB file system filled up, made by unwritable_folders.sh): a
// start that cannot write leaves both list files as they were, keeps no copies and says so; once there
// is room again, the next start saves both and keeps each file as it was in a copy.
TEST_F(DevicesModelTest, StartInAFullFolderLeavesBothListsAsTheyWere) {
    const char *fullFolder = std::getenv("CORVANE_SMALL_TMPFS");
    if (!fullFolder)
        GTEST_SKIP()
            << "needs a small file system of its own: run by tests/models/unwritable_folders.sh as root";
    bench.makeGateway();
    const std::string list = R"([
  {"ip": "192.168.1.40", "name": "D", "user": "dave", "enabled": true},
  {"ip": "fd00::5", "name": "Six", "user": "joe", "enabled": true}
])";
    const std::string known = bench.base() + "/" + KnownUsers::kFileName;
    const std::string knownList =
        R"([{"ip": "192.168.1.10", "user": "alice"}, {"ip": "fd00::20", "user": "bob"}])";
    TestSupport::writeFile(bench.devicesPath(), list);
    TestSupport::writeFile(known, knownList);
    // Fill the file system to its last byte.
    const std::string filler = std::string(fullFolder) + "/filler";
    {
        FILE *out = std::fopen(filler.c_str(), "w");
        ASSERT_TRUE(out);
        std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0) {
        }
        std::fclose(out);
        FILE *more = std::fopen(filler.c_str(), "a");
        while (more && std::fputc('x', more) != EOF && std::fflush(more) == 0) {
        }
        if (more)
            std::fclose(more);
    }
    auto listed = [&] {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(bench.base()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listed();

    DevicesModel &m = bench.make(true);
    // The control folder is in the full folder here too: no clients file, so nothing is routed.
    const std::string reason = "No space left on device";
    EXPECT_EQ(shown(m.notice()), L::devices::errorNotRouted("D (192.168.1.40)", bench.clientsPath(), reason) +
                                     " " + L::devices::errorSaveFailedAtPath(bench.devicesPath(), reason));
    ASSERT_EQ(m.managed().size(), 1u);
    EXPECT_FALSE(m.managed()[0].enabled);
    bench.model.reset(); // the quit
    EXPECT_EQ(readFile(bench.devicesPath()), list);
    EXPECT_EQ(readFile(known), knownList);
    EXPECT_EQ(listed(), before); // no copy, no half-written file

    std::filesystem::remove(filler);
    DevicesModel &again = bench.make(true);
    EXPECT_FALSE(again.notice());
    ASSERT_EQ(again.managed().size(), 1u);
    EXPECT_EQ(readFile(bench.devicesPath() + ".broken"), list);
    EXPECT_EQ(readFile(known + ".broken"), knownList);
    EXPECT_EQ(DeviceStore(bench.base(), bench.base() + "/ctl").devices.size(), 1u);
    EXPECT_EQ(KnownUsers::open(known).entries().size(), 2u); // alice and dave
}

TEST_F(DevicesModelTest, RemovedDeviceLosesItsStateButKeepsItsLoginAndActivity) {
    auto &m = withDevices({device("192.168.1.20", "A", "alice")});
    bench.tools.pingAnswers["192.168.1.20"] = true;
    m.pingAll();
    ASSERT_TRUE(waitUntil([&] { return m.state("192.168.1.20").reachable == true; }));
    m.setActivity("192.168.1.20", DeviceActivity{SessionMode::setup, std::nullopt, false});
    m.remove("192.168.1.20");
    EXPECT_EQ(m.state("192.168.1.20"), DeviceState{});
    EXPECT_TRUE(m.activity("192.168.1.20"));
    EXPECT_EQ(m.knownUsers().user("192.168.1.20", std::nullopt), "alice");
}

TEST_F(DevicesModelTest, ClientProblemsInOrder) {
    auto &m = withDevices({});
    auto net = snapshotWithNetworks();
    net.lans[0].mask = *Networks::toInt("255.255.255.128");
    m.setNet(net);
    struct Case {
        std::string ip;
        std::string fragment; // empty: no problem
    };
    const Case cases[] = {
        {"192.168.1.255", "Enter a local network IP address"},
        {"192.168.1.111", "own address"},
        {"192.168.1.1", "router"},
        {"192.168.1.127", "192.168.1.0/25"},
        {"192.168.1.20", ""},
    };
    for (const auto &c : cases) {
        auto problem = m.clientProblem(c.ip);
        if (c.fragment.empty())
            EXPECT_FALSE(problem) << c.ip;
        else
            EXPECT_NE(problem.value_or(Phrase()).text().find(c.fragment), std::string::npos)
                << c.ip << ": " << problem.value_or(Phrase()).text();
    }
}

// ---- setup admission

TEST_F(DevicesModelTest, AdmissionWaitsForTheCoreToListTheAddress) {
    auto &m = withDevices({});
    bench.writeStatus();
    std::optional<std::optional<DevicesModel::PrepareSetupFailure>> result;
    int checks = 0;
    QObject::connect(&m, &DevicesModel::changed, [] {});
    m.prepareSetupClient("192.168.1.50", [&](auto failure) { result = failure; });
    EXPECT_EQ(readFile(bench.clientsPath()), "192.168.1.50\n");
    // The core lists the address only after the third check.
    while (!result && checks < 100) {
        TestSupport::runEventsFor(bench.timing.admissionPause);
        if (++checks == 3)
            bench.writeStatus(FakeStatus().withClients("192.168.1.5 192.168.1.50"));
    }
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_TRUE(m.pendingSetupIPs().count("192.168.1.50"));
}

TEST_F(DevicesModelTest, AdmissionFailsWhenTheCoreNeverListsTheAddressOrDoesNotRoute) {
    auto &m = withDevices({});
    std::optional<std::optional<DevicesModel::PrepareSetupFailure>> result;
    m.prepareSetupClient("192.168.1.50", [&](auto failure) { result = failure; });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, DevicesModel::PrepareSetupFailure::gatewayNotRouting);

    result.reset();
    m.prepareSetupClient("8.8.8.8", [&](auto failure) { result = failure; });
    EXPECT_EQ(*result, DevicesModel::PrepareSetupFailure::invalidClientIP);

    bench.writeStatus(FakeStatus().withClients("192.168.1.5"));
    result.reset();
    m.prepareSetupClient("192.168.1.50", [&](auto failure) { result = failure; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, DevicesModel::PrepareSetupFailure::notListed);
    EXPECT_FALSE(m.pendingSetupIPs().count("192.168.1.50"));
    EXPECT_EQ(readFile(bench.clientsPath()), "");

    bench.writeStatus(FakeStatus().withMode("blocked").withClients("192.168.1.50"));
    result.reset();
    m.prepareSetupClient("192.168.1.50", [&](auto failure) { result = failure; });
    EXPECT_EQ(*result, DevicesModel::PrepareSetupFailure::gatewayNotRouting);
}

TEST(CoreStatusTest, ModeIsComparedExactlyAndTheClientsListWordByWord) {
    auto keys = [](const std::string &text) { return StatusFile::parse(text); };
    const int32_t self = ::getpid();
    std::string pid = "pid=" + std::to_string(self) + "\n";
    EXPECT_TRUE(CoreStatus::routes(keys("mode=direct\n" + pid), self));
    EXPECT_TRUE(CoreStatus::routes(keys("mode=direct\napp_pid=" + std::to_string(self) + "\n" + pid), self));
    EXPECT_FALSE(CoreStatus::routes(keys("mode=vpn\nmode=blocked\n" + pid), self));
    EXPECT_FALSE(CoreStatus::routes(keys("mode=vpnx\n" + pid), self));
    EXPECT_FALSE(CoreStatus::routes(keys("error=mode=vpn\nmode=off\n" + pid), self));
    // Another app's core routes nothing of this app's.
    EXPECT_FALSE(
        CoreStatus::routes(keys("mode=direct\napp_pid=" + std::to_string(::getppid()) + "\n" + pid), self));
    auto listed = keys("clients=192.168.1.20 192.168.1.31\n");
    EXPECT_TRUE(CoreStatus::listsClient(listed, "192.168.1.31"));
    EXPECT_FALSE(CoreStatus::listsClient(listed, "192.168.1.3"));
    EXPECT_FALSE(CoreStatus::listsClient(keys("clients=\n"), "192.168.1.3"));
    EXPECT_FALSE(CoreStatus::listsClient(keys("xclients=192.168.1.3\n"), "192.168.1.3"));
}

// ---- allowed networks

class EgressCheckTest : public DevicesModelTest {
protected:
    DevicesModel &routing() {
        auto &m = withDevices({device("192.168.1.20", "A")});
        m.setNet(snapshotWithNetworks());
        bench.writeStatus();
        bench.readStatus();
        return m;
    }
    // The core's next status, one second later.
    void core(const std::string &allow, const std::string &badVia = {}) {
        bench.clock->advance(1);
        bench.writeStatus(FakeStatus().withAllow(allow).withBadVia(badVia));
    }
    const Device &dev(DevicesModel &m) { return m.managed().front(); }
};

TEST_F(EgressCheckTest, AppliedPolicyWithAnAddressIsKept) {
    auto &m = routing();
    bench.tools.holdProbes = true;
    m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
    EXPECT_TRUE(m.egressChecking().count("192.168.1.20"));
    core("192.168.1.20=wlan0");
    ASSERT_TRUE(waitUntil([&] { return bench.tools.heldProbes.size() == 1; }));
    bench.tools.releaseProbe(0, PublicIP::Probe::ofAddress("198.51.100.7"));
    ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); }));
    EXPECT_EQ(m.egressVerified().at("192.168.1.20"), "198.51.100.7");
    EXPECT_EQ(dev(m).egress, policyOf({"svc:WiFi"}));
    EXPECT_EQ(m.publicLine("192.168.1.20"), "198.51.100.7");
    EXPECT_EQ(readFile(bench.clientsPath()), "192.168.1.20 allow=wlan0\n");
}

TEST_F(EgressCheckTest, CoreRefusalRevertsToThePreviousPolicyAtOnce) {
    auto &m = routing();
    m.setEgress("192.168.1.20", policyOf({"svc:Ethernet"}));
    core("192.168.1.20=eth0");
    ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); }));
    ASSERT_EQ(dev(m).egress, policyOf({"svc:Ethernet"}));

    // A VPN-only change the core refuses puts back the working policy, never a wider one.
    bench.tools.probed.clear();
    m.setEgress("192.168.1.20", policyOf({"vpn:Work"}));
    core("192.168.1.20=none");
    ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); }));
    EXPECT_EQ(dev(m).egress, policyOf({"svc:Ethernet"}));
    EXPECT_EQ(m.egressNotice().at("192.168.1.20"), EgressNotice::restoredUnreachable);
    EXPECT_TRUE(bench.tools.probed.empty());
    EXPECT_EQ(m.state("192.168.1.20").publicIP.kind, Kind::unreachable);
}

TEST_F(EgressCheckTest, BadViaRevertsAsUnavailableAndAFirstPolicyFallsBackToFollowing) {
    auto &m = routing();
    m.setEgress("192.168.1.20", policyOf({"vpn:Work"}));
    core("192.168.1.20=wg0", "192.168.1.20");
    ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); }));
    EXPECT_FALSE(dev(m).egress);
    EXPECT_EQ(m.egressNotice().at("192.168.1.20"), EgressNotice::revertedUnavailable);
    EXPECT_EQ(readFile(bench.clientsPath()), "192.168.1.20\n");
}

TEST_F(EgressCheckTest, StatusNotNewerThanTheChangeDoesNotCount) {
    auto &m = routing();
    bench.writeStatus(FakeStatus().withHeartbeat(bench.clock->unixNow()).withAllow("192.168.1.20=wlan0"));
    m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
    ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); }));
    EXPECT_TRUE(bench.tools.probed.empty());
    EXPECT_FALSE(dev(m).egress);
    EXPECT_EQ(m.egressNotice().at("192.168.1.20"), EgressNotice::revertedUnreachable);
}

TEST_F(EgressCheckTest, UnreachableIsProbedOnceMoreAndSshFailureKeepsThePolicy) {
    struct Case {
        std::vector<PublicIP::Probe> probes;
        bool kept;
        std::optional<EgressNotice> notice;
        std::size_t probeCount;
    };
    using P = PublicIP::Probe;
    const Case cases[] = {
        {{P::of(P::Kind::unreachable), P::ofAddress("198.51.100.7")}, true, std::nullopt, 2},
        {{P::of(P::Kind::unreachable), P::of(P::Kind::unreachable)},
         false,
         EgressNotice::revertedUnreachable,
         2},
        {{P::of(P::Kind::sshFailed)}, true, EgressNotice::sshFailed, 1},
        {{P::of(P::Kind::noTools)}, true, EgressNotice::noProbeTools, 1},
    };
    auto &m = routing();
    for (const auto &c : cases) {
        bench.tools.probes.assign(c.probes.begin(), c.probes.end());
        bench.tools.probed.clear();
        m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
        core("192.168.1.20=wlan0");
        ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); }));
        EXPECT_EQ(dev(m).egress.has_value(), c.kept);
        EXPECT_EQ(m.egressNotice().count("192.168.1.20") ? std::optional(m.egressNotice().at("192.168.1.20"))
                                                         : std::nullopt,
                  c.notice);
        EXPECT_EQ(bench.tools.probed.size(), c.probeCount);
        m.setEgress("192.168.1.20", std::nullopt);
    }
}

TEST_F(EgressCheckTest, ChangeDuringTheProbeRestartsTheCheckForTheNewPolicy) {
    auto &m = routing();
    bench.tools.holdProbes = true;
    m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
    core("192.168.1.20=wlan0");
    ASSERT_TRUE(waitUntil([&] { return bench.tools.heldProbes.size() == 1; }));
    m.setEgress("192.168.1.20", policyOf({"svc:Ethernet"}));
    core("192.168.1.20=eth0");
    bench.tools.releaseProbe(0, PublicIP::Probe::of(PublicIP::Probe::Kind::unreachable));
    // The running check probes once more, then finds its policy replaced: it writes nothing and starts a
    // check of the new one.
    ASSERT_TRUE(waitUntil([&] { return bench.tools.heldProbes.size() == 2; }));
    bench.tools.releaseProbe(1, PublicIP::Probe::of(PublicIP::Probe::Kind::unreachable));
    ASSERT_TRUE(waitUntil([&] { return bench.tools.heldProbes.size() == 3; }));
    EXPECT_EQ(dev(m).egress, policyOf({"svc:Ethernet"})) << "the stale result reverted nothing";
    EXPECT_FALSE(m.egressNotice().count("192.168.1.20"));
    bench.tools.releaseProbe(2, PublicIP::Probe::ofAddress("198.51.100.8"));
    ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); }));
    EXPECT_EQ(m.egressVerified().at("192.168.1.20"), "198.51.100.8");
    EXPECT_EQ(dev(m).egress, policyOf({"svc:Ethernet"}));
}

// While the gateway starts (the administrator prompt may be open) or hangs, no core answers: a check
// would undo a choice that was never tried.
TEST_F(EgressCheckTest, NoCheckWhileTheGatewayStartsOrHangs) {
    auto &m = withDevices({device("192.168.1.20", "A")});
    m.setNet(snapshotWithNetworks());
    bench.writeStatus(FakeStatus().withMode("starting"));
    bench.readStatus();
    m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
    EXPECT_EQ(m.egressNotice().at("192.168.1.20"), EgressNotice::pendingGatewayOn);
    EXPECT_TRUE(m.egressChecking().empty());
    m.setEgress("192.168.1.20", std::nullopt);
    bench.writeStatus(FakeStatus().withMode("vpn"));
    bench.readStatus();
    bench.clock->advance(20);
    bench.readStatus();
    ASSERT_EQ(bench.gateway->phase(), Phase::stale);
    m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
    EXPECT_EQ(m.egressNotice().at("192.168.1.20"), EgressNotice::pendingGatewayOn);
}

// The kill switch blocks only the devices that follow this computer: a device with networks of its own
// still goes out through them, so its change is checked (kept or undone) while the VPN is down.
TEST_F(EgressCheckTest, ChangeWhileBlockedIsCheckedAtOnce) {
    struct Case {
        const char *name;
        std::string allow, badVia;
        bool kept;
        std::optional<EgressNotice> notice;
    };
    const Case cases[] = {
        {"applied and online", "192.168.1.20=wlan0", "", true, std::nullopt},
        {"its network unusable", "192.168.1.20=none", "192.168.1.20", false,
         EgressNotice::revertedUnavailable},
    };
    auto &m = withDevices({device("192.168.1.20", "A")});
    m.setNet(snapshotWithNetworks());
    bench.writeStatus(FakeStatus().withMode("blocked"));
    bench.readStatus();
    ASSERT_EQ(bench.gateway->phase(), Phase::blocked);
    for (const Case &c : cases) {
        bench.tools.probed.clear();
        m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
        EXPECT_TRUE(m.egressChecking().count("192.168.1.20")) << c.name;
        EXPECT_FALSE(m.egressNotice().count("192.168.1.20")) << c.name;
        bench.clock->advance(1);
        bench.writeStatus(FakeStatus().withMode("blocked").withAllow(c.allow).withBadVia(c.badVia));
        ASSERT_TRUE(waitUntil([&] { return m.egressChecking().empty(); })) << c.name;
        EXPECT_EQ(dev(m).egress.has_value(), c.kept) << c.name;
        EXPECT_EQ(m.egressNotice().count("192.168.1.20") ? std::optional(m.egressNotice().at("192.168.1.20"))
                                                         : std::nullopt,
                  c.notice)
            << c.name;
        EXPECT_EQ(m.egressVerified().count("192.168.1.20") > 0, c.kept) << c.name;
        EXPECT_EQ(bench.tools.probed.size(), c.kept ? 1u : 0u) << c.name;
        m.setEgress("192.168.1.20", std::nullopt);
    }
}

TEST_F(EgressCheckTest, TogglingOrdersByTheSnapshotAndKeepsAbsentNetworksAfter) {
    auto &m = routing();
    Device d = dev(m);
    auto p = m.policyToggling(d, "svc:WiFi", true);
    std::vector<std::string> keys;
    for (const auto &a : p.allowed)
        keys.push_back(a.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"svc:Ethernet", "svc:WiFi", "vpn:Work"}));

    d.egress = policyOf({"vpn:Gone", "svc:WiFi"});
    p = m.policyToggling(d, "svc:Ethernet", true);
    keys.clear();
    for (const auto &a : p.allowed)
        keys.push_back(a.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"svc:Ethernet", "svc:WiFi", "vpn:Gone"}));
    EXPECT_TRUE(m.policyToggling(d, "vpn:Gone", true).allowed.size() == 1);
}

TEST_F(EgressCheckTest, RouteTextFollowsTheCoresAllowValue) {
    auto &m = routing();
    m.setEgress("192.168.1.20", policyOf({"svc:WiFi"}));
    struct Case {
        std::string allow;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"192.168.1.20=follow", "same as this computer — via \"Ethernet\""},
        {"192.168.1.20=wlan0", "\"WiFi\""},
        {"192.168.1.20=tun9", "tun9"},
        {"192.168.1.20=none", std::nullopt},
    };
    for (const auto &c : cases) {
        core(c.allow);
        bench.readStatus();
        EXPECT_EQ(m.egressNow(dev(m)), c.text) << c.allow;
    }
}

} // namespace
