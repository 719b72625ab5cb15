// The real application shell, driven from a test script: it runs CorvaneApp as the program does, reports
// its state into a file and takes commands from a FIFO. The gateway's run folder, status file and
// administrator prompt live in the sandbox folder: the prompt is a stand-in that notes in "<sandbox>/asked"
// that it was asked, then declines. With --ctl a stand-in core runs whose status file and stop request
// live in that control folder.
//
//   shell_driver --state FILE --control FIFO --sandbox DIR [--ctl DIR] [--bundle APP]
//
// --bundle names the application bundle whose resources (the remote setup's helper) the run uses.
//
// State line: "window=<0|1> tray=<0|1> host=<0|1> keep=<0|1> panel=<0|1> near=<0|1> icon=X,Y,W,H
// active=<0|1> pid=N language=CODE" (tray: inserted, a host shows it and it has a place on screen; panel: the
// tray's panel is open; near: it lies next to the icon; icon: the icon's place on screen; active: the
// application is active with the main window as its active window; pid: this process; language: the
// interface language in force). When the application's run has ended
// through its own shutdown (never by its fallback exit), the driver prints "driver: shut down" on standard
// output. Commands: "close" (closes the main window
// as the window manager does), "tray-quit" (the Quit item of the tray's menu), "tray-open" (its Open
// item), "keep=0"/"keep=1", "session-end" (the event loop asked to end directly, as the session manager
// does at logout), "session-quit" (the session manager's end of the session as Qt's session client hands
// it on: the Quit event sent to the application), "wm-close" (asks the window manager to close the main
// window, as its title bar's close button does), "ctrl-q" (the key pressed in the main window),
// "panel-open" and "panel-quit" (the
// panel's Open and Quit buttons), "shot PATH" (the whole screen as a PNG, to look at), "tray-colors R G B"
// (plays a tray host that describes its panel: sets "_NET_SYSTEM_TRAY_COLORS" on the tray manager's window
// with that 16-bit foreground) and "probe-icon PATH" (writes "bg=L peak=L contrast=C" for the tray icon
// as it is on the screen: the panel's lightness, the lightness of the pixel that stands out most, and their
// contrast ratio). For the accessibility tests: "language CODE" (the interface language: "en", "ru",
// "zh-Hans", "ja"), "scheme light|dark" (forces the window's colours), "grab X,Y,W,H PATH" (that part of the
// screen, given in Qt's scaled pixels as assistive technology reports places, as a PPM picture in the
// screen's own pixels, to measure), "window-corner" (moves the main window into the bottom-right corner
// of the screen's free area) and "late-layout MS [PATH]" (from now on every layout request and change of
// size of a sheet's widgets is held back MS milliseconds before it is handled, as on a busy machine where
// a sheet's new layout comes late; 0 ends it, and writes PATH once all that was held has been handled).
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "gateway/FakeCore.h"
#include "gateway/GatewayModel.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "shell/CorvaneApp.h"
#include "shell/MenuBarExtra.h"
#include "shell/MenuBarPopoverView.h"
#include "shell/MenuBarPopup.h"
#include "ui/MainWindow.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include "SandboxGateway.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

constexpr auto kStateInterval = std::chrono::milliseconds(100);
constexpr auto kShotDelay = std::chrono::milliseconds(300);

struct Args {
    std::string state;
    std::string control;
    std::string ctl;
    std::string sandbox;
    std::string bundle;
};

Args parse(int argc, char **argv) {
    Args args;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--state")
            args.state = argv[i + 1];
        else if (name == "--control")
            args.control = argv[i + 1];
        else if (name == "--ctl")
            args.ctl = argv[i + 1];
        else if (name == "--sandbox")
            args.sandbox = argv[i + 1];
        else if (name == "--bundle")
            args.bundle = argv[i + 1];
    }
    return args;
}

