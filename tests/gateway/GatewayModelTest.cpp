// The gateway model on a test base with a clock moved by hand: settings and request files, the
// launch through a stand-in prompt, and the status reading's phase table.
#include "gateway/GatewayModel.h"
#include "gateway/LaunchMessages.h"

#include "gateway/StatusFile.h"
#include "platform/LoginItem.h"
#include "platform/Opener.h"
#include "platform/UserDefaults.h"

#include "foundation/Sha256.h"
#include "support/FakeClock.h"
#include "support/FixtureFiles.h"
#include "support/Shown.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include "support/CoreFunction.h"
#include "support/OtherApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

using namespace TestSupport;
namespace fs = std::filesystem;
using Phase = GatewayModel::Phase;

namespace {

// The test process's own pid: it is certain to be alive during a test, and it is also what the
// model reports as myPID. It therefore serves both as a running core's pid and as the app_pid of a
// status that belongs to this app.
const std::string kLivePid = std::to_string(::getpid());
// 2147483646 lies far above the highest pid Linux hands out, so no process can have it.
const std::string kDeadPid = std::to_string(INT32_MAX - 1);
// The exact bytes matter: SetUp writes them to disk and settings() records their hash, and a
// launch is refused when the two differ.
const std::string kScript = "#!/bin/bash\nexit 0\n";
const std::string kReader = "a stand-in for the event reader\n";

// std::to_chars ignores the locale, so the decimal separator is a point whatever the user's
// language, and it writes the shortest form that reads back as the same double.
std::string number(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

// Uses the model's own quoting, so commands expected in messages are spelled as the model spells
// them and paths with an apostrophe survive the shell.
std::string shellQuoted(const std::string &s) {
    return GatewayModel::singleQuoted(s);
}

// Gives each test its own temporary folder, a hand-moved clock and files whose hashes match the
// settings. The model is not built here: its constructor already reads the status file and the
// control folder, so a test first writes what the model should find and then calls make().
class GatewayModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        fs::create_directories(runDir());
        // Script and reader must exist with the recorded content before a launch, or turnOn()
        // refuses it.
        writeFile(scriptPath(), kScript);
        writeFile(readerPath(), kReader);
    }

    std::string base() const { return dir.str("base"); }
    // Without an argument this is the control folder itself, otherwise the path of a request file
    // in it.
    std::string ctl(const std::string &file = {}) const {
        return base() + "/ctl" + (file.empty() ? "" : "/" + file);
    }
    std::string runDir() const { return dir.str("run"); }
    std::string statusPath() const { return dir.str("run/status"); }
    // The apostrophe here and in the reader's name makes a launch command that does not quote its
    // paths properly fall apart in the shell.
    std::string scriptPath() const { return dir.str("it's core.sh"); }
    std::string readerPath() const { return dir.str("it's events"); }

    // A prompt stand-in: a shell script that ignores the command it is handed.
    std::vector<std::string> prompt(const std::string &body) {
        std::string path = dir.str("prompt-" + std::to_string(++prompts) + ".sh");
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        // A file written through a stream has no execute permission, and the prompt program is
        // started directly.
        fs::permissions(path, fs::perms::owner_all);
        return {path};
    }

    // The default prompt, /bin/true, returns 0 at once without running the command it is given, so
    // a launch counts as successful while no service starts. Tests that need a running core write
    // the status file themselves.
    GatewaySettings settings(std::vector<std::string> promptProgram = {"/bin/true"}) const {
        GatewaySettings s;
        s.runDir = runDir();
        s.statusPath = statusPath();
        s.logPath = dir.str("corvane.log");
        s.promptProgram = std::move(promptProgram);
        s.scriptPath = scriptPath();
        s.recordedScriptHash = Sha256::hex(kScript);
        s.readerPath = readerPath();
        s.recordedReaderHash = Sha256::hex(kReader);
        return s;
    }

    // Replaces the current model. The new one is fully constructed before the old one is
    // destroyed, so both exist for a moment. promptCodes is not cleared here: a test that builds
    // several models must do that itself before it waits for the next prompt.
    GatewayModel &make(GatewaySettings s, std::shared_ptr<Clock> withClock = nullptr) {
        model = std::make_unique<GatewayModel>(base(), std::move(s), withClock ? withClock : clock);
        QObject::connect(model.get(), &GatewayModel::promptFinished,
                         [this](int code) { promptCodes.push_back(code); });
        return *model;
    }
    GatewayModel &make() { return make(settings()); }

    // The model's message as the window shows it.
    std::optional<std::string> message() const { return TestSupport::shown(model->message()); }

    // Writes a whole status file, replacing the previous one. The age is in seconds before the
    // fake clock's present: with the clock at 1000, an age of 30 gives heartbeat=970. The pid is
    // text so that it can be empty, and extra holds complete lines, each with its own line break.
    void status(const std::string &mode, const std::string &pid, double age, const std::string &extra = {}) {
        writeFile(statusPath(), "mode=" + mode + "\npid=" + pid +
                                    "\nheartbeat=" + number(clock->unixNow() - age) + "\n" + extra);
    }

    void waitForPrompt(std::size_t count = 1) {
        // The count covers all codes gathered since promptCodes was last cleared. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return promptCodes.size() >= count; })) << "the prompt never returned";
    }

    // A launch whose prompt succeeded: the start window is open for 15 s.
    void startPending() {
        // The 15 s window is counted from the prompt's return, not from turnOn(), so the helper
        // waits for the code before a test moves the clock.
        model->turnOn();
        ASSERT_EQ(model->phase(), Phase::starting);
        waitForPrompt();
        ASSERT_EQ(promptCodes.back(), 0);
    }

    // A core that runs, then a stop request: the stop window is open for 10 s.
    void stopPending() {
        // The live core is needed: without one, turnOff() goes straight to off and no stop window
        // opens.
        status("vpn", kLivePid, 0);
        model->refreshStatus();
        ASSERT_TRUE(model->processAlive());
        model->turnOff();
        ASSERT_EQ(model->phase(), Phase::stopping);
    }

    TempDir dir;
    // Shared with every model made in the test, so time carries on from one make() to the next.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<GatewayModel> model;
    // Exit codes of finished prompts in order of arrival; -1 stands for a prompt that could not be
    // started.
    std::vector<int> promptCodes;
    int prompts = 0;
};

} // namespace

// --- the status reading applies the phase decision ---

