// A devices model with the real tools and its normal timers, idle: after the start-up work has settled,
// the CPU it spends in a minute (its own and that of the programs it starts), the programs it starts and
// the growth of its resident memory. Run it only inside a LAN of its own (idle_model.sh): it pings and
// scans the network it finds.
//   models_idle_driver BASE SETTLE_SECONDS MEASURE_SECONDS    (BASE holds devices.json)
#include "foundation/ChildProcess.h"
#include "foundation/IoPool.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runFor(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: models_idle_driver BASE SETTLE_SECONDS MEASURE_SECONDS\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::string base = argv[1];
    int settle = std::stoi(argv[2]);
    int measure = std::stoi(argv[3]);
    GatewaySettings settings;
    settings.statusPath = base + "/run/status";
    settings.runDir = base + "/run";
    settings.promptProgram = {"/bin/false"};
    int code = 0;
    {
        GatewayModel gateway(base, settings);
        DevicesModel model(&gateway, false);
        runFor(settle);
        long rss = residentKiB();
        double own = cpuSeconds(RUSAGE_SELF), children = cpuSeconds(RUSAGE_CHILDREN);
        long long programs = ChildProcess::started();
        runFor(measure);
        double scale = 60.0 / measure;
        std::printf("devices=%zu own_cpu_s_per_minute=%.3f children_cpu_s_per_minute=%.3f "
                    "programs_per_minute=%.0f rss_growth_kib=%ld\n",
                    model.managed().size(), (cpuSeconds(RUSAGE_SELF) - own) * scale,
                    (cpuSeconds(RUSAGE_CHILDREN) - children) * scale,
                    static_cast<double>(ChildProcess::started() - programs) * scale, residentKiB() - rss);
    }
    if (!IoPool::shutDown(std::chrono::seconds(3)))
        code = 1;
    return code;
}
