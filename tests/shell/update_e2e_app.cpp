// The application as the user runs it, for the self-update end to end: the real CorvaneApp (main
// window, About window, updater, quit sequence) whose updater trusts the test's release host and a
// release key made for the test; the gateway stays in a sandbox. The test installs this program as
// Corvane.app/Contents/MacOS/Corvane of a bundle copy, so an update replaces it, and the swap script
// starts the new one with the same environment.
//
// $CORVANE_UPDATE_E2E names the test's folder:
//   settings  read at start: "key=<release key, base64>", "feed=<url>", "ca=<certificate file>" and
//             "host=<the trusted host>" lines
//   sandbox/  the gateway's run folder and stand-ins
//   starts    one line appended per start: "pid=<pid> version=<short version> exe=<program path>"
//   state     rewritten every 0.1 s: "pid=<pid> about=<0|1> layout=<update section layout>
//             settled=<0|1> footer=<rect> check=<rect> install=<rect>", then "message=<the failure text
//             the About window shows>"
// A rect is "X,Y,W,H" on the screen, or "-" while the widget is not on screen; settled: the About
// window has the height its content needs.
#include "foundation/CorvaneInfo.h"
#include "foundation/QtText.h"
#include "platform/Files.h"
#include "shell/AboutUpdateSection.h"
#include "shell/AboutWindowController.h"
#include "shell/AboutWindowView.h"
#include "shell/CorvaneApp.h"
#include "ui/Button.h"
#include "ui/HoverButton.h"
#include "ui/Label.h"
#include "ui/MainWindow.h"
#include "ui/SidebarFooterBar.h"
#include "ui/SidebarView.h"
#include "updater/Ed25519.h"

#include "SandboxGateway.h"

#include <QLayout>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr auto kStateInterval = std::chrono::milliseconds(100);

std::optional<UpdaterSettings> readSettings(const std::string &file) {
    std::ifstream in(file);
    std::string key, feed, ca, host;
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (name == "key")
            key = value;
        else if (name == "feed")
            feed = value;
        else if (name == "ca")
            ca = value;
        else if (name == "host")
            host = value;
    }
    auto publicKey = Ed25519::decodePublicKey(key);
    auto authority = QSslCertificate::fromPath(toQString(ca));
    if (!publicKey || feed.empty() || host.empty() || authority.isEmpty())
        return std::nullopt;
    UpdaterSettings settings;
    settings.trust = TrustList{host, host, host, host, ""};
    settings.feedURL = feed;
    settings.publicKey = *publicKey;
    settings.caCertificates = authority;
    return settings;
}

std::string rectOf(const QWidget *widget) {
    if (!widget || !widget->isVisible())
        return "-";
    const QWindow *window = widget->window()->windowHandle();
    if (!window || !window->isExposed())
        return "-";
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(widget->width()) +
           "," + std::to_string(widget->height());
}

const char *layoutName(AboutUpdateSection::Layout layout) {
    using Layout = AboutUpdateSection::Layout;
    switch (layout) {
    case Layout::check:
        return "check";
    case Layout::available:
        return "available";
    case Layout::downloading:
        return "downloading";
    case Layout::verifying:
        return "verifying";
    case Layout::installing:
        return "installing";
    case Layout::openedArchive:
        return "saved";
    case Layout::failed:
        return "failed";
    }
    return "?";
}

void writeState(CorvaneApp &app, const std::string &path) {
    std::string line = "pid=" + std::to_string(::getpid());
    const AboutPanel *panel = app.about().panel();
    const bool about = panel && panel->isVisible();
    line += " about=" + std::to_string(about);
    std::string message;
    if (about) {
        const AboutUpdateSection &section = *panel->view()->updateSection();
        const bool settled = panel->height() == panel->layout()->totalHeightForWidth(AboutWindowView::kWidth);
        line +=
            std::string(" layout=") + layoutName(section.layout()) + " settled=" + std::to_string(settled);
        line += " check=" + rectOf(section.checkButton()) + " install=" + rectOf(section.installButton());
        if (section.layout() == AboutUpdateSection::Layout::failed)
            message = toStdString(section.failureText()->text());
    }
    line += " footer=" + rectOf(app.mainWindow().sidebar()->footer()->aboutButton());
    Files::writeAtomically(path, line + "\nmessage=" + message + "\n");
}

void recordStart(const std::string &path) {
    std::ofstream(path, std::ios::app)
        << "pid=" << ::getpid() << " version=" << CorvaneInfo::shortVersion()
        << " exe=" << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
}

} // namespace

int main(int, char **argv) {
    const char *folder = std::getenv("CORVANE_UPDATE_E2E");
    if (!folder || !*folder) {
        std::fprintf(stderr, "update_e2e_app: set CORVANE_UPDATE_E2E to the test's folder\n");
        return 2;
    }
    const std::string dir = folder;
    auto updater = readSettings(dir + "/settings");
    if (!updater) {
        std::fprintf(stderr, "update_e2e_app: unusable %s/settings\n", folder);
        return 2;
    }
    CorvaneApp::Options options;
    options.gateway = sandboxedGateway(dir + "/sandbox");
    options.updater = std::move(*updater);
    int qtArgc = 1;
    return CorvaneApp::run(qtArgc, argv, std::move(options), [dir](CorvaneApp &app) {
        recordStart(dir + "/starts");
        auto *timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, &app,
                         [&app, path = dir + "/state"] { writeState(app, path); });
        timer->start(kStateInterval);
        writeState(app, dir + "/state");
    });
}
