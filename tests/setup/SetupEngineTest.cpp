// The setup engine against a stand-in SSH client: step order, inputs, hash checks, the route check,
// rollbacks after failures, masking, and the failure texts.
#include "setup/SetupEngine.h"
#include "support/TestApp.h"

#include "MockSSH.h"
#include "foundation/ChildProcess.h"
#include "foundation/IoPool.h"
#include "foundation/Sha256.h"
#include "foundation/Text.h"
#include "setup/SetupCLI.h"
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kScript = "#!/bin/bash\necho helper\n";
const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAITESTKEY corvane@test";
const std::string kGw = "192.168.1.111";

std::unique_ptr<SetupEngine> makeEngine(const std::string &password, std::optional<std::string> key = kKey,
                                        int timer = 180, std::string script = kScript) {
    auto engine = SetupEngine::create("bob", "192.168.1.120", kGw, password, timer, "1.1.1.1 9.9.9.9",
                                      std::move(script), std::move(key));
    if (engine)
        engine->pollInterval = 0;
    return engine;
}

// Patterns of the mock's `case` for the upload and the install step.
const std::string kUploadCase = "*'sha256sum | cut'*";
const std::string kInstallCase = "*' corvane-install'";

// A computer on which every step works; `overrides` are case branches tried first.
std::string healthy(const std::string &overrides = "", const std::string &script = kScript) {
    return overrides + "\n" + kInstallCase + ") printf '%s\\n' " + Sha256::hex(script) + " ;;\n" +
           kUploadCase +
           ") sha256sum <\"$d/input\" | cut -d' ' -f1 ;;\n"
           "'bash -s -- preflight'*) printf "
           "'nm_active=1\\nprofile=u1|Wired|802-3-ethernet|eth0|r\\ngw_ping=1\\n' ;;\n"
           "*' status') printf 'apply_state=done\\ndefault_via=" +
           kGw + "\\n' ;;\n";
}

struct Recorder {
    std::vector<std::pair<int, bool>> events;
    SetupEngine::Progress progress() {
        return [this](int step, bool done) { events.emplace_back(step, done); };
    }
};

bool endsWith(const std::string &cmd, const std::string &suffix) {
    return Text::endsWith(cmd, suffix);
}

int countEnding(const std::vector<std::string> &cmds, const std::string &suffix) {
    return static_cast<int>(
        std::count_if(cmds.begin(), cmds.end(), [&](const auto &c) { return endsWith(c, suffix); }));
}

} // namespace

// ---- parsing, rules and texts --------------------------------------------------------------------

TEST(PreflightInfoParse, LinesKeysAndProfiles) {
    auto info = PreflightInfo::parse("a=1\r\na=2\nx=a=b\nk=\nnoequals\nprofile=1|2|3|4\n"
                                     "profile=11-22|Office|802-11-wireless|wlp4s0|reason|extra\n=empty key");
    EXPECT_EQ(info.value("a"), "2");
    EXPECT_EQ(info.value("x"), "a=b");
    EXPECT_TRUE(info.values.count("k"));
    EXPECT_EQ(info.value(""), "empty key");
    EXPECT_FALSE(info.values.count("profile"));
    ASSERT_EQ(info.profiles.size(), 1u);
    EXPECT_EQ(info.profiles[0],
              (PreflightInfo::Profile{"11-22", "Office", "802-11-wireless", "wlp4s0", "reason"}));
    EXPECT_EQ(PreflightInfo::parse(""), PreflightInfo{});
}

TEST(PreflightInfoBlocker, FirstCaseThatHolds) {
    struct Case {
        const char *answer;
        const char *expect; // a word of the blocker, or nullptr for none
    } cases[] = {
        {"", "did not respond"},
        {"nm_active=0\nprofiles_n=0", "NetworkManager"},
        {"nm_active=1\ngw_ping=0", "matching local network profile"},
        {"nm_active=1\nprofile=u|n|t|d|r\ngw_ping=0", "cannot reach this computer"},
        {"nm_active=1\nprofile=u|n|t|d|r", nullptr},
        {"nm_active=1\nprofile=u|n|t|d|r\ngw_ping=1", nullptr},
    };
    for (const auto &c : cases) {
        auto blocker = PreflightInfo::parse(c.answer).blocker();
        if (!c.expect)
            EXPECT_FALSE(blocker) << c.answer;
        else
            EXPECT_THAT(blocker.value_or(""), HasSubstr(c.expect)) << c.answer;
    }
}

TEST(SetupEngineCreate, InputRules) {
    struct Case {
        std::string user, host, password;
        int timer;
        std::string dns;
        std::optional<std::string> key;
        bool built;
    } cases[] = {
        {"bob", "192.168.1.120", "1", 180, "1.1.1.1 9.9.9.9", kKey, true},
        {"bob", "192.168.1.120", "", 30, "1.1.1.1", std::nullopt, true},
        {"bob", "192.168.1.120", "", 900, "1.1.1.1", "  " + kKey + "\n", true},
        {"bob", "192.168.1.120", "", 29, "1.1.1.1", kKey, false},
        {"bob", "192.168.1.120", "", 901, "1.1.1.1", kKey, false},
        {"-oX", "192.168.1.120", "", 180, "1.1.1.1", kKey, false},
        {"bob", "8.8.8.8", "", 180, "1.1.1.1", kKey, false},
        {"bob", "192.168.1.120", "", 180, "1.1.1.1 2.2.2.2 3.3.3.3 4.4.4.4 5.5.5.5", kKey, false},
        {"bob", "192.168.1.120", "", 180, "1.1.1.1", std::string("ssh-ed25519 A\nssh-rsa B"), false},
        {"bob", "192.168.1.120", "", 180, "1.1.1.1", std::string("ssh-dss AAAA"), false},
        {"bob", "192.168.1.120", "", 180, "1.1.1.1", std::string("SSH-ED25519 AAAA"), false},
        {"bob", "192.168.1.120", "", 180, "1.1.1.1", std::string("-----BEGIN OPENSSH PRIVATE KEY-----"),
         false},
        {"bob", "192.168.1.120", "pass\nword", 180, "1.1.1.1", kKey, false},
        {"bob", "192.168.1.120", "pass\rword", 180, "1.1.1.1", kKey, false},
        {"bob", "192.168.1.120", std::string("pass\0word", 9), 180, "1.1.1.1", kKey, false},
    };
    for (const auto &c : cases) {
        auto engine = SetupEngine::create(c.user, c.host, kGw, c.password, c.timer, c.dns, kScript, c.key);
        EXPECT_EQ(engine != nullptr, c.built) << c.user << " " << c.host << " " << c.timer << " " << c.dns;
    }
    auto trimmed =
        SetupEngine::create("bob", "192.168.1.120", kGw, "", 180, "1.1.1.1", kScript, "  " + kKey + "\n");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->pubKey(), kKey);
    EXPECT_FALSE(trimmed->useKey);
    EXPECT_FALSE(trimmed->passwordlessSudo);
}

