// The public-address probe: answer parsing, the SSH arguments, and whole probes through stand-in clients.
#include "devices/PublicIP.h"
#include "foundation/CommandLimiter.h"
#include "foundation/SSHExec.h"
#include "platform/Bundle.h"

#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using PublicIP::Probe;
using Kind = PublicIP::Probe::Kind;

namespace {

struct ProbeCase {
    const char *text;
    Probe probe;
};

// The answer may follow other lines, so a login banner before NO_TOOLS does not hide it. An
// ADDRESS line counts only when a single valid address is all that follows the word, and the
// answer words are case-sensitive. Without an answer, blank text or text that looks like an SSH
// error gives sshFailed and other text gives unreachable, which is why curl's "timed out" and
// "Connection TIMED OUT" end differently.
TEST(ParseProbe, AnswersLegacyFormAndClientMessages) {
    const ProbeCase cases[] = {
        {"ADDRESS 198.51.100.42\n", Probe::ofAddress("198.51.100.42")},
        {"  ADDRESS \t203.0.113.9 \t\n", Probe::ofAddress("203.0.113.9")},
        {"ADDRESS 2001:db8::1", Probe::ofAddress("2001:db8::1")},
        {"REACHABLE", Probe::of(Kind::reachable)},
        {"NO_TOOLS", Probe::of(Kind::noTools)},
        {"UNREACHABLE", Probe::of(Kind::unreachable)},
        {"Welcome to the lab\nlast login: never\nNO_TOOLS\n", Probe::of(Kind::noTools)},
        {"ADDRESS nothing\nUNREACHABLE\n", Probe::of(Kind::unreachable)},
        {"ADDRESS 1.2.3.4 extra", Probe::of(Kind::unreachable)},
        {"reachable", Probe::of(Kind::unreachable)},
        {"REACHABLE!", Probe::of(Kind::unreachable)},
        {"1.2.3.4\n", Probe::ofAddress("1.2.3.4")},
        {"ssh: connect to host 1.2.3.4: Permission denied", Probe::of(Kind::sshFailed)},
        {"Oops: Connection TIMED OUT", Probe::of(Kind::sshFailed)},
        {"ssh: something else", Probe::of(Kind::sshFailed)},
        {"", Probe::of(Kind::sshFailed)},
        {" \n\t\n", Probe::of(Kind::sshFailed)},
        {"curl: (28) timed out", Probe::of(Kind::unreachable)},
    };
    for (const ProbeCase &c : cases)
        EXPECT_EQ(PublicIP::parseProbe(c.text), c.probe) << c.text;
}

TEST(ParseLegacy, FirstNonEmptyLineOnly) {
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"198.51.100.42", "198.51.100.42"},
        {"2001:4860:4860::8888", "2001:4860:4860::8888"},
        {"  1.2.3.4\n", "1.2.3.4"},
        {"8.8.8.8\nextra", "8.8.8.8"},
        {"\n\n8.8.4.4", "8.8.4.4"},
        {"   \n1.2.3.4", std::nullopt},
        {"", std::nullopt},
        {"<html>104.1.1.1</html>", std::nullopt},
        {"999.1.1.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"ssh: connect to host: No route to host", std::nullopt},
    };
    for (const auto &[text, address] : cases)
        EXPECT_EQ(PublicIP::parse(text), address) << text;
    // The explicit length of 8 keeps the zero byte after the seven characters of the address; a
    // plain literal would stop before it and test a valid address.
    EXPECT_FALSE(PublicIP::isIP(std::string("1.2.3.4\0", 8)));
    // Unlike parse, isIP does not trim, so callers must pass the bare address.
    EXPECT_FALSE(PublicIP::isIP(" 1.2.3.4"));
}

TEST(SSHArgs, KeyLoginScriptOnStandardInput) {
    auto args = PublicIP::sshArgs("bob", "192.168.1.120");
    // Stops the test here if the list is short, since size() - 2 is unsigned and would wrap to a
    // huge index.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[args.size() - 2], "bob@192.168.1.120");
    // With -s, bash reads its script from standard input, so the script's text never has to be
    // quoted for the remote shell.
    EXPECT_EQ(args.back(), "bash -s");
    // An empty configuration file keeps the user's and the system's SSH settings from changing how
    // the probe connects.
    EXPECT_EQ(args[0], "-F");
    EXPECT_EQ(args[1], "/dev/null");
    // BatchMode makes ssh fail instead of waiting at a password prompt; accept-new takes the key
    // of an unknown host but still refuses a changed one.
    for (const char *option : {"BatchMode=yes", "StrictHostKeyChecking=accept-new"})
        EXPECT_NE(std::find(args.begin(), args.end(), option), args.end()) << option;
    EXPECT_EQ(std::find(args.begin(), args.end(), "-c"), args.end());
}