QAction *trayAction(CorvaneApp &app, const QString &name) {
    for (QAction *action : app.menuBarExtra().contextMenu()->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// The panel's part of the state line: open or not, next to the icon or not, and where the icon is.
std::string panelState(const MenuBarExtra &extra) {
    const QWidget &popup = extra.popup();
    const QRect icon = extra.trayIcon().geometry();
    const int reach = MenuBarPopup::kGap + 2;
    const bool near =
        popup.isVisible() && popup.geometry().adjusted(-reach, -reach, reach, reach).intersects(icon);
    return " panel=" + std::to_string(popup.isVisible()) + " near=" + std::to_string(near) +
           " icon=" + std::to_string(icon.x()) + "," + std::to_string(icon.y()) + "," +
           std::to_string(icon.width()) + "," + std::to_string(icon.height());
}

void writeState(CorvaneApp &app, const std::string &path) {
    const MenuBarExtra &extra = app.menuBarExtra();
    const bool tray = extra.isShown() && !extra.trayIcon().geometry().isEmpty();
    const std::string line =
        "window=" + std::to_string(app.mainWindow().isVisible()) + " tray=" + std::to_string(tray) +
        " host=" + std::to_string(MenuBarExtra::hostAvailable()) +
        " keep=" + std::to_string(app.model().keepInMenuBar()) + panelState(extra) + " active=" +
        std::to_string(QGuiApplication::applicationState() == Qt::ApplicationActive &&
                       app.mainWindow().isActiveWindow()) +
        " pid=" + std::to_string(::getpid()) +
        " language=" + std::string(rawValue(LanguageManager::shared().language())) + "\n";
    Files::writeAtomically(path, line);
}

xcb_connection_t *x11() {
    auto *x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x ? x->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *c, const std::string &name) {
    auto *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

// What a tray host that draws its icons in `foreground` publishes (foreground, error, warning, success).
void setTrayColors(const std::string &arguments) {
    xcb_connection_t *c = x11();
    uint32_t r = 0, g = 0, b = 0;
    if (!c || std::sscanf(arguments.c_str(), "%u %u %u", &r, &g, &b) != 3)
        return;
    auto *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_SYSTEM_TRAY_S0")), nullptr);
    xcb_window_t manager = owner ? owner->owner : 0;
    std::free(owner);
    if (!manager)
        return;
    const uint32_t colors[12] = {r, g, b, 0xFFFF, 0, 0, 0xFFFF, 0x8000, 0, 0, 0xFFFF, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, atom(c, "_NET_SYSTEM_TRAY_COLORS"),
                        XCB_ATOM_CARDINAL, 32, 12, colors);
    xcb_flush(c);
}

void probeIcon(CorvaneApp &app, const std::string &path) {
    QRect place = app.menuBarExtra().trayIcon().geometry();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || place.isEmpty())
        return;
    QImage image = screen->grabWindow(0, place.x(), place.y(), place.width(), place.height()).toImage();
    QColor panel = image.pixelColor(0, 0);
    QColor peak = panel;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Theme::contrast(image.pixelColor(x, y), panel) > Theme::contrast(peak, panel))
                peak = image.pixelColor(x, y);
    char line[128];
    std::snprintf(line, sizeof line, "bg=%d peak=%d contrast=%.2f\n", panel.lightness(), peak.lightness(),
                  Theme::contrast(peak, panel));
    Files::writeAtomically(path, line);
}

// "X,Y,W,H PATH": that part of the screen, saved as a PPM picture (easy to read without an image library).
void grab(const std::string &arguments) {
    int x = 0, y = 0, w = 0, h = 0;
    char path[4096] = {};
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || std::sscanf(arguments.c_str(), "%d,%d,%d,%d %4095s", &x, &y, &w, &h, path) != 5)
        return;
    QImage whole = screen->grabWindow(0).toImage();
    const double ratio = static_cast<double>(whole.width()) / screen->geometry().width();
    QImage image = whole.copy(QRectF(x * ratio, y * ratio, w * ratio, h * ratio).toAlignedRect());
    image.convertTo(QImage::Format_RGB888);
    image.save(QString::fromUtf8(path), "PPM");
}

