// Drives a real devices model and setup session inside the lab's controller namespace: turns the real
// gateway core on, sets the lab computer up through a session (login probe, password, run), shows its
// public address, waits for the test script's route checks, then rolls the computer back.
//   session_driver BUNDLE APP_DIR RUN_DIR REMOTE_IP USER PASSWORD_FILE HANDSHAKE_DIR
#include "gateway/GatewayModel.h"
#include "gateway/LaunchMessages.h"
#include "models/DevicesModel.h"
#include "models/SetupSession.h"
#include "networks/Snapshot.h"
#include "platform/Bundle.h"

#include "support/DriverSteps.h"
#include "support/FixtureFiles.h"
#include "support/LabGateway.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
// Each check adds to one shared failure count, and the exit code at the end comes from it. A
// failed check does not end the run, so later steps still execute and print their own results.
TestSupport::CheckLines check("session e2e");

using TestSupport::waitForEvents;

// Cuts all line breaks off the end, so "secret\r\n" reads as "secret", and a clients file of one
// address and a newline compares equal to the bare address.
std::string readAll(const std::string &path) {
    std::string s = TestSupport::readFile(path);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: session_driver BUNDLE APP RUN REMOTE_IP USER PASSWORD_FILE HANDSHAKE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    Bundle::setMainBundlePathForTesting(argv[1]);
    const std::string appDir = argv[2], runDir = argv[3], ip = argv[4], user = argv[5];
    const std::string password = readAll(argv[6]);
    const fs::path handshake = argv[7];

    TestSupport::LabGateway lab(appDir, runDir);
    // Both references point into lab, and the model below keeps a pointer to the gateway. lab has
    // to be declared first, so that it is destroyed last.
    GatewayModel &gateway = lab.model;
    const GatewaySettings &settings = lab.settings;

    // The computer's login is remembered from an earlier session: the probe finds it among the candidates.
    {
        KnownUsers known;
        known.file = appDir + "/known-users.json";
        known.remember(ip, user, std::nullopt, std::string("lab"));
    }
    DevicesModel model(&gateway, true);
    // The model gets the networks by hand here, before a session is opened. The check after it
    // needs one of them to be a LAN that holds the address.
    model.setNet(Networks::snapshot());
    check("this computer's LAN holds the computer", model.net().lan(ip).has_value());

    gateway.turnOn();
    check("the gateway core routes", waitForEvents([&] { return model.coreRoutingActive(); }, 60));
    if (!model.coreRoutingActive())
        std::printf("  gateway: %s\n%s\n", gateway.message().value_or(Phrase()).text().c_str(),
                    LaunchMessages::diagnostics(runDir, gateway.lastLaunch()).c_str());

    model.openSession(SessionMode::setup, ip, std::nullopt, std::nullopt, "lab", std::nullopt);
    // Logins are resolved off the main thread, so the session appears only after events have run.
    // Without one the driver stops here, because everything below uses it.
    check("a session opens", waitForEvents([&] { return model.session() != nullptr; }, 20));
    SetupSession *s = model.session();
    if (!s)
        return 1;
    check("the remembered login is a candidate", s->candidates() == std::vector<std::string>{user});
    s->probe();
    // The result of the wait is dropped on purpose of the next check: after a timeout the stage is
    // still checking, and that check fails. The wait relies on probe() having set the checking
    // stage before it returns.
    waitForEvents([&] { return s->stage() != SetupSession::Stage::checking; }, 60);
    check("the probe tried the login, key not yet authorized: the password is asked for",
          s->stage() == SetupSession::Stage::credentials && s->user() == user && s->needsPassword());

    // The password has to be in the session before connect() starts, since the probe ended by
    // asking for it.
    s->setPassword(password);
    s->connect();
    waitForEvents([&] { return s->stage() != SetupSession::Stage::checking; }, 60);
    check("connecting with the password reaches the review", s->stage() == SetupSession::Stage::review);
    if (s->error())
        std::printf("  error: %s\n", s->error()->text().c_str());

    s->start();
    // Failed ends the wait as well as done, so a run that breaks early is reported at once and
    // does not use up the whole limit.
    waitForEvents(
        [&] { return s->stage() == SetupSession::Stage::done || s->stage() == SetupSession::Stage::failed; },
        240);
    check("the setup run is done", s->stage() == SetupSession::Stage::done);
    if (s->error())
        std::printf("  error: %s\n", s->error()->text().c_str());
    check("the password is gone after the run", s->password().empty());
    const Device *stored = nullptr;
    for (const auto &d : model.managed())
        if (d.ip == ip)
            stored = &d;
    check("the computer is stored, enabled and configured by this program",
          stored && stored->enabled && stored->viaApp == true && stored->user == user);
    // The whole file is compared, so this also proves that no second computer is listed.
    check("the clients file lists it", readAll(appDir + "/ctl/clients") == ip);

    model.refreshPublic(ip, true);
    waitForEvents([&] { return model.state(ip).publicIP.kind != PublicIPView::Kind::checking; }, 60);
    std::printf("  public line: %s\n", model.publicLine(ip).c_str());
    // The unnamed stream closes at the end of its statement. The public line is therefore fully
    // written before setup-done appears, and a script that waits for setup-done can read it.
    std::ofstream(handshake / "public") << model.publicLine(ip);

    std::ofstream(handshake / "setup-done") << "1";
    // A timeout here is not checked: the rollback then goes ahead without the script's signal.
    waitForEvents([&] { return fs::exists(handshake / "continue"); }, 120);

    model.closeSession();
    model.openSession(SessionMode::rollback, ip, std::nullopt, std::nullopt, "lab", std::nullopt);
    // The mode is tested as well as the pointer, so that only the rollback session ends the wait,
    // not a setup session.
    waitForEvents([&] { return model.session() && model.session()->mode() == SessionMode::rollback; }, 20);
    SetupSession *r = model.session();
    r->probe();
    waitForEvents([&] { return r->stage() != SetupSession::Stage::checking; }, 60);
    // The setup session has dropped its password by now, so the driver's own copy is given again,
    // but only if the probe could not do without it.
    if (r->needsPassword())
        r->setPassword(password);
    r->rollback();
    waitForEvents(
        [&] { return r->stage() == SetupSession::Stage::done || r->stage() == SetupSession::Stage::failed; },
        240);
    check("the rollback is done", r->stage() == SetupSession::Stage::done);
    if (r->error())
        std::printf("  error: %s\n", r->error()->text().c_str());
    check("the computer is no longer managed", !model.store().contains(ip));

    gateway.turnOff();
    // The core is watched through its status file. Waiting for it to stop keeps it from still
    // running when lab is destroyed on return.
    waitForEvents([&] { return !GatewayModel::isCoreRunning(settings.statusPath); }, 30);
    std::printf("%d failure(s)\n", check.failures());
    return check.failures() == 0 ? 0 : 1;
}
