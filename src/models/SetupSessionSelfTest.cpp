// The session part of --self-test-setup: real setup sessions on a real devices model and setup engine,
// with a stand-in SSH client, checking this computer's address for the device, the login probe in
// rollback mode, a wrong and a right sudo password, and rollback with passwordless sudo.
#include "devices/SelfTestReport.h"
#include "foundation/SSHExec.h"
#include "foundation/Text.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"
#include "models/SetupSession.h"
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Both passwords are compared inside a single-quoted shell string or pass through one input line,
// so neither may hold an apostrophe or a line break.
const char *const kAcceptedPasswordTen = "Sesamopenx"; // ten letters
const char *const kWrongPassword = "Wrongpw";          // seven letters

// The stand-in SSH client: logs "<remote command>|<first input line>" and answers like a computer whose
// sudo needs a password unless the marker file `nopass` exists.
std::string mockScript(const fs::path &dir) {
    // The folder is pasted between single quotes, so its path must not contain one. The script
    // takes its last argument as the remote command and reads one input line, which is where a
    // password for sudo -S arrives. Each call is logged before it is answered, so refused attempts
    // leave a line too. A command that matches no pattern exits with 99, so a changed remote
    // command shows up as a failed check.
    std::string d = dir.string();
    return "#!/bin/bash\n"
           "dir='" +
           d +
           "'\n"
           "cmd=\"${@: -1}\"\n"
           "IFS= read -r first || true\n"
           "printf '%s|%s\\n' \"$cmd\" \"$first\" >> \"$dir/calls.log\"\n"
           "case \"$cmd\" in\n"
           "  true) exit 0 ;;\n"
           "  'bash -s -- preflight'*)\n"
           "    nop=0; [ -e \"$dir/nopass\" ] && nop=1\n"
           "    printf 'hostname=lab2\\nos=Ubuntu\\nuser=bob\\nnm_active=1\\nsudo_nopasswd=%s\\ngw_ping=0\\n"
           "via_gw=1\\nbackup=1\\nprofiles_n=0\\n' \"$nop\"\n"
           "    exit 0 ;;\n"
           "  \"env LC_ALL=C sudo -n \"*\" corvane-setup rollback\")\n"
           "    [ -e \"$dir/nopass\" ] && exit 0\n"
           "    echo 'sudo: a password is required' >&2; exit 1 ;;\n"
           "  \"env LC_ALL=C sudo -S -p '' \"*\" corvane-setup rollback\")\n"
           "    [ \"$first\" = '" +
           std::string(kAcceptedPasswordTen) +
           "' ] && exit 0\n"
           "    echo 'sudo: 1 incorrect password attempt' >&2; exit 1 ;;\n"
           "  *) echo \"unexpected: $cmd\" >&2; exit 99 ;;\n"
           "esac\n";
}

std::string readAll(const fs::path &path) {
    return SelfTestFiles::read(path.string());
}

void writeAll(const fs::path &path, const std::string &content) {
    SelfTestFiles::write(path.string(), content);
}

// Two /24 networks, with en0 as the primary one. The toInt results are dereferenced unchecked, so
// these literals must stay valid IPv4 addresses.
Networks::NetworkSnapshot fixtureSnapshot() {
    Networks::NetworkSnapshot s;
    Networks::LANSubnet en0{"en0", "192.168.1.111", *Networks::toInt("192.168.1.0"),
                            *Networks::toInt("255.255.255.0")};
    Networks::LANSubnet en5{"en5", "10.20.0.1", *Networks::toInt("10.20.0.0"),
                            *Networks::toInt("255.255.255.0")};
    s.lans = {en0, en5};
    s.primary = en0;
    s.router = "192.168.1.1";
    s.thisComputerEgressIface = "en0";
    s.loaded = true;
    return s;
}

Device managedDevice(const std::string &ip, const std::string &name) {
    Device d;
    d.ip = ip;
    d.name = name;
    d.user = "bob";
    d.viaApp = true;
    d.enabled = true;
    return d;
}

