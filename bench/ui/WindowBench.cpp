// The main window with 50 managed computers and 200 other devices, offscreen: how long it takes to appear,
// how long one sidebar update takes when one computer's state changes, and one redraw after the
// gateway's phase changes. Targets: under 300 ms to appear, under 5 ms for the update.
#include "devices/DeviceStore.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"
#include "models/StandInServices.h"
#include "ui/Animations.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int kManaged = 50;
constexpr int kFound = 200;

// Builds the state that the window shows, in a fixed order: the folder and settings, the gateway
// model, the saved list, then the devices model that starts from that list. The found hosts and
// ping states are put in by hand, so no network is needed.
struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<GatewayModel> model;
    std::unique_ptr<DevicesModel> devices;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cv-ui-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        GatewaySettings settings;
        settings.runDir = (dir / "run").string();
        settings.statusPath = (dir / "run/status").string();
        // /bin/false exits with a failure at once, so a prompt started here cannot wait for an
        // answer.
        settings.promptProgram = {"/bin/false"};
        std::string base = (dir / "base").string();
        model = std::make_unique<GatewayModel>(base, settings);
        {
            DeviceStore store(base, model->ctlDir());
            for (int i = 0; i < kManaged; ++i) {
                Device d;
                d.ip = "192.168.1." + std::to_string(10 + i);
                d.name = "computer-" + std::to_string(i);
                // Mixes the rows: odd ones have a login, and every third one from 0 is off, which
                // makes 17 off and 33 on.
                d.user = i % 2 ? "bob" : "";
                d.enabled = i % 3 != 0;
                store.add(d);
            }
            store.save();
        }
        devices = std::make_unique<DevicesModel>(model.get(), true, standInServices());
        std::vector<DiscoveredHost> hosts;
        for (int i = 0; i < kFound; ++i)
            hosts.push_back(DiscoveredHost{"192.168.2." + std::to_string(1 + i), "",
                                           "host-" + std::to_string(i), i % 4 == 0});
        devices->setDiscovered(hosts);
        // All start as reachable, which is also where the sidebar benchmark's flag starts; its
        // first flip is therefore a real change.
        for (const Device &d : devices->managed())
            devices->setState(d.ip, DeviceState{true, PublicIPView{}});
    }
    ~Fixture() {
        // The devices model holds a plain pointer to the gateway model, so it goes first. Both are
        // gone before their folder is removed.
        devices.reset();
        model.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Makes the one QApplication on the first call and keeps it until the process ends. QApplication
// holds on to argc and argv by reference, so these are static. The platform variable must be set
// before it is constructed, as it is read then.
QApplication &app() {
    static int argc = 1;
    static char name[] = "ui-bench";
    static char *argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication *instance = [] {
        auto *a = new QApplication(argc, argv);
        Theme::install(*a, Scheme::light);
        // Otherwise the frames of a running animation could fall into the timed redraws.
        Animations::setEnabled(false);
        return a;
    }();
    return *instance;
}

void ShowMainWindow(benchmark::State &state) {
    // Comes before the fixture and the window, because widgets cannot be made without a
    // QApplication.
    app();
    Fixture f;
    for (auto _ : state) {
        // Made inside the loop, so building the window and destroying it are both timed; the
        // fixture is not.
        MainWindow w(*f.model, *f.devices);
        w.show();
        // show() leaves painting to the event loop, so the pending events are processed here to
        // have it included.
        QApplication::processEvents();
        benchmark::DoNotOptimize(w.isVisible());
    }
}
// Each repetition calls the function anew and so gets its own fixture and a first window on it.
BENCHMARK(ShowMainWindow)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One computer answers a ping differently: its row draws again, nothing else of the sidebar is made.
void SidebarUpdateOnStateChange(benchmark::State &state) {
    app();
    Fixture f;
    MainWindow w(*f.model, *f.devices);
    w.show();
    QApplication::processEvents();
    // A row in view, so that it is painted again.
    std::string ip = f.devices->managed()[2].ip;
    bool reachable = true;
    for (auto _ : state) {
        // Flipping the flag makes each pass a real change; setting the same state again might
        // leave nothing to draw.
        reachable = !reachable;
        f.devices->setState(ip, DeviceState{reachable, PublicIPView{}});
        QApplication::processEvents();
    }
}
BENCHMARK(SidebarUpdateOnStateChange)->Unit(benchmark::kMicrosecond);

void RedrawAfterPhaseChange(benchmark::State &state) {
    app();
    Fixture f;
    MainWindow w(*f.model, *f.devices);
    w.show();
    QApplication::processEvents();
    // Matches no particular phase of the model; the first pass sets vpn, and later ones alternate
    // with off.
    bool on = false;
    for (auto _ : state) {
        on = !on;
        f.model->setPhase(on ? GatewayModel::Phase::vpn : GatewayModel::Phase::off);
        QApplication::processEvents();
    }
}
BENCHMARK(RedrawAfterPhaseChange)->Unit(benchmark::kMicrosecond);

} // namespace

// The stock main is enough, since app() makes the QApplication when a benchmark first needs it.
BENCHMARK_MAIN();