TEST_F(GatewayModelTest, ReadingPublishesTheDecisionWithItsMessage) {
    // Each row opens a start or stop window, moves the clock and takes one reading. 15.5 s is just
    // past the 15 s start window and 10.5 s just past the 10 s stop window, while the core error
    // in the first row ends the start after only 1 s.
    struct Case {
        const char *name;
        bool stop; // a stop window instead of a start window
        double advance;
        std::string mode, pid;
        std::string error;
        Phase phase;
        // A function rather than a string, because the expected text includes diagnostics of the
        // model's last launch, which does not exist when the table is built.
        std::function<std::string()> message;
    } cases[] = {
        {"fresh core error", false, 1, "off", "", "bad_app_pid", Phase::off,
         [] { return std::string("Could not start: invalid application PID."); }},
        {"start window passes", false, 15.5, "off", "", "", Phase::off,
         [&] {
             return "Could not turn on Corvane." + LaunchMessages::diagnostics(runDir(), model->lastLaunch());
         }},
        {"stop window passes", true, 10.5, "vpn", kLivePid, "", Phase::stopping,
         [&] {
             return "Could not stop Corvane within 10 s. Check the log. Emergency cleanup: sudo bash " +
                    shellQuoted(runDir() + "/gateway-core.sh") + " cleanup";
         }},
    };
    for (const Case &c : cases) {
        // The constructor reads the status file, so one left by the previous row would give the
        // new model a wrong starting point.
        fs::remove(statusPath());
        make();
        if (c.stop)
            stopPending();
        else
            startPending();
        clock->advance(c.advance);
        // Written after the clock has moved, with age 0, so the heartbeat is fresh and the outcome
        // comes from the window or the error alone.
        status(c.mode, c.pid, 0, c.error.empty() ? "" : "error=" + c.error + "\n");
        model->refreshStatus();
        EXPECT_EQ(model->phase(), c.phase) << c.name;
        // Also holds for the stop row: its phase is still stopping, but the model is no longer
        // busy and its deadline is gone, so the user can act again.
        EXPECT_FALSE(model->busy()) << c.name;
        EXPECT_FALSE(model->startDeadline()) << c.name;
        EXPECT_FALSE(model->stopDeadline()) << c.name;
        EXPECT_EQ(message(), c.message()) << c.name;
        // Otherwise the next row's waitForPrompt() would be satisfied by this row's code and not
        // wait for its own prompt.
        promptCodes.clear();
    }
}

// The flag follows the latest status: a later file without the error clears it, with no launch in
// between.
TEST_F(GatewayModelTest, NoLanFollowsTheCoreError) {
    make();
    status("off", "", 0, "error=no_lan\n");
    model->refreshStatus();
    EXPECT_TRUE(model->noLan());
    status("off", "", 0);
    model->refreshStatus();
    EXPECT_FALSE(model->noLan());
}

// The reading that finds the stop window passed reports the failure and keeps the phase. Since it
// also clears the deadline, the next reading takes the mode from the status again, here vpn,
// although neither the clock nor the file has changed.
TEST_F(GatewayModelTest, PhaseStaysStoppingUntilALaterReadingAfterTheStopTimeout) {
    make();
    stopPending();
    clock->advance(10.5);
    status("vpn", kLivePid, 0);
    model->refreshStatus();
    ASSERT_EQ(model->phase(), Phase::stopping);
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::vpn);
}

// While the prompt is open a start has a limit of ten minutes instead of the 15 s window. A prompt
// answered after that still counts: its success puts the model back to starting, since the command
// has run by then.
TEST_F(GatewayModelTest, PromptLeftOpenPastTenMinutesEndsTheStartThenReopensIt) {
    std::string release = dir.str("release");
    make(settings(prompt("while [ ! -e " + shellQuoted(release) + " ]; do sleep 0.05; done")));
    model->turnOn();
    // 599 s lies within the 600 s limit; the 2 s added below make 601 and pass it.
    clock->advance(599);
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::starting);
    clock->advance(2);
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::off);
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(message(),
              "Could not turn on Corvane." + LaunchMessages::diagnostics(runDir(), model->lastLaunch()));

    writeFile(release, "");
    waitForPrompt();
    EXPECT_EQ(promptCodes.back(), 0);
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::starting);
}

// --- callbacks and published values ---

TEST_F(GatewayModelTest, FirstReadingHappensAtConstructionAndEqualReadingsReturnEarly) {
    // The signals are connected only after this, so the reading in the constructor is not counted
    // below.
    make();
    EXPECT_TRUE(model->didReadStatus());
    EXPECT_EQ(model->phase(), Phase::off);
    // No status file has been written yet, so there is no raw text to keep.
    EXPECT_FALSE(model->lastStatusRaw());
    int changes = 0;
    QObject::connect(model.get(), &GatewayModel::changed, [&] { ++changes; });
    std::vector<Phase> phases;
    QObject::connect(model.get(), &GatewayModel::statusPhaseChanged, [&](Phase p) { phases.push_back(p); });
    model->refreshStatus();
    model->refreshStatus();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(phases.empty());
}

// Phase and network have separate signals, and each must fire only when its own values differ from
// the last reading. Changing one field at a time shows which signal it belongs to.
TEST_F(GatewayModelTest, StatusSignalsFireOnlyOnChange) {
    make();
    std::vector<Phase> phases;
    int networkChanges = 0;
    QObject::connect(model.get(), &GatewayModel::statusPhaseChanged, [&](Phase p) { phases.push_back(p); });
    QObject::connect(model.get(), &GatewayModel::networkChanged, [&] { ++networkChanges; });

    status("vpn", kLivePid, 0, "egress=wg0\nnat_ifs=eth0\n");
    model->refreshStatus();
    model->refreshStatus(); // alive: no early return, nothing changed
    clock->advance(1);
    status("vpn", kLivePid, 0, "egress=wg0\nnat_ifs=eth0\n"); // new heartbeat only
    model->refreshStatus();
    EXPECT_EQ(phases, std::vector<Phase>{Phase::vpn});
    EXPECT_EQ(networkChanges, 1);

    // Only the egress changes, so the network signal fires and the phase signal does not.
    status("vpn", kLivePid, 0, "egress=eth0\nnat_ifs=eth0\n");
    model->refreshStatus();
    EXPECT_EQ(phases.size(), 1u);
    EXPECT_EQ(networkChanges, 2);

    // Only the mode changes, so this time the phase signal fires and the network count stays at 2.
    status("direct", kLivePid, 0, "egress=eth0\nnat_ifs=eth0\n");
    model->refreshStatus();
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::vpn, Phase::direct}));
    EXPECT_EQ(networkChanges, 2);
}

// statusPhaseChanged reports what readings find. The request leaves the phase at off, and the
// reading after it finds off as well, so there is nothing to report.
TEST_F(GatewayModelTest, TurnOnAndTurnOffAreNotReportedByThemselves) {
    make();
    std::vector<Phase> phases;
    QObject::connect(model.get(), &GatewayModel::statusPhaseChanged, [&](Phase p) { phases.push_back(p); });
    model->turnOff();
    model->refreshStatus();
    EXPECT_TRUE(phases.empty());
}

TEST_F(GatewayModelTest, PublishesTheStatusValues) {
    make();
    int viaSignals = 0;
    QObject::connect(model.get(), &GatewayModel::viaChanged, [&] { ++viaSignals; });
    status("vpn", kLivePid, 0,
           "vpn=1\nvia=10.0.0.5=wg0 8.8.8.8=wg0\nallow=10.0.0.5=follow 10.0.0.6=none\nbad_via=10.0.0.7  "
           "10.0.0.8\n"
           "error=no_lan\n");
    model->refreshStatus();
    EXPECT_TRUE(model->vpn());
    EXPECT_EQ(model->via(), (std::map<std::string, std::string>{{"10.0.0.5", "wg0"}}));
    EXPECT_EQ(model->allow(),
              (std::map<std::string, std::string>{{"10.0.0.5", "follow"}, {"10.0.0.6", "none"}}));
    EXPECT_EQ(model->badVia(), (std::set<std::string>{"10.0.0.7", "10.0.0.8"}));
    EXPECT_TRUE(model->noLan());
    model->refreshStatus();
    // Two readings of the same file, one signal: the map did not change the second time.
    EXPECT_EQ(viaSignals, 1);
}

