// The devices model on the largest lists it takes: the start (reading devices.json, remembering every
// device's login, the first save) and one switch of a device (both list files and the clients file
// written again). 1,024 devices is the most the gateway routes; 60,000 fill the 4 MiB that
// devices.json is read back in. 1,024 devices are on in either.
#include "devices/DeviceStore.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"

#include "StandInServices.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRouted = 1024;

struct Folder {
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "cv-list-bench-XXXXXX").string();
        path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

std::string address(int i) {
    return "10." + std::to_string(1 + i / 60000) + "." + std::to_string(i / 250 % 240) + "." +
           std::to_string(1 + i % 250);
}

// `count` devices with a login and a MAC each, the first kRouted of them on, saved as devices.json in
// `base`.
void writeList(const std::string &base, int count) {
    DeviceStore store(base, base + "/ctl");
    for (int i = 0; i < count; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:%02x:%02x:%02x:%02x", (i >> 24) & 0xff, (i >> 16) & 0xff,
                      (i >> 8) & 0xff, i & 0xff);
        store.devices.push_back(Device{address(i), "Device " + std::to_string(i), "user", mac, std::nullopt,
                                       i < kRouted, std::nullopt});
    }
    sortByIpKey(store.devices, [](const Device &d) -> const std::string & { return d.ip; });
    store.writeList();
}

GatewaySettings settingsIn(const std::string &root) {
    GatewaySettings settings;
    settings.runDir = root + "/run";
    settings.statusPath = root + "/run/status";
    settings.promptProgram = {"/bin/false"};
    return settings;
}

// A start on a list that no start has seen: known-users.json does not exist yet.
void BM_Start(benchmark::State &state) {
    Folder folder;
    ::setenv("XDG_CONFIG_HOME", (folder.path + "/config").c_str(), 1);
    const std::string base = folder.path + "/base";
    fs::create_directories(base);
    writeList(base, static_cast<int>(state.range(0)));
    GatewayModel gateway(base, settingsIn(folder.path));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(base + "/known-users.json");
        state.ResumeTiming();
        DevicesModel model(&gateway, true, standInServices());
        benchmark::DoNotOptimize(model.managed().size());
    }
    state.counters["devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Start)->Arg(kRouted)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One device switched off, then on again, in turn.
void BM_Switch(benchmark::State &state) {
    Folder folder;
    ::setenv("XDG_CONFIG_HOME", (folder.path + "/config").c_str(), 1);
    const std::string base = folder.path + "/base";
    fs::create_directories(base);
    writeList(base, static_cast<int>(state.range(0)));
    GatewayModel gateway(base, settingsIn(folder.path));
    DevicesModel model(&gateway, true, standInServices());
    const std::string ip = address(kRouted / 2);
    bool on = true;
    for (auto _ : state) {
        on = !on;
        model.setEnabled(ip, on);
    }
    const Device *device = model.device(ip);
    if (!device || device->enabled != on)
        state.SkipWithError("the switch did not take");
    state.counters["devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Switch)->Arg(kRouted)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
