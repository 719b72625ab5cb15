// Helpers for the window tests: the widget application, a gateway model in test mode, a devices model
// whose outside work is answered by the test, and writing a look-at image when CORVANE_UI_SHOTS names a
// folder.
#pragma once

#include "foundation/Localization.h"
#include "gateway/GatewayModel.h"
#include "models/DevicesModel.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "ui/Offscreen.h"

#include <QAbstractButton>
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

// GoogleTest prints a QString as its text (not as a container of characters).
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace UiTest {

namespace fs = std::filesystem;

// The one widget application of a test process, reading the built bundle's translation tables (the
// working folder's Resources), in English.
void startApplication(const char *name);

// What the offscreen window tests run under: the widget application on the offscreen platform (unless the
// test's environment names another), animations off, the light theme.
void startOffscreenApplication();

// How a test gateway answers a turn-on.
enum class Prompt {
    none,    // no core script: turning on only leaves a message
    standIn, // a core script and a stand-in administrator prompt that notes it was asked, then declines
    otherUsersGateway, // the same, but the launch fails as the core refuses it for another user's gateway
    accepts,           // the same, but the launch succeeds: the test then writes the core's status itself
};

// A gateway model on a throw-away folder: no timer, no real prompt, fixed settings.
struct TestGateway {
    TestSupport::TempDir dir{"cv-ui-gw-"};
    std::unique_ptr<GatewayModel> model;

    explicit TestGateway(Prompt prompt = Prompt::none);
    // Where the stand-in prompt notes each time it was asked.
    std::string promptLog() const { return dir.str("prompt-asked"); }
};

// Stand-ins for everything the devices model would send to the LAN: pings, scans and probes are answered
// here, so no packet leaves the machine.
struct StandInLan {
    std::map<std::string, bool> pingAnswers; // missing: no answer
    std::vector<DiscoveredHost> hosts;       // what a scan finds
    Networks::NetworkSnapshot snapshot;      // what a network reading gives
    std::vector<std::string> probed;         // public-address probes asked for

    DevicesServices services();
};

// A devices model on the test gateway's folder, with the stand-in LAN. A passive model starts no work of
// its own; a live one pings, reads the networks and scans at once, against the stand-ins.
struct TestDevices {
    TestGateway gw;
    StandInLan lan;
    std::unique_ptr<DevicesModel> model;

    // A live model starts its work at once: the stand-ins are given here.
    explicit TestDevices(bool passive = true, Prompt prompt = Prompt::none, StandInLan answers = {});
    ~TestDevices();

    // Adds a managed device (through the model, so it is saved and published).
    void add(const std::string &ip, const std::string &name, const std::string &user = {},
             bool enabled = true);
    GatewayModel &gateway() { return *gw.model; }
    DevicesModel &devices() { return *model; }
};

// A loaded reading: LAN 192.168.1.0/24 on enp3s0 with router .1, Ethernet (up, the LAN), Wi-Fi «HomeNet»
// (down) and a VPN on wg0 that carries this computer's traffic.
Networks::NetworkSnapshot sampleSnapshot();

// A household for pages and pictures: Desk (SSH login, set up by the program, its own networks: the VPN
// only, online), Pixel 8 (no login, online) and Living Room Apple TV (switched off); the scan also found
// the router, a NAS with SSH and an unnamed host. The networks are sampleSnapshot()'s, the gateway runs
// through the VPN.
void populate(TestDevices &td);

// The languages a render test draws in: English, and all four when CORVANE_UI_SHOTS asks for pictures.
struct ShotLanguage {
    AppLanguage language;
    const char *code; // in the picture's name
};
// All four, whether pictures are kept or not (for checks every language must pass).
inline std::vector<ShotLanguage> allLanguages() {
    return {{AppLanguage::en, "en"},
            {AppLanguage::ru, "ru"},
            {AppLanguage::zhHans, "zh"},
            {AppLanguage::ja, "ja"}};
}
inline std::vector<ShotLanguage> shotLanguages() {
    if (!std::getenv("CORVANE_UI_SHOTS"))
        return {{AppLanguage::en, "en"}};
    return {{AppLanguage::en, "en"},
            {AppLanguage::ru, "ru"},
            {AppLanguage::zhHans, "zh"},
            {AppLanguage::ja, "ja"}};
}

// Forgets the window's remembered selection and section states and shows light: each window test starts
// from the same window.
void freshWindowState();

// A gateway service killed without its own stop while it blocked this app's devices: its last status still
// names "blocked" with a pid that is gone. The model has read it when this returns.
void leaveServiceBehind(TestGateway &gw);

// The first button under `root`, in reading order, that takes the keyboard's Tab and is named `name`.
QAbstractButton *tabStopNamed(QWidget &root, const QString &name);

// Writes the image to $CORVANE_UI_SHOTS/<name>.png when that folder is set, for a person to look at.
inline void keepShot(const QImage &image, const std::string &name) {
    const char *dir = std::getenv("CORVANE_UI_SHOTS");
    if (!dir || !*dir)
        return;
    fs::create_directories(dir);
    image.save(QString::fromStdString((fs::path(dir) / (name + ".png")).string()));
}

// The texts under `root` (shown, as laid out now) that do not show whole: a label whose lines need more
// height than it has or whose single line is wider than it, a button or segment narrower than its title,
// and the content of a scroll area without a scroll bar that is taller or wider than its view. One-line
// labels that end in an ellipsis by design (sidebar rows, headers) and labels capped to a few lines of their
// own are not counted. Each entry names the text.
std::vector<std::string> clippedTexts(QWidget &root);

// The buttons and switches under `root` (shown) that assistive technology cannot name.
std::vector<std::string> unnamedControls(QWidget &root);

} // namespace UiTest
