// The devices model on the largest lists it takes: the start (reading devices.json, remembering every
// device's login, the first save) and one switch of a device (both list files and the clients file
// written again). 1,024 devices is the most the gateway routes; 60,000 fill the 4 MiB that
// devices.json is read back in. 1,024 devices are on in either; a start with all 60,000 on fits them to the
// gateway first.
#include "devices/DeviceStore.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"

#include "StandInServices.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRouted = 1024;

std::string address(int i) {
    return "10." + std::to_string(1 + i / 60000) + "." + std::to_string(i / 250 % 240) + "." +
           std::to_string(1 + i % 250);
}

// `count` devices with a login each, the first `on` of them on, saved as devices.json in `base`: short
// names and no MAC, so that 60,000 fit the 4 MiB read back (3.4 MB on one line).
void writeList(const std::string &base, int count, int on) {
    DeviceStore store(base, base + "/ctl");
    for (int i = 0; i < count; ++i)
        store.devices.push_back(
            Device{address(i), "d", "u", std::nullopt, std::nullopt, i < on, std::nullopt});
    sortByIpKey(store.devices, [](const Device &d) -> const std::string & { return d.ip; });
    store.writeList();
}

// A list of `count` devices in a private folder, and the gateway model of that folder.
struct ListFolder {
    explicit ListFolder(int count, int on = kRouted) {
        ::setenv("XDG_CONFIG_HOME", folder.str("config").c_str(), 1);
        fs::create_directories(base);
        writeList(base, count, on);
        GatewaySettings settings;
        settings.runDir = folder.str("run");
        settings.statusPath = folder.str("run/status");
        settings.promptProgram = {"/bin/false"};
        gateway = std::make_unique<GatewayModel>(base, settings);
    }

    TestSupport::TempDir folder{"cv-list-bench-"};
    std::string base = folder.str("base");
    std::unique_ptr<GatewayModel> gateway;
};

// A start on a list that no start has seen: known-users.json does not exist yet.
void BM_Start(benchmark::State &state) {
    ListFolder list(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(list.base + "/known-users.json");
        state.ResumeTiming();
        DevicesModel model(list.gateway.get(), true, standInServices());
        if (model.managed().size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("the list was not read whole");
    }
    state.counters["devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Start)->Arg(kRouted)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A start on a list whose devices are all on: all but the first kRouted are switched off to fit the gateway.
void BM_StartPastTheLimit(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ListFolder list(count, count);
        state.ResumeTiming();
        DevicesModel model(list.gateway.get(), true, standInServices());
        const Device *last = model.device(address(count - 1));
        if (!last || last->enabled)
            state.SkipWithError("a device past the limit stayed on");
    }
    state.counters["devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_StartPastTheLimit)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One device switched off, then on again, in turn.
void BM_Switch(benchmark::State &state) {
    ListFolder list(static_cast<int>(state.range(0)));
    DevicesModel model(list.gateway.get(), true, standInServices());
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