TEST(SetupExplain, RulesInOrder) {
    struct Case {
        int code;
        std::string out, err;
        bool keyAttempt;
        std::optional<std::string> user;
        std::string expect;
    } cases[] = {
        {15, "", "", false, {}, "no response or timed out"},
        {1, "", "ssh: connect to host x port 22: Operation timed out", false, {}, "timed out"},
        {255,
         "",
         "line one\nssh: connect to host 10.0.0.2 port 22: Connection refused",
         false,
         {},
         "Cannot reach the computer: ssh: connect to host 10.0.0.2 port 22: Connection refused"},
        {255, "", "Host key verification failed.", true, "bob", "A different computer"},
        {255, "", "bob@x: Permission denied (publickey).", true, "bob", "SSH key rejected for bob."},
        // A client that ends with 255 without a word lost its connection in the greeting: a refused key
        // is always said.
        {255, "", "", true, "bob", "Cannot reach the computer: ssh exited with code 255"},
        {255, "", "Warning: Identity file /home/bob/.ssh/id_rsa not accessible: No such file or directory.\n",
         true, "bob", "Cannot reach the computer: ssh exited with code 255"},
        {255, "", "Permission denied (publickey).", true, std::string("bad user"), "SSH key rejected. "},
        {255, "", "", false, {}, "ssh exited with code 255"},
        {255,
         "",
         "bob@x: Permission denied (publickey,password).",
         false,
         {},
         "Incorrect username or password"},
        {1,
         "",
         "bob is not in the sudoers file.  This incident will be reported.",
         false,
         {},
         "administrator (sudo)"},
        {1, "", "sudo: a password is required", false, {}, "none was provided"},
        {1,
         "",
         "Sorry, try again.\nsudo: 1 incorrect password attempt",
         false,
         {},
         "Incorrect sudo password"},
        {1,
         "",
         "sudo: /usr/local/sbin/corvane-setup: command not found",
         false,
         {},
         "not configured by Corvane"},
        {1, "", "corvane-setup: backup not found", false, {}, "not configured by Corvane"},
        {2,
         "",
         "sh: 1: cannot open /usr/local/sbin/corvane-setup: No such file",
         false,
         {},
         "not configured by Corvane"},
        {1,
         "",
         "corvane-setup: /usr/local/sbin/corvane-setup is not the helper of this version of Corvane",
         false,
         {},
         "is not the helper of this version"},
        // Something other than an SSH server on the port: whichever way the client words it, the
        // computer cannot be reached, also on a key attempt.
        {255, "", "kex_exchange_identification: Connection closed by remote host", true, "alice",
         "Cannot reach the computer: kex_exchange_identification: Connection closed by remote host"},
        {255, "", "kex_exchange_identification: read: Connection reset by peer", true, "alice",
         "Cannot reach the computer: kex_exchange_identification: read: Connection reset by peer"},
        {255, "", "kex_exchange_identification: banner line contains invalid characters", true, "alice",
         "Cannot reach the computer: kex_exchange_identification: banner line contains invalid"},
        {255, "", "ssh_exchange_identification: read: Connection reset by peer", true, "alice",
         "Cannot reach the computer"},
        {255, "", "ssh: connect to host 10.0.0.2 port 22: Network is unreachable", true, "alice",
         "Cannot reach the computer"},
        {-1, "", "The remote computer sent more than 4 MiB of output, so the command was stopped.", true,
         "alice", "more than 4 MiB of output"},
        {1, "", "", false, {}, "ssh exited with code 1"},
    };
    for (const auto &c : cases)
        EXPECT_THAT(SetupEngine::explain({c.code, c.out, c.err}, c.keyAttempt, c.user), HasSubstr(c.expect))
            << c.err;
    std::string long1000(1000, 'x');
    EXPECT_EQ(SetupEngine::explain({1, long1000, ""}, false, {}), std::string(600, 'x'));
    EXPECT_TRUE(SetupEngine::isKeyRejectedResult({255, "", "Permission denied (publickey)."}, true));
    EXPECT_FALSE(SetupEngine::isKeyRejectedResult({255, "", ""}, true));
    EXPECT_FALSE(SetupEngine::isKeyRejectedResult({255, "", ""}, false));
    EXPECT_FALSE(SetupEngine::isKeyRejectedResult({15, "", ""}, true));
    EXPECT_FALSE(SetupEngine::isKeyRejectedResult({255, "", "Connection refused"}, true));
    for (const char *err : {"kex_exchange_identification: Connection closed by remote host",
                            "kex_exchange_identification: read: Connection reset by peer"})
        EXPECT_FALSE(SetupEngine::isKeyRejectedResult({255, "", err}, true)) << err;
    EXPECT_TRUE(SetupEngine::isSudoPasswordResult({1, "", "sudo: no password was provided"}));
    EXPECT_FALSE(SetupEngine::isSudoPasswordResult({1, "", "bob is not in the sudoers file."}));
}

TEST(SetupExplain, FailTextQuotesTheLastFourLinesOnce) {
    std::string text = SetupEngine::failText("Step", {1, "o1\no2\n", "e1\n  e2  \n\ne3\ne4\n"}, false, {});
    EXPECT_EQ(text, "Step: e1\n  e2  \n\ne3\ne4\n\no1\no2\nComputer output (exit code 1): e3 | e4 | o1 | o2");
    EXPECT_EQ(SetupEngine::failText("Step", {1, "", ""}, false, {}), "Step: ssh exited with code 1");
    std::string sudo =
        SetupEngine::failText("Sudo password", {1, "", "sudo: a password is required"}, false, {});
    EXPECT_THAT(sudo, HasSubstr("none was provided"));
    EXPECT_THAT(sudo, HasSubstr("Computer output (exit code 1): sudo: a password is required"));
}

