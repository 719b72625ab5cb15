// The status file's format, its pair parsers, the liveness rule and the launch diagnostics.
#include "gateway/StatusFile.h"
#include "gateway/GatewayModel.h"
#include "gateway/LaunchMessages.h"

#include "support/OtherApp.h"

#include "support/FakeClock.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <climits>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// This test process's own pid, which is certain to be alive for as long as the tests run.
const std::string kLivePid = std::to_string(::getpid());
// 2147483646 still fits a signed 32-bit pid but lies above any pid Linux hands out, so it passes
// as a number while no process has it.
const std::string kDeadPid = std::to_string(INT32_MAX - 1);

} // namespace

// Only the first equals sign splits a line, so "error=a=b" gives the value "a=b". Blanks in a
// value are kept, a line without an equals sign is dropped, and absent text gives an empty map,
// not a failure.
TEST(StatusParse, SplitsAtTheFirstEqualsAndLastLineWins) {
    auto keys =
        StatusFile::parse(std::string("mode=starting\n\nerror=a=b\nnoequals\nmode=vpn\negress= en0 \n"));
    EXPECT_EQ(StatusFile::value(keys, "mode"), "vpn");
    EXPECT_EQ(StatusFile::value(keys, "error"), "a=b");
    EXPECT_EQ(StatusFile::value(keys, "egress"), " en0 ");
    EXPECT_EQ(keys.count("noequals"), 0u);
    EXPECT_TRUE(StatusFile::parse(std::nullopt).empty());
}

// The first line is stored under "mode " with its trailing blank, so a lookup of "mode" finds
// nothing. Without a mode the core does not count as alive, even though the pid is a live one.
TEST(StatusParse, BlanksAroundEqualsBelongToTheKey) {
    auto keys = StatusFile::parse(std::string("mode = vpn\npid=" + kLivePid + "\n"));
    EXPECT_FALSE(StatusFile::value(keys, "mode"));
    EXPECT_FALSE(StatusFile::coreAlive(keys));
}

TEST(StatusParse, PairsKeepOnlyPrivateClientsWithValidInterfaces) {
    auto via =
        GatewayModel::parsePairs("10.0.0.5=en0 8.8.8.8=en0 10.0.0.255=en1 192.168.1.7=-en0 172.32.0.1=en0 "
                                 "10.0.0.5=utun3 10.0.0.6==en0 =10.0.0.7 10.0.0.8= 10.0.0.9=a;b");
    EXPECT_EQ(via, (std::map<std::string, std::string>{{"10.0.0.5", "utun3"}}));
}

TEST(StatusParse, AllowAcceptsFollowAndNoneExactly) {
    auto allow = GatewayModel::parseAllow(
        "192.168.1.20=follow 192.168.1.21=none 192.168.1.22=.follow 192.168.1.23=wg0");
    EXPECT_EQ(allow, (std::map<std::string, std::string>{
                         {"192.168.1.20", "follow"}, {"192.168.1.21", "none"}, {"192.168.1.23", "wg0"}}));
}

