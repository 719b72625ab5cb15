#include "shell/RenderRun.h"

#include "devices/SelfTestReport.h"
#include "ui/Animations.h"

#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// What would change the pixel ratio or the platform behind the run's back.
constexpr const char *kScaleVariables[] = {"QT_SCALE_FACTOR",
                                           "QT_SCREEN_SCALE_FACTORS",
                                           "QT_AUTO_SCREEN_SCALE_FACTOR",
                                           "QT_ENABLE_HIGHDPI_SCALING",
                                           "QT_USE_PHYSICAL_DPI",
                                           "QT_FONT_DPI",
                                           "QT_SCALE_FACTOR_ROUNDING_POLICY"};

// Chosen before the application object exists: Qt reads these once, when it starts.
void chooseOffscreenPlatform(double pixelRatio) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char *name : kScaleVariables)
        ::unsetenv(name);
    if (pixelRatio != 1.0)
        ::setenv("QT_SCALE_FACTOR", std::to_string(pixelRatio).c_str(), 1);
}

// The user's settings, autostart entry, data and runtime folders all resolve inside the base folder.
void redirectUserState(const std::string &base) {
    const std::string config = base + "/config";
    const std::string data = base + "/data";
    const std::string runtime = base + "/runtime";
    std::error_code ignored;
    fs::create_directories(config, ignored);
    fs::create_directories(data, ignored);
    fs::create_directories(runtime, ignored);
    fs::permissions(runtime, fs::perms::owner_all, ignored);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config));
}

QtMessageHandler previousHandler = nullptr;

// The offscreen platform notes each fixed-size sheet it cannot hint to a window manager; that says
// nothing about the render, and would bury the result lines.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

GatewaySettings settingsUnder(const std::string &base) {
    GatewaySettings s;
    s.runDir = base + "/run";
    s.statusPath = base + "/run/status";
    s.logPath = base + "/corvane.log";
    // Nothing in a render turns the gateway on; should anything try, no prompt opens.
    s.promptProgram = {"/bin/false"};
    return s;
}

} // namespace

RenderRun::RenderRun(const std::string &prefix, Scheme scheme, double pixelRatio)
    : base_(SelfTestFiles::makeFolder(prefix)) {
    chooseOffscreenPlatform(pixelRatio);
    redirectUserState(base_);
    previousHandler = qInstallMessageHandler(quietHandler);
    static int argc = 1;
    static char name[] = "Corvane";
    static char *argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("Corvane");
    QApplication::setOrganizationName("Corvane");
    Animations::setEnabled(false);
    Theme::install(*app_, scheme);

    std::error_code ignored;
    fs::create_directories(base_ + "/ctl", ignored);
    gateway_ = std::make_unique<GatewayModel>(base_, settingsUnder(base_));
    devices_ = std::make_unique<DevicesModel>(gateway_.get(), true);
}

RenderRun::~RenderRun() {
    devices_.reset();
    gateway_.reset();
    app_.reset();
    SelfTestFiles::removeFolder(base_);
}

void RenderRun::spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void RenderRun::makeOutputFolder(const std::string &outDir) {
    std::error_code ignored;
    fs::create_directories(outDir, ignored);
}
