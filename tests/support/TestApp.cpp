#include "support/TestApp.h"

#include "support/TempDir.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

namespace TestSupport {

QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "corvane-test";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication *existing = QCoreApplication::instance())
        return *existing;
    static QCoreApplication *made = new QCoreApplication(argc, argv);
    return *made;
}

std::filesystem::path isolateSettings() {
    static TempDir dir("cv-settings-");
    ::setenv("XDG_CONFIG_HOME", dir.str("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.str("data").c_str(), 1);
    // The control folder goes to the runtime folder: never the real one.
    const std::string runtime = dir.str("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return dir.path();
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    app();
    // The loop sleeps until the next event; the tick bounds the sleep, so a condition that changes
    // without an event (a file, another thread) is still seen within 20 ms.
    QTimer tick;
    tick.start(20);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(); // deferred deletes included
    }
    return done();
}

void runEventsFor(std::chrono::milliseconds duration) {
    waitUntil([] { return false; }, duration);
}

} // namespace TestSupport
