// Helpers for the window tests: the widget application, private folders, a gateway model in test mode,
// waiting for a condition, and writing a look-at image when CORVANE_UI_SHOTS names a folder.
#pragma once

#include "gateway/GatewayModel.h"
#include "ui/Offscreen.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace UiTest {

namespace fs = std::filesystem;

inline fs::path makeTempDir(const std::string &prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    char *made = ::mkdtemp(tmpl.data());
    return made ? fs::path(made) : fs::path();
}

// A private folder removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "cv-ui-test-") : path_(makeTempDir(prefix)) {}
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string str(const std::string &child = {}) const {
        return child.empty() ? path_.string() : (path_ / child).string();
    }

private:
    fs::path path_;
};

// The one widget application of a test process, reading the built bundle's translation tables (the
// working folder's Resources), in English, with the settings in a private folder.
void startApplication(const char *name);

// Runs the event loop until `done` holds or `limitMs` passes.
inline bool spinUntil(const std::function<bool()> &done, int limitMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A gateway model on a throw-away folder: no timer, no prompt, fixed settings.
struct TestGateway {
    TempDir dir{"cv-ui-gw-"};
    std::unique_ptr<GatewayModel> model;

    TestGateway() {
        GatewaySettings settings;
        settings.runDir = dir.str("run");
        settings.statusPath = dir.str("run/status");
        settings.logPath = dir.str("corvane.log");
        settings.promptProgram = {"/bin/false"};
        model = std::make_unique<GatewayModel>(dir.str("base"), settings);
    }
};

// Writes the image to $CORVANE_UI_SHOTS/<name>.png when that folder is set, for a person to look at.
inline void keepShot(const QImage &image, const std::string &name) {
    const char *dir = std::getenv("CORVANE_UI_SHOTS");
    if (!dir || !*dir)
        return;
    fs::create_directories(dir);
    image.save(QString::fromStdString((fs::path(dir) / (name + ".png")).string()));
}

} // namespace UiTest