// The first reading that sees vpn=1 creates the request file, and the flag turns true one reading
// later. A caller that needs the flag right after a VPN appears has to allow for that extra
// reading.
TEST_F(GatewayModelTest, VpnExpectedIsCreatedWhenTheCoreReportsAVpn) {
    make();
    status("vpn", kLivePid, 0, "vpn=1\n");
    model->refreshStatus();
    EXPECT_TRUE(fs::exists(ctl("vpn-expected")));
    EXPECT_FALSE(model->vpnExpected()); // follows at the next reading
    model->refreshStatus();
    EXPECT_TRUE(model->vpnExpected());
}

// Here the core itself states the expectation. The flag is set in the same reading, and no request
// file is created for it.
TEST_F(GatewayModelTest, VpnExpectedFollowsTheStatusKey) {
    make();
    status("direct", kLivePid, 0, "vpn_expected=1\n");
    model->refreshStatus();
    EXPECT_TRUE(model->vpnExpected());
    EXPECT_FALSE(fs::exists(ctl("vpn-expected")));
}

// --- another user's gateway ---

const std::string kOtherUsersText =
    "Another user's Corvane gateway is on this computer. It serves one user at a "
    "time: that user must turn it off before yours can start.";

// The status file can describe a gateway that serves another app. Such a reading must leave this
// app's values empty and its phase off, and may only set otherUsersGateway.
TEST_F(GatewayModelTest, AnotherAppsCoreIsAnotherUsersGatewayNeverThisAppsOwn) {
    OtherApp other;
    make();
    std::vector<Phase> phases;
    QObject::connect(model.get(), &GatewayModel::statusPhaseChanged, [&](Phase p) { phases.push_back(p); });
    // The core's pid is alive and the heartbeat fresh, so app_pid alone tells this status from one
    // of the app's own. The values are all filled in to show that none of them gets through.
    status("vpn", kLivePid, 0,
           "egress=wg0\nnat_ifs=eth0\nvpn=1\nvpn_expected=1\nvia=10.0.0.5=wg0\nallow=10.0.0.5=wg0\n"
           "app_pid=" +
               other.pid() + "\napp_uid=65534\n");
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::off);
    EXPECT_EQ(model->otherUsersGateway(), OtherUsersGateway::on);
    EXPECT_FALSE(model->processAlive());
    EXPECT_FALSE(model->coreRunning());
    EXPECT_EQ(model->egress(), "");
    EXPECT_EQ(model->natIfs(), "");
    EXPECT_FALSE(model->vpn());
    EXPECT_FALSE(model->vpnExpected());
    EXPECT_TRUE(model->via().empty());
    EXPECT_TRUE(model->allow().empty());
    EXPECT_FALSE(existsNoFollow(ctl("vpn-expected"))) << "another user's VPN is not this app's";
    EXPECT_EQ(model->subtitle(), kOtherUsersText);
    EXPECT_EQ(model->vpnLine(), "—");
    // The phase was off and stays off, so the other gateway's vpn mode must not be announced as a
    // change.
    EXPECT_TRUE(phases.empty());

    // A status that names this app is its own gateway again.
    status("vpn", kLivePid, 0, "egress=wg0\napp_pid=" + kLivePid + "\n");
    // The change of app_pid is enough to move the values from hidden to published; the model needs
    // no restart.
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::vpn);
    EXPECT_EQ(model->otherUsersGateway(), OtherUsersGateway::none);
    EXPECT_TRUE(model->coreRunning());
    EXPECT_EQ(model->egress(), "wg0");
}

// Another user's gateway counts as on only while both its core and the app it serves are alive.
// Each of the two processes is ended in turn, with the status file unchanged, so the model has to
// check the pids and cannot rely on the text having changed.
TEST_F(GatewayModelTest, AnotherUsersGatewayEndsWhenItsCoreDiesWithoutALastWord) {
    OtherApp core;
    OtherApp other;
    make();
    // The core needs a process of its own here, because the test's own pid could not be ended.
    status("vpn", core.pid(), 0, "app_pid=" + other.pid() + "\n");
    model->refreshStatus();
    ASSERT_EQ(model->otherUsersGateway(), OtherUsersGateway::on);
    core.end(); // the file stays as it was
    model->refreshStatus();
    EXPECT_EQ(model->otherUsersGateway(), OtherUsersGateway::none);
    // Its firewall stays, whoever it served: this user's gateway turned on and off releases it too.
    EXPECT_EQ(model->leftBehind(), LeftBehind::vpn);

    // Likewise when the app it served has ended: its core is about to stop by itself.
    status("vpn", kLivePid, 0, "app_pid=" + other.pid() + "\n");
    model->refreshStatus();
    ASSERT_EQ(model->otherUsersGateway(), OtherUsersGateway::on);
    // The core's pid is still alive this time; the end of the app it served is what ends the other
    // user's gateway.
    other.end();
    model->refreshStatus();
    EXPECT_EQ(model->otherUsersGateway(), OtherUsersGateway::none);
    EXPECT_EQ(model->phase(), Phase::off);
}

