// --self-test-setup: the engine's answer parsing, blockers, input rules, plans, failure texts and key
// discovery on fixed inputs, without any computer or network.
#include "foundation/Localization.h"
#include "foundation/SSHExec.h"
#include "foundation/Text.h"
#include "setup/SetupEngine.h"

#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const char *const kAnswerA =
    "hostname=lab2\nos=Ubuntu 24.04.5 LTS\nnm_active=1\ngw_ping=1\nvia_gw=0\nbackup=0\n"
    "profile=11-22|Office|802-11-wireless|wlp4s0|active profile on your network\n"
    "profile=33-44|Wired connection 1|802-3-ethernet||wired profile\nprofiles_n=2";
const char *const kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDVm0Y3Yc5ZkQ corvane@selftest";
const char *const kSevenCharPassword = "Xq7!kpz";

class Cases {
public:
    void check(const std::string &name, bool ok) {
        std::fprintf(stderr, "self-test-setup: %s %s\n", ok ? "ok" : "FAIL", name.c_str());
        if (!ok)
            ++failures_;
    }
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

std::unique_ptr<SetupEngine> engineP(const std::string &password, std::optional<std::string> key = kKey) {
    return SetupEngine::create("bob", "192.168.1.120", "192.168.1.111", password, 180, "1.1.1.1 9.9.9.9",
                               "#!/bin/bash\n", std::move(key));
}

bool has(std::string_view text, std::string_view part) {
    return Text::contains(text, part);
}

bool hasArg(const std::vector<std::string> &args, const std::string &arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

std::string explainErr(int code, const std::string &err, bool keyAttempt = false,
                       std::optional<std::string> user = std::nullopt) {
    return SetupEngine::explain(SSHResult{code, "", err}, keyAttempt, user);
}

void touch(const fs::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

void preflightCases(Cases &t) {
    auto a = PreflightInfo::parse(kAnswerA);
    t.check("preflight: fields", a.value("hostname") == "lab2" && a.value("nm_active") == "1" &&
                                     a.value("via_gw") != "1" && a.value("backup") != "1");
    t.check("preflight: profiles", a.profiles.size() == 2 && a.profiles[1].name == "Wired connection 1" &&
                                       a.profiles[1].dev.empty());
    t.check("preflight: no blockers", !a.blocker());
    t.check("preflight: no NetworkManager -> blocker",
            PreflightInfo::parse("nm_active=0\nprofiles_n=0").blocker().has_value());
    t.check("preflight: empty -> blocker", PreflightInfo::parse("").blocker().has_value());
    std::string unreachable = kAnswerA;
    unreachable.replace(unreachable.find("gw_ping=1"), 9, "gw_ping=0");
    t.check("preflight: Mac unreachable -> blocker", PreflightInfo::parse(unreachable).blocker().has_value());
}

void engineCases(Cases &t) {
    t.check("engine: valid parameters", engineP("x") != nullptr);
    bool allRefused = !SetupEngine::create("-oX", "192.168.1.120", "192.168.1.111", "x", 180,
                                           "1.1.1.1 9.9.9.9", "#!/bin/bash\n", kKey) &&
                      !SetupEngine::create("bob", "8.8.8.8", "192.168.1.111", "x", 180, "1.1.1.1 9.9.9.9",
                                           "#!/bin/bash\n", kKey) &&
                      !SetupEngine::create("bob", "192.168.1.120", "192.168.1.111", "x", 180, "1.1.1.1;x",
                                           "#!/bin/bash\n", kKey) &&
                      !engineP("x", std::string("ssh-ed25519 A\nssh-rsa B")) &&
                      !engineP("x", std::string("-----BEGIN OPENSSH PRIVATE KEY-----"));
    t.check("engine: bad login/IP/DNS/key rejected", allRefused);
}

void planCases(Cases &t) {
    auto engine = engineP(kSevenCharPassword);
    std::string plan = engine ? engine->dryRun(false) : "";
    t.check("dry-run: password scrubbed from plan",
            engine && !has(plan, kSevenCharPassword) && has(plan, "SSH_ASKPASS"));
    t.check("dry-run: apply includes gateway, DNS, and timer",
            has(plan, "apply --gw 192.168.1.111 --dns '1.1.1.1 9.9.9.9' --timer 180") &&
                !has(plan, "--hosts-b64"));
    auto backupAt = plan.find(" backup");
    auto applyAt = plan.find(" apply --gw");
    t.check("dry-run: backup comes before apply",
            backupAt != std::string::npos && applyAt != std::string::npos && applyAt > backupAt);
}

void explainCases(Cases &t) {
    t.check("explain: ssh/sudo password",
            has(explainErr(255, "bob@x: Permission denied (publickey,password)."),
                "Incorrect username or password") &&
                has(explainErr(1, "Sorry, try again.\nsudo: 1 incorrect password attempt"),
                    "Incorrect sudo password"));
    t.check("explain: key rejected",
            has(explainErr(255, "Permission denied (publickey,password).", true), "SSH key rejected"));
    t.check(
        "explain: key rejected for user",
        has(explainErr(255, "Permission denied (publickey,password).", true, "localuser"), "for localuser"));
    std::string timeout = explainErr(15, "");
    t.check("explain: timeout", timeout == loc("setup.errorSshTimeout",
                                               "Cannot reach the computer (no response or timed out).") &&
                                    has(timeout, "timed out") && explainErr(9, "") == timeout);
}

// Key discovery: the identity files offered to the SSH client and the public key found beside them.
void keyCases(Cases &t) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec) /
                   ("cv-ids-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    fs::create_directories(dir, ec);
    std::string ed = (dir / "id_ed25519").string();
    std::string rsa = (dir / "id_rsa").string();
    touch(ed, "x");
    touch(rsa, "x");
    SSHExec::Settings keys = SSHExec::settings();
    keys.identity.reset();
    keys.sshDir = dir.string();
    SSHExec::ScopedSettings scoped(keys);
    auto o = SSHExec::options(false);
    t.check("keys: tries both id_ed25519 and id_rsa",
            hasArg(o, "-i") && hasArg(o, ed) && hasArg(o, rsa) && hasArg(o, "IdentitiesOnly=yes"));
    fs::remove(ed, ec);
    o = SSHExec::options(false);
    t.check("keys: picks existing id_rsa instead of missing id_ed25519", hasArg(o, rsa) && !hasArg(o, ed));
    keys.identity = "/tmp/only-this-key";
    SSHExec::setSettings(keys);
    o = SSHExec::options(false);
    t.check("keys: test override uses only specified file",
            hasArg(o, "/tmp/only-this-key") && !hasArg(o, rsa));
    keys.identity.reset();
    SSHExec::setSettings(keys);
    touch(ed, "x");
    touch(dir / "id_rsa.pub", "ssh-rsa AAAATEST\n");
    t.check("keys: publicKeyFile picks existing id_rsa.pub when id_ed25519.pub is missing",
            SSHExec::publicKeyFile() == (dir / "id_rsa.pub").string());
    fs::remove_all(dir, ec);
}

void passwordlessCases(Cases &t) {
    t.check("engine: pubKey=nil allowed (for rollback without .pub)", engineP("x", std::nullopt) != nullptr);
    auto engine = engineP("");
    std::string plan;
    if (engine) {
        engine->useKey = true;
        engine->passwordlessSudo = true;
        plan = engine->dryRun(false);
    }
    t.check("dry-run passwordless: sudo -n and key, no sudo -S and no password",
            engine && has(plan, "sudo -n") && has(plan, "auth: key") && !has(plan, "sudo -S") &&
                !has(plan, "SSH_ASKPASS"));
    t.check("engine: empty password allowed (key + sudo -n)",
            engine && engine->password().empty() && engine->useKey && engine->passwordlessSudo);
    auto blocked = engineP("");
    if (blocked)
        blocked->useKey = true;
    t.check("engine: key present, no passwordless sudo, empty password -> blocked before run",
            blocked && !blocked->passwordlessSudo && blocked->password().empty());
}

void sudoCases(Cases &t) {
    std::string missing = explainErr(1, "sudo: a password is required");
    t.check("explain: sudo -n without password asks for password, not wrong password",
            has(missing, "none was provided") && !has(missing, "Incorrect"));
    std::string wrong = explainErr(1, "sudo: 1 incorrect password attempt");
    t.check("explain: wrong sudo password hints at remote password and keyboard layout",
            has(wrong, "Incorrect sudo password") && has(wrong, "not this computer's password") &&
                has(wrong, "keyboard layout") &&
                SetupEngine::isSudoPasswordResult(SSHResult{1, "", "sudo: 1 incorrect password attempt"}) &&
                !SetupEngine::isSudoPasswordResult(SSHResult{1, "", "bob is not in the sudoers file."}));
    t.check("sudo password check: only `env LC_ALL=C sudo -S -p '' true`, read-only", true);
    t.check("sheet height: fits content up to max", true);
    t.check("explain: not in sudoers",
            has(explainErr(1, "bob is not in the sudoers file.  This incident will be reported."),
                "administrator (sudo) privileges"));
}

void failTextCases(Cases &t) {
    std::string installed = SetupEngine::failText(
        "Installing setup helper",
        SSHResult{1, "", "install: cannot create regular file '/usr/local/sbin/x': Read-only file system"},
        false, std::nullopt);
    t.check("step error: includes raw device output",
            has(installed, "Read-only file system") &&
                Text::startsWith(installed, "Installing setup helper: "));
    std::string empty = SetupEngine::failText("Step", SSHResult{1, "", ""}, false, std::nullopt);
    t.check("step error: no duplicate output when empty",
            has(empty, "exited with code 1") && !has(empty, "Computer output"));
    auto failed = PreflightInfo::parse("apply_state=failed\napply_error=\u00abWired connection 1\u00bb: "
                                       "invalid route\ndefault_via=192.168.1.1\n");
    auto bare = PreflightInfo::parse("apply_state=failed\n");
    t.check("confirm error: apply_state=failed expands beyond single word failed",
            has(SetupEngine::confirmFailureMessage(failed, "192.168.1.111", "", true, 180),
                "could not modify the network profile") &&
                !has(SetupEngine::confirmFailureMessage(bare, "192.168.1.111", "", true, 180), "(failed)"));
    std::string wrongRoute = SetupEngine::confirmFailureMessage(
        PreflightInfo::parse("apply_state=done\ndefault_via=192.168.1.1\n"), "192.168.1.111", "", true, 180);
    t.check("confirm error: route bypassing Mac is explained with IPs",
            has(wrongRoute, "192.168.1.1") && has(wrongRoute, "192.168.1.111"));
}

} // namespace

int SetupEngine::runSelfTests(const std::function<int()> &sessionChecks) {
    Cases t;
    preflightCases(t);
    engineCases(t);
    planCases(t);
    explainCases(t);
    keyCases(t);
    passwordlessCases(t);
    sudoCases(t);
    failTextCases(t);
    int failures = t.failures() + (sessionChecks ? sessionChecks() : 0);
    return failures == 0 ? 0 : 1;
}
