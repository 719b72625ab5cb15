#include "ui/WindowApp.h"

#include "foundation/QuitSignal.h"
#include "gateway/GatewayModel.h"
#include "gateway/Quit.h"
#include "models/DevicesModel.h"
#include "ui/MainWindow.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

namespace WindowApp {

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
    return app.exec();
}

} // namespace WindowApp
