// How long the main window takes to appear offscreen, and one redraw after the gateway's phase changes.
// The device rows come with the devices model; until then the window lists This Computer only.
#include "gateway/GatewayModel.h"
#include "ui/Animations.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<GatewayModel> model;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cv-ui-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        GatewaySettings settings;
        settings.runDir = (dir / "run").string();
        settings.statusPath = (dir / "run/status").string();
        settings.promptProgram = {"/bin/false"};
        model = std::make_unique<GatewayModel>((dir / "base").string(), settings);
    }
    ~Fixture() {
        model.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

QApplication &app() {
    static int argc = 1;
    static char name[] = "ui-bench";
    static char *argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication *instance = [] {
        auto *a = new QApplication(argc, argv);
        Theme::install(*a, Scheme::light);
        Animations::setEnabled(false);
        return a;
    }();
    return *instance;
}

void ShowMainWindow(benchmark::State &state) {
    app();
    Fixture f;
    for (auto _ : state) {
        MainWindow w(*f.model);
        w.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(w.isVisible());
    }
}
BENCHMARK(ShowMainWindow)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void RedrawAfterPhaseChange(benchmark::State &state) {
    app();
    Fixture f;
    MainWindow w(*f.model);
    w.show();
    QApplication::processEvents();
    bool on = false;
    for (auto _ : state) {
        on = !on;
        f.model->setPhase(on ? GatewayModel::Phase::vpn : GatewayModel::Phase::off);
        QApplication::processEvents();
    }
}
BENCHMARK(RedrawAfterPhaseChange)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