TEST(SetupExplain, ConfirmFailureMessages) {
    auto msg = [](const char *answer, const std::string &raw, bool ok) {
        return SetupEngine::confirmFailureMessage(PreflightInfo::parse(answer), kGw, raw, ok, 180);
    };
    EXPECT_THAT(
        msg("apply_state=failed\napply_error=bad route", "", true),
        HasSubstr("could not modify the network profile on the computer: bad route. Original settings"));
    EXPECT_THAT(msg("apply_state=failed", "", true), HasSubstr("could not apply network settings"));
    EXPECT_THAT(msg("apply_state=done\ndefault_via=192.168.1.1", "", true),
                HasSubstr("through 192.168.1.1 instead of this computer (192.168.1.111)"));
    EXPECT_THAT(msg("apply_state=running", "", false), HasSubstr("did not confirm"));
    EXPECT_THAT(msg("apply_state=odd\ndefault_via=10.0.0.1\napply_error=e", "", true),
                HasSubstr("state: odd, gateway 10.0.0.1, e"));
    EXPECT_THAT(msg("", "raw words", false), HasSubstr("raw words. Connection lost"));
    EXPECT_THAT(msg("", "", false), HasSubstr("in 180 s"));
    // A quoted sentence ends with its own full stop.
    EXPECT_THAT(msg("", "the command was stopped.", true),
                HasSubstr(": the command was stopped. Original settings were restored."));
}

// Whatever the computer answers, a message quotes at most 600 characters of it.
TEST(SetupExplain, ConfirmFailureQuotesABoundedExcerpt) {
    const std::string flood(4 * 1024 * 1024, 'x');
    const std::string tail = " Original settings were restored.";
    struct Case {
        std::string answer, raw;
    } cases[] = {
        {"apply_state=failed\napply_error=" + flood, ""},
        {"apply_state=" + flood + "\ndefault_via=" + flood + "\napply_error=" + flood, ""},
        {"", flood},
    };
    for (const auto &c : cases) {
        std::string message =
            SetupEngine::confirmFailureMessage(PreflightInfo::parse(c.answer), kGw, c.raw, true, 180);
        EXPECT_LT(message.size(), 3 * 600 + 200) << c.answer.substr(0, 20);
        EXPECT_THAT(message, HasSubstr(std::string(600, 'x')));
        EXPECT_THAT(message, Not(HasSubstr(std::string(601, 'x'))));
        EXPECT_TRUE(message.ends_with(tail)) << message.substr(message.size() - 80);
    }
}

TEST(SetupCLIPoll, CVPollIsReadAndClamped) {
    struct Case {
        std::optional<std::string> text;
        double expect;
    } cases[] = {{std::nullopt, 3.0}, {"", 3.0},   {"abc", 3.0},   {"0.02", 0.02}, {"1.5x", 3.0},
                 {"nan", 3.0},        {"-1", 0.0}, {"1e300", 600}, {"inf", 600.0}, {"-inf", 0.0}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(SetupCLI::pollInterval(c.text), c.expect) << c.text.value_or("<absent>");
}

// The key install command itself, run by bash on this machine's own temporary home folder.
TEST(KeyInstallCommand, JoinsNoLinesAndAddsTheKeyOnce) {
    auto engine = makeEngine("pw");
    TestSupport::TempDir temp("cv-keyhome-");
    const auto &home = temp.path();
    TestSupport::writeFile(home / ".ssh" / "authorized_keys",
                           "ssh-rsa OLDKEY old@host"); // no final line feed
    for (int i = 0; i < 2; ++i) {
        ChildProcess::Request r;
        r.path = "/bin/bash";
        r.args = {"-c", engine->keyInstallCall().remote};
        r.env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
        r.streams = ChildProcess::Streams::Separate;
        r.input = kKey + "\n";
        r.timeout = 10;
        ASSERT_EQ(ChildProcess::run(r).code, 0);
    }
    EXPECT_EQ(TestSupport::readFile(home / ".ssh" / "authorized_keys"),
              "ssh-rsa OLDKEY old@host\n" + kKey + "\n");
}

// ---- the runner ----------------------------------------------------------------------------------

TEST(SetupRunner, PasswordAndKeyLogins) {
    MockSSH ssh("'echo pw') printf 'out %s\\n' Secret-1; printf 'err Secret-1\\n' >&2 ;;");
    auto engine = makeEngine("Secret-1");
    auto r = engine->run({"t", "echo pw", true, false, "—"}, std::nullopt, false, 10);
    EXPECT_EQ(r.out, "out •••\n");
    EXPECT_EQ(r.err, "err •••\n");
    engine->run({"t", "true", true, false, "—"}, std::nullopt, true, 10); // key test: forceKey
    engine->useKey = true;
    engine->run({"t", "echo pw", true, false, "—"}, std::nullopt, false, 10);
    auto calls = ssh.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].hasArg("PubkeyAuthentication=no"));
    EXPECT_THAT(calls[0].env, HasSubstr("SSH_ASKPASS_REQUIRE=force"));
    EXPECT_THAT(calls[0].env, HasSubstr("CV_PW=Secret-1"));
    for (int i : {1, 2}) {
        EXPECT_TRUE(calls[i].hasArg("BatchMode=yes")) << i;
        EXPECT_EQ(calls[i].env, "") << i;
    }
    for (const auto &c : calls) {
        EXPECT_EQ(c.args[c.args.size() - 2], "bob@192.168.1.120");
        for (const auto &a : c.args)
            EXPECT_THAT(a, Not(HasSubstr("Secret-1")));
    }
}

TEST(SetupRunner, SudoStepsGetThePasswordLineBeforeTheirInput) {
    MockSSH ssh("");
    auto engine = makeEngine("Secret-1");
    engine->run(engine->statusCall(), std::nullopt, false, 10);
    engine->run(engine->installCall(), kScript, false, 10);
    engine->passwordlessSudo = true;
    engine->run(engine->statusCall(), std::nullopt, false, 10);
    engine->run(engine->installCall(), kScript, false, 10);
    auto calls = ssh.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].input, "Secret-1\n");
    EXPECT_EQ(calls[1].input, "Secret-1\n" + kScript);
    EXPECT_EQ(calls[2].input, "");
    EXPECT_EQ(calls[3].input, kScript);
    for (int i : {0, 1})
        EXPECT_TRUE(Text::startsWith(calls[i].cmd, "env LC_ALL=C sudo -S -p '' /bin/sh -c '")) << i;
    for (int i : {2, 3})
        EXPECT_TRUE(Text::startsWith(calls[i].cmd, "env LC_ALL=C sudo -n /bin/sh -c '")) << i;
}

