// The root launch command, run for real by /bin/sh against a temporary run directory with a stand-in
// core script: the hash gate, the planted links, quoting. Needs root (as in CI).
#include "foundation/Dispatch.h"
#include "foundation/Proc.h"
#include "gateway/GatewayModel.h"

#include "foundation/Sha256.h"
#include "support/FakeClock.h"
#include "support/FixtureFiles.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// The stand-in core writes its arguments and its working state next to the run directory.
std::string standInScript(const std::string &record) {
    return "#!/bin/bash\nprintf '%s\\n' \"$@\" > " + GatewayModel::singleQuoted(record) +
           "\necho core-launched\n";
}

struct ShellRun {
    int code;
    std::string output;
};

ShellRun runAsRoot(const std::string &command) {
    ProcResult r = Proc::run("/bin/sh", {"-c", command}, 60.0);
    return {r.code, r.output};
}

mode_t modeOf(const fs::path &p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class LaunchCommandRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the launch command runs as root";
    }

    // Folders whose names hold a blank and a single quote, as real paths may.
    fs::path top() const { return dir.path() / "it's a dir"; }
    fs::path runDir() const { return top() / "run dir"; }
    fs::path script() const { return top() / "app's bundle" / "gateway-core.sh"; }
    fs::path ctl() const { return top() / "Application Support" / "ctl"; }
    fs::path record() const { return top() / "record"; }

    std::string prepareScript() {
        std::string content = standInScript(record().string());
        writeFile(script(), content);
        fs::create_directories(ctl());
        return Sha256::hex(content);
    }

    ShellRun launch(const std::string &hash, int32_t pid = 4242) {
        return runAsRoot(
            GatewayModel::launchCommand(script().string(), hash, pid, ctl().string(), runDir().string()));
    }

    TempDir dir;
};

} // namespace

TEST_F(LaunchCommandRun, MatchingHashRunsTheCoreWithItsArguments) {
    std::string hash = prepareScript();
    ShellRun r = launch(hash);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(readFile(record()), "launch\n4242\n" + ctl().string() + "\n");
    EXPECT_EQ(readFile(runDir() / "launch.log"), "core-launched\n");
    EXPECT_EQ(modeOf(runDir()), 0755u);
    EXPECT_EQ(modeOf(runDir() / "gateway-core.sh"), 0755u);
    EXPECT_EQ(modeOf(runDir() / "launch.log"), 0644u);
    EXPECT_FALSE(existsNoFollow(runDir() / "gateway-core.sh.new"));
}

TEST_F(LaunchCommandRun, MismatchAbortsBeforeRunning) {
    std::string hash = prepareScript();
    std::string other(64, 'a');
    ASSERT_NE(hash, other);
    ShellRun r = launch(other);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(existsNoFollow(record()));
    EXPECT_FALSE(existsNoFollow(runDir() / "gateway-core.sh"));
    EXPECT_EQ(readFile(runDir() / "launch.log"),
              "gateway-core.sh copy failed SHA-256 verification — launch aborted\n");
    EXPECT_EQ(modeOf(runDir() / "launch.log"), 0644u);
}

TEST_F(LaunchCommandRun, LinkAtTheRunDirectoryIsReplacedByADirectory) {
    std::string hash = prepareScript();
    fs::path elsewhere = top() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, runDir());
    ShellRun r = launch(hash);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(fs::symlink_status(runDir()).type(), fs::file_type::directory);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(LaunchCommandRun, LinksAtTheCopyAndTheLogAreRemovedFirst) {
    std::string hash = prepareScript();
    fs::create_directories(runDir());
    fs::path victim = top() / "victim";
    writeFile(victim, "precious\n");
    fs::create_symlink(victim, runDir() / "gateway-core.sh.new");
    fs::create_symlink(victim, runDir() / "launch.log");
    ShellRun r = launch(hash);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(fs::symlink_status(runDir() / "launch.log").type(), fs::file_type::regular);
    EXPECT_EQ(readFile(record()), "launch\n4242\n" + ctl().string() + "\n");
}

TEST_F(LaunchCommandRun, ADirectoryAtTheCopyNameDoesNotCatchTheCopy) {
    std::string hash = prepareScript();
    fs::create_directories(runDir() / "gateway-core.sh.new" / "inner");
    ShellRun r = launch(hash);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(fs::symlink_status(runDir() / "gateway-core.sh").type(), fs::file_type::regular);
}

TEST(LaunchCommandText, QuotesEveryPathAsOneShellWord) {
    std::string cmd =
        GatewayModel::launchCommand("/tmp/it's/x.sh", "h'h", 7, "/Users/a b/Library/Application Support/ctl");
    EXPECT_NE(cmd.find("/bin/cp '/tmp/it'\\''s/x.sh' "), std::string::npos);
    EXPECT_NE(cmd.find(" = 'h'\\''h' ]"), std::string::npos);
    EXPECT_NE(cmd.find(" launch 7 '/Users/a b/Library/Application Support/ctl'; else"), std::string::npos);
    EXPECT_EQ(cmd.rfind("umask 022; D='/var/run/corvane'; L=\"$D/launch.log\"; ", 0), 0u);
    EXPECT_NE(cmd.find("/bin/chown -h root:root \"$D\" || exit 1"), std::string::npos);
}

TEST(PrintLaunchCommand, PrintsTheCommandWithPidZeroForANonNumber) {
    ProcResult r =
        Proc::run(CORVANE_EXE, {"--print-launch-command", "/s s/it's.sh", "abc", "12x", "/c'tl"}, 30.0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, GatewayModel::launchCommand("/s s/it's.sh", "abc", 0, "/c'tl") + "\n");
}

TEST(PrintLaunchCommand, PrintsANegativePidAsGiven) {
    ProcResult r = Proc::run(CORVANE_EXE, {"--print-launch-command", "/s.sh", "abc", "-5", "/ctl"}, 30.0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, GatewayModel::launchCommand("/s.sh", "abc", -5, "/ctl") + "\n");
}

TEST(PrintLaunchCommand, ThreeValuesAreNotThisMode) {
    EXPECT_EQ(classify({"Corvane", "--print-launch-command", "/s.sh", "abc", "1"}).mode, Mode::Gui);
    EXPECT_EQ(classify({"Corvane", "--print-launch-command", "/s.sh", "abc", "1", "/ctl"}).mode,
              Mode::PrintLaunchCommand);
}

TEST(BundledCore, RecordedHashIsTheShippedScripts) {
    std::string recorded = LaunchCommand::bundledScriptHash();
    EXPECT_EQ(recorded,
              Sha256::hex(readFile(fs::path(CORVANE_SOURCE_DIR) / "resources" / "gateway-core.sh")));
    EXPECT_EQ(recorded, Sha256::hex(readFile(fs::path(CORVANE_RESOURCES_DIR) / "gateway-core.sh")));
    EXPECT_EQ(GatewaySettings().recordedScriptHash, recorded);
}
