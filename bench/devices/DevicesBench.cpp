// Saving the device list of 500 devices (time and bytes written), and building the clients file
// for them (the text the model rewrites whenever the network changes).
#include "devices/DeviceStore.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kDevices = 500;

// Devices across two /24s, every fourth with its own networks, every seventh switched off.
std::vector<Device> devices() {
    std::vector<Device> list;
    Networks::EgressPolicy policy{{{"svc:Ethernet", "Ethernet", Networks::NetKind::physical},
                                   {"vpn:Work", "Work", Networks::NetKind::vpn}}};
    for (int i = 0; i < kDevices; ++i) {
        std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        Device d{ip,
                 "Device " + std::to_string(i),
                 "user" + std::to_string(i),
                 "02:00:00:00:01:02",
                 std::nullopt,
                 i % 7 != 0,
                 std::nullopt};
        if (i % 4 == 0)
            d.egress = policy;
        list.push_back(std::move(d));
    }
    return list;
}

// A store of 500 devices in a private folder, removed afterwards.
struct BenchStore {
    BenchStore() : folder(makeFolder()), store(folder, folder + "/ctl") { store.devices = devices(); }
    ~BenchStore() { fs::remove_all(folder); }
    static std::string makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "cv-devbench-XXXXXX").string();
        std::string path = ::mkdtemp(pattern.data()) ? pattern : std::string();
        fs::create_directories(path + "/ctl");
        return path;
    }
    std::string folder;
    DeviceStore store;
};

std::vector<std::string> resolve(const Networks::EgressPolicy &) {
    return {"enp3s0", "wg0"};
}

void BM_Save500(benchmark::State &state) {
    BenchStore bench;
    DeviceStore &store = bench.store;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.save(resolve));
    auto bytes = fs::file_size(store.file) + fs::file_size(store.clientsFile);
    state.counters["bytes_written"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Save500)->Unit(benchmark::kMillisecond);

void BM_ClientsText500(benchmark::State &state) {
    BenchStore bench;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.store.clientsText(resolve));
}
BENCHMARK(BM_ClientsText500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
