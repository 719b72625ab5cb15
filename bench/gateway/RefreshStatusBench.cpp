// The idle cost of the once-a-second status reading: an unchanged file, no core, nothing pending.
#include "gateway/GatewayModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the pattern in place and makes the folder, so tmpl holds the finished name on
// success; on failure path stays empty.
struct Folder {
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "cv-gw-bench-XXXXXX").string();
        path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~Folder() {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

void BM_RefreshStatusUnchanged(benchmark::State &state) {
    // Declared before the model, so it is destroyed after it and the model never outlives its
    // files.
    Folder folder;
    ::setenv("XDG_CONFIG_HOME", folder.path.c_str(), 1);
    GatewaySettings settings;
    settings.runDir = folder.path + "/run";
    settings.statusPath = settings.runDir + "/status";
    fs::create_directories(settings.runDir);
    std::ofstream(settings.statusPath) << "mode=off\npid=\nheartbeat=1700000000\nerror=\negress=\nnat_ifs=\n";
    GatewayModel model(folder.path + "/base", settings);
    // One untimed reading takes in the new file first; the timed ones then find it unchanged.
    model.refreshStatus();
    for (auto _ : state)
        model.refreshStatus();
    if (model.processAlive())
        state.SkipWithError("the reading saw a running core");
}
BENCHMARK(BM_RefreshStatusUnchanged);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
