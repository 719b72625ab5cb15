// Drives the main window's sheets like a person, on an X server inside the lab's controller namespace,
// with the real gateway core: opens the setup sheet for the lab's computer, types the login and the
// password, reviews, connects and watches the steps, then removes the computer with "Restore Internet
// First", which hands it back to its router.
//   sheets_driver BUNDLE APP_DIR RUN_DIR REMOTE_IP REMOTE_MAC USER PASSWORD_FILE HANDSHAKE_DIR
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"
#include "models/SetupSession.h"
#include "networks/Snapshot.h"
#include "platform/Bundle.h"
#include "ui/Button.h"
#include "ui/DeviceSheets.h"
#include "ui/MainWindow.h"
#include "ui/RemoveDeviceSheet.h"
#include "ui/SetupSheet.h"
#include "ui/Theme.h"
#include "ui/ViewKit.h"

#include "support/DriverSteps.h"
#include "support/FixtureFiles.h"
#include "support/LabGateway.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;
using Stage = SetupSession::Stage;
// Counts the failed checks for main's exit code. Main has its own early returns where a null sheet
// or session would be used next.
TestSupport::CheckLines check("sheets e2e");

using TestSupport::waitForEvents;

// Without a newline, find gives npos and substr keeps the whole text. Cutting at the newline
// matters for the password file: a line end would otherwise stay in the password that is compared
// with the session's below.
std::string readLine(const std::string &path) {
    std::string text = TestSupport::readFile(path);
    return text.substr(0, text.find('\n'));
}

// What is on the screen, for a person to look at when CORVANE_UI_SHOTS names a folder.
void shot(QWidget *window, const std::string &name) {
    const char *dir = std::getenv("CORVANE_UI_SHOTS");
    if (!dir || !*dir || !window)
        return;
    fs::create_directories(dir);
    QTest::qWait(300); // the new stage fades in and the sheet fits its height
    QImage image = window->screen()->grabWindow(window->winId()).toImage();
    image.save(QString::fromStdString((fs::path(dir) / ("e2e-" + name + ".png")).string()));
}

// Accepts null, so a wait can poll for a sheet that does not exist yet.
bool visible(QWidget *w) {
    return w && w->isVisible();
}

// Sends real key events, so the field reacts as it does to a person typing. Nothing is cleared
// first: text already in the field stays.
void type(QLineEdit *field, const std::string &text) {
    field->setFocus();
    QTest::keyClicks(field, QString::fromStdString(text));
}

// Waits for the session to leave checking or running; false when it is gone.
bool settled(DevicesModel &model, int seconds) {
    // The session is read from the model on every poll, since a pointer kept from before could
    // outlive it; a null session ends the wait too. A stage that had already settled also meets
    // the condition, so the click or key before this call must have moved the session on. The
    // callers check the stage themselves afterwards.
    return waitForEvents(
        [&] {
            SetupSession *s = model.session();
            return !s || (s->stage() != Stage::checking && s->stage() != Stage::running);
        },
        seconds);
}

void report(SetupSession *s) {
    if (s && s->error())
        std::printf("  session error: %s\n", s->error()->text().c_str());
}

} // namespace