// The helper reaches root only on standard input and only as the file whose hash was checked: no step
// runs anything from the login's home, and each helper run checks the installed file first.
TEST(SetupRunner, HelperCommandsCheckTheHashAndNeverUseTheLoginsFiles) {
    auto engine = makeEngine("pw");
    const std::string hash = engine->scriptHash();
    const std::string size = std::to_string(kScript.size());
    struct Case {
        SSHCall call;
        const char *ending;
        bool receives; // takes the helper from standard input
    } cases[] = {
        {engine->installCall(), "' corvane-install", true},
        {engine->backupCall(), "' corvane-setup backup --gw 192.168.1.111", false},
        {engine->applyCall(), "' corvane-setup apply --gw 192.168.1.111 --dns '1.1.1.1 9.9.9.9' --timer 180",
         false},
        {engine->statusCall(), "' corvane-setup status", false},
        {engine->confirmCall(), "' corvane-setup confirm", false},
        {engine->rollbackCall(), "' corvane-setup rollback", true},
    };
    for (const auto &c : cases) {
        const std::string &cmd = c.call.remote;
        EXPECT_TRUE(c.call.sudo) << cmd;
        EXPECT_TRUE(Text::endsWith(cmd, c.ending)) << cmd;
        EXPECT_THAT(cmd, HasSubstr(hash)) << cmd;
        EXPECT_THAT(cmd, Not(HasSubstr("$HOME"))) << cmd;
        EXPECT_THAT(cmd, Not(HasSubstr("~"))) << cmd;
        EXPECT_EQ(Text::contains(cmd, "tail -c " + size + " "), c.receives) << cmd;
        EXPECT_EQ(c.call.stdinKind, c.receives ? "sudo password, setup script" : "sudo password") << cmd;
        bool runsHelper = c.ending != std::string("' corvane-install");
        EXPECT_EQ(Text::contains(cmd, "exec /bin/bash /dev/fd/3 \"$@\""), runsHelper) << cmd;
    }
}

TEST(SetupRunner, MissingAskpassStartsNothing) {
    MockSSH ssh("");
    SSHExec::Settings noAskpass = SSHExec::settings();
    noAskpass.askpass.reset(); // the test binary has no bundle beside it
    SSHExec::setSettings(noAskpass);
    ASSERT_FALSE(SSHExec::askpassPath());
    auto engine = makeEngine("pw");
    auto r = engine->run(engine->preflightCall(), kScript, false, 10);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("askpass.sh"));
    EXPECT_TRUE(ssh.calls().empty());
}

TEST(SetupRunner, TimeoutEndsWithCode15) {
    MockSSH ssh("'sleep') exec sleep 30 ;;");
    auto engine = makeEngine("pw");
    engine->useKey = true;
    auto r = engine->run({"t", "sleep", false, false, "—"}, std::nullopt, false, 0.5);
    EXPECT_EQ(r.code, 15);
}

// ---- preflight and the sudo check ----------------------------------------------------------------

TEST(SetupPreflight, KeyRefusedFallsBackToPasswordAndKeepsProtocolValuesOfAShortPassword) {
    // With the password "1" a masked answer would read nm_active=••• and block setup.
    MockSSH ssh("true) echo 'Permission denied (publickey).' >&2; exit 255 ;;\n"
                "'bash -s -- preflight'*) printf 'nm_active=1\\nprofile=u1|Wired 1|802-3-ethernet|eth0|r\\n"
                "gw_ping=1\\nsudo_nopasswd=1\\nhostname=host1\\nprofiles_n=1\\n' ;;");
    auto engine = makeEngine("1");
    auto result = engine->preflight();
    ASSERT_TRUE(std::holds_alternative<PreflightInfo>(result));
    const auto &info = std::get<PreflightInfo>(result);
    EXPECT_FALSE(info.blocker());
    EXPECT_EQ(info.value("nm_active"), "1");
    EXPECT_EQ(info.value("profiles_n"), "1");
    EXPECT_EQ(info.value("hostname"), "host•••");
    EXPECT_EQ(info.profiles.at(0).name, "Wired •••");
    EXPECT_FALSE(engine->useKey);
    EXPECT_FALSE(engine->passwordlessSudo); // recorded only together with key login
    auto calls = ssh.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].input, kScript);
    EXPECT_TRUE(calls[1].hasArg("PubkeyAuthentication=no"));
}

TEST(SetupPreflight, Failures) {
    struct Case {
        const char *scenario;
        std::string password;
        const char *expect;
        bool keyRejected;
    } cases[] = {
        {"true) echo 'bob@x: Permission denied (publickey).' >&2; exit 255 ;;", "",
         "SSH key rejected for bob", true},
        {"true) exit 255 ;;", "", "Cannot reach the computer", false},
        {"true) echo 'ssh: connect to host x: Connection refused' >&2; exit 255 ;;", "", "Cannot reach",
         false},
        {"true) kill -TERM $$ ;;", "", "timed out", false},
        {"true) echo 'Permission denied (publickey).' >&2; exit 255 ;;\n'bash -s'*) echo 'bob@x: Permission "
         "denied (publickey,password).' >&2; exit 255 "
         ";;",
         "pw", "Incorrect username or password", false},
        {"'bash -s'*) echo 'Permission denied (publickey).' >&2; exit 255 ;;", "", "SSH key rejected", true},
    };
    for (const auto &c : cases) {
        MockSSH ssh(c.scenario);
        auto engine = makeEngine(c.password);
        auto result = engine->preflight();
        ASSERT_TRUE(std::holds_alternative<SetupError>(result)) << c.scenario;
        const auto &error = std::get<SetupError>(result);
        EXPECT_THAT(error.message.text(), HasSubstr(c.expect)) << c.scenario;
        EXPECT_EQ(error.isKeyRejected, c.keyRejected) << c.scenario;
    }
}

TEST(SetupPreflight, KeyLoginWithPasswordlessSudo) {
    MockSSH ssh("'bash -s'*) printf 'nm_active=1\\nsudo_nopasswd=1\\n' ;;");
    auto engine = makeEngine("");
    ASSERT_TRUE(std::holds_alternative<PreflightInfo>(engine->preflight()));
    EXPECT_TRUE(engine->useKey);
    EXPECT_TRUE(engine->passwordlessSudo);
    EXPECT_EQ(engine->checkSudoPassword(), std::nullopt);
    EXPECT_EQ(ssh.calls().size(), 2u); // no sudo check was run
}