// A service killed without its own stop leaves its firewall, routing and forwarding, and its last status
// still names a mode. While off, the model says what stays and what releases it, with the command that
// does so by hand, until a new service's status or a cleanup's "off" replaces that status.
TEST_F(GatewayModelTest, AServiceKilledWithoutItsStopIsNamedUntilItsWorkIsReleased) {
    // Built with the same quoting as the model uses, because the command is meant to be pasted
    // into a shell as it stands.
    const std::string cleanup = "sudo bash " + shellQuoted(runDir() + "/gateway-core.sh") + " cleanup";
    const std::string blockedText =
        "The gateway service stopped unexpectedly and left its firewall in place: "
        "devices stay blocked. Turn the gateway on to take over again; quitting "
        "Corvane then releases them. Or release them now:";
    OtherApp service;
    make();
    // The app_pid is this test's own, so the gateway belongs to this app and its mode shows as the
    // phase while the service lives.
    status("blocked", service.pid(), 0, "app_pid=" + kLivePid + "\n");
    model->refreshStatus();
    ASSERT_EQ(model->phase(), Phase::blocked);
    EXPECT_EQ(model->leftBehind(), LeftBehind::none);

    service.end(); // killed: no last status
    // The file still says blocked, but its pid is dead: the phase becomes off, and the mode in the
    // file now tells what was left behind.
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::off);
    EXPECT_EQ(model->leftBehind(), LeftBehind::blocked);
    EXPECT_EQ(model->subtitle(), blockedText);
    EXPECT_EQ(model->leftBehindText(), blockedText);
    EXPECT_EQ(model->releaseCommand(), cleanup);
    EXPECT_EQ(model->iconName(), "exclamationmark.triangle.fill");
    EXPECT_EQ(model->iconColor(), GatewayModel::Colour::systemOrange);
    // The state is shown through the subtitle and the release command; no message is set for it.
    EXPECT_FALSE(model->message());
    EXPECT_FALSE(model->coreRunning());

    // Turned on again: the start says what it does; the new service's status replaces the dead one's.
    model->turnOn();
    ASSERT_EQ(model->phase(), Phase::starting);
    // Once a start is under way the hint and its command disappear, although the dead service's
    // status is still in the file.
    EXPECT_FALSE(model->leftBehindText());
    EXPECT_FALSE(model->releaseCommand());
    EXPECT_EQ(model->subtitle().rfind("Starting gateway", 0), 0u);
    waitForPrompt();
    OtherApp next;
    // A live pid in a new status takes the place of the dead one, so nothing counts as left behind
    // any more.
    status("blocked", next.pid(), 0, "app_pid=" + kLivePid + "\n");
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::blocked);
    EXPECT_EQ(model->leftBehind(), LeftBehind::none);
    // Its own stop says "off": nothing left.
    model->turnOff();
    // The service is still alive at this point; the mode "off" is enough to end the stop and to
    // show that it cleaned up.
    status("off", next.pid(), 0, "app_pid=" + kLivePid + "\n");
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::off);
    EXPECT_EQ(model->leftBehind(), LeftBehind::none);
    EXPECT_EQ(model->subtitle(), "Devices are not currently routing through this computer");
    EXPECT_EQ(model->iconName(), "network.slash");

    // The other modes, and a cleanup by hand, which writes "off" without a pid.
    struct Case {
        std::string mode;
        LeftBehind left;
        const char *says;
    } cases[] = {
        {"vpn", LeftBehind::vpn,
         "devices reach the internet only through the VPN and are blocked once it "
         "disconnects. Turn the gateway on"},
        {"direct", LeftBehind::direct,
         "devices still reach the internet through this computer, but changes "
         "made here no longer apply. Turn the gateway on"},
        {"starting", LeftBehind::setup,
         "while starting and left what it had set up in place: devices may "
         "stay blocked. Turn the gateway on"},
    };
    // Each row first puts a dead service's status in place, then replaces it with the "off" of a
    // cleanup, so the next row starts from a clear state.
    for (const Case &c : cases) {
        // The heartbeat is 30 s old and both pids are dead. Neither the age nor the missing app
        // may hide the leftovers, since the firewall outlives both processes.
        status(c.mode, kDeadPid, 30, "app_pid=" + kDeadPid + "\n"); // an app that is gone too
        model->refreshStatus();
        EXPECT_EQ(model->leftBehind(), c.left) << c.mode;
        EXPECT_NE(model->subtitle().find(c.says), std::string::npos) << model->subtitle();
        EXPECT_EQ(model->releaseCommand(), cleanup) << c.mode;
        // An "off" without a pid has to count as well, or the warning would stay after a cleanup
        // by hand.
        writeFile(statusPath(), "mode=off\npid=\n");
        model->refreshStatus();
        EXPECT_EQ(model->leftBehind(), LeftBehind::none) << c.mode;
        EXPECT_EQ(model->subtitle(), "Devices are not currently routing through this computer");
    }
}

