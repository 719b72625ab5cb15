/*
 * Runs a QApplication with one window and a FakeCore, and leads a quit signal, a window close and
 * the closing of the last window into Quit. run() starts the core and installs the quit handlers
 * before the event loop begins; the ready file is written from inside the loop, so whoever waits
 * for it finds them in place. The process ends through _exit once the loop returns.
 */
#include "shell/QuitE2E.h"

#include "foundation/QuitSignal.h"
#include "gateway/FakeCore.h"
#include "gateway/Quit.h"
#include "platform/Files.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

namespace QuitE2E {
namespace {

constexpr auto kCloseDelay = std::chrono::milliseconds(400);

// Closing the window is a quit request, unless the quit sequence already runs.
class E2EWindow final : public QWidget {
protected:
    void closeEvent(QCloseEvent *event) override {
        // A close that arrives while the quit sequence runs must not ask for a second one.
        if (!Quit::stopping())
            Quit::requestTerminate();
        event->accept();
    }
};

std::string makeDefaultFakeDir() {
    // mkdtemp writes the final name over the X's, so it needs this string's own writable buffer;
    // on failure the result is empty.
    std::string tmpl = (QDir::tempPath() + "/cv-quit-e2e-XXXXXX").toStdString();
    if (!::mkdtemp(tmpl.data()))
        return {};
    return tmpl;
}

void makeFakeDir(const std::string &dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

} // namespace

Options parseOptions(const std::vector<std::string> &args) {
    Options options;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // The next element is taken as the value whatever it looks like: "--ready-file
        // --close-window" names a file "--close-window" and closes nothing.
        bool hasValue = i + 1 < args.size();
        if (arg == "--ready-file" && hasValue)
            options.readyFile = args[++i];
        else if (arg == "--fake-dir" && hasValue)
            options.fakeDir = args[++i];
        else if (arg == "--close-window")
            options.closeWindow = true;
    }
    return options;
}

void run(const std::vector<std::string> &args) {
    Options options = parseOptions(args);

    std::string dir;
    if (options.fakeDir) {
        dir = *options.fakeDir;
        makeFakeDir(dir);
    } else {
        dir = makeDefaultFakeDir();
    }
    auto core = std::make_shared<FakeCore>(dir);
    core->start();

    // QApplication keeps references to argc and argv for its whole life, and argv points into
    // these strings, hence static storage.
    static std::vector<std::string> argStore = args;
    static std::vector<char *> argvStore;
    for (auto &a : argStore)
        argvStore.push_back(a.data());
    argvStore.push_back(nullptr);
    static int argc = static_cast<int>(argStore.size());
    QApplication app(argc, argvStore.data());
    // Otherwise Qt would leave the event loop by itself on the last close, past the Quit sequence.
    app.setQuitOnLastWindowClosed(false);

    Quit::setShouldTerminateHandler([core] {
        Quit::shouldTerminate([core] { return core->isAlive(); }, [core] { core->requestStop(); });
    });
    QuitSignal::install([] { Quit::terminate(); });
    // Closing the last window asks to terminate as well; the stopping flag answers at once then.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [] { Quit::terminate(); });

    E2EWindow window;
    window.setWindowTitle("Corvane-e2e");
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    window.setGeometry(-2000, -2000, 200, 80);

    QTimer::singleShot(0, &app, [&window, options] {
        window.show();
        if (options.readyFile)
            Files::writeAtomically(*options.readyFile, std::to_string(::getpid()) + "\n");
        if (options.closeWindow) {
            QPointer<QWidget> target(&window);
            std::thread([target] {
                std::this_thread::sleep_for(kCloseDelay);
                // Widgets may only be touched on the GUI thread, so the waiting thread posts the
                // close there; the QPointer is null if the window has gone by then.
                QMetaObject::invokeMethod(
                    qApp,
                    [target] {
                        if (target)
                            target->close();
                    },
                    Qt::BlockingQueuedConnection);
            }).detach();
        }
    });

    app.exec();
    ::_exit(0);
}

} // namespace QuitE2E
