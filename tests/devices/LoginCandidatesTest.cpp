// Login candidates: the configuration parser, the rule about this computer's own login, the sources'
// order, the empty-MAC rule, and the bounded `ssh -G` runs.
#include "devices/LoginCandidates.h"

#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// One parser case: the configuration text, the host names to look for, and the login expected, or
// nullopt when no block gives one.
struct ConfigCase {
    const char *name;
    const char *config;
    Strings hosts;
    std::optional<std::string> user;
};

TEST(ParseConfigUser, LiteralHostBlocks) {
    // Patterns are compared as plain text, so "Host *" answers only a search for "*". The last
    // acceptable User line wins, whereas ssh itself keeps the first value it finds. In "bad later
    // user keeps the earlier", the second login starts with a dash and is skipped, which leaves
    // "one".
    const ConfigCase cases[] = {
        {"several patterns", "Host a 192.168.1.5 b\n  User alice\n", {"192.168.1.5"}, "alice"},
        {"a star matches only a star", "Host *\n  User star\n", {"192.168.1.5"}, std::nullopt},
        {"a star host", "Host *\n  User star\n", {"*"}, "star"},
        {"later block wins", "Host h\n User one\nHost h\n User two\n", {"h"}, "two"},
        {"bad later user keeps the earlier", "Host h\n User one\nHost h\n User -oProxy\n", {"h"}, "one"},
        {"later User line in a block", "Host h\n User one\n User two\n", {"h"}, "two"},
        {"trailing comment", "Host h\n User alice # the lab account\n", {"h"}, "alice"},
        {"equals sign", "Host=h\n User = alice\n", {"h"}, "alice"},
        {"keyword case", "HOST h\n uSeR alice\n", {"h"}, "alice"},
        {"host case matters", "Host H\n User alice\n", {"h"}, std::nullopt},
        {"lines before the first Host", "User early\nHost other\n", {"h"}, std::nullopt},
        {"match does not end the block", "Host h\nMatch exec true\n User alice\n", {"h"}, "alice"},
        {"a bare Host line changes nothing", "Host h\n User alice\nHost\n", {"h"}, "alice"},
        {"CR line ends", "Host h\r\n  User alice\r\n", {"h"}, "alice"},
        {"no hosts", "Host h\n User alice\n", {""}, std::nullopt},
    };
    for (const ConfigCase &c : cases)
        EXPECT_EQ(LoginCandidates::parseConfigUser(c.config, c.hosts), c.user) << c.name;
}

TEST(ParseSSHG, UserLine) {
    // The keyword is matched in any letter case, but the login keeps its own: "Alice" is not
    // lowered.
    EXPECT_EQ(LoginCandidates::parseSSHG("hostname x\nUSER Alice\n"), "Alice");
    EXPECT_EQ(LoginCandidates::parseSSHG("  user bob  \n"), "bob");
    EXPECT_EQ(LoginCandidates::parseSSHG("user -oProxy\n"), std::nullopt);
    // The keyword must be the whole word, so "username" does not count, and a user line without a
    // value gives no login.
    EXPECT_EQ(LoginCandidates::parseSSHG("username x\nuser\n"), std::nullopt);
    EXPECT_EQ(LoginCandidates::parseSSHG(""), std::nullopt);
}

// Look-ups on a computer whose login is "me", with an empty configuration and a client that answers
// from `dump` (and notes every question in `asked`).
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        known.file = (dir / KnownUsers::kFileName).string();
        settings.localUser = "me";
        settings.configText = "";
        // The lambda reads dump when it is called, so a test can replace dump after SetUp. A
        // question with /dev/null stands for the client without configuration and gets "user me"
        // whatever dump holds; the look-ups compare against that baseline.
        settings.sshG = [this](const std::string &host, const std::string &path) {
            asked.push_back(host + " " + path);
            return path == "/dev/null" ? std::string("user me\n") : dump(host);
        };
    }
    // Adds the fixture's remembered logins and settings, so each test passes only the device it
    // asks about and the managed list.
    Strings resolve(const std::string &ip, const std::optional<std::string> &mac,
                    const std::optional<std::string> &hostname, const std::vector<Device> &managed = {}) {
        return LoginCandidates::resolve(ip, mac, hostname, managed, known, settings);
    }
    LoginCandidates::Settings settings;
    // The default equals the baseline answer, so the client contributes no candidate unless a test
    // changes it.
    std::function<std::string(const std::string &)> dump = [](const std::string &) { return "user me\n"; };
    Strings asked;
    TestSupport::TempDir tmp{"cv-login-"};
    const fs::path dir = tmp.path();
    KnownUsers known;
};

