// Runs one LAN scan in the current network namespace and prints what it found, one host a line
// ("host <ip> <mac or -> <name or -> ssh=<yes|no>"), then its figures (seconds, command slots taken,
// programs started, peak threads). Arguments: [address=name ...] for the managed devices the scan knows.
#include "devices/Discovery.h"
#include "foundation/ChildProcess.h"
#include "foundation/CommandLimiter.h"
#include "foundation/IoPool.h"
#include "networks/Snapshot.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv) {
    std::map<std::string, std::string> known;
    for (int i = 1; i < argc; ++i) {
        std::string entry = argv[i];
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            known[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    Networks::NetworkSnapshot net = IoPool::run([] { return Networks::snapshot(); }).result();
    std::printf("primary=%s router=%s\n", net.primary ? net.primary->cidr().c_str() : "-",
                net.router ? net.router->c_str() : "-");

    long long before = CommandLimiter::shared().admitted();
    long long programsBefore = ChildProcess::started();
    int busiest = 0;
    auto started = std::chrono::steady_clock::now();
    auto scan = Discovery::startScan(known, net);
    while (!scan.isFinished()) {
        busiest = std::max(busiest, IoPool::pool().activeThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const DiscoveredHost &host : scan.result())
        std::printf("host %s %s %s ssh=%s\n", host.ip.c_str(), host.mac.empty() ? "-" : host.mac.c_str(),
                    host.name ? host.name->c_str() : "-", host.ssh ? "yes" : "no");
    std::printf("seconds=%.2f commands=%lld programs=%lld peak_threads=%d\n", seconds,
                CommandLimiter::shared().admitted() - before, ChildProcess::started() - programsBefore,
                busiest);
    return 0;
}
