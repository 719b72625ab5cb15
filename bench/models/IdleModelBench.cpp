// An idle devices model with 50 managed devices and its timers running against stand-in tools: the
// growth of resident memory and the CPU time it costs (timers shortened 10-fold, so the 60 s of the
// model's own time pass in 6 s).
#include "StandInServices.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fstream>
#include <sys/resource.h>

namespace {

// Reads the status file word by word until the VmRSS key, whose value the kernel gives in kB; 0 if
// the file or the key is absent.
long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        // Drops the rest of the line, up to 4096 characters, so that the next word read is a key
        // again.
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

// User plus system time of this process alone; RUSAGE_SELF leaves out child processes.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs an event loop instead of sleeping, because the model's timers fire only while events are
// processed.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_IdleModelFiftyDevices(benchmark::State &state) {
    QTemporaryDir dir(QDir::tempPath() + "/cv-bench-models-XXXXXX");
    std::string base = dir.path().toStdString();
    GatewaySettings settings;
    settings.statusPath = base + "/status";
    settings.runDir = base + "/run";
    GatewayModel gateway(base + "/app", settings);
    {
        DeviceStore store(base + "/app", base + "/app/ctl");
        for (int i = 0; i < 50; ++i) {
            Device d;
            d.ip = "192.168.1." + std::to_string(10 + i);
            d.name = "device-" + std::to_string(i);
            d.user = "bob";
            store.add(d);
        }
        store.save();
    }
    DevicesTiming timing;
    timing.pingInterval = std::chrono::milliseconds(1000);
    timing.publicInterval = std::chrono::milliseconds(4500);
    for (auto _ : state) {
        DevicesModel model(&gateway, false, standInServices(), timing);
        // Lets the start-up work pass before the two baselines are taken, so it does not count as
        // idle cost.
        runFor(500);
        long before = residentKiB();
        double cpuBefore = cpuSeconds();
        runFor(6000);
        state.counters["rss_growth_kib"] = static_cast<double>(residentKiB() - before);
        // Not scaled: with intervals a tenth as long, these 6 s already stand for one minute of
        // the model.
        state.counters["cpu_s_per_model_minute"] = cpuSeconds() - cpuBefore;
    }
}
// One iteration is enough, as each takes about 6.5 s of real time.
BENCHMARK(BM_IdleModelFiftyDevices)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