// Counts line breaks, so a line still being written is left out. A missing file counts as 0, which
// here means that the prompt was never started.
std::size_t linesIn(const fs::path &file) {
    if (!fs::exists(file))
        return 0;
    std::string text = readFile(file);
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// "Start gateway when app opens" while another user's gateway is on: the app starts (as it does at every
// start, with the settings of a real run) and this user's gateway is turned on once that gateway has
// gone, unless the user turned the setting or the gateway off in the meantime; and never a second time.
TEST_F(GatewayModelTest, AutoStartWaitsForAnotherUsersGatewayToGoAndStartsOnce) {
    using namespace std::chrono_literals;
    // Each row starts a model while another gateway is on, does something to it, and then lets
    // that gateway go. The launches column is the number of prompts expected after that.
    struct Case {
        const char *name;
        std::function<void(GatewayModel &)> meanwhile; // while the other gateway is on
        std::size_t launches;                          // once it has gone
    };
    const Case cases[] = {
        {"SettingKeptOn", [](GatewayModel &) {}, 1},
        {"SettingTurnedOff", [](GatewayModel &m) { m.setAutoStart(false); }, 0},
        {"SettingTurnedOffAndOnAgain",
         [](GatewayModel &m) {
             // Turning the setting off gives up the waiting start, and turning it on again does
             // not bring it back: the setting then applies only to the next start of the app.
             m.setAutoStart(false);
             m.setAutoStart(true);
         },
         0},
        {"GatewayTurnedOff", [](GatewayModel &m) { m.turnOff(); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the model is built, which reads the stored settings at construction, and set
        // again for each row because some rows turn it off.
        UserDefaults::setBool("autoStart", true);
        const fs::path launches = dir.path() / (std::string(c.name) + "-launches");
        // The prompt notes each launch, then is dismissed: the gateway stays off.
        GatewaySettings s =
            settings(prompt("echo launch >> " + shellQuoted(launches.string()) + "\nexit 126"));
        auto other = std::make_unique<OtherApp>();
        // Written before construction, so that the model's very first reading already finds the
        // other gateway and the automatic start has to wait.
        status("vpn", kLivePid, 0, "app_pid=" + other->pid() + "\n");
        // Without a base folder the model behaves as in a real run: it uses the stored settings
        // and reads the status by itself. That is why the waits below never call refreshStatus().
        GatewayModel production(std::nullopt, s, clock);
        ASSERT_TRUE(production.autoStart());
        ASSERT_EQ(production.otherUsersGateway(), OtherUsersGateway::on);
        runEventsFor(1200ms); // past the start's own delay
        EXPECT_EQ(linesIn(launches), 0u) << "turned on while another user's gateway is on";

        c.meanwhile(production);
        other->end(); // that user's app quit: its gateway has gone
        // The status file is unchanged; the model notices on its own that the app named in it has
        // ended.
        ASSERT_TRUE(waitUntil([&] { return production.otherUsersGateway() == OtherUsersGateway::none; }));
        if (c.launches > 0) {
            EXPECT_TRUE(waitUntil([&] { return linesIn(launches) >= c.launches; }, 5s));
        }
        // Waiting for the first launch is not enough: this pause gives a second, unwanted one time
        // to show up before the lines are counted.
        runEventsFor(1200ms);
        EXPECT_EQ(linesIn(launches), c.launches);
        // The dismissed prompt leaves the gateway off. A further launch would therefore be
        // possible, so the count shows that the automatic start is used up and not merely blocked
        // by a running gateway.
        EXPECT_EQ(production.phase(), Phase::off);

        // Another user's gateway that comes and goes again later starts nothing more.
        OtherApp again;
        status("vpn", kLivePid, 0, "app_pid=" + again.pid() + "\n");
        ASSERT_TRUE(waitUntil([&] { return production.otherUsersGateway() == OtherUsersGateway::on; }));
        again.end();
        ASSERT_TRUE(waitUntil([&] { return production.otherUsersGateway() == OtherUsersGateway::none; }));
        runEventsFor(1200ms);
        EXPECT_EQ(linesIn(launches), c.launches);
    }
    // The setting is stored outside the model and would otherwise start gateways in later tests.
    UserDefaults::setBool("autoStart", false);
}

// The gateway comes back before the delayed start: the start waits for it again.
TEST_F(GatewayModelTest, AutoStartWaitsAgainForAGatewayThatCameBack) {
    using namespace std::chrono_literals;
    // Stored before the model is built, which reads it at construction.
    UserDefaults::setBool("autoStart", true);
    const fs::path launches = dir.path() / "launches";
    GatewaySettings s = settings(prompt("echo launch >> " + shellQuoted(launches.string()) + "\nexit 126"));
    OtherApp first;
    status("vpn", kLivePid, 0, "app_pid=" + first.pid() + "\n");
    GatewayModel production(std::nullopt, s, clock);
    ASSERT_EQ(production.otherUsersGateway(), OtherUsersGateway::on);

    OtherApp second;
    first.end();
    ASSERT_TRUE(waitUntil([&] { return production.otherUsersGateway() == OtherUsersGateway::none; }));
    // Written as soon as the first gateway is seen to be gone, before the delayed start comes due.
    // The new app_pid names a live process, so the other gateway is on again.
    status("vpn", kLivePid, 0, "app_pid=" + second.pid() + "\n"); // the other user turned it on again
    production.refreshStatus();
    ASSERT_EQ(production.otherUsersGateway(), OtherUsersGateway::on);
    // Long enough for the delayed start to come due. It must check again for another gateway at
    // that moment and go back to waiting instead of launching or giving up.
    runEventsFor(1200ms);
    EXPECT_EQ(linesIn(launches), 0u);

    second.end();
    // The start is still pending after its first attempt was held back, and it now happens once.
    EXPECT_TRUE(waitUntil([&] { return linesIn(launches) == 1; }, 5s));
    UserDefaults::setBool("autoStart", false);
}

// An error in the status ends a start only if it is meant for this app. The same kind of status
// without a foreign app_pid ends the start in ReadingPublishesTheDecisionWithItsMessage.
TEST_F(GatewayModelTest, AnotherAppsErrorDoesNotEndThisAppsStart) {
    OtherApp other;
    make();
    startPending();
    clock->advance(1);
    // The file is fresh and the start window still open, so app_pid is the only reason to ignore
    // the error.
    status("off", "", 0, "error=start_failed\napp_pid=" + other.pid() + "\n");
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::starting);
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->message());
}

// --- construction, settings, request files ---

TEST_F(GatewayModelTest, TestBaseHasDefaultsAndAPrivateControlDirectory) {
    make();
    EXPECT_TRUE(model->killSwitch());
    EXPECT_FALSE(model->autoStart());
    EXPECT_TRUE(model->keepInMenuBar());
    EXPECT_EQ(model->ctlDir(), ctl());
    // Mode 0700 on both folders: the request files steer the core, so no other user may read or
    // write there.
    EXPECT_EQ(fs::status(ctl()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(base()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The kill switch is on by default, and only its off state has a file, so none may exist yet.
    EXPECT_FALSE(existsNoFollow(ctl("killswitch-off")));
    EXPECT_FALSE(existsNoFollow(base() + "/.vpn-policy-migrated")); // no migration with a test base
    EXPECT_EQ(model->myPID(), ::getpid());
}

TEST_F(GatewayModelTest, KillSwitchIsMirroredIntoTheControlDirectoryAndStored) {
    make();
    model->setKillSwitch(false);
    // Setting the same value again must leave the file in place.
    model->setKillSwitch(false);
    EXPECT_TRUE(fs::is_regular_file(ctl("killswitch-off")));
    // The file is empty because its presence alone carries the request.
    EXPECT_EQ(fs::file_size(ctl("killswitch-off")), 0u);
    EXPECT_EQ(UserDefaults::boolean("killSwitch"), false);
    model->setKillSwitch(true);
    EXPECT_FALSE(existsNoFollow(ctl("killswitch-off")));
    EXPECT_EQ(UserDefaults::boolean("killSwitch"), true);
    model->setKillSwitch(true); // nothing to remove: no complaint
    model->setAutoStart(true);
    model->setKeepInMenuBar(false);
    EXPECT_EQ(UserDefaults::boolean("autoStart"), true);
    EXPECT_EQ(UserDefaults::boolean("keepInMenuBar"), false);
}

// The control folder lives in the user's runtime folder, a tmpfs that a full or read-only data folder
// does not stop, when that is this user's private folder; else in the data folder, as before. The core
// takes either.
TEST_F(GatewayModelTest, AProductionRunKeepsTheControlFolderInThePrivateRuntimeFolder) {
    // This folder is the only one that qualifies. The others fail in one point each: no variable,
    // a folder that others can read, a link to the good folder, and a relative path.
    const std::string runtime = dir.str("runtime");
    fs::create_directories(runtime);
    fs::create_directories(dir.str("open"));
    fs::permissions(dir.str("open"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory_symlink(runtime, dir.str("link"));
    // Set explicitly, since a newly created folder gets its mode from the umask and might be open
    // to others.
    fs::permissions(runtime, fs::perms::owner_all);
    struct Case {
        const char *what;
        std::optional<std::string> variable;
        bool inRuntime;
    };
    const Case cases[] = {
        {"private", runtime, true},
        {"unset", std::nullopt, false},
        {"open to others", dir.str("open"), false},
        {"a link", dir.str("link"), false},
        {"relative", "runtime", false},
    };
    const char *kept = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string before = kept ? kept : "";
    // The check is taken from the core's own script, so the test fails if the app picks a folder
    // that the core would turn down.
    const std::string valid = TestSupport::coreFunction("valid_control_dir");
    ASSERT_FALSE(valid.empty()) << "valid_control_dir not found in gateway-core.sh";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.variable)
            ::setenv("XDG_RUNTIME_DIR", c.variable->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        // Built anew for each row after the variable is set, because the folder is chosen at
        // construction.
        GatewayModel production(std::nullopt, settings(), clock);
        const std::string expected = c.inRuntime ? runtime + "/Corvane/ctl" : production.baseDir() + "/ctl";
        EXPECT_EQ(production.ctlDir(), expected);
        // Hands the expected path and the shell's own pid to the core's function; "taken" is
        // printed only if it accepts them. The row for the data folder must pass this as well.
        EXPECT_EQ(TestSupport::coreOutput(valid + "valid_control_dir \"$1\" $$ && echo taken\n", expected),
                  "taken\n");
    }
    // The variable belongs to the whole process, so it is put back to its old value, or removed if
    // there was none, for the tests that follow.
    if (kept)
        ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// The data folder's control folder (an older version's, or that of a run without a runtime folder, whose
// core may still read it) stays as it is, and a VPN it expected stays expected; so does one seen since,
// when the runtime folder goes with a restart.
TEST_F(GatewayModelTest, TheVpnExpectationOutlivesTheControlFolder) {
    // Both files are in the data folder's control folder before the model exists, as an earlier
    // run would have left them.
    writeFile(ctl("clients"), "192.168.1.40\n");
    writeFile(ctl("vpn-expected"), "");
    GatewaySettings s = settings();
    // An explicit control folder stands in for the runtime folder, so base()/ctl is now the old
    // place and this the current one.
    s.controlDir = dir.str("runtime/Corvane/ctl");
    make(s);
    EXPECT_EQ(readFile(ctl("clients")), "192.168.1.40\n");
    EXPECT_TRUE(model->vpnExpected());
    // The expectation is carried over as a file in the new folder, where a core that is given that
    // folder can find it.
    EXPECT_TRUE(existsNoFollow(*s.controlDir + "/vpn-expected"));
    EXPECT_EQ(fs::status(dir.str("runtime/Corvane")).permissions() & fs::perms::all, fs::perms::owner_all);

    // A restart without the old folder or the runtime folder.
    model.reset();
    // With both control folders gone, only what the model keeps directly in the base folder can
    // still hold the expectation.
    fs::remove_all(ctl());
    fs::remove_all(dir.str("runtime"));
    make(s);
    EXPECT_TRUE(model->vpnExpected());

    // A VPN seen during a run is expected after the next restart too.
    model.reset();
    fs::remove_all(dir.str("runtime"));
    // This is the lasting copy. Removing it together with the runtime folder leaves no trace,
    // which the false below confirms before a VPN is seen again.
    fs::remove(base() + "/vpn-expected");
    make(s);
    EXPECT_FALSE(model->vpnExpected());
    status("vpn", kLivePid, 0, "vpn=1\n");
    model->refreshStatus();
    model.reset();
    fs::remove_all(dir.str("runtime"));
    // The status goes too, so that the expectation after the restart cannot come from a reading.
    fs::remove(statusPath());
    make(s);
    EXPECT_TRUE(model->vpnExpected());
}

// The marker file decides: it is written on the first run even if there was nothing to migrate,
// and while it exists later calls do nothing.
TEST_F(GatewayModelTest, MigrationRunsOnce) {
    make();
    std::string marker = base() + "/.vpn-policy-migrated";

    model->migrateVpnPolicy(base()); // no device list: only the marker
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(existsNoFollow(ctl("vpn-expected")));

    fs::remove(marker);
    // An existing device list, even an empty one, marks an installation that was in use before,
    // and only then is a VPN expected.
    writeFile(base() + "/devices.json", "[]");
    model->migrateVpnPolicy(base());
    EXPECT_TRUE(fs::exists(ctl("vpn-expected")));

    // With the result removed and the marker kept, a second migration would show by creating the
    // file again.
    fs::remove(ctl("vpn-expected"));
    model->migrateVpnPolicy(base()); // marker present: nothing happens
    EXPECT_FALSE(existsNoFollow(ctl("vpn-expected")));
}

TEST_F(GatewayModelTest, DisplayFollowsPhaseAndVpnExpectation) {
    using C = GatewayModel::Colour;
    // The vpnExpected column matters for the direct phase: with a VPN expected the display warns
    // in red, and without one the same phase is shown as normal in green.
    struct Row {
        Phase phase;
        bool vpnExpected;
        const char *subtitleStart;
        const char *icon;
        C colour;
    } rows[] = {
        {Phase::off, false, "Devices are not currently", "network.slash", C::secondaryLabel},
        {Phase::starting, false, "Starting gateway", "hourglass", C::secondaryLabel},
        {Phase::vpn, false, "Devices are accessing the internet through", "checkmark.shield.fill",
         C::systemGreen},
        {Phase::blocked, false, "VPN disconnected", "exclamationmark.shield.fill", C::systemOrange},
        {Phase::direct, true, "VPN is not connected", "shield.slash", C::systemRed},
        {Phase::direct, false, "No VPN on this computer", "checkmark.circle.fill", C::systemGreen},
        {Phase::stopping, false, "Turning off gateway", "hourglass", C::secondaryLabel},
        {Phase::stale, false, "Gateway service is not responding", "exclamationmark.triangle.fill",
         C::systemOrange},
    };
    make();
    for (const auto &r : rows) {
        // Phase and expectation are set by hand and no reading follows, which would replace them
        // with values from the status file.
        model->setPhase(r.phase);
        model->setVpnExpected(r.vpnExpected);
        // rfind with position 0 matches only at the start, so the table needs just the opening
        // words of each text.
        EXPECT_EQ(model->subtitle().rfind(r.subtitleStart, 0), 0u) << model->subtitle();
        EXPECT_EQ(model->iconName(), r.icon);
        EXPECT_EQ(model->iconColor(), r.colour);
    }
}

// The steps build on each other: every line changes one value and keeps the earlier ones, so their
// order matters.
TEST_F(GatewayModelTest, VpnLine) {
    make();
    model->setPhase(Phase::stopping);
    model->setVpn(true);
    // In the stopping phase the line is a dash even though a VPN is set.
    EXPECT_EQ(model->vpnLine(), "—");
    model->setPhase(Phase::vpn);
    EXPECT_EQ(model->vpnLine(), "connected");
    model->setVpn(false);
    EXPECT_EQ(model->vpnLine(), "none (not used)");
    // Without a VPN the text depends first on whether one was expected, and then on the kill
    // switch, which is still at its default of on.
    model->setVpnExpected(true);
    EXPECT_EQ(model->vpnLine(), "disconnected — device internet blocked");
    model->setKillSwitch(false);
    EXPECT_EQ(model->vpnLine(), "disconnected — devices routing without VPN");
}

// The desktop file is what the setting comes down to, so its presence is checked along with the
// model's own answer.
TEST_F(GatewayModelTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    make();
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
    EXPECT_TRUE(fs::exists(LoginItem::desktopFilePath()));
    model->setLaunchAtLogin(false);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_FALSE(existsNoFollow(LoginItem::desktopFilePath()));
}

// --- turning on and off ---

TEST_F(GatewayModelTest, TurnOffWithoutACoreWritesStopAndEndsAtOnce) {
    make();
    int phaseSignals = 0;
    QObject::connect(model.get(), &GatewayModel::phaseChanged, [&] { ++phaseSignals; });
    model->turnOff();
    // The request is written even when no core is known, so a core that the status does not show
    // yet would still find it.
    EXPECT_TRUE(fs::exists(ctl("stop")));
    EXPECT_EQ(model->phase(), Phase::off);
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(phaseSignals, 1); // announced even though unchanged
}

// There are two separate grounds to do nothing: first the busy flag alone, then a running core
// with the flag cleared. A start that went ahead would clear the message, so "kept" shows that
// turnOn() returned early.
TEST_F(GatewayModelTest, TurnOnWhileBusyOrRunningChangesNothing) {
    make();
    model->setBusy(true);
    model->setMessage(Phrase::verbatim("kept"));
    model->turnOn();
    EXPECT_EQ(message(), "kept");
    EXPECT_EQ(model->phase(), Phase::off);
    model->setBusy(false);
    status("vpn", kLivePid, 0);
    model->refreshStatus();
    model->turnOn();
    EXPECT_EQ(message(), "kept");
    EXPECT_TRUE(promptCodes.empty());
}

TEST_F(GatewayModelTest, TurnOnPreparesTheControlDirectoryAndOpensTheStartWindow) {
    make();
    // A stop request left from an earlier run would end the new core at once, so turnOn() has to
    // remove it.
    writeFile(ctl("stop"), "");
    model->setKillSwitch(false);
    // Only the file is deleted; the setting stays off. turnOn() must write the file again from the
    // setting and not trust what is in the folder.
    fs::remove(ctl("killswitch-off"));
    model->setMessage(Phrase::verbatim("old"));
    startPending();
    EXPECT_FALSE(existsNoFollow(ctl("stop")));
    EXPECT_TRUE(fs::exists(ctl("killswitch-off")));
    EXPECT_FALSE(model->message());
    EXPECT_TRUE(model->busy());
    // The attempt is dated one second before the clock's present.
    EXPECT_EQ(model->startAttempt(), clock->unixNow() - 1.0);
    // The fake clock has not moved since the prompt returned, so the deadline can be compared
    // exactly: monotonic time plus 15 s.
    EXPECT_EQ(*model->startDeadline(), clock->monotonicNow() + std::chrono::seconds(15));
}

TEST_F(GatewayModelTest, TurnOnRefusals) {
    // Each row spoils one precondition of a launch. The settings are changed before the model is
    // built, and the pid is set on the model afterwards.
    struct Case {
        const char *name;
        std::function<void(GatewaySettings &)> settings;
        int32_t pid;
        std::string message;
    } cases[] = {
        {"missing script", [this](GatewaySettings &s) { s.scriptPath = dir.str("nothing.sh"); }, 4242,
         "App bundle is missing gateway-core.sh — rebuild Corvane with make"},
        {"script differs from the build's",
         [](GatewaySettings &s) { s.recordedScriptHash = std::string(64, 'a'); }, 4242,
         "gateway-core.sh in the app bundle is not the one this version of Corvane was built with. Reinstall "
         "Corvane."},
        {"missing event reader", [this](GatewaySettings &s) { s.readerPath = dir.str("nothing"); }, 4242,
         "App bundle is missing gateway-events — rebuild Corvane with make"},
        {"event reader differs from the build's",
         [](GatewaySettings &s) { s.recordedReaderHash = std::string(64, 'a'); }, 4242,
         "gateway-events in the app bundle is not the one this version of Corvane was built with. Reinstall "
         "Corvane."},
        {"pid 1", [](GatewaySettings &) {}, 1, "Could not start: invalid application PID."},
        {"pid 0", [](GatewaySettings &) {}, 0, "Could not start: invalid application PID."},
        {"control character in a path", [this](GatewaySettings &s) { s.runDir = dir.str("run\ndir"); }, 4242,
         "Could not turn on Corvane: the path of the app or of its data folder contains control characters."},
    };
    std::string ran = dir.str("prompt-ran");
    for (const auto &c : cases) {
        // If the prompt ran in any row it would create this file, which is looked for once after
        // the loop.
        GatewaySettings s = settings(prompt("touch " + shellQuoted(ran)));
        c.settings(s);
        make(s);
        model->setMyPIDForTesting(c.pid);
        // The request must still be there afterwards: a refused start may not touch the control
        // folder, or it would withdraw a stop that is still meant for a core.
        writeFile(ctl("stop"), "");
        model->turnOn();
        EXPECT_EQ(message(), c.message) << c.name;
        EXPECT_EQ(model->phase(), Phase::off) << c.name;
        EXPECT_FALSE(model->busy()) << c.name;
        EXPECT_FALSE(model->startDeadline()) << c.name;
        EXPECT_TRUE(fs::exists(ctl("stop"))) << c.name;
    }
    // The condition is never true, so this simply lets 200 ms pass, enough for a prompt started by
    // mistake to leave its mark.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(existsNoFollow(ran));
}

TEST_F(GatewayModelTest, ControlCharacterInTheBaseFolderIsRefused) {
    // Built directly, because make() always uses the fixture's clean base folder. The tab is in
    // the folder name, so the path is refused although script, reader and pid are in order.
    model = std::make_unique<GatewayModel>(dir.str("ba\tse"), settings(), clock);
    model->turnOn();
    EXPECT_EQ(
        message(),
        "Could not turn on Corvane: the path of the app or of its data folder contains control characters.");
}

// A launch whose prompt failed says why, from what this attempt left: the run folder holds the log and
// the service's output of an earlier launch, which are never quoted, however old they look (a clock
// stepped back makes them look newer than the attempt). When the administrator command never ran (the
// prompt cancelled, polkit refusing), the message says so; when it ran (it says so on the prompt's
// output), its own log is quoted, but not the output of a service that an earlier launch started.
TEST_F(GatewayModelTest, FailedPromptMessages) {
    const std::string launchLog = runDir() + "/launch.log";
    // The line by which the administrator command reports on its output that it has begun. The
    // model uses it to tell a command that ran and failed from a prompt that never let it run.
    const std::string ran = "echo " + shellQuoted(std::string(LaunchCommand::kLogStarted)) + "; ";
    const std::string writesLog =
        ran + "printf 'gateway-core: control directory refused\\n' > " + shellQuoted(launchLog);
    const std::string generic = "Could not turn on Corvane.";
    const std::string ranLog = "\n— launch:\ngateway-core: control directory refused";
    const std::string cancelled = "Corvane was not turned on: the password prompt was cancelled, so the "
                                  "administrator command did not run.";
    // 55 minutes, in seconds.
    constexpr double kEarlier = 55 * 60;
    // In each row a prompt fails in its own way. Exit code 126 means dismissed, 127 not authorized
    // and 75 another user's gateway, but once the start line has been printed, 127 is the
    // command's own failure.
    struct Case {
        const char *name;
        std::string body;
        std::string message;
        bool withDiagnostics;      // the diagnostics of this attempt follow
        double leftAgo = kEarlier; // when the earlier launch's files were written, by the app's clock
    } cases[] = {
        {"dismissed", "exit 126", cancelled, false},
        {"dismissed, the files from before the clock stepped back", "exit 126", cancelled, false, -3600},
        {"dismissed, the files a moment old", "exit 126", cancelled, false, 0.5},
        {"not authorized", "echo 'Not authorized'; exit 127",
         "Could not turn on Corvane: polkit did not authorize the administrator command, so it did not "
         "run.\nNot authorized",
         false},
        {"failed with output", "printf '  oops \\n\\n'; exit 1", generic + "\noops", true},
        {"failed, blank output", "printf ' \\n\\t'; exit 1", generic, true},
        {"failed, the files from before the clock stepped back", "exit 1", generic, true, -3600},
        {"ran and failed", writesLog + "; exit 1", generic + ranLog, false},
        {"ran, then ended as polkit would", writesLog + "; exit 127", generic + ranLog, false},
        {"ran and failed while a service of an earlier launch writes",
         writesLog + "; echo 'a warning of the running service' >> " + shellQuoted(runDir() + "/core.out") +
             "; exit 1",
         generic + ranLog, false},
        {"ran and could not write its log",
         ran + "rm -f " + shellQuoted(launchLog) + "; echo 'launch.log: No space left on device' >&2; exit 2",
         generic + "\nlaunch.log: No space left on device", false},
        {"another user's gateway", "echo 'gateway-core: refused'; exit 75",
         "Could not turn on Corvane: another user's gateway is on this computer. It serves one user at a "
         "time, so that user must turn it off first.",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        promptCodes.clear();
        // Both files are written anew for each row with text that appears in none of the expected
        // messages, so any quote from an earlier launch fails the comparison.
        writeFile(launchLog, "gateway-events copy failed SHA-256 verification — launch aborted\n");
        writeFile(runDir() + "/core.out", "the netlink monitor ended\n");
        for (const char *file : {"launch.log", "core.out"}) {
            // A negative leftAgo gives a time in the future: -3600 dates the files one hour after
            // the attempt, as happens when the clock is set back.
            const double left = clock->unixNow() - c.leftAgo;
            const auto seconds = static_cast<time_t>(left);
            // Splits the time into whole seconds and nanoseconds: 1000.25 becomes 1000 s and
            // 250000000 ns.
            const timespec at = {seconds, static_cast<long>((left - static_cast<double>(seconds)) * 1e9)};
            // utimensat takes the access time and the modification time, in that order; both get
            // the same value.
            const timespec times[2] = {at, at};
            ASSERT_EQ(::utimensat(AT_FDCWD, (runDir() + "/" + file).c_str(), times, 0), 0);
        }
        make(settings(prompt(c.body)));
        model->turnOn();
        waitForPrompt();
        EXPECT_EQ(model->phase(), Phase::off);
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->startDeadline());
        std::string expected = c.message;
        // Follows only where the command never ran and the reason is unknown; the other messages
        // already give the cause.
        if (c.withDiagnostics)
            expected += "\nNo launch output (" + launchLog +
                        " was not written for this attempt): the administrator command did not run.";
        EXPECT_EQ(message(), expected);
    }
}

// A launch that started its service (exit 0), whose service then never routed: its log and the service's
// output are quoted.
TEST_F(GatewayModelTest, AStartThatEndsAfterItsLaunchQuotesWhatTheLaunchAndItsServiceWrote) {
    make(settings(prompt("echo " + shellQuoted(std::string(LaunchCommand::kLogStarted)) +
                         "; echo 'gateway core started (service pid 7)' > " +
                         shellQuoted(runDir() + "/launch.log") + "; echo 'nft: the table was refused' > " +
                         shellQuoted(runDir() + "/core.out"))));
    startPending();
    clock->advance(15.5);
    // The status names no error, so it is the passed window that ends the start and the two files
    // are the only explanation to show.
    status("off", "", 0);
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::off);
    EXPECT_EQ(message(), "Could not turn on Corvane.\n— launch:\ngateway core started (service pid 7)"
                         "\n— service process:\nnft: the table was refused");
}

// Turning off while the prompt is still open withdraws the start. Whatever the prompt answers
// later, success or failure, may change neither the phase nor the message.
TEST_F(GatewayModelTest, PromptAnswerAfterATurnOffDoesNotReopenTheStart) {
    for (const char *body : {"sleep 0.3; exit 0", "sleep 0.3; exit 1"}) {
        // Cleared so that the wait in the second round is for the second prompt.
        promptCodes.clear();
        make(settings(prompt(body)));
        model->turnOn();
        model->turnOff();
        EXPECT_EQ(model->phase(), Phase::off) << body;
        waitForPrompt();
        EXPECT_EQ(model->phase(), Phase::off) << body;
        EXPECT_FALSE(model->busy()) << body;
        EXPECT_FALSE(model->startDeadline()) << body;
        EXPECT_EQ(message(), std::nullopt) << body;
    }
}

TEST_F(GatewayModelTest, PromptAnsweredAfterTheModelIsGoneRunsNothing) {
    // The prompt answers only once the model has been destroyed; its failure would otherwise write the
    // message and phase of a model that no longer exists.
    const std::string answer = dir.str("answer");
    const std::string answered = dir.str("answered");
    make(settings(prompt("while [ ! -e " + shellQuoted(answer) + " ]; do sleep 0.02; done; : > " +
                         shellQuoted(answered) + "; exit 1")));
    model->turnOn();
    ASSERT_EQ(model->phase(), Phase::starting);
    // Destroyed while the prompt is still running; the process itself goes on and must be able to
    // finish.
    model.reset();
    writeFile(answer, "");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(answered); }));
    // The file appears slightly before the process exits, so the event loop runs a little longer
    // to deliver a late callback if there were one.
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(promptCodes.empty());
}

TEST_F(GatewayModelTest, PromptThatCannotStartIsAGenericFailure) {
    make(settings({dir.str("no-such-prompt")}));
    model->turnOn();
    waitForPrompt();
    // No process ran, so there is no exit code; -1 is reported in its place and the start still
    // ends through promptFinished.
    EXPECT_EQ(promptCodes.back(), -1);
    ASSERT_TRUE(model->message());
    // Only the first line is fixed. What follows it is the reason, whose wording is left open
    // here.
    EXPECT_EQ(message()->rfind("Could not turn on Corvane.\n", 0), 0u);
}

TEST_F(GatewayModelTest, OpenLogHandsTheLogToTheOpener) {
    make();
    std::vector<std::string> opened;
    // Takes the place of the real opener, so no program is started; returning true reports
    // success.
    Opener::setOpenerForTesting([&](const std::string &p) {
        opened.push_back(p);
        return true;
    });
    model->openLog();
    // The replacement refers to a local variable of this test and is kept outside the model, so it
    // has to be removed before the test ends.
    Opener::setOpenerForTesting({});
    EXPECT_EQ(opened, std::vector<std::string>{dir.str("corvane.log")});
}

// The whole way as root: the command runs the stand-in core, which starts a service and writes a
// live status; the reading ends the start; the stop request is written and the phase follows.
TEST_F(GatewayModelTest, TurnOnRunsTheCoreAndTheReadingTakesOver) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the launch command runs as root";
    std::string core = "#!/bin/bash\n[ \"$1\" = launch ] || exit 2\n"
                       "/bin/sleep 30 >/dev/null 2>&1 &\n"
                       "printf 'mode=vpn\\npid=%s\\nheartbeat=%s\\n' \"$!\" \"$(date +%s)\" > " +
                       shellQuoted(statusPath()) + "\n";
    writeFile(scriptPath(), core);
    // With an empty prompt program the command runs directly, without a password prompt, which is
    // why the test needs root.
    GatewaySettings s = settings({});
    // The script on disk has changed, so the recorded hash has to change with it or the launch is
    // refused.
    s.recordedScriptHash = Sha256::hex(core);
    // The script writes its heartbeat with date, in real time, so the model must use the system
    // clock; against the fake one the heartbeat's age would be meaningless.
    make(s, Clock::system());
    model->turnOn();
    waitForPrompt();
    ASSERT_EQ(promptCodes.back(), 0) << message().value_or("");
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::vpn);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->startDeadline());
    EXPECT_TRUE(model->coreRunning());

    model->turnOff();
    // Unlike a turn-off without a core, this one has to wait, because the service is still alive.
    EXPECT_EQ(model->phase(), Phase::stopping);
    EXPECT_TRUE(fs::exists(ctl("stop")));
    // The core answers the stop request: its service ends and the status says off.
    auto pid = std::stoi(StatusFile::value(StatusFile::parse(readFile(statusPath())), "pid").value_or("0"));
    // Guards the kill below: 0 would signal the test's whole process group and 1 the init process.
    ASSERT_GT(pid, 1);
    ::kill(pid, SIGTERM);
    writeFile(statusPath(), "mode=off\npid=\n");
    model->refreshStatus();
    EXPECT_EQ(model->phase(), Phase::off);
    EXPECT_FALSE(model->busy());
}