TEST_F(LoginTest, SourcesInOrderEachLoginOnce) {
    known.remember("192.168.1.30", "dave", std::nullopt, std::nullopt);
    known.remember("192.168.1.99", "erin", "02:00:00:00:00:30", std::nullopt);
    dump = [](const std::string &host) { return host == "box" ? "user carol\n" : "user me\n"; };
    // The address gives alice from the first matching device, so zed is never proposed. The MAC
    // then gives bob, because 2:0:0:0:0:30 is the same MAC written short; the last device shares
    // it but comes later and adds nothing.
    std::vector<Device> managed = {
        {"192.168.1.30", "a", "alice", std::nullopt, std::nullopt, true, std::nullopt},
        {"192.168.1.30", "dup", "zed", std::nullopt, std::nullopt, true, std::nullopt},
        {"192.168.1.31", "b", "bob", "2:0:0:0:0:30", std::nullopt, true, std::nullopt},
        {"192.168.1.32", "c", "alice", "02:00:00:00:00:30", std::nullopt, true, std::nullopt},
    };
    // Managed devices come first, by address and then by MAC, then the ssh configuration, then the
    // remembered logins. Only "box" yields carol: the answer for the address is "me", the same as
    // the baseline.
    EXPECT_EQ(resolve("192.168.1.30", "02:00:00:00:00:30", "box", managed),
              (Strings{"alice", "bob", "carol", "dave"}));
}

TEST_F(LoginTest, ThisComputersLoginIsNeverProposedAsTheClientDefault) {
    // With and without the configuration the client says "me", so the answer is merely its default
    // and is dropped.
    EXPECT_TRUE(resolve("192.168.1.200", std::nullopt, std::nullopt).empty());
    // ...but a configuration that names it explicitly is believed.
    asked.clear();
    settings.configText = "Host 192.168.1.200\n  User me\n";
    EXPECT_EQ(resolve("192.168.1.200", std::nullopt, std::nullopt), Strings{"me"});
    EXPECT_TRUE(asked.empty()); // the parsed configuration answered without the client
    // ...and so is a dump that differs from the unconfigured one.
    settings.configText = "";
    // The baseline still says "me" while the configured answer is "carol". That difference shows
    // that the configuration chose the login, so it is proposed even though it is also the local
    // one.
    settings.localUser = "carol";
    dump = [](const std::string &) { return "user carol\n"; };
    EXPECT_EQ(resolve("192.168.1.200", std::nullopt, std::nullopt), Strings{"carol"});
}

// A host that only answered a ping has no MAC; it must not inherit another device's login.
TEST_F(LoginTest, EmptyOrUnparseableMACMatchesNoDevice) {
    // These MACs equal the ones looked up below character by character, so a plain text comparison
    // would wrongly propose bob and carl.
    std::vector<Device> managed = {
        {"192.168.1.31", "b", "bob", "", std::nullopt, true, std::nullopt},
        {"192.168.1.32", "c", "carl", "junk", std::nullopt, true, std::nullopt},
    };
    known.remember("192.168.1.33", "eve", "", std::nullopt);
    EXPECT_TRUE(resolve("192.168.1.50", "", std::nullopt, managed).empty());
    EXPECT_TRUE(resolve("192.168.1.50", "junk", std::nullopt, managed).empty());
}

