#include "shell/CorvaneApp.h"

#include "foundation/IoPool.h"
#include "foundation/QuitSignal.h"
#include "gateway/Quit.h"
#include "models/DevicesModel.h"
#include "shell/AboutWindowController.h"
#include "shell/AppCommands.h"
#include "shell/AppIcon.h"
#include "shell/MenuBarExtra.h"
#include "shell/SingleInstance.h"
#include "shell/WindowManagerClose.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"
#include "ui/WindowFront.h"
#include "updater/UpdateHttp.h"
#include "updater/Updater.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// How long the end of the run waits for a cancelled update request (each polls its cancel every 0.1 s).
constexpr auto kUpdateRequestsWait = std::chrono::seconds(3);
// How long the end of the run waits for the I/O pool once the programs it runs were ended.
constexpr auto kPoolWorkWait = std::chrono::seconds(3);
// How long a second start waits for the running instance to answer (it may still be starting).
constexpr auto kAskRunningInstance = std::chrono::seconds(5);

} // namespace

CorvaneApp::CorvaneApp(Options options, QObject *parent)
    : QObject(parent),
      ownUpdater_(options.updater ? std::make_unique<Updater>(std::move(*options.updater)) : nullptr),
      ownAbout_(ownUpdater_ ? std::make_unique<AboutWindowController>(*ownUpdater_) : nullptr),
      updater_(ownUpdater_ ? ownUpdater_.get() : &Updater::shared()),
      about_(ownAbout_ ? ownAbout_.get() : &AboutWindowController::shared()),
      model_(std::make_unique<GatewayModel>(std::nullopt, std::move(options.gateway))),
      devices_(std::make_unique<DevicesModel>(model_.get(), false)),
      window_(std::make_unique<MainWindow>(*model_, *devices_)), commands_(new AppCommands(this)),
      extra_(new MenuBarExtra(*model_, *devices_, commands_->makeTrayMenu(nullptr), this)),
      windowManagerClose_(std::make_unique<WindowManagerClose>(*window_)) {
    updater_->setGateway(model_.get());

    window_->menuBar()->addMenu(commands_->makeAppMenu(window_.get()));
    window_->installEventFilter(this);
    // The session manager's end of the session reaches the application as its Quit event.
    qApp->installEventFilter(this);
    connect(commands_, &AppCommands::openMainWindowRequested, this, &CorvaneApp::showMainWindow);
    connect(extra_, &MenuBarExtra::openMainWindowRequested, this, &CorvaneApp::showMainWindow);
    connect(commands_, &AppCommands::aboutRequested, this, &CorvaneApp::showAbout);
    // The sidebar footer's About button opens the window without a check.
    connect(window_.get(), &MainWindow::aboutRequested, this, [this] { showAbout(false); });
    connect(commands_, &AppCommands::quitRequested, this, &CorvaneApp::quit);
    // Without the icon nothing on screen could bring a hidden window back.
    connect(model_.get(), &GatewayModel::keepInMenuBarChanged, this, [this] {
        if (!model_->keepInMenuBar() && !window_->isVisible() && !Quit::stopping())
            showMainWindow();
    });

    // Every way out ends in the one sequence: the Quit command and the tray (Quit::requestTerminate),
    // SIGTERM (from --send-quit, the session's end or a service manager), the session manager's Quit
    // event, and any other end of the event loop, which Quit::terminate has not run before.
    Quit::setShouldTerminateHandler([this] { runQuitSequence(); });
    QuitSignal::install([] { Quit::terminate(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &CorvaneApp::runQuitSequence);
}

CorvaneApp::~CorvaneApp() {
    Quit::setShouldTerminateHandler({});
    qApp->removeEventFilter(this);
    windowManagerClose_.reset();
    // The window and the tray's panel go before the models they show.
    delete extra_;
    extra_ = nullptr;
    window_.reset();
}

void CorvaneApp::runQuitSequence() {
    Quit::shouldTerminate([this] { return model_->coreRunning(); }, [this] { model_->turnOff(); });
}

void CorvaneApp::quit() {
    Quit::requestTerminate();
}

void CorvaneApp::showAbout(bool checkForUpdates) {
    about_->show(checkForUpdates);
}

void CorvaneApp::showMainWindow() {
    auto front = [this] { WindowFront::bring(window_.get()); };
    front();
    // Once more after the window system has mapped the window: a window shown from hidden is only
    // raised and activated reliably then.
    QTimer::singleShot(0, this, front);
}

bool CorvaneApp::keepsRunningInTray() const {
    return model_->keepInMenuBar() && extra_->isShown();
}

bool CorvaneApp::eventFilter(QObject *watched, QEvent *event) {
    // Decided after the close has run its course (the window may refuse it, a sheet may hold it).
    if (watched == window_.get() && event->type() == QEvent::Close)
        QTimer::singleShot(0, this, &CorvaneApp::afterMainWindowClosed);
    // Left to Qt, the session manager's Quit would close the windows first: an open sheet refuses (it
    // runs its cancel action) and the application stays. The quit sequence goes first, as for the Quit
    // command: it stops the core, then ends the event loop, and the sheets give way to it.
    if (watched == qApp && event->type() == QEvent::Quit && !Quit::stopping()) {
        Quit::terminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void CorvaneApp::afterMainWindowClosed() {
    if (Quit::stopping() || window_->isVisible() || otherMainWindowVisible())
        return;
    // With the icon in the tray the window stays hidden and the gateway keeps routing; without a tray
    // host to show it, hiding would leave a gateway running that nothing on screen can reach or stop.
    if (keepsRunningInTray())
        return;
    quit();
}

bool CorvaneApp::otherMainWindowVisible() const {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget != window_.get() && qobject_cast<QMainWindow *>(widget) && widget->isVisible())
            return true;
    return false;
}

int CorvaneApp::run(int argc, char **argv) {
    return run(argc, argv, Options(), {});
}

int CorvaneApp::run(int argc, char **argv, Options options,
                    const std::function<void(CorvaneApp &)> &started) {
    QApplication app(argc, argv);
    // A SIGTERM while the window is still being built (a logout during a slow start) waits in the
    // signal's pipe and quits through the quit sequence once the event loop runs.
    QuitSignal::install([] { Quit::terminate(); });
    QApplication::setApplicationName("Corvane");
    QApplication::setOrganizationName("Corvane");
    QApplication::setApplicationDisplayName("Corvane");
    app.setQuitOnLastWindowClosed(false);

    // One app per data folder: a start in another session environment (with or without a runtime folder)
    // finds the same lock.
    std::string folderError;
    std::optional<std::string> folder = SingleInstance::privateFolder(folderError);
    std::unique_ptr<SingleInstance> instance;
    if (folder) {
        instance = std::make_unique<SingleInstance>(GatewayModel::defaultBaseDir(), *folder);
        switch (instance->claim()) {
        case SingleInstance::Claim::First:
            break;
        case SingleInstance::Claim::Running:
            if (instance->askToShow(kAskRunningInstance))
                return 0;
            std::fprintf(stderr, "Corvane is already running but did not answer: %s\n",
                         instance->error().c_str());
            return 1;
        case SingleInstance::Claim::Failed:
            // A start is never blocked by the lock: this instance runs without one.
            std::fprintf(stderr, "Corvane: no single-instance lock: %s\n", instance->error().c_str());
            break;
        }
    } else {
        std::fprintf(stderr, "Corvane: no single-instance lock: %s\n", folderError.c_str());
    }

    Theme::install(app);
    // Window lists, task switchers and the About window show it.
    QApplication::setWindowIcon(AppIcon::icon());
    int code = 0;
    {
        CorvaneApp controller(std::move(options));
        if (instance)
            connect(instance.get(), &SingleInstance::showRequested, &controller, &CorvaneApp::showMainWindow);
        controller.showMainWindow();
        if (started)
            started(controller);
        code = app.exec();
    }
    // A check or a download of the self-update may still run on the I/O pool, with Qt's network classes
    // in use there: it must be over before the application object and the static destructors go.
    UpdateHttp::shutDown(kUpdateRequestsWait);
    // The programs this run started (pings, a scan, SSH) end with it, and the pool threads that ran them
    // are done before the static objects they use go. Should a thread still be busy, the process ends
    // without running the static destructors under it.
    if (!IoPool::shutDown(kPoolWorkWait)) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