// Pid 1 exists on a running system yet counts as not alive, as do zero and negative numbers.
// 99999999999 does not fit 32 bits. A leading blank is refused, while a leading plus sign is
// accepted.
TEST(StatusParse, PidTest) {
    struct Case {
        std::optional<std::string> pid;
        bool alive;
    } cases[] = {
        {std::nullopt, false}, {"", false},      {"1", false},           {"0", false},
        {"-5", false},         {"abc", false},   {" 12", false},         {"99999999999", false},
        {kDeadPid, false},     {kLivePid, true}, {"+" + kLivePid, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StatusFile::pidAlive(c.pid), c.alive) << c.pid.value_or("<none>");
}

TEST(StatusRead, UnreadableOrInvalidTextHasNoKeys) {
    TempDir dir;
    EXPECT_FALSE(StatusFile::read(dir.str("missing")));
    // The byte 0xff cannot occur in UTF-8, so one such byte makes the whole text unreadable,
    // including the good "mode=vpn" before it.
    writeFile(dir.path() / "bad", "mode=vpn\xff\n");
    EXPECT_FALSE(StatusFile::read(dir.str("bad")));
    EXPECT_FALSE(StatusFile::read(dir.str())); // a folder
    // One byte past the limit: a file that is too large is refused whole, not cut to the part that
    // fits.
    writeFile(dir.path() / "big", std::string(StatusFile::kMaxBytes + 1, 'x'));
    EXPECT_FALSE(StatusFile::read(dir.str("big")));
    writeFile(dir.path() / "ok", "mode=vpn\n");
    EXPECT_EQ(StatusFile::read(dir.str("ok")), "mode=vpn\n");
}

TEST(StatusRead, IsCoreRunningNeedsAModeAndALivePid) {
    TempDir dir;
    std::string path = dir.str("status");
    // Both conditions must hold: a live pid with no mode or with "off" is not running, and neither
    // is a mode with a dead pid. A core still configuring does count. In the last case the later
    // "mode=off" replaces "mode=direct".
    struct Case {
        std::string text;
        bool running;
    } cases[] = {
        {"pid=" + kLivePid + "\n", false},
        {"mode=off\npid=" + kLivePid + "\n", false},
        {"mode=vpn\npid=" + kDeadPid + "\n", false},
        {"mode=vpn\npid=1\n", false},
        {"mode=configuring\npid=" + kLivePid + "\n", true},
        {"mode=direct\npid=" + kLivePid + "\nmode=off\n", false},
    };
    // Nothing has been written at the path yet, so this covers a missing status file.
    EXPECT_FALSE(GatewayModel::isCoreRunning(path));
    for (const auto &c : cases) {
        writeFile(path, c.text);
        EXPECT_EQ(GatewayModel::isCoreRunning(path), c.running) << c.text;
    }
}

// A killed service writes no last status: its last word still gives a mode, with a pid that is gone. A stop
// of its own, a cleanup or a refused launch write "off"; a live pid is a running service.
TEST(StatusRead, AServiceThatDiedWithoutItsStopIsKnownByItsLastMode) {
    // A mode is expected only when it is not "off" and the pid is a usable number whose process is
    // gone. Not being alive is not enough: an empty pid, "12x" and 1 all fail the liveness test
    // too, yet give no mode. An error line or a dead app_pid beside them changes nothing.
    struct Case {
        const char *name;
        std::string text;
        std::optional<std::string> diedIn;
    } cases[] = {
        {"killed while blocked", "mode=blocked\npid=" + kDeadPid + "\n", "blocked"},
        {"killed while setting up", "mode=starting\npid=" + kDeadPid + "\nerror=no_lan\n", "starting"},
        {"killed, whichever app it served", "mode=vpn\npid=" + kDeadPid + "\napp_pid=" + kDeadPid + "\n",
         "vpn"},
        {"stopped by itself", "mode=off\npid=" + kDeadPid + "\n", std::nullopt},
        {"after a cleanup", "mode=off\npid=\n", std::nullopt},
        {"no mode counts as off", "pid=" + kDeadPid + "\n", std::nullopt},
        {"running", "mode=direct\npid=" + kLivePid + "\n", std::nullopt},
        {"no pid names no service", "mode=vpn\npid=\n", std::nullopt},
        {"pid 1 is no service", "mode=vpn\npid=1\n", std::nullopt},
        {"a pid that is no number", "mode=vpn\npid=12x\n", std::nullopt},
        {"the last mode line wins", "mode=blocked\npid=" + kDeadPid + "\nmode=off\n", std::nullopt},
        {"no status at all", "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StatusFile::diedInMode(StatusFile::parse(c.text)), c.diedIn) << c.name;
}

// One core serves one app: the status names it, and another app's core is never this app's own.
TEST(StatusOwner, TheAppTheCoreServes) {
    // One app stays alive for the whole test and the other is ended at once, which leaves a pid
    // that names another app without a live process behind it.
    OtherApp other;
    OtherApp ended;
    ended.end();
    const int32_t self = ::getpid();
    const std::string core = "mode=vpn\npid=" + kLivePid + "\n";
    // The three answers differ in what they need. Naming another app depends on app_pid alone, so
    // "12x" and a stopped core's leftover key both count. Serving another live app also needs a
    // live core and a live app. Serving this app needs a live core whose app_pid is absent or this
    // process's own; a live core whose app has ended therefore serves neither.
    struct Case {
        const char *name;
        std::string text;
        bool namesOtherApp;
        bool servesOtherLiveApp;
        bool servesThisApp;
    } cases[] = {
        {"a core before the app keys", core, false, false, true},
        {"this app", core + "app_pid=" + kLivePid + "\napp_uid=1000\n", false, false, true},
        {"another live app", core + "app_pid=" + other.pid() + "\napp_uid=65534\n", true, true, false},
        {"another app that has ended", core + "app_pid=" + ended.pid() + "\n", true, false, false},
        {"an app pid that is no pid", core + "app_pid=12x\n", true, false, false},
        {"another app's core has stopped", "mode=off\npid=\napp_pid=" + other.pid() + "\n", true, false,
         false},
        {"no core", "app_pid=" + kLivePid + "\n", false, false, false},
    };
    TempDir dir;
    const std::string path = dir.str("status");
    for (const Case &c : cases) {
        auto keys = StatusFile::parse(c.text);
        EXPECT_EQ(StatusFile::namesOtherApp(keys, self), c.namesOtherApp) << c.name;
        EXPECT_EQ(StatusFile::servesOtherLiveApp(keys, self), c.servesOtherLiveApp) << c.name;
        EXPECT_EQ(StatusFile::coreServes(keys, self), c.servesThisApp) << c.name;
        writeFile(path, c.text);
        // The model takes no pid argument, yet must agree with coreServes for this process: a live
        // core of another app is not reported as running.
        EXPECT_EQ(GatewayModel::isCoreRunning(path), c.servesThisApp) << c.name;
    }
}

// Without a launch log: a command that never ran says so; one that ran said why on the prompt's output.
TEST(Diagnostics, NamesTheMissingLaunchLog) {
    using Reach = LaunchMessages::Reach;
    TempDir dir;
    EXPECT_EQ(LaunchMessages::diagnostics(dir.str(), Reach::NotRun),
              "\nNo launch output (" + dir.str("launch.log") +
                  " was not written for this attempt): the administrator command did not run.");
    // Once the command ran, a missing log adds no text at all, so callers can append the result to
    // their message as it is.
    for (Reach reach : {Reach::Ran, Reach::ServiceStarted})
        EXPECT_EQ(LaunchMessages::diagnostics(dir.str(), reach), "") << static_cast<int>(reach);
}

// The files a launch wrote, by how far it got, each cut to its first non-empty lines: none when it never
// ran, its log once it ran, and the service's output once it started one.
TEST(Diagnostics, QuotesTheFilesOfTheLaunchOnly) {
    using Reach = LaunchMessages::Reach;
    TempDir dir;
    std::string log;
    // Each line is followed by an empty one, so the expected eight lines show that empty lines are
    // skipped and do not use up the limit.
    for (int i = 1; i <= 20; ++i)
        log += "line " + std::to_string(i) + "\n\n";
    writeFile(dir.path() / "launch.log", log);
    // Five non-empty lines against a limit of four for the service's output: "e" is cut, and the
    // empty line after "b" does not count.
    writeFile(dir.path() / "core.out", "a\nb\n\nc\nd\ne\n");
    const std::string launch = "\n— launch:\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8";
    // In the first case launch.log exists, yet it is reported as not written for this attempt: the
    // stage reached decides what is quoted, not the files found, so the log of an earlier attempt
    // is never shown as this one's.
    const struct {
        Reach reach;
        std::string quoted;
    } cases[] = {
        {Reach::NotRun, "\nNo launch output (" + dir.str("launch.log") +
                            " was not written for this attempt): the administrator command did not run."},
        {Reach::Ran, launch},
        {Reach::ServiceStarted, launch + "\n— service process:\na\nb\nc\nd"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LaunchMessages::diagnostics(dir.str(), c.reach), c.quoted) << static_cast<int>(c.reach);
}

// A known code is replaced by its own sentence. Text that matches no code, such as "nft failed",
// is appended unchanged to the general message, so its detail still reaches the user.
TEST(ErrorText, KnownCodesAndFreeText) {
    EXPECT_EQ(GatewayModel::errorText("start_failed"),
              "Could not turn on Corvane — open the log for details.");
    EXPECT_EQ(GatewayModel::errorText("bad_app_pid"), "Could not start: invalid application PID.");
    EXPECT_EQ(GatewayModel::errorText("nft failed"), "Could not turn on Corvane: nft failed");
}