// _NET_CLOSE_WINDOW to the root window: the window manager then asks the window to close (WM_DELETE_WINDOW).
void askWindowManagerToClose(QWidget &window) {
    xcb_connection_t *c = x11();
    if (!c)
        return;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = atom(c, "_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // the user's own request
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

void moveToCorner(CorvaneApp &app) {
    QWidget &window = app.mainWindow();
    QScreen *screen = window.screen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    QSize frame = window.frameGeometry().size();
    window.move(area.right() + 1 - frame.width(), area.bottom() + 1 - frame.height());
}

// Holds back the layout of sheets' widgets: each layout request and each change of size is handled only
// after the delay (a change of size then as one from the size it had to the size it has by then), while
// the event loop goes on. A sheet lays out what changed (a new language's texts, an error shown) that much
// later, however fast this machine is, as a busy one does.
class LateLayout : public QObject {
public:
    explicit LateLayout(QObject *parent) : QObject(parent) { qApp->installEventFilter(this); }
    // A delay of 0 ends the holding; `settled` (when given) is written once everything held has been
    // handled.
    void setDelay(std::chrono::milliseconds delay, std::string settled) {
        delay_ = delay;
        settled_ = std::move(settled);
        settleLater();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        bool request = event->type() == QEvent::LayoutRequest;
        if (releasing_ || delay_.count() == 0 || (!request && event->type() != QEvent::Resize) ||
            !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!qobject_cast<Sheet *>(widget->window()))
            return false;
        QPointer<QWidget> target(widget);
        QSize from = request ? QSize() : static_cast<QResizeEvent *>(event)->oldSize();
        ++held_;
        QTimer::singleShot(delay_, this, [this, target, request, from] {
            --held_;
            // Handled at once: a posted event could be merged into another one of its kind.
            if (target) {
                releasing_ = true;
                if (request) {
                    QEvent late(QEvent::LayoutRequest);
                    QCoreApplication::sendEvent(target.data(), &late);
                } else {
                    QResizeEvent late(target->size(), from);
                    QCoreApplication::sendEvent(target.data(), &late);
                }
                releasing_ = false;
            }
            settleLater();
        });
        return true;
    }

private:
    // After the events that handling the last held one posted.
    void settleLater() {
        QTimer::singleShot(0, this, [this] {
            if (delay_.count() != 0 || settled_.empty() || held_ > 0)
                return;
            if (FILE *f = std::fopen(settled_.c_str(), "w"))
                std::fclose(f);
            settled_.clear();
        });
    }

    std::chrono::milliseconds delay_{0};
    std::string settled_;
    int held_ = 0;
    bool releasing_ = false;
};

void run(CorvaneApp &app, const std::string &command) {
    if (command == "close")
        app.mainWindow().close();
    else if (command == "tray-quit" || command == "tray-open") {
        if (QAction *action = trayAction(app, command == "tray-quit" ? "quit" : "openMainWindow"))
            action->trigger();
        else
            std::fprintf(stderr, "driver: no tray action for %s\n", command.c_str());
    } else if (command == "ctrl-q") {
        app.mainWindow().activateWindow();
        QTest::keyClick(&app.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    } else if (command == "session-end")
        QCoreApplication::quit();
    else if (command == "session-quit") {
        // What Qt's session client does when the session manager ends the session (its "die" message).
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
    } else if (command == "wm-close")
        askWindowManagerToClose(app.mainWindow());
    else if (command == "panel-open")
        app.menuBarExtra().popup().panel()->openButton()->click();
    else if (command == "panel-quit")
        app.menuBarExtra().popup().panel()->quitButton()->click();
    else if (command.rfind("tray-colors ", 0) == 0)
        setTrayColors(command.substr(12));
    else if (command.rfind("probe-icon ", 0) == 0)
        probeIcon(app, command.substr(11));
    else if (command.rfind("shot ", 0) == 0) {
        // A picture to look at: taken once what an earlier command changed (a scheme, a language) has been
        // painted on the screen.
        QTimer::singleShot(kShotDelay, &app, [path = QString::fromStdString(command.substr(5))] {
            if (QScreen *screen = QGuiApplication::primaryScreen())
                screen->grabWindow(0).save(path, "PNG");
        });
    } else if (command == "keep=0" || command == "keep=1")
        app.menuBarExtra().setInserted(command == "keep=1");
    else if (command.rfind("language ", 0) == 0) {
        if (std::optional<AppLanguage> language = appLanguageFromRaw(command.substr(9)))
            LanguageManager::shared().setLanguage(*language);
    } else if (command == "scheme light" || command == "scheme dark")
        Theme::force(command == "scheme dark" ? Scheme::dark : Scheme::light);
    else if (command.rfind("grab ", 0) == 0)
        grab(command.substr(5));
    else if (command == "window-corner")
        moveToCorner(app);
    else if (command.rfind("late-layout ", 0) == 0) {
        static LateLayout *late = new LateLayout(&app);
        std::string rest = command.substr(12);
        std::size_t space = rest.find(' ');
        late->setDelay(std::chrono::milliseconds(std::atoi(rest.c_str())),
                       space == std::string::npos ? std::string() : rest.substr(space + 1));
    } else
        std::fprintf(stderr, "driver: unknown command %s\n", command.c_str());
}

// Reads commands line by line; the FIFO is opened for writing too, so it never reads as ended.
void listen(CorvaneApp &app, const std::string &fifo) {
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(fifo.c_str());
        return;
    }
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    auto pending = std::make_shared<std::string>();
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, fd, pending] {
        char buf[256];
        ssize_t n = 0;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            pending->append(buf, static_cast<std::size_t>(n));
        for (auto end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
            std::string command = pending->substr(0, end);
            pending->erase(0, end + 1);
            run(app, command);
        }
    });
}

} // namespace

int main(int argc, char **argv) {
    Args args = parse(argc, argv);
    if (args.state.empty() || args.control.empty() || args.sandbox.empty()) {
        std::fprintf(stderr, "usage: shell_driver --state FILE --control FIFO --sandbox DIR [--ctl DIR]\n");
        return 2;
    }

    if (!args.bundle.empty())
        Bundle::setMainBundlePathForTesting(args.bundle);
    CorvaneApp::Options options;
    options.gateway = sandboxedGateway(args.sandbox);
    std::shared_ptr<FakeCore> core;
    if (!args.ctl.empty()) {
        std::filesystem::create_directories(args.ctl);
        ::chmod(args.ctl.c_str(), 0700);
        core = std::make_shared<FakeCore>(args.ctl);
        core->start();
        options.gateway.statusPath = core->statusPath();
    }

    int qtArgc = 1;
    int code = CorvaneApp::run(qtArgc, argv, std::move(options), [&args](CorvaneApp &app) {
        auto *timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, &app, [&app, path = args.state] { writeState(app, path); });
        timer->start(kStateInterval);
        writeState(app, args.state);
        listen(app, args.control);
    });
    // Reached only through the application's own shutdown: its fallback exit ends the process before.
    std::printf("driver: shut down\n");
    std::fflush(stdout);
    return code;
}
