// Drives GatewayModel::turnOn() and turnOff() against the real gateway core for the namespace test. The
// administrator prompt is a stand-in (given on the command line) that runs the launch command as root
// inside the gateway namespace.
//   core_model_driver <base dir> <run dir> <log path> <script> <prompt program> [prompt args...]
// Between the two it writes <base dir>/routing and waits up to 30 s for <base dir>/proceed, so the caller
// can send traffic while the core routes.
#include "DriverSettings.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Phase = GatewayModel::Phase;

const char *phaseName(Phase phase) {
    switch (phase) {
    case Phase::off:
        return "off";
    case Phase::starting:
        return "starting";
    case Phase::vpn:
        return "vpn";
    case Phase::blocked:
        return "blocked";
    case Phase::direct:
        return "direct";
    case Phase::stopping:
        return "stopping";
    case Phase::stale:
        return "stale";
    }
    return "?";
}

// Runs events and status readings (every 0.2 s, as the app's timer would) until `done` or the limit.
bool runUntil(GatewayModel &model, const std::function<bool()> &done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        model.refreshStatus();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return done();
}

} // namespace

int main(int argc, char **argv) {
    std::optional<GatewaySettings> settings = driverSettings(argc, argv);
    if (!settings)
        return 2;
    QCoreApplication app(argc, argv);
    const std::string base = argv[1];

    GatewayModel model(base, *settings);
    // The status can show a live core before the prompt's own result arrives; a turnOff() in between
    // would see that result reopen the start window, which no user can do in a few milliseconds.
    bool promptDone = false;
    QObject::connect(&model, &GatewayModel::promptFinished, [&promptDone](int) { promptDone = true; });
    model.turnOn();
    bool routing = runUntil(
        model, [&] { return promptDone && (model.phase() == Phase::vpn || model.phase() == Phase::direct); },
        std::chrono::seconds(30));
    std::cout << "phase after turnOn: " << phaseName(model.phase()) << "\n";
    if (model.message())
        std::cout << "message: " << model.message()->text() << "\n";
    std::cout.flush();

    if (routing) {
        std::ofstream(base + "/routing").put('\n');
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(base + "/proceed") && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            model.refreshStatus();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    model.turnOff();
    bool off = runUntil(
        model, [&] { return model.phase() == Phase::off; }, std::chrono::seconds(15));
    std::cout << "phase after turnOff: " << phaseName(model.phase()) << "\n";
    return routing && off ? 0 : 1;
}
