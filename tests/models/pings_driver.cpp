// A real devices model in the current network namespace, with this computer's own tools: it pings its
// managed devices (a round every two seconds) and scans the LAN, as the window's model does from start.
// Once the first scan and three ping rounds have ended it prints what the window would show, one line
// each: "device <ip> online|offline|unknown", then "host <ip> <mac or -> <name or -> ssh=<yes|no>", then
// "fallback=echo-socket|ping-program" (how a round goes without fping here).
//   pings_driver BASE_DIR IP...
// BASE_DIR is an empty folder for the device list and the control folder; the IPs are the managed devices.
#include "devices/Ping.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pings_driver BASE_DIR IP...\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string base = argv[1];
    std::vector<std::string> ips(argv + 2, argv + argc);
    {
        std::ofstream list(base + "/devices.json");
        list << "[";
        for (std::size_t i = 0; i < ips.size(); ++i)
            list << (i ? "," : "") << R"({"ip":")" << ips[i] << R"(","name":"device-)" << i
                 << R"(","user":"","enabled":true})";
        list << "]\n";
    }

    // A gateway that never runs: no status file and a prompt that declines.
    GatewaySettings settings;
    settings.runDir = base + "/run";
    settings.statusPath = base + "/run/status";
    settings.logPath = base + "/corvane.log";
    settings.promptProgram = {"/bin/false"};
    GatewayModel gateway(base, settings);

    DevicesTiming timing;
    timing.pingInterval = std::chrono::milliseconds(2000);
    DevicesModel model(&gateway, false, DevicesServices::system(), timing);

    constexpr int kRounds = 3;
    int rounds = 0;
    bool scanned = false;
    QObject::connect(&model, &DevicesModel::pingRoundFinished, [&] { ++rounds; });
    QObject::connect(&model, &DevicesModel::scanFinished, [&] { scanned = true; });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (scanned && rounds >= kRounds)
            app.quit();
    });
    check.start(50);
    QTimer::singleShot(std::chrono::seconds(120), &app, [&] {
        std::fprintf(stderr, "pings_driver: no scan and %d rounds after 120 s (scan %s, %d rounds)\n",
                     kRounds, scanned ? "ended" : "running", rounds);
        app.exit(1);
    });
    if (app.exec() != 0)
        return 1;

    for (const std::string &ip : ips) {
        const auto reachable = model.state(ip).reachable;
        std::printf("device %s %s\n", ip.c_str(), !reachable ? "unknown" : *reachable ? "online" : "offline");
    }
    for (const DiscoveredHost &host : model.discovered())
        std::printf("host %s %s %s ssh=%s\n", host.ip.c_str(), host.mac.empty() ? "-" : host.mac.c_str(),
                    host.name ? host.name->c_str() : "-", host.ssh ? "yes" : "no");
    std::printf("fallback=%s\n",
                Ping::fallback() == Ping::Fallback::EchoSocket ? "echo-socket" : "ping-program");
    return 0;
}