TEST(SetupSudoCheck, AfterARefusedKeyTheCheckLogsInWithThePassword) {
    MockSSH ssh("*'sudo -S'*) echo 'Sorry, try again.' >&2; echo 'sudo: 1 incorrect password attempt' >&2; "
                "exit 1 ;;");
    auto engine = makeEngine("wrong-pw");
    auto message = engine->checkSudoPassword();
    ASSERT_TRUE(message);
    EXPECT_TRUE(Text::startsWith(message->text(), "Sudo password: Incorrect sudo password"));
    EXPECT_THAT(message->text(),
                HasSubstr("\nComputer output (exit code 1): Sorry, try again. | sudo: 1 incorrect"));
    auto calls = ssh.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cmd, "env LC_ALL=C sudo -S -p '' true");
    EXPECT_TRUE(calls[0].hasArg("PubkeyAuthentication=no"));
    EXPECT_EQ(calls[0].input, "wrong-pw\n");
}

// ---- apply ---------------------------------------------------------------------------------------

TEST(SetupApply, FullRunInOrderWithProgress) {
    MockSSH ssh(healthy());
    auto engine = makeEngine("Secret-1");
    Recorder rec;
    EXPECT_EQ(engine->apply(rec.progress()), std::nullopt);
    auto cmds = ssh.commands();
    ASSERT_EQ(cmds.size(), 8u);
    EXPECT_THAT(cmds[0], HasSubstr("authorized_keys"));
    EXPECT_EQ(cmds[1], "true");
    EXPECT_THAT(cmds[2], HasSubstr("sha256sum | cut"));
    EXPECT_TRUE(endsWith(cmds[3], " corvane-install"));
    EXPECT_TRUE(endsWith(cmds[4], "backup --gw 192.168.1.111"));
    EXPECT_TRUE(endsWith(cmds[5], "apply --gw 192.168.1.111 --dns '1.1.1.1 9.9.9.9' --timer 180"));
    EXPECT_TRUE(endsWith(cmds[6], " status"));
    EXPECT_TRUE(endsWith(cmds[7], " confirm"));
    auto calls = ssh.calls();
    EXPECT_EQ(calls[0].input, kKey + "\n");
    EXPECT_EQ(calls[2].input, kScript);
    EXPECT_EQ(calls[3].input, "Secret-1\n" + kScript);
    for (const auto &c : calls)
        for (const auto &a : c.args)
            EXPECT_THAT(a, Not(HasSubstr("Secret-1")));
    std::vector<std::pair<int, bool>> expected;
    for (int i = 0; i < 8; ++i) {
        expected.emplace_back(i, false);
        expected.emplace_back(i, true);
    }
    EXPECT_EQ(rec.events, expected);
    EXPECT_TRUE(engine->useKey);
}

TEST(SetupApply, ShortPasswordKeepsHashChecksAndSudoMessages) {
    // Hex digests hold the letter "a"; masking it first would break both hash checks.
    std::string script = kScript;
    while (Sha256::hex(script).find('a') == std::string::npos)
        script += "#\n";
    {
        MockSSH ssh(healthy("", script));
        auto engine = makeEngine("a", kKey, 180, script);
        EXPECT_EQ(engine->apply([](int, bool) {}), std::nullopt);
    }
    // With the password "s", "sudo: a password is required" must still be recognised.
    MockSSH ssh(healthy("*' apply '*) echo 'sudo: a password is required' >&2; exit 1 ;;"));
    auto engine = makeEngine("s");
    auto error = engine->apply([](int, bool) {});
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isSudoPasswordProblem);
    EXPECT_THAT(error->message.text(), HasSubstr("none was provided"));
    EXPECT_THAT(error->message.text(), HasSubstr("Rolling back changes."));
    EXPECT_EQ(countEnding(ssh.commands(), " rollback"), 1);
}

TEST(SetupApply, RefusedBeforeAnyStep) {
    MockSSH ssh(healthy());
    Recorder rec;
    auto noPassword = makeEngine("");
    auto error = noPassword->apply(rec.progress());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isSudoPasswordProblem);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(noPassword->rollback(rec.progress()));
    EXPECT_TRUE(rec.events.empty());

    auto noKey = makeEngine("pw", std::nullopt);
    error = noKey->apply(rec.progress());
    ASSERT_TRUE(error);
    EXPECT_THAT(error->message.text(), HasSubstr("public SSH key"));
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, bool>>{{0, false}}));
    EXPECT_TRUE(ssh.calls().empty());
}

TEST(SetupApply, WorkingKeySkipsTheKeyInstall) {
    MockSSH ssh(healthy());
    auto engine = makeEngine("pw");
    engine->useKey = true;
    EXPECT_EQ(engine->apply([](int, bool) {}), std::nullopt);
    EXPECT_EQ(ssh.commands().front(), "true");
}

TEST(SetupApply, UploadAndInstallHashes) {
    std::string hash = Sha256::hex(kScript);
    struct Case {
        std::string upload, install;
        std::string expect; // empty: success
    } cases[] = {
        {"printf 'Welcome to lab\\n%s\\n' " + hash, "printf 'sudo: note\\n%s\\n' " + hash, ""},
        {"echo 0000", "echo " + hash, "Uploading setup helper: SHA-256 mismatch on the computer"},
        {"echo " + hash, "echo abc",
         "installed script SHA-256 mismatch (expected " + hash.substr(0, 16) + "…, got abc…)"},
        {"echo " + hash, "true", "got empty)"},
    };
    for (const auto &c : cases) {
        MockSSH ssh(
            healthy(kUploadCase + ") " + c.upload + " ;;\n" + kInstallCase + ") " + c.install + " ;;"));
        auto engine = makeEngine("pw");
        auto error = engine->apply([](int, bool) {});
        if (c.expect.empty())
            EXPECT_EQ(error, std::nullopt) << c.upload;
        else
            EXPECT_THAT(error.value_or(SetupError{}).message.text(), HasSubstr(c.expect)) << c.upload;
    }
}

