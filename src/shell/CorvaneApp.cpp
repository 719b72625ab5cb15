#include "shell/CorvaneApp.h"

#include "foundation/QuitSignal.h"
#include "gateway/GatewayModel.h"
#include "gateway/Quit.h"
#include "models/DevicesModel.h"
#include "ui/MainWindow.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/Theme.h"
#include "updater/UpdateHttp.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <chrono>

namespace CorvaneApp {

namespace {
// How long the end of the run waits for a cancelled update request (each polls its cancel every 0.1 s).
constexpr auto kUpdateRequestsWait = std::chrono::seconds(3);
} // namespace

int run(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");
    QApplication::setOrganizationName("Corvane");
    QApplication::setApplicationDisplayName("Corvane");
    app.setQuitOnLastWindowClosed(false);
    Theme::install(app);

    GatewayModel model;
    Quit::setShouldTerminateHandler([&model] {
        Quit::shouldTerminate([&model] { return model.coreRunning(); }, [&model] { model.turnOff(); });
    });
    QuitSignal::install([] { Quit::terminate(); });
    // Without a tray yet, closing the window quits, through the same sequence as the Quit button.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [] { Quit::requestTerminate(); });

    // The devices model follows the gateway's phases and network changes itself, takes the network
    // readings, pings and scans.
    DevicesModel devices(&model, false);
    MainWindow window(model, devices);
    window.show();
    const int code = app.exec();
    // A check or a download of the self-update may still run on the I/O pool, with Qt's network classes
    // in use there: it must be over before the application object and the static destructors go.
    UpdateHttp::shutDown(kUpdateRequestsWait);
    return code;
}

} // namespace CorvaneApp