TEST_F(LoginTest, HostNamesAreAskedOnceAndOnlyWhenSafe) {
    // The host name repeats the address, so there is one host to ask about, not two.
    resolve("192.168.1.5", std::nullopt, "192.168.1.5");
    EXPECT_EQ(asked.size(), 2u); // the address, with and without the configuration
    asked.clear();
    // Names with a space, a leading dash or no text are turned away before any question, including
    // the baseline one.
    for (const char *host : {"a b", "-oProxyCommand=x", ""})
        LoginCandidates::userFromSSHConfig({host}, settings);
    EXPECT_TRUE(asked.empty());
}

// Runs a real child process, a small shell script in place of the ssh client, where LoginTest uses
// a function.
class SSHGRunTest : public LoginTest {
protected:
    // The base SetUp has to run first; called later, it would put back the stub that is cleared
    // here.
    void SetUp() override {
        LoginTest::SetUp();
        settings.sshG = nullptr;
        // Only a path so far. The program exists once stand_in has written it, and the
        // missing-client test depends on that.
        client = dir / "ssh";
        settings.sshBinary = client.string();
    }
    // The script first writes its arguments to the file argv and then runs body, so the existence
    // of argv tells whether the client was started at all. It needs the execute permission set
    // afterwards to be run by its path.
    void stand_in(const std::string &body) {
        TestSupport::writeFile(client, "#!/bin/sh\necho \"$*\" > '" + (dir / "argv").string() + "'\n" + body);
        ::chmod(client.c_str(), 0755);
    }
    // On a worker thread (a pool future's result() may run the work on the waiting thread itself).
    std::string runOnPool(const std::string &host, const std::string &config) {
        // The async policy forces a new thread. A deferred call would run inside get() on the main
        // thread, where runSSHG returns an empty text without starting anything. The settings are
        // copied into the task.
        return std::async(std::launch::async,
                          [host, config, s = settings] { return LoginCandidates::runSSHG(host, config, s); })
            .get();
    }
    fs::path client;
};

TEST_F(SSHGRunTest, RunsTheClientWithItsArgumentsAndDropsStandardError) {
    stand_in("echo 'user alice'\necho 'noise' >&2\n");
    EXPECT_EQ(runOnPool("192.168.1.5", "/home/x/.ssh/config"), "user alice\n");
    // The script joins its arguments with spaces, so this fixes both their order and the host's
    // place at the end.
    EXPECT_EQ(TestSupport::readFile(dir / "argv"), "-G -F /home/x/.ssh/config 192.168.1.5\n");
}

TEST_F(SSHGRunTest, AHangingClientIsEndedWithinTheLimit) {
    // With exec, sleep takes over the shell's process, so ending the client ends the sleep too and
    // leaves no child holding the output open.
    stand_in("echo 'user alice'\nexec sleep 60\n");
    auto started = std::chrono::steady_clock::now();
    // What was printed before the limit is still returned; a timeout does not discard it.
    EXPECT_EQ(runOnPool("192.168.1.5", "/dev/null"), "user alice\n");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The lower bound shows that the run really waited for the limit, with half a second of slack.
    // The upper one leaves three seconds for ending the process.
    EXPECT_GE(seconds, LoginCandidates::kSSHGTimeout - 0.5);
    EXPECT_LT(seconds, LoginCandidates::kSSHGTimeout + 3);
}

TEST_F(SSHGRunTest, UnsafeHostsAndTheMainThreadStartNothing) {
    // A working client is in place, so an empty result below means that the run was refused, not
    // that the program was absent.
    stand_in("echo 'user alice'\n");
    for (const char *host : {"a;b", "$(id)", "-oProxyCommand=x", "a b", "h\xC3\xA9", ""})
        EXPECT_EQ(runOnPool(host, "/dev/null"), "") << host;
    EXPECT_EQ(LoginCandidates::runSSHG("192.168.1.5", "/dev/null", settings),
              ""); // this test runs on the main thread
    // No call in this test got as far as the script, which would have left this file behind.
    EXPECT_FALSE(fs::exists(dir / "argv"));
}

TEST_F(SSHGRunTest, MissingClientGivesEmptyDump) {
    // A program that cannot be started gives the same empty text as a refused host, and the caller
    // gets no exception.
    EXPECT_EQ(runOnPool("192.168.1.5", "/dev/null"), "");
}

} // namespace