TEST(SetupApply, RouteCheckOutcomes) {
    struct Case {
        const char *status;
        const char *rollback; // exit status of the helper rollback
        int polls;
        const char *expect;
    } cases[] = {
        {"printf 'apply_state=failed\\napply_error=«Wired»: invalid route\\n'", "0", 1,
         "could not modify the network profile on the computer: «Wired»: invalid route. Original settings "
         "were "
         "restored."},
        {"printf 'apply_state=running\\nrevert=armed\\n'", "1", 16,
         "did not confirm routing through this computer. Connection lost"},
        {"printf 'apply_state=done\\ndefault_via=192.168.1.1\\n'", "0", 15,
         "through 192.168.1.1 instead of this"},
        {"echo 'sudo: a password is required' >&2; exit 1", "0", 15, "none was provided"},
    };
    for (const auto &c : cases) {
        MockSSH ssh(healthy(std::string("*' status') ") + c.status + " ;;\n*' rollback') exit " + c.rollback +
                            " ;;"));
        auto engine = makeEngine("pw");
        auto error = engine->apply([](int, bool) {});
        ASSERT_TRUE(error) << c.status;
        EXPECT_THAT(error->message.text(), HasSubstr(c.expect)) << c.status;
        auto cmds = ssh.commands();
        EXPECT_EQ(countEnding(cmds, " status"), c.polls) << c.status;
        EXPECT_EQ(countEnding(cmds, " rollback"), 1) << c.status;
        EXPECT_EQ(countEnding(cmds, " confirm"), 0) << c.status;
    }
}

// When the rollback after an unconfirmed route fails or loses its answer, the computer's status says what
// holds: only an armed revert is promised, and a computer whose helper does not say its settings are back
// (routes, DNS servers and IPv6 as before) stays admitted, whatever its default routes are.
TEST(SetupApply, FailedRollbackOfAnUnconfirmedRouteSaysWhatHolds) {
    const std::string other = "192.168.1.1";
    const std::string gone = "no longer armed and the computer does not have its previous settings back";
    struct Case {
        const char *rollback; // exit status of the helper rollback
        std::string after;    // the status answer once the rollback has run
        std::string expect;
        bool mayStillRouteHere;
    } cases[] = {
        {"1", "printf 'backup=1\\nrevert=armed\\nsettings_back=0\\ndefault_via=" + kGw + "\\n'",
         "the device will automatically revert its settings in 1", true},
        {"1", "printf 'backup=1\\nrevert=gone\\nsettings_back=0\\ndefault_via=" + kGw + "\\n'", gone, true},
        {"1", "printf 'backup=1\\nrevert=gone\\nsettings_back=1\\ndefault_via=" + other + "\\n'",
         "has its previous settings back (its default route: 192.168.1.1).", false},
        {"1", "printf 'backup=1\\nrevert=gone\\nsettings_back=1\\n'", "(its default route: none).", false},
        // Set by hand to use this computer: its own route goes here, and its own settings are back.
        {"1", "printf 'backup=1\\nrevert=gone\\nsettings_back=1\\ndefault_via=" + kGw + "\\n'",
         "has its previous settings back (its default route: " + kGw + ").", false},
        // Its routes are its own again, but not yet its DNS servers or IPv6.
        {"1",
         "printf 'backup=1\\nrevert=gone\\nsettings_back=0\\ndefault_via=" + other +
             "\\ndefault_routes=" + other + "\\n'",
         gone, true},
        // No answer about its settings is no answer that they are back.
        {"1", "printf 'backup=1\\nrevert=gone\\ndefault_via=" + other + "\\n'", gone, true},
        // Its previous settings go back only once NetworkManager runs again.
        {"1", "printf 'backup=1\\nrevert=unknown\\nrestore=pending\\ndefault_via=" + kGw + "\\n'",
         "goes back to its previous settings is not known", true},
        {"1", "printf 'backup=1\\nrevert=unknown\\nsettings_back=1\\ndefault_via=" + other + "\\n'",
         "goes back to its previous settings is not known", true},
        {"1", "exit 255", "goes back to its previous settings is not known", true},
        // The rollback took effect; only its answer was lost.
        {"255",
         "printf 'backup=0\\nsettings_back=1\\ndefault_via=" + other + "\\ndefault_routes=" + other + "\\n'",
         "Original settings were restored.", false},
        {"255",
         "printf 'backup=0\\nsettings_back=0\\ndefault_via=" + other + "\\ndefault_routes=" + other + "," +
             kGw + "\\n'",
         gone, true},
        {"255", "printf 'busy=1\\n'", "goes back to its previous settings is not known", true},
    };
    for (const auto &c : cases) {
        MockSSH ssh(healthy("*' rollback') : >\"$log/../rollback-ran\"; exit " + std::string(c.rollback) +
                            " ;;\n*' status') if [ -e \"$log/../rollback-ran\" ]; then " + c.after +
                            "; else printf 'apply_state=failed\\napply_error=bad route\\n'; fi ;;"));
        auto engine = makeEngine("pw");
        auto error = engine->apply([](int, bool) {});
        ASSERT_TRUE(error) << c.after;
        EXPECT_THAT(error->message.text(),
                    HasSubstr("could not modify the network profile on the computer: bad route."))
            << c.after;
        EXPECT_THAT(error->message.text(), HasSubstr(c.expect)) << c.after;
        if (!Text::contains(c.expect, "automatically revert")) {
            EXPECT_THAT(error->message.text(), Not(HasSubstr("automatically revert"))) << c.after;
        }
        EXPECT_EQ(error->mayStillRouteHere, c.mayStillRouteHere) << c.after;
        EXPECT_EQ(countEnding(ssh.commands(), " rollback"), 1) << c.after;
        EXPECT_EQ(countEnding(ssh.commands(), " confirm"), 0) << c.after;
    }
}