int main(int argc, char **argv) {
    // The program's name and eight arguments. A wrong count exits with 2, apart from the 1 of a
    // failed run.
    if (argc != 9) {
        std::fprintf(stderr, "usage: sheets_driver BUNDLE APP RUN REMOTE_IP REMOTE_MAC USER PASSWORD_FILE "
                             "HANDSHAKE\n");
        return 2;
    }
    QApplication app(argc, argv);
    Theme::install(app, Scheme::light);
    Bundle::setMainBundlePathForTesting(argv[1]);
    const std::string appDir = argv[2], runDir = argv[3], ip = argv[4], mac = argv[5], user = argv[6];
    const std::string password = readLine(argv[7]);
    const fs::path handshake = argv[8];

    // The order of these declarations matters: locals are destroyed in reverse, so the window goes
    // before the models it was given, and the devices model before the gateway it points to.
    TestSupport::LabGateway lab(appDir, runDir);
    GatewayModel &gateway = lab.model;
    const GatewaySettings &settings = lab.settings;
    DevicesModel model(&gateway, true);
    model.setNet(Networks::snapshot());

    MainWindow window(gateway, model);
    window.show();
    check("the window is on the screen", QTest::qWaitForWindowExposed(&window));

    gateway.turnOn();
    check("the gateway core routes", waitForEvents([&] { return model.coreRoutingActive(); }, 60));

    // The computer as a LAN scan finds it: no login is known for it yet.
    window.openSetup(SessionMode::setup, DiscoveredHost{ip, mac, std::string("lab-box"), true});
    check("the setup sheet opens",
          waitForEvents([&] { return visible(window.deviceSheets()->setupSheet()); }, 20));
    SetupSheet *sheet = window.deviceSheets()->setupSheet();
    SetupSession *s = model.session();
    if (!sheet || !s)
        return 1;
    check("the sheet is modal over the window", sheet->isModal() && sheet->parentWidget() == &window);
    settled(model, 30);
    check("no login is known: the username is asked for",
          s->stage() == Stage::credentials && s->loginUnknown() && visible(sheet->usernameBanner()));
    shot(sheet, "credentials");

    // The first pass sends the username alone. The session goes back to credentials, this time
    // with needsPassword set, and only then is the password typed.
    type(sheet->userField(), user);
    QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
    settled(model, 60);
    check("the key is not authorized yet: the password is asked for",
          s->stage() == Stage::credentials && s->needsPassword() && visible(sheet->passwordField()));
    report(s);
    type(sheet->passwordField(), password);
    check("the password reaches the session, not the screen",
          s->password() == password && sheet->passwordField()->echoMode() == QLineEdit::Password);
    QTest::keyClick(sheet->passwordField(), Qt::Key_Return);
    settled(model, 60);
    check("Return checks the computer and the review shows", s->stage() == Stage::review);
    report(s);
    // A name of "?" counts as no name here, just like an empty one.
    check("the review names the computer and shows no key pill for a password login",
          !sheet->hostNameLabel()->text().isEmpty() && sheet->hostNameLabel()->text() != "?" &&
              !visible(sheet->sshKeyPill()));
    shot(sheet, "review");

    // Collected from the signal, as a step can pass through a state between two polls. The
    // connection is made before the click on Connect so that the first changes are not missed. The
    // lambda holds both sets by reference, so they must outlive the session's signals. Being sets,
    // they count a step once: three signals that show step 2 as done add one entry.
    std::set<int> seenRunning, seenDone;
    QObject::connect(s, &SetupSession::stepsChanged, [&] {
        for (const SetupSession::Step &step : s->steps()) {
            if (step.state == SetupSession::StepState::running)
                seenRunning.insert(step.id);
            if (step.state == SetupSession::StepState::done)
                seenDone.insert(step.id);
        }
    });
    QTest::mouseClick(sheet->connectButton(), Qt::LeftButton);
    check("the run starts", waitForEvents([&] { return s->stage() == Stage::running; }, 10));
    shot(sheet, "running");
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    // The stage must still be running here, so a run that ended while the picture was taken would
    // fail this check too.
    check("Escape and the window's close leave a running setup alone",
          model.session() == s && visible(sheet) && s->stage() == Stage::running);
    settled(model, 240);
    check("the setup is done", s->stage() == Stage::done && visible(sheet->doneText()));
    report(s);
    // Starts false for an empty list, so a run without steps cannot pass.
    bool allDone = !s->steps().empty();
    for (const SetupSession::Step &step : s->steps())
        allDone = allDone && step.state == SetupSession::StepState::done;
    // Every step must have been seen done, but only one needs to have been seen running: a quick
    // step may be done by the time a signal comes.
    check("every step was shown running or done and ended done",
          allDone && seenDone.size() == s->steps().size() && !seenRunning.empty());
    check("the password is gone after the run",
          s->password().empty() && sheet->passwordField()->text().isEmpty());
    shot(sheet, "done");
    // A copy, because the removal below needs the device after the session has been let go. It
    // stays empty when no managed device has this address.
    std::optional<Device> stored;
    for (const Device &d : model.managed())
        if (d.ip == ip)
            stored = d;
    check("the computer is stored as configured here",
          stored && stored->viaApp == true && stored->user == user);

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // wait begins. Events keep running until something outside creates "continue"; after 120
    // seconds the run goes on without it.
    std::ofstream(handshake / "setup-done") << "1";
    waitForEvents([&] { return fs::exists(handshake / "continue"); }, 120);

    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    // The model must drop the session during the click itself, while the sheet may take up to 5
    // seconds to go. The pointer s is not used from here on.
    check("Close lets the session go and the sheet closes",
          model.session() == nullptr &&
              waitForEvents([&] { return !window.deviceSheets()->setupSheet(); }, 5));
    if (!stored)
        return 1;

    window.askRemove(*stored);
    RemoveDeviceSheet *removal = window.deviceSheets()->removeSheet();
    check("the removal sheet offers Restore Internet First",
          removal && waitForEvents([&] { return visible(removal); }, 5) && removal->restoreFirstButton());
    shot(removal, "remove");
    QTest::mouseClick(removal->restoreFirstButton(), Qt::LeftButton);
    check("the removal sheet closes first", !window.deviceSheets()->removing());
    check("the rollback sheet opens",
          waitForEvents([&] { return model.session() && visible(window.deviceSheets()->setupSheet()); }, 20));
    // The rollback has its own session, so both pointers are fetched again; the earlier ones
    // belong to the setup that was closed.
    sheet = window.deviceSheets()->setupSheet();
    SetupSession *r = model.session();
    if (!sheet || !r)
        return 1;
    settled(model, 60);
    check("the rollback knows the login and asks for the sudo password",
          r->mode() == SessionMode::rollback && r->user() == user && r->stage() == Stage::credentials &&
              r->needsPassword() && !sheet->userField()->isEnabled());
    report(r);
    type(sheet->passwordField(), password);
    shot(sheet, "rollback");
    QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
    settled(model, 240);
    check("the rollback is done", r->stage() == Stage::done);
    report(r);
    check("the computer is no longer managed", !model.store().contains(ip));
    shot(sheet, "rolled-back");
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    check("the sheet closes", model.session() == nullptr);

    // Turning off is only a request: events run for up to 30 seconds until the status file no
    // longer shows a running core, so that the program does not exit ahead of it.
    gateway.turnOff();
    waitForEvents([&] { return !GatewayModel::isCoreRunning(settings.statusPath); }, 30);
    std::printf("%d failure(s)\n", check.failures());
    return check.failures() == 0 ? 0 : 1;
}