// Probes through a stand-in client that answers from files: its output, error text and exit code.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two levels up from Contents/Resources is the bundle itself, so these probes find the
        // real script.
        Bundle::setMainBundlePathForTesting(
            fs::path(CORVANE_RESOURCES_DIR).parent_path().parent_path().string());
        std::string d = dir.string();
        // The client drains its standard input first, so the sender can write the whole script. It
        // notes the run before it sleeps, and a missing delay or code file counts as 0.
        TestSupport::writeFile(
            dir / "ssh", "#!/bin/sh\ncat > /dev/null\necho started >> '" + d + "/runs'\nsleep \"$(cat '" + d +
                             "/delay' 2>/dev/null || echo 0)\"\n"
                             "cat '" +
                             d + "/out' 2>/dev/null\ncat '" + d + "/err' >&2 2>/dev/null\nexit \"$(cat '" +
                             d + "/code' 2>/dev/null || echo 0)\"\n");
        ::chmod((dir / "ssh").c_str(), 0755);
        SSHExec::setSettings({.binary = (dir / "ssh").string()});
    }
    // The client settings and the bundle path are process-wide and would otherwise leak into later
    // tests.
    void TearDown() override {
        SSHExec::setSettings({});
        Bundle::setMainBundlePathForTesting("");
    }
    // Rewrites all three files, so no case inherits output or an exit code from the one before;
    // the delay file is left alone.
    void answer(const std::string &out, const std::string &err, int code) {
        TestSupport::writeFile(dir / "out", out);
        TestSupport::writeFile(dir / "err", err);
        TestSupport::writeFile(dir / "code", std::to_string(code));
    }
    bool clientRan() const { return fs::exists(dir / "runs"); }
    // Must stay above dir, which is initialised from it in declaration order.
    TestSupport::TempDir tmp{"cv-fetch-"};
    const fs::path dir = tmp.path();
};

// Exit code 255 is how ssh reports its own failure, so even a well-formed address is dropped then.
// An answer on standard output still counts with exit code 1, while NO_TOOLS on the error stream
// counts only with 0.
TEST_F(FetchTest, ClassifiesExitCodesAndStreams) {
    struct Case {
        const char *out;
        const char *err;
        int code;
        Probe probe;
    };
    const Case cases[] = {
        {"ADDRESS 203.0.113.77\n", "", 0, Probe::ofAddress("203.0.113.77")},
        {"ADDRESS 203.0.113.77\n", "", 255, Probe::of(Kind::sshFailed)},
        {"UNREACHABLE\n", "", 1, Probe::of(Kind::unreachable)},
        {"", "NO_TOOLS\n", 0, Probe::of(Kind::noTools)},
        {"", "NO_TOOLS\n", 1, Probe::of(Kind::sshFailed)},
        {"", "", 0, Probe::of(Kind::sshFailed)},
        {"garbage\n", "", 0, Probe::of(Kind::unreachable)},
    };
    for (const Case &c : cases) {
        answer(c.out, c.err, c.code);
        EXPECT_EQ(PublicIP::fetch("bob", "192.168.1.120"), c.probe) << c.out << "|" << c.err << "|" << c.code;
    }
}

TEST_F(FetchTest, RefusedLoginsAndAddressesRunNothing) {
    for (auto [user, host] :
         std::vector<std::pair<std::string, std::string>>{{"-oProxyCommand=x", "192.168.1.120"},
                                                          {"", "192.168.1.120"},
                                                          {"bob", "8.8.8.8"},
                                                          {"bob", "x;y"}})
        EXPECT_EQ(PublicIP::fetch(user, host), Probe::of(Kind::sshFailed)) << user << "@" << host;
    // The runs file is never removed during a test, so one check after the loop covers all four
    // cases.
    EXPECT_FALSE(clientRan());
}

// A missing script, one without any answer word and one with bytes that are not UTF-8 all end as
// noTools, before a client is started.
TEST_F(FetchTest, NoUsableScriptMeansNoToolsAndRunsNothing) {
    fs::create_directories(dir / "Bundle.app/Contents/Resources");
    Bundle::setMainBundlePathForTesting((dir / "Bundle.app").string());
    EXPECT_EQ(PublicIP::fetch("bob", "192.168.1.120"), Probe::of(Kind::noTools));
    TestSupport::writeFile(dir / "Bundle.app/Contents/Resources/public-ip-probe.sh",
                           "#!/bin/bash\necho hi\n");
    EXPECT_EQ(PublicIP::fetch("bob", "192.168.1.120"), Probe::of(Kind::noTools));
    TestSupport::writeFile(dir / "Bundle.app/Contents/Resources/public-ip-probe.sh", "ADDRESS \xff\xfe\n");
    EXPECT_EQ(PublicIP::fetch("bob", "192.168.1.120"), Probe::of(Kind::noTools));
    EXPECT_FALSE(clientRan());
}

// Four probes of 0.4 seconds fill the slots and the fifth waits for one, so the round takes about
// 0.8 seconds; the bound of 0.75 leaves a little slack.
TEST_F(FetchTest, FiveProbesRunFourAtATime) {
    answer("REACHABLE\n", "", 0);
    TestSupport::writeFile(dir / "delay", "0.4");
    // The limiter is shared by the whole process, so an earlier test's peak must be cleared first.
    CommandLimiter::shared().resetPeak();
    auto started = std::chrono::steady_clock::now();
    std::vector<QFuture<Probe>> probes;
    for (int i = 0; i < 5; ++i)
        probes.push_back(PublicIP::start("bob", "192.168.1.12" + std::to_string(i)));
    for (auto &probe : probes)
        EXPECT_EQ(probe.result(), Probe::of(Kind::reachable));
    // Equality checks both sides: the limit was not exceeded, and the probes really did overlap up
    // to it.
    EXPECT_EQ(CommandLimiter::shared().peak(), CommandLimiter::kLimit);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.75);
}

} // namespace
