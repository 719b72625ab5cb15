// The setup engine through its API against the lab's real computer. Run by setup_e2e.sh inside the
// controller namespace with LAB_ENV (the lab's lab.env) and LAB_HELPER (the setup helper); skipped
// anywhere else.
#include "foundation/SSHExec.h"
#include "foundation/Text.h"
#include "platform/Files.h"
#include "setup/SetupEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::map<std::string, std::string> labValues() {
    std::map<std::string, std::string> values;
    const char *path = std::getenv("LAB_ENV");
    if (!path)
        return values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1); // the lab writes plain words (%q of them)
    }
    return values;
}

class SetupLab : public ::testing::Test {
protected:
    void SetUp() override {
        lab = labValues();
        const char *helper = std::getenv("LAB_HELPER");
        if (lab.empty() || !helper)
            GTEST_SKIP() << "runs inside the remote-computer lab (setup_e2e.sh)";
        script = Files::readRegular(helper, 1 << 22, Files::Links::Follow).value_or("");
        SSHExec::Settings ssh = SSHExec::settings();
        ssh.sshDir = lab["LAB_SSH_DIR"];
        SSHExec::setSettings(ssh);
        pubKey = Files::readRegular(lab["LAB_SSH_DIR"] + "/id_ed25519.pub", 4096, Files::Links::Follow);
    }

    std::unique_ptr<SetupEngine> engine(const std::string &user, const std::string &password) {
        auto e = SetupEngine::create(user, lab["LAB_REMOTE_IP"], lab["LAB_CTL_IP"], password, 180,
                                     "1.1.1.1 9.9.9.9", script, pubKey);
        if (e)
            e->pollInterval = 0.2;
        return e;
    }

    // A command on the remote as the login without a sudo password, by key.
    SSHResult remote(const std::string &command, const std::optional<std::string> &input = std::nullopt) {
        auto args = SSHExec::options(SSHExec::Login::Key);
        args.push_back(lab["LAB_USER_NP"] + "@" + lab["LAB_REMOTE_IP"]);
        args.push_back(command);
        return SSHExec::exec(args, {}, input, 30, 1 << 20);
    }

    std::map<std::string, std::string> lab;
    std::string script;
    std::optional<std::string> pubKey;
};

} // namespace

TEST_F(SetupLab, PreflightAnswersAreParsed) {
    auto e = engine(lab["LAB_USER_NP"], "");
    ASSERT_TRUE(e);
    auto result = e->preflight();
    ASSERT_TRUE(std::holds_alternative<PreflightInfo>(result)) << std::get<SetupError>(result).message.text();
    const auto &info = std::get<PreflightInfo>(result);
    EXPECT_FALSE(info.blocker());
    EXPECT_EQ(info.value("nm_active"), "1");
    EXPECT_EQ(info.value("gw_ping"), "1");
    EXPECT_EQ(info.value("hostname"), lab["LAB_HOSTNAME"]);
    EXPECT_THAT(info.value("os"), HasSubstr("Linux"));
    EXPECT_EQ(info.value("via_gw"), "0");
    EXPECT_EQ(info.value("profiles_n"), "1");
    ASSERT_EQ(info.profiles.size(), 1u);
    EXPECT_EQ(info.profiles[0].name, "Wired connection 1");
    EXPECT_EQ(info.profiles[0].type, "802-3-ethernet");
    EXPECT_EQ(info.profiles[0].dev, "eth0");
    EXPECT_TRUE(e->useKey);
    EXPECT_TRUE(e->passwordlessSudo);
}

TEST_F(SetupLab, ApplyAndRollbackReportEveryStep) {
    auto e = engine(lab["LAB_USER_NP"], "");
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<PreflightInfo>(e->preflight()));
    std::vector<std::pair<int, bool>> events;
    auto progress = [&](int step, bool done) { events.emplace_back(step, done); };
    auto error = e->apply(progress);
    ASSERT_FALSE(error) << error->message.text();
    EXPECT_EQ(events.size(), 16u);
    events.clear();
    error = e->rollback(progress);
    ASSERT_FALSE(error) << error->message.text();
    EXPECT_EQ(events.size(), 6u);
}

// With the password "s" masking first would hide "sudo: a password is required"; with "1" it would turn
// nm_active=1 into a blocker.
TEST_F(SetupLab, ShortPasswordsStillWork) {
    auto e = engine(lab["LAB_USER_NP"], "1");
    ASSERT_TRUE(e);
    auto result = e->preflight();
    ASSERT_TRUE(std::holds_alternative<PreflightInfo>(result));
    EXPECT_FALSE(std::get<PreflightInfo>(result).blocker());

    auto s = engine(lab["LAB_USER_PW"], "s");
    ASSERT_TRUE(s);
    s->useKey = true; // the controller's key was authorized by the password apply before
    auto message = s->checkSudoPassword();
    ASSERT_TRUE(message);
    EXPECT_THAT(message->text(), HasSubstr("Incorrect sudo password"));
}

// The installed helper is not this version's (an older release, or changed on the computer): no helper
// command ever runs it. Status refuses; rollback brings this version's helper, checked, and restores.
TEST_F(SetupLab, InstalledHelperThatDiffersIsNeverRun) {
    auto e = engine(lab["LAB_USER_NP"], "");
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<PreflightInfo>(e->preflight()));
    auto error = e->apply([](int, bool) {});
    ASSERT_FALSE(error) << error->message.text();

    const std::string stale = "#!/bin/bash\nid -u >>/tmp/cv-stale-ran\necho apply_state=done\n";
    ASSERT_EQ(remote("sudo -n sh -c 'cat >/usr/local/sbin/corvane-setup'", stale).code, 0);
    SSHResult status = e->run(e->statusCall(), std::nullopt, false, 15);
    EXPECT_NE(status.code, 0);
    EXPECT_THAT(status.err, HasSubstr("is not the helper of this version of Corvane"));
    EXPECT_THAT(status.out, Not(HasSubstr("apply_state")));

    error = e->rollback([](int, bool) {});
    ASSERT_FALSE(error) << error->message.text();
    EXPECT_EQ(remote("test ! -e /tmp/cv-stale-ran").code, 0) << "the stale helper ran";
    SSHResult installed = remote("sha256sum /usr/local/sbin/corvane-setup; stat -c '%U:%G %a' "
                                 "/usr/local/sbin/corvane-setup");
    EXPECT_EQ(installed.out, e->scriptHash() + "  /usr/local/sbin/corvane-setup\nroot:root 755\n");
}