// A confirm that fails is not retried. One whose answer is lost may still have run: the computer's status
// decides whether the setup stands, is rolled back, or is not known (the computer then stays admitted). A
// refused confirm keeps the computer admitted unless its status says its settings are back.
TEST(SetupApply, ConfirmFailures) {
    const std::string doneStatus = "printf 'apply_state=done\\ndefault_via=" + kGw + "\\n'";
    const std::string backOnRouter =
        "printf 'apply_state=failed\\nsettings_back=1\\ndefault_via=192.168.1.1\\n'";
    const std::string restoredSaid = "echo 'corvane-setup: could not save the new settings (x); the previous "
                                     "settings were restored' >&2; exit 1";
    const std::string refused = "echo 'corvane-setup: could not save the new settings (x); NetworkManager is "
                                "not running, the previous "
                                "settings will be put back once it runs again' >&2; exit 1";
    struct Case {
        std::string confirm;
        std::string statusAfter; // the status answer once confirm has run
        const char *rollback;    // exit status of the helper rollback
        const char *expect;      // nullptr: the apply succeeds
        int rollbacks;
        bool unknown;
    } cases[] = {
        // The computer's timer already restored the old settings: nothing more to undo.
        {"echo 'corvane-setup: the automatic revert already restored the previous settings' >&2; exit 1",
         backOnRouter, "0",
         "Confirming setup: corvane-setup: the automatic revert already restored the previous settings", 0,
         false},
        {refused, "printf 'apply_state=failed\\nrestore=pending\\ndefault_via=" + kGw + "\\n'", "0",
         "will be put back once it runs again", 0, true},
        {refused,
         "printf 'apply_state=failed\\ndefault_via=192.168.1.1\\ndefault_routes=192.168.1.1," + kGw + "\\n'",
         "0", "will be put back once it runs again", 0, true},
        {refused, "exit 255", "0", "will be put back once it runs again", 0, true},
        // Said to be restored: the computer stays admitted unless its status says its settings are back (a
        // route here may be its own; its DNS servers may not be back yet).
        {restoredSaid, "printf 'apply_state=failed\\nsettings_back=0\\ndefault_via=" + kGw + "\\n'", "0",
         "the previous settings were restored", 0, true},
        {restoredSaid, "printf 'apply_state=failed\\nsettings_back=1\\ndefault_via=" + kGw + "\\n'", "0",
         "the previous settings were restored", 0, false},
        {"exit 255", "printf 'apply_state=done\\ndefault_via=" + kGw + "\\nconfirmed=1\\n'", "0", nullptr, 0,
         false},
        {"exit 255", doneStatus, "0",
         "Confirming setup: ssh exited with code 255 Original settings were restored.", 1, false},
        {"kill -TERM $$", doneStatus, "0", "Confirming setup: Cannot reach the computer", 1, false},
        {"exit 255", "exit 255", "0",
         "is not known: the answer to the confirmation was lost (Confirming setup: ssh "
         "exited with code 255)",
         0, true},
        {"exit 255", doneStatus, "1", "the answer to the confirmation was lost", 1, true},
    };
    for (const auto &c : cases) {
        MockSSH ssh(healthy("*' confirm') : >\"$log/../confirm-ran\"; " + c.confirm +
                            " ;;\n*' status') if [ -e \"$log/../confirm-ran\" ]; then " + c.statusAfter +
                            "; else " + doneStatus + "; fi ;;\n*' rollback') exit " + c.rollback + " ;;"));
        auto engine = makeEngine("pw");
        engine->pollInterval = 0;
        auto error = engine->apply([](int, bool) {});
        if (!c.expect) {
            EXPECT_EQ(error, std::nullopt) << c.confirm;
        } else {
            ASSERT_TRUE(error) << c.confirm;
            EXPECT_THAT(error->message.text(), HasSubstr(c.expect)) << c.confirm;
            EXPECT_EQ(error->mayStillRouteHere, c.unknown) << c.confirm << " " << c.statusAfter;
        }
        EXPECT_EQ(countEnding(ssh.commands(), " rollback"), c.rollbacks) << c.confirm << " " << c.statusAfter;
    }
}

// An apply that failed may have left the computer changed: one whose answer was lost may have run, and one
// refused over an earlier apply may have stopped that one's restore. Unless the rollback after it worked, the
// computer stays admitted while its helper does not say its settings are back, or it does not answer.
TEST(SetupApply, FailedApplyKeepsTheComputerAdmittedUnlessItsSettingsAreBack) {
    const std::string notBackYet =
        "corvane-setup: the previous settings of an earlier apply are not back yet";
    struct Case {
        std::string apply;    // the apply step
        const char *rollback; // exit status of the helper rollback
        std::string statusAfter;
        const char *expect;
        bool mayStillRouteHere;
    } cases[] = {
        {"exit 255", "0", "exit 255", "ssh exited with code 255", false},
        {"exit 255", "1",
         "printf 'backup=1\\nsettings_back=1\\ndefault_via=192.168.1.1\\ndefault_routes=192.168.1.1\\n'",
         "ssh exited with code 255", false},
        {"exit 255", "1", "printf 'backup=1\\nsettings_back=0\\ndefault_via=" + kGw + "\\n'",
         "ssh exited with code 255", true},
        {"exit 255", "1", "exit 255", "ssh exited with code 255", true},
        // Refused: its routes go via the router again, but its DNS servers are still the setup's.
        {"echo '" + notBackYet + "' >&2; exit 1", "1",
         "printf 'backup=1\\nrestore=pending\\nsettings_back=0\\ndefault_via=192.168.1.1\\n"
         "default_routes=192.168.1.1\\n'",
         "not back yet", true},
        {"echo '" + notBackYet + "' >&2; exit 1", "1", "exit 255", "not back yet", true},
        {"echo '" + notBackYet + "' >&2; exit 1", "1",
         "printf 'backup=1\\nsettings_back=1\\ndefault_via=192.168.1.1\\n'", "not back yet", false},
        {"echo '" + notBackYet + "' >&2; exit 1", "0", "exit 255", "not back yet", false},
    };
    for (const auto &c : cases) {
        MockSSH ssh(healthy("*' apply '*) " + c.apply + " ;;\n*' rollback') exit " + std::string(c.rollback) +
                            " ;;\n*' status') " + c.statusAfter + " ;;"));
        auto engine = makeEngine("pw");
        auto error = engine->apply([](int, bool) {});
        ASSERT_TRUE(error) << c.apply << " " << c.statusAfter;
        EXPECT_THAT(error->message.text(), HasSubstr(c.expect));
        EXPECT_EQ(error->mayStillRouteHere, c.mayStillRouteHere) << c.apply << " " << c.statusAfter;
    }
}