// Lets the sessions' work on the main thread progress until the stage is reached or 5 s have passed.
void waitForStage(const SetupSession &session, SetupSession::Stage stage) {
    // Returns nothing about a timeout, so callers check the stage again afterwards. A session
    // already in the wanted stage ends the wait at once; a wait for credentials after probe()
    // therefore relies on probe() having left that stage before it returns.
    QElapsedTimer clock;
    clock.start();
    while (session.stage() != stage && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

using Checks = SelfTestReport;

// Puts the process-wide poll interval back at scope end. It has to be constructed before the value
// is changed, because it saves whatever is set at that moment.
struct SavedPollInterval {
    double poll = SetupEngine::defaultPollInterval;
    ~SavedPollInterval() { SetupEngine::defaultPollInterval = poll; }
};

// Starts from the current settings and replaces only the client, its key folder and the chosen
// identity, so the user's own SSH folder is not the one configured here.
SSHExec::Settings mockClientSettings(const fs::path &dir) {
    SSHExec::Settings s = SSHExec::settings();
    s.binary = (dir / "mock-ssh.sh").string();
    s.sshDir = (dir / "ssh").string();
    s.identity.reset();
    return s;
}

// Destruction order matters: the sessions go before the model they point to, the model before its
// gateway, and the SSH settings and poll interval are restored last.
void runChecks(Checks &t, const fs::path &dir) {
    SavedPollInterval savedPoll;
    SSHExec::ScopedSettings ssh(mockClientSettings(dir));
    SetupEngine::defaultPollInterval = 0.02;

    GatewayModel gateway((dir / "app").string());
    DevicesModel model(&gateway, true);
    model.setNet(fixtureSnapshot());

    SetupSession usbBox(SessionMode::setup, "10.20.0.42", "bob", "usb-box", std::nullopt, {}, &model);
    t.check("session: with multiple LANs, picks Mac IP in device subnet rather than primary",
            usbBox.gatewayAddress() == "10.20.0.1");

    using Stage = SetupSession::Stage;
    // The device is put in the model first so that its removal can be checked after the rollback.
    model.addManaged(managedDevice("192.168.1.120", "lab2"));
    SetupSession lab2(SessionMode::rollback, "192.168.1.120", "bob", "lab2", std::nullopt, {"bob"}, &model);
    lab2.probe();
    waitForStage(lab2, Stage::credentials);
    // The preflight answer carries sudo_nopasswd=0, hence the password request, and gw_ping=0,
    // which must not become an error in rollback mode.
    t.check("session rollback: probe without .pub and gw_ping=0 asks sudo password without setup blocker",
            lab2.stage() == Stage::credentials && lab2.needsPassword() && !lab2.error() &&
                lab2.user() == "bob");

    // The script refuses this on its sudo -S branch with exit code 1.
    lab2.setPassword(kWrongPassword);
    lab2.rollback();
    waitForStage(lab2, Stage::failed);
    t.check("session rollback: wrong sudo password enables canRetryWithPassword",
            lab2.stage() == Stage::failed && lab2.canRetryWithPassword() && lab2.error() &&
                Text::contains(lab2.error()->text(), "Incorrect sudo password"));

    // The same session goes on to a second attempt, with no new probe() in between.
    lab2.backToCredentials();
    lab2.setPassword(kAcceptedPasswordTen);
    lab2.rollback();
    waitForStage(lab2, Stage::done);
    // The log still holds the refused attempt, so the absence of "sudo -n " below covers both
    // runs. The text after the bar is the first input line, which shows that the password went
    // through standard input and not the command line.
    std::string log = readAll(dir / "calls.log");
    bool removed = !model.store().contains("192.168.1.120");
    t.check("session rollback: entered password passed to sudo -S and rollback succeeded",
            lab2.stage() == Stage::done &&
                Text::contains(log, std::string(" corvane-setup rollback|") + kAcceptedPasswordTen) &&
                Text::contains(log, "env LC_ALL=C sudo -S -p '' ") && !Text::contains(log, "sudo -n ") &&
                removed);

    // The script tests only that the marker exists, and does so on each call, so it must be there
    // before lab3 probes.
    writeAll(dir / "nopass", "");
    writeAll(dir / "calls.log", "");
    model.addManaged(managedDevice("192.168.1.121", "lab3"));
    SetupSession lab3(SessionMode::rollback, "192.168.1.121", "bob", "lab3", std::nullopt, {"bob"}, &model);
    lab3.probe();
    waitForStage(lab3, Stage::credentials);
    t.check("session rollback: with sudo -n, password is not required",
            lab3.stage() == Stage::credentials && !lab3.needsPassword());

    lab3.rollback();
    waitForStage(lab3, Stage::done);
    t.check("session rollback: with sudo -n, rollback runs without password",
            lab3.stage() == Stage::done &&
                Text::contains(readAll(dir / "calls.log"), "env LC_ALL=C sudo -n ") &&
                Text::contains(readAll(dir / "calls.log"), " corvane-setup rollback|"));
}

} // namespace

int SetupSession::runRollbackSelfTests() {
    Checks t("self-test-setup");
    if (!Bundle::resourcePath("device-setup", "sh")) {
        // Every session needs the setup helper: a bundle without it cannot pass for a working one.
        t.check("session: device-setup.sh is in the application bundle", false);
        // Leaves before any application object or folder is created, with the failed check
        // counted.
        return t.failures();
    }
    // Waiting for a stage processes Qt events, which needs an application object. QCoreApplication
    // keeps referring to argc and argv, so they are static and outlive it.
    std::unique_ptr<QCoreApplication> ownApp;
    static int argc = 1;
    static char name[] = "corvane-self-test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        ownApp = std::make_unique<QCoreApplication>(argc, argv);

    fs::path dir = SelfTestFiles::makeFolder("cv-rb-session-");
    std::error_code ignored;
    fs::create_directories(dir / "ssh", ignored);
    // Only the private key is written, with no .pub beside it, which is the case the first
    // rollback probe covers.
    writeAll(dir / "ssh" / "id_ed25519", "k");
    writeAll(dir / "mock-ssh.sh", mockScript(dir));
    // The script is launched as a program, so it needs the execute bit. Errors here are not
    // reported directly; they surface as failed checks.
    fs::permissions(dir / "mock-ssh.sh", fs::perms(0755), ignored);
    writeAll(dir / "calls.log", "");
    runChecks(t, dir);
    // By now runChecks has returned and its sessions and model are gone.
    SelfTestFiles::removeFolder(dir.string());
    return t.failures();
}
