// Helpers for the window tests: the widget application, a gateway model in test mode, and writing a look-at
// image when CORVANE_UI_SHOTS names a folder.
#pragma once

#include "gateway/GatewayModel.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "ui/Offscreen.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace UiTest {

namespace fs = std::filesystem;

// The one widget application of a test process, reading the built bundle's translation tables (the
// working folder's Resources), in English, with the settings in a private folder.
void startApplication(const char *name);

// A gateway model on a throw-away folder: no timer, no prompt, fixed settings.
struct TestGateway {
    TestSupport::TempDir dir{"cv-ui-gw-"};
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