// The route check must give up in time for the rollback to reach the computer well before its own revert
// fires (30 s after the apply; the check keeps 10 s for that): both moments are stamped on the computer's
// side, so a slow machine running the earlier steps late does not move them.
TEST(SetupApply, RouteCheckEndsBeforeTheRevertTimer) {
    constexpr int kTimer = 30;
    TestSupport::TempDir temp("cv-revert-");
    const std::string stamp = (temp.path() / "rollback-at").string();
    MockSSH ssh(healthy("*' apply '*) date +%s.%N >'" + stamp +
                        ".apply' ;;\n*' status') exec sleep 60 ;;\n"
                        "*' rollback') date +%s.%N >'" +
                        stamp + "' ;;"));
    auto engine = makeEngine("pw", kKey, kTimer);
    auto error = engine->apply([](int, bool) {});
    ASSERT_TRUE(error);
    EXPECT_EQ(countEnding(ssh.commands(), " rollback"), 1);
    double applied = std::stod(TestSupport::readFile(stamp + ".apply"));
    double rolledBack = std::stod(TestSupport::readFile(stamp));
    EXPECT_LT(rolledBack - applied, kTimer - 5) << "the rollback came too close to the computer's own revert";
}

// ---- rollback ------------------------------------------------------------------------------------

TEST(SetupRollback, Outcomes) {
    const std::string lost = "*' rollback') exit 255 ;;\n";
    struct Case {
        std::string scenario;
        const char *expect; // nullptr: success
        int failedAt;
        bool mayStillRouteHere = false;
    } cases[] = {
        {"", nullptr, -1},
        {"*' rollback') echo 'sudo: /usr/local/sbin/corvane-setup: command not found' >&2; exit 1 ;;",
         "Restoring direct internet via router: The remote computer was not configured by Corvane", 1},
        {"true) [ \"$n\" -ge 1 ] && kill -TERM $$; exit 0 ;;",
         "Direct internet was restored, but the computer is not responding: Cannot reach the computer", 2},
        {"true) echo 'Permission denied (publickey).' >&2; exit 255 ;;",
         "Verifying login from this computer: SSH key rejected for bob", 0},
        // The helper's own refusal is the answer: a second rollback after one that worked finds no backup.
        {"*' rollback') echo 'corvane-setup: backup not found' >&2; exit 1 ;;", "backup not found", 1},
        // A lost answer (reapplying a profile may cut the link) is decided by the computer's status: a
        // retired backup and its own settings back mean it worked, also once the rollback has stopped
        // running.
        {lost + "*' status') printf 'backup=0\\nsettings_back=1\\ndefault_via=192.168.1.1\\n' ;;", nullptr,
         -1},
        {lost + "*' status') [ \"$n\" -ge 4 ] && printf "
                "'backup=0\\nsettings_back=1\\ndefault_via=192.168.1.1\\n' || "
                "printf 'busy=1\\nbackup=1\\n' ;;",
         nullptr, -1},
        {lost + "*' status') printf 'backup=1\\nsettings_back=0\\ndefault_via=192.168.1.111\\n' ;;",
         "ssh exited with code 255 Asked again, the computer said its settings were not restored (its "
         "default route: 192.168.1.111)",
         1, true},
        {lost + "*' status') printf 'backup=0\\nsettings_back=0\\ndefault_via=192.168.1.111\\n' ;;",
         "not restored (its default route: 192.168.1.111)", 1, true},
        {lost + "*' status') printf 'backup=1\\nsettings_back=1\\n' ;;",
         "not restored (its default route: none)", 1},
        // A retired backup, but one of two default routes still goes via this computer.
        {lost + "*' status') printf "
                "'backup=0\\nsettings_back=0\\ndefault_via=192.168.1.1\\ndefault_routes=192.168.1.1,"
                "192.168.1.111\\n' ;;",
         "not restored (its default route: 192.168.1.1)", 1, true},
        // A retired backup and the router's route, but not the computer's own DNS servers or IPv6 yet.
        {lost + "*' status') printf "
                "'backup=0\\nsettings_back=0\\ndefault_via=192.168.1.1\\ndefault_routes=192.168.1.1\\n' ;;",
         "not restored (its default route: 192.168.1.1)", 1, true},
        {lost + "*' status') exit 255 ;;",
         "ssh exited with code 255 The computer did not answer when asked again, so whether its settings "
         "were restored is not known",
         1, true},
        {lost + "*' status') printf 'busy=1\\nbackup=1\\n' ;;", "were restored is not known", 1, true},
    };
    for (const auto &c : cases) {
        MockSSH ssh(c.scenario);
        auto engine = makeEngine("pw");
        Recorder rec;
        auto error = engine->rollback(rec.progress());
        if (!c.expect) {
            EXPECT_EQ(error, std::nullopt) << c.scenario;
            EXPECT_EQ(rec.events.size(), 6u) << c.scenario;
            continue;
        }
        ASSERT_TRUE(error) << c.scenario;
        EXPECT_THAT(error->message.text(), HasSubstr(c.expect)) << c.scenario;
        EXPECT_EQ(rec.events.back(), std::make_pair(c.failedAt, false)) << c.scenario;
        EXPECT_EQ(error->mayStillRouteHere, c.mayStillRouteHere) << c.scenario;
        // Nothing is rolled back twice: a second rollback would only answer that the backup is gone.
        EXPECT_EQ(countEnding(ssh.commands(), " rollback"), c.failedAt >= 1 ? 1 : 0) << c.scenario;
    }
}

// ---- progress for the main thread ------------------------------------------------------------------

TEST(SetupProgress, QueuedReportsArriveOnTheMainThreadInOrderAndNotAfterTheContextIsGone) {
    auto &app = TestSupport::app();
    std::vector<std::pair<int, bool>> seen;
    bool offMain = false;
    auto context = std::make_unique<QObject>();
    auto progress = SetupEngine::queuedProgress(context.get(), [&](int step, bool done) {
        offMain = offMain || QThread::currentThread() != app.thread();
        seen.emplace_back(step, done);
    });
    IoPool::run([progress] {
        for (int i = 0; i < 3; ++i) {
            progress(i, false);
            progress(i, true);
        }
    }).waitForFinished();
    EXPECT_TRUE(seen.empty()); // nothing runs before the main thread's loop does
    ASSERT_TRUE(TestSupport::waitUntil([&] { return seen.size() == 6; }));
    EXPECT_FALSE(offMain);
    EXPECT_EQ(seen.front(), std::make_pair(0, false));
    EXPECT_EQ(seen.back(), std::make_pair(2, true));

    IoPool::run([progress] { progress(7, true); }).waitForFinished();
    context.reset();
    TestSupport::runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.size(), 6u);
}
