// A second user's app for the one-gateway namespace test: its gateway model reads the status of a core
// that serves another user's app, turns on (the real core refuses) and turns off again. The administrator
// prompt is a stand-in (given on the command line) that runs the launch command as root inside the
// gateway namespace. It prints what the app shows, one "name: value" line each.
//   core_owner_driver <base dir> <run dir> <log path> <script> <prompt program> [prompt args...]
#include "DriverSettings.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

void show(const GatewayModel &model, const std::string &when) {
    std::cout << when << " phase: " << nameOf(model.phase()) << "\n"
              << when << " other user's gateway: "
              << (model.otherUsersGateway() == OtherUsersGateway::on ? "on" : "none") << "\n"
              << when << " core running for this app: " << (model.coreRunning() ? "yes" : "no") << "\n"
              << when << " egress: " << model.egress() << "\n"
              << when << " subtitle: " << model.subtitle() << "\n"
              << when << " message: " << model.message().value_or(Phrase()).text() << "\n";
}

} // namespace

int main(int argc, char **argv) {
    std::optional<GatewaySettings> settings = driverSettings(argc, argv);
    if (!settings)
        return 2;
    QCoreApplication app(argc, argv);

    GatewayModel model(argv[1], *settings);
    show(model, "before");

    int code = -1;
    bool answered = false;
    QObject::connect(&model, &GatewayModel::promptFinished, [&](int c) {
        code = c;
        answered = true;
    });
    model.turnOn();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    model.refreshStatus();
    std::cout << "prompt code: " << code << "\n";
    show(model, "after turnOn");

    model.turnOff();
    model.refreshStatus();
    show(model, "after turnOff");
    return answered ? 0 : 1;
}
