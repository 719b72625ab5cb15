// The windowed application: the one controller that owns the gateway model, the devices model, the main
// window and the tray for the whole run, the application commands, and the one quit sequence that stops
// the gateway core before the process ends, whichever way the user (or the session) leaves.
#pragma once

#include "gateway/GatewayModel.h"
#include "updater/Updater.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AboutWindowController;
class AppCommands;
class DevicesModel;
class MainWindow;
class MenuBarExtra;
class WindowManagerClose;

class CorvaneApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Where the gateway model meets the core; tests point the status file at a stand-in core.
        GatewaySettings gateway;
        // The self-update's seams; none: the process-wide updater with this build's settings. Tests point
        // it at a release host of their own, with a release key made for the test.
        std::optional<UpdaterSettings> updater;
    };

    // Needs a QApplication. Makes the models, the window (hidden until showMainWindow), the menus and
    // the tray, and routes every way out of the application through the quit sequence.
    explicit CorvaneApp(Options options = {}, QObject *parent = nullptr);
    ~CorvaneApp() override;

    // The windowed mode: one instance per user session, the window at once, the event loop. Returns
    // the exit status. `started` (tests) runs once the controller exists, before the event loop.
    static int run(int argc, char **argv);
    static int run(int argc, char **argv, Options options, const std::function<void(CorvaneApp &)> &started);

    GatewayModel &model() const { return *model_; }
    DevicesModel &devices() const { return *devices_; }
    MainWindow &mainWindow() const { return *window_; }
    MenuBarExtra &menuBarExtra() const { return *extra_; }
    AppCommands &commands() const { return *commands_; }
    Updater &updater() const { return *updater_; }
    AboutWindowController &about() const { return *about_; }

    // Brings the main window back (shown even when hidden), raises and activates it.
    void showMainWindow();
    // The About window; with `checkForUpdates` it also checks for updates at once.
    void showAbout(bool checkForUpdates);
    // Leaves the application through the quit sequence.
    void quit();

    // Whether closing the last main window leaves the application running in the tray: the
    // keep-in-menu-bar setting is on and a tray host shows the icon.
    bool keepsRunningInTray() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void afterMainWindowClosed();
    bool otherMainWindowVisible() const;
    // Stops the core first and waits for it (8 s at most); the process may end afterwards.
    void runQuitSequence();

    // Only with Options::updater; the About window goes before the updater it shows.
    std::unique_ptr<Updater> ownUpdater_;
    std::unique_ptr<AboutWindowController> ownAbout_;
    Updater *updater_;
    AboutWindowController *about_;
    std::unique_ptr<GatewayModel> model_;
    std::unique_ptr<DevicesModel> devices_;
    std::unique_ptr<MainWindow> window_;
    AppCommands *commands_;
    MenuBarExtra *extra_;
    std::unique_ptr<WindowManagerClose> windowManagerClose_;
};
