#include "ui/WindowApp.h"

#include "foundation/IoPool.h"
#include "foundation/QuitSignal.h"
#include "gateway/GatewayModel.h"
#include "gateway/Quit.h"
#include "networks/Snapshot.h"
#include "ui/MainWindow.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

namespace WindowApp {
namespace {

// One reading of the networks off the main thread; the page shows "Detecting networks…" until then.
void refreshNetworks(MainWindow *window) {
    IoPool::runThen(
        window, [] { return Networks::snapshot(); },
        [window](const Networks::NetworkSnapshot &snapshot) { window->setNetworkSnapshot(snapshot); });
}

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

    MainWindow window(model);
    model.onNetworkChange = [&window] { refreshNetworks(&window); };
    window.show();
    refreshNetworks(&window);
    return app.exec();
}

} // namespace WindowApp
