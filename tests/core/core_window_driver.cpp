// The This Computer page in a real window on an X server, on the gateway model of the app driving the real
// gateway core in the namespace lab (the stand-in prompt runs the launch as root in the gateway's
// namespace). The script kills the core's service; the page must then say that the devices stay blocked
// and what releases them, and turning the gateway on and off again (as quitting does) must release them.
//   core_window_driver <base dir> <run dir> <log path> <script> <prompt program> [prompt args...]
// Handshake files in <base dir>: it writes "routing" once the core blocks, waits for "killed", writes
// "shown" once the page names what the dead service left, turns the gateway on again and writes "again"
// once the new service blocks, waits for "proceed", then turns the gateway off. Each step prints one line.
#include "DriverSettings.h"

#include "foundation/Localization.h"
#include "ui/Animations.h"
#include "ui/CommandValue.h"
#include "ui/Label.h"
#include "ui/Theme.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"
#include "ui/WrappingLabel.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Phase = GatewayModel::Phase;

// Runs events (the page's redraws, the readings of the status timer) until `done` or the limit.
bool runUntil(const std::function<bool()> &done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

bool waitForFile(const std::string &path, std::chrono::seconds limit) {
    return runUntil([&] { return fs::exists(path); }, limit);
}

void note(const std::string &path) {
    std::ofstream(path).put('\n');
}

// What is on the screen, for a person to look at when CORVANE_UI_SHOTS names a folder.
void shot(QWidget &window, const std::string &name) {
    const char *dir = std::getenv("CORVANE_UI_SHOTS");
    if (!dir || !*dir)
        return;
    fs::create_directories(dir);
    runUntil([] { return false; }, std::chrono::seconds(0));
    window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .save(QString::fromStdString((fs::path(dir) / ("dead-service-" + name + ".png")).string()));
}

} // namespace

int main(int argc, char **argv) {
    std::optional<GatewaySettings> settings = driverSettings(argc, argv);
    if (!settings)
        return 2;
    QApplication app(argc, argv);
    // The bundle's symbols and tables, as the app finds them beside its program.
    fs::current_path(fs::path(CORVANE_RESOURCES_DIR).parent_path());
    LanguageStore::overrideResolved(ResolvedLanguage::en);
    Animations::setEnabled(false);
    Theme::install(app, Scheme::light);
    const std::string base = argv[1];

    GatewayModel model(base, *settings);
    ThisComputerDetailView page(model);
    page.setDevices(true, true);
    page.resize(760, 900);
    page.show();
    // The app reads the status every second; this window a little faster.
    QTimer readings;
    QObject::connect(&readings, &QTimer::timeout, &model, &GatewayModel::refreshStatus);
    readings.start(200);
    int prompts = 0;
    QObject::connect(&model, &GatewayModel::promptFinished, [&prompts](int) { ++prompts; });
    Label *subtitle = page.header()->subtitleLabel();
    auto says = [&] { return subtitle->text().toStdString(); };

    model.turnOn();
    bool blocked =
        runUntil([&] { return prompts == 1 && model.phase() == Phase::blocked; }, std::chrono::seconds(30));
    std::cout << "phase after turnOn: " << nameOf(model.phase()) << std::endl;
    if (!blocked)
        return 1;
    note(base + "/routing");

    // The script kills the service with SIGKILL: it writes nothing more.
    if (!waitForFile(base + "/killed", std::chrono::seconds(60)))
        return 1;
    const std::string left =
        "The gateway service stopped unexpectedly and left its firewall in place: devices "
        "stay blocked. Turn the gateway on to take over again; quitting Corvane then "
        "releases them. Or release them now:";
    bool shown = runUntil([&] { return says() == left; }, std::chrono::seconds(10));
    std::cout << "phase after the kill: " << nameOf(model.phase()) << std::endl;
    std::cout << "page after the kill: " << says() << std::endl;
    std::cout << "command after the kill: " << page.releaseCommand()->commandLabel()->text().toStdString()
              << std::endl;
    std::cout << "badge after the kill: " << page.header()->pill()->text().toStdString() << std::endl;
    shot(page, "left");
    if (!shown)
        return 1;
    note(base + "/shown");

    // Turned on again, as the all-computers switch does: a new service takes the dead one's work over.
    model.turnOn();
    blocked =
        runUntil([&] { return prompts == 2 && model.phase() == Phase::blocked; }, std::chrono::seconds(30));
    std::cout << "phase after turnOn again: " << nameOf(model.phase()) << std::endl;
    std::cout << "page after turnOn again: " << says() << std::endl;
    if (!blocked)
        return 1;
    note(base + "/again");
    if (!waitForFile(base + "/proceed", std::chrono::seconds(60)))
        return 1;

    // Off, as quitting does: the new service stops and undoes everything, the dead one's work included.
    model.turnOff();
    bool off =
        runUntil([&] { return model.phase() == Phase::off && !model.busy(); }, std::chrono::seconds(15));
    std::cout << "phase after turnOff: " << nameOf(model.phase()) << std::endl;
    std::cout << "page after turnOff: " << says() << std::endl;
    shot(page, "off");
    return off ? 0 : 1;
}
