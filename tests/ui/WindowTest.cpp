// The main window and its pages offscreen: selection, title, language changes, remembered sections,
// settings switches that spring back, and grabs in light and dark that are not blank.
#include "foundation/LanguageManager.h"
#include "platform/Terminal.h"
#include "platform/UserDefaults.h"
#include "ui/Button.h"
#include "ui/FoundDetailView.h"
#include "ui/IconButton.h"
#include "ui/MainWindow.h"
#include "ui/ManagedDetailView.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/NetworkViews.h"
#include "ui/SidebarParts.h"
#include "ui/SidebarView.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using UiTest::sampleSnapshot;

namespace {

// Restores English after a test that switched the language.
struct EnglishAfter {
    // Runs on every way out, including an early return from a failed ASSERT. Declare it before the
    // window, so the window is destroyed first and the switch back does not reach it.
    ~EnglishAfter() {
        LanguageManager::shared().setLanguage(AppLanguage::en);
        LanguageStore::overrideResolved(ResolvedLanguage::en);
    }
};

// GoogleTest builds a new fixture for each test, so folder, gateway and devices model start empty
// every time. The devices model is passive and the gateway has no core script; tests drive both
// through their setters. Windows are locals of the test body and so are gone before the models
// they refer to.
class WindowTest : public ::testing::Test {
protected:
    // Stored settings and the theme belong to the process, not to the fixture, and would otherwise
    // carry over from the test before.
    void SetUp() override { UiTest::freshWindowState(); }
    UiTest::TestDevices td;
    UiTest::TestGateway &gw = td.gw;
    // Declared after td on purpose: members are initialised in this order, and the call needs the
    // model td has built.
    DevicesModel &devices = td.devices();
};

} // namespace

// Follows one host through found, managed, found again and gone, and checks that selection, title,
// page and stored key move together. Stored keys read "mac" for This Computer, "f:" plus address
// for a found host and "m:" plus address for a managed one.
TEST_F(WindowTest, SelectionIsRememberedAndReconciled) {
    // Stored before the window exists, as the window reads it while being built.
    UserDefaults::setString("sidebar.selection", "f:192.168.1.40");
    {
        MainWindow w(*gw.model, devices);
        // The remembered host is not listed: This Computer, and that is stored.
        EXPECT_EQ(w.selection(), SidebarID::thisComputer());
        EXPECT_EQ(UserDefaults::string("sidebar.selection"), std::optional<std::string>("mac"));
        EXPECT_EQ(w.windowTitle(), "This Computer");

        // Desk is not selected in this block; it stays managed so that the next window can restore
        // to it.
        td.add("192.168.1.20", "Desk");
        devices.setDiscovered({DiscoveredHost{"192.168.1.40", "", std::nullopt, false}});
        w.select(SidebarID::found("192.168.1.40"));
        EXPECT_EQ(w.windowTitle(), "192.168.1.40");
        EXPECT_EQ(w.detail()->currentWidget(), static_cast<QWidget *>(w.foundPage()));
        EXPECT_EQ(UserDefaults::string("sidebar.selection"), std::optional<std::string>("f:192.168.1.40"));
        // The host was added as a managed device: its managed entry, without a click.
        td.add("192.168.1.40", "TV");
        // The selection follows the address from the found list to the managed one, so the user
        // keeps looking at the same host.
        EXPECT_EQ(w.selection(), SidebarID::managed("192.168.1.40"));
        EXPECT_EQ(w.windowTitle(), "TV");
        EXPECT_EQ(w.detail()->currentWidget(), static_cast<QWidget *>(w.managedPage()));
        // Removed while the scan still lists it: back to the found host.
        devices.remove("192.168.1.40");
        EXPECT_EQ(w.selection(), SidebarID::found("192.168.1.40"));
        // Gone from the scan as well: This Computer.
        devices.setDiscovered({});
        EXPECT_EQ(w.selection(), SidebarID::thisComputer());
        EXPECT_EQ(w.detail()->currentWidget(), static_cast<QWidget *>(w.thisComputerPage()));
    }
    // A remembered host that became a managed device restores to its managed page.
    UserDefaults::setString("sidebar.selection", "f:192.168.1.20");
    {
        // Reads "f:" for .20, finds that address managed and stores "m:" for it, which the last
        // check of this test relies on.
        MainWindow w(*gw.model, devices);
        EXPECT_EQ(w.selection(), SidebarID::managed("192.168.1.20"));
    }
    // An initial selection is passed in, and .77 is not managed, so This Computer is shown. The
    // stored key still names .20: this fallback is not written, unlike the one for the first
    // window.
    MainWindow fixed(*gw.model, devices, SidebarID::managed("192.168.1.77"));
    EXPECT_EQ(fixed.selection(), SidebarID::thisComputer());
    EXPECT_EQ(UserDefaults::string("sidebar.selection"), std::optional<std::string>("m:192.168.1.20"));
}

TEST_F(WindowTest, ClickingThisComputerSelectsItAndTheWindowIsCapped) {
    td.add("192.168.1.20", "Desk");
    MainWindow w(*gw.model, devices);
    // Moves the selection away first, so the click below has something to change.
    w.select(SidebarID::managed("192.168.1.20"));
    EXPECT_FALSE(w.sidebar()->thisComputerRow()->selected());
    w.show();
    QTest::mouseClick(w.sidebar()->thisComputerRow(), Qt::LeftButton);
    EXPECT_EQ(w.selection(), SidebarID::thisComputer());
    EXPECT_TRUE(w.sidebar()->thisComputerRow()->selected());
    // Asks for 1600 and accepts any width up to the cap; the height is not checked.
    w.resize(1600, 700);
    EXPECT_LE(w.width(), MainWindow::kMaxWidth);
}

// Starts with one unreadable and one closed section, then toggles each through a different
// control: the chevron for the first, the title for the second. Both ways have to store the new
// state.
TEST_F(WindowTest, CollapsingASectionWritesItsKey) {
    UserDefaults::setString(SidebarView::kOthersExpandedKey, "false");
    UserDefaults::setString(SidebarView::kManagedExpandedKey, "maybe");
    // Built after the two keys are stored, since the sections take their state from them at
    // construction.
    SidebarView sidebar(*gw.model, devices);
    EXPECT_TRUE(sidebar.managedSection()->expanded()); // not a Boolean: open
    EXPECT_FALSE(sidebar.othersSection()->expanded());
    EXPECT_FALSE(sidebar.othersSection()->contentBox()->isVisibleTo(&sidebar));
    sidebar.show();
    QTest::mouseClick(sidebar.managedSection()->chevron(), Qt::LeftButton);
    EXPECT_FALSE(sidebar.managedSection()->expanded());
    EXPECT_EQ(UserDefaults::boolean(SidebarView::kManagedExpandedKey), std::optional<bool>(false));
    // The chevron is named after what a click would do next, so a closed section offers to expand.
    EXPECT_EQ(sidebar.managedSection()->chevron()->accessibleName(), "Expand My Computers");
    QTest::mouseClick(sidebar.othersSection()->titleButton(), Qt::LeftButton);
    EXPECT_EQ(UserDefaults::boolean(SidebarView::kOthersExpandedKey), std::optional<bool>(true));
    EXPECT_EQ(sidebar.othersSection()->chevron()->accessibleName(), "Collapse Other Network Devices");
    sidebar.setScanning(true);
    // The section has no hosts in this test, so its empty text is what tells a running scan from
    // one that found nothing.
    EXPECT_EQ(sidebar.othersEmptyText()->text(), "Scanning network…");
    sidebar.setScanning(false);
    EXPECT_EQ(sidebar.othersEmptyText()->text(), "No other devices found");
}

// Covers three kinds of switch: one that writes the model, one that the system can refuse, and one
// that only emits a request and leaves the change to its owner.
TEST_F(WindowTest, SettingsSwitchesWriteTheModelAndARefusalSpringsBack) {
    ThisComputerDetailView page(*gw.model);
    page.show();
    Switch *keep = page.keepInMenuBarRow()->control();
    // The click only proves something from a known start; were the switch off already, the checks
    // below would describe the wrong direction.
    ASSERT_TRUE(keep->isOn());
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_FALSE(gw.model->keepInMenuBar());
    EXPECT_FALSE(keep->isOn());
    EXPECT_NE(page.settingsSection()->footerLabel()->text().indexOf("works only while this app is open"), -1);

    // Open at login is what the system answers: an autostart folder that cannot be written refuses it.
    TestSupport::TempDir config("cv-ui-autostart-");
    std::string previous = std::getenv("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    // A regular file with the folder's name stops the folder from being created, so the refusal is
    // a real file system error and does not depend on the user's permissions.
    std::ofstream(config.str("autostart")) << "a file where the folder should be";
    Switch *login = page.openAtLoginRow()->control();
    EXPECT_FALSE(login->isOn());
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_FALSE(gw.model->launchAtLogin());
    // The switch shows what the system reports after the attempt, not what was clicked, and the
    // page explains the refusal in a message.
    EXPECT_FALSE(login->isOn());
    EXPECT_TRUE(page.message()->isVisibleTo(&page));
    ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);

    // With no managed computer the all-computers switch is off and disabled.
    EXPECT_FALSE(page.allComputers()->control()->isEnabled());
    EXPECT_FALSE(page.allComputers()->control()->isOn());
    // The switch needs both this and a running phase to be enabled and on, hence the setPhase that
    // follows.
    page.setDevices(true, true);
    gw.model->setPhase(GatewayModel::Phase::vpn);
    EXPECT_TRUE(page.allComputers()->control()->isEnabled());
    EXPECT_TRUE(page.allComputers()->control()->isOn());
    // Starts as true so that a signal which never comes fails the test just as one carrying true
    // would.
    bool asked = true;
    QObject::connect(&page, &ThisComputerDetailView::allComputersRequested, [&](bool on) { asked = on; });
    QTest::mouseClick(page.allComputers()->control(), Qt::LeftButton);
    EXPECT_FALSE(asked);
}

// The page scrolls to a control the focus moves to from the keyboard; it stays where the user put it when
// the focus only comes back to the control that had it (the window is active again after another one was),
// and under a click: the page moving between the press and the release takes the control away from the
// pointer, and the click is lost.
TEST_F(WindowTest, FocusComingBackOrAClickLeavesThePageWhereItIs) {
    using Page = ThisComputerDetailView;
    // Each case first scrolls, then acts. The scroll function returns the wanted bar value and may
    // also place the focus; splitting the two lets the loop record the position in between.
    struct Case {
        const char *what;
        // Where the user scrolls the page to, with the focus where it is before the act.
        std::function<int(Page &, QScrollBar &)> scroll;
        // What the user does next; false when it could not be done as the user does it.
        std::function<bool(MainWindow &, Page &)> act;
    };
    const Case cases[] = {
        {"the window is active again, its focus on a control scrolled out of view",
         [](Page &page, QScrollBar &bar) {
             // Giving the focus may itself scroll the page up to this control, so it happens
             // before the bar is sent to the bottom.
             page.allComputers()->control()->setFocus(Qt::TabFocusReason);
             return bar.maximum();
         },
         [](MainWindow &w, Page &) {
             // A second window takes the activation and gives it back, which makes Qt restore the
             // focus to the control it was on. It has to stay alive until the first window is
             // active again.
             QWidget other;
             other.resize(200, 100);
             other.show();
             other.activateWindow();
             if (!QTest::qWaitForWindowActive(&other))
                 return false;
             w.activateWindow();
             return QTest::qWaitForWindowActive(&w);
         }},
        {"a click on a button that shows only its top at the page's bottom edge",
         [](Page &page, QScrollBar &) {
             QWidget *button = page.openLogButton();
             // Puts the button's top 8 pixels above the lower edge. With the button at 900 in the
             // page and a view 300 high the bar goes to 608, and the button starts at 292 of 300.
             return button->mapTo(page.widget(), QPoint(0, 0)).y() - page.viewport()->height() + 8;
         },
         [](MainWindow &, Page &page) {
             QWidget *button = page.openLogButton();
             // Fixed in screen coordinates before the press, and 5 pixels down, so inside the 8
             // that show.
             const QPoint at = button->mapToGlobal(QPoint(button->width() / 2, 5));
             // Signals held back: no log is opened here.
             const QSignalBlocker quiet(button);
             // The point is mapped back to the button for the press and again for the release. If
             // the press scrolled the page, the second mapping would fall elsewhere and the click
             // would miss.
             QTest::mousePress(button, Qt::LeftButton, {}, button->mapFromGlobal(at));
             // The pointer has not moved: the release lands where the button is now.
             QTest::mouseRelease(button, Qt::LeftButton, {}, button->mapFromGlobal(at));
             // Focus on the button shows that the press reached it; without this, an unmoved page
             // would prove nothing.
             return button->hasFocus();
         }},
    };
    // A computer in the list: "All computers" at the page's top takes the focus.
    td.add("192.168.1.20", "Desk");
    for (const Case &c : cases) {
        MainWindow w(*gw.model, devices);
        // Low enough that the page cannot fit; the assertion on the bar's maximum below makes sure
        // of it, as a page that does not scroll would pass every case.
        w.resize(MainWindow::kDefaultWidth, 360);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w)) << c.what;
        Page &page = *w.thisComputerPage();
        QScrollBar &bar = *page.verticalScrollBar();
        ASSERT_GT(bar.maximum(), 0) << c.what << ": the page scrolls";
        bar.setValue(c.scroll(page, bar));
        // Read back from the bar, because setValue clamps to its range and the requested number
        // may not be the one in effect.
        const int put = bar.value();
        EXPECT_TRUE(c.act(w, page)) << c.what;
        // Scrolling may be queued by the focus change, so events run for a while before the
        // position is compared.
        TestSupport::runEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(bar.value(), put) << c.what;
    }
}

TEST_F(WindowTest, KillSwitchRowFollowsTheVpnAndStatusShowsDashesWhileOff) {
    ThisComputerDetailView page(*gw.model);
    EXPECT_FALSE(page.killSwitchRow()->isVisibleTo(&page));
    // An expected VPN is enough to show the row, although the gateway is still off.
    gw.model->setVpnExpected(true);
    EXPECT_TRUE(page.killSwitchRow()->isVisibleTo(&page));
    gw.model->setEgress("enp3s0");
    // An egress interface alone does not count as running: the pill goes by the phase.
    EXPECT_EQ(page.header()->pill()->text(), "Off");
    gw.model->setPhase(GatewayModel::Phase::direct);
    page.setDevices(true, true);
    EXPECT_EQ(page.header()->pill()->text(), "Direct · No VPN");
    // Running without a VPN works but leaves traffic uncovered, so the colour is checked along
    // with the words.
    EXPECT_EQ(page.header()->pill()->color().name, ColorName::orange);
}

TEST_F(WindowTest, LanguageChangeUpdatesVisibleTextsAtOnce) {
    EnglishAfter restore;
    devices.setNet(sampleSnapshot());
    MainWindow w(*gw.model, devices);
    LanguageManager::shared().setLanguage(AppLanguage::ru);
    // Compared with the English text instead of a translation, so rewording a translation does not
    // break the test.
    EXPECT_NE(w.windowTitle(), "This Computer");
    EXPECT_NE(w.thisComputerPage()->openLogButton()->text(), "Open Log");
    EXPECT_NE(w.sidebar()->othersEmptyText()->text(), "No other devices found");
    // Kept to tell the next switch apart: a button stuck in Russian would also differ from
    // English.
    QString russian = w.thisComputerPage()->openLogButton()->text();
    LanguageManager::shared().setLanguage(AppLanguage::ja);
    EXPECT_NE(w.thisComputerPage()->openLogButton()->text(), russian);
    LanguageManager::shared().setLanguage(AppLanguage::en);
    // Going back has to restore the exact English texts in the same window, without building it
    // again.
    EXPECT_EQ(w.windowTitle(), "This Computer");
    EXPECT_EQ(w.thisComputerPage()->openLogButton()->text(), "Open Log");
    EXPECT_EQ(w.thisComputerPage()->languagePicker()->currentText(), "English");
}

// The device name comes from outside and holds markup. A label left to detect its format would
// render it as rich text, so both the format and the literal characters are checked.
TEST_F(WindowTest, GuideSheetShowsOutsideTextLiterallyAndClosesByItsState) {
    devices.setNet(sampleSnapshot());
    MainWindow w(*gw.model, devices);
    w.show();
    w.setManualGuide(ManualGuideTarget{"192.168.1.50", "<b>x</b><img src=x>"});
    ManualSetupGuideSheet *sheet = w.manualGuideSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->header()->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->header()->titleLabel()->text(), "How to Connect \"<b>x</b><img src=x>\"");
    // This name gives the iOS guide; "Pixel 8" in the next test gives the Android one.
    EXPECT_EQ(sheet->platform(), ManualGuidePlatform::ios);
    EXPECT_TRUE(sheet->valuesSection()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->stepsSection()->card()->rows().size(), 4u);
    sheet->setPlatform(ManualGuidePlatform::android);
    EXPECT_EQ(sheet->stepsSection()->card()->rows().size(), 3u);
    // The gateway is off: the warning offers to turn it on.
    EXPECT_TRUE(sheet->gatewayWarning()->isVisibleTo(sheet));
    // The open sheet follows the model, so the warning disappears without the sheet being opened
    // again.
    gw.model->setPhase(GatewayModel::Phase::vpn);
    EXPECT_FALSE(sheet->gatewayWarning()->isVisibleTo(sheet));
    // Escape closes it through its state.
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The state is empty right after the key, while the sheet widget is only expected to be gone
    // once events have run.
    EXPECT_EQ(w.manualGuide(), std::nullopt);
    TestSupport::runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(w.manualGuideSheet(), nullptr);
}

TEST_F(WindowTest, GuideWithoutLanInformationFallsBack) {
    // No network reading is set and the passive model takes none itself, so the guide has no LAN
    // values to show and hides that section.
    MainWindow w(*gw.model, devices);
    w.setManualGuide(ManualGuideTarget{"192.168.1.50", "Pixel 8"});
    ManualSetupGuideSheet *sheet = w.manualGuideSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->platform(), ManualGuidePlatform::android);
    EXPECT_FALSE(sheet->valuesSection()->isVisibleTo(sheet));
    w.setManualGuide(std::nullopt);
}

// Four languages in two schemes make eight passes, each with a new window on the same models. Each
// picture is checked for content and for cut texts, then kept if a folder is set. A pass has to
// leave the models and the selection as it found them.
TEST_F(WindowTest, GrabsOfEveryPageInEveryLanguageShowTheirTextsWhole) {
    EnglishAfter restore;
    UiTest::populate(td);
    // The pictures show a desktop with a terminal installed, whatever this machine has.
    Terminal::setProgramForTesting("/bin/true");
    for (const UiTest::ShotLanguage &lang : UiTest::allLanguages()) {
        LanguageManager::shared().setLanguage(lang.language);
        for (Scheme scheme : {Scheme::light, Scheme::dark}) {
            Theme::force(scheme);
            std::string suffix = std::string(lang.code) + (scheme == Scheme::dark ? "-dark" : "-light");
            MainWindow w(*gw.model, devices);
            QImage window = Offscreen::grab(w, 1, QSize(960, 900));
            // A blank or barely drawn window has only a few colours, so more than 16 shows that
            // real content was painted.
            EXPECT_GT(Offscreen::distinctColours(window), 16) << suffix;
            // Comparing with an empty list, and not just its size, prints every cut text when the
            // check fails.
            EXPECT_EQ(UiTest::clippedTexts(w), std::vector<std::string>{}) << suffix;
            UiTest::keepShot(window, "window-" + suffix);

            w.select(SidebarID::managed("192.168.1.20"));
            QImage managed = Offscreen::grab(w, 1, QSize(960, 900));
            EXPECT_GT(Offscreen::distinctColours(managed), 16) << suffix;
            EXPECT_EQ(UiTest::clippedTexts(w), std::vector<std::string>{}) << suffix;
            UiTest::keepShot(managed, "device-" + suffix);

            // Has no login and no MAC address, unlike Desk, so the managed page takes its other
            // form.
            w.select(SidebarID::managed("192.168.1.31"));
            QImage manual = Offscreen::grab(w, 1, QSize(960, 900));
            EXPECT_GT(Offscreen::distinctColours(manual), 16) << suffix;
            EXPECT_EQ(UiTest::clippedTexts(w), std::vector<std::string>{}) << suffix;
            UiTest::keepShot(manual, "device-manual-" + suffix);

            // The router, a host with SSH and one without a name: each fills the found page
            // differently.
            for (const char *found : {"192.168.1.1", "192.168.1.50", "192.168.1.77"}) {
                w.select(SidebarID::found(found));
                QImage page = Offscreen::grab(w, 1, QSize(960, 700));
                EXPECT_GT(Offscreen::distinctColours(page), 16) << suffix;
                EXPECT_EQ(UiTest::clippedTexts(w), std::vector<std::string>{}) << suffix << " " << found;
                UiTest::keepShot(page, std::string("found-") + found + "-" + suffix);
            }

            // This address is in neither list, so there is no device to show. The emptier picture
            // has fewer colours, hence the lower limit.
            w.select(SidebarID::managed("192.168.1.99"));
            QImage empty = Offscreen::grab(w, 1, QSize(960, 600));
            EXPECT_GT(Offscreen::distinctColours(empty), 8) << suffix;
            EXPECT_EQ(UiTest::clippedTexts(w), std::vector<std::string>{}) << suffix;
            UiTest::keepShot(empty, "empty-" + suffix);
            // The selection is stored, and the next pass builds its window from it; the first
            // picture would otherwise not show This Computer.
            w.select(SidebarID::thisComputer());

            // Off makes the guide include its warning, so that text is measured too. The phase
            // goes back to vpn below, because the next pass shares this gateway.
            gw.model->setPhase(GatewayModel::Phase::off);
            w.setManualGuide(ManualGuideTarget{"192.168.1.50", "Living Room TV"});
            QImage guide = Offscreen::grab(*w.manualGuideSheet(), 1);
            EXPECT_GT(Offscreen::distinctColours(guide), 8) << suffix;
            EXPECT_EQ(UiTest::clippedTexts(*w.manualGuideSheet()), std::vector<std::string>{}) << suffix;
            UiTest::keepShot(guide, "guide-" + suffix);
            w.setManualGuide(std::nullopt);
            gw.model->setPhase(GatewayModel::Phase::vpn);

            // Grabbed on its own, outside any window; the callbacks do nothing since no button is
            // pressed.
            BypassConfirmSheet bypass(
                "Desk", "Wi-Fi — «HomeNet»", [] {}, [] {});
            QImage sheet = Offscreen::grab(bypass, 1);
            EXPECT_GT(Offscreen::distinctColours(sheet), 8) << suffix;
            EXPECT_EQ(UiTest::clippedTexts(bypass), std::vector<std::string>{}) << suffix;
            UiTest::keepShot(sheet, "bypass-" + suffix);
        }
    }
    // The program is process-wide and the fixture does not reset it, so later tests would still
    // see it.
    Terminal::setProgramForTesting({});
    Theme::force(Scheme::light);
}

// Puts a script in the terminal's place that writes its arguments to a file, one per line, so the
// command is checked exactly as a terminal would receive it.
TEST_F(WindowTest, TerminalButtonStartsSshWithTheExactArguments) {
    TestSupport::TempDir dir("cv-ui-term-");
    std::string script = dir.str("terminal");
    std::string out = dir.str("args");
    {
        // The inner block closes the stream before the script is used: its text is then on disk,
        // and Linux refuses to run a file still open for writing.
        std::ofstream s(script);
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Terminal::setProgramForTesting(script);
    td.add("192.168.1.20", "Desk", "alice");
    td.add("192.168.1.30", "Phone");
    MainWindow w(*gw.model, devices);
    // A new window shows This Computer, which has no login to open.
    EXPECT_FALSE(w.terminalAction()->isVisible());
    w.select(SidebarID::managed("192.168.1.20"));
    EXPECT_TRUE(w.terminalAction()->isVisible());
    EXPECT_EQ(w.terminalAction()->toolTip(), "Open SSH terminal: ssh alice@192.168.1.20");
    w.terminalAction()->trigger();
    // The script runs as a separate process, so its output is waited for; existence alone is not
    // enough, as the shell creates the file before the first argument is written.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; }));
    // A non-empty file may still lack its last lines, so the script gets a little more time to
    // finish.
    TestSupport::runEventsFor(std::chrono::milliseconds(100));
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    // Four arguments: -e hands the rest to the terminal as a command, then comes ssh, then -- ends
    // its options, so a login starting with a dash could not be read as one.
    EXPECT_EQ(got.str(), "-e\n/usr/bin/ssh\n--\nalice@192.168.1.20\n");
    // A device without a login has no Terminal button; neither has This Computer.
    w.select(SidebarID::managed("192.168.1.30"));
    EXPECT_FALSE(w.terminalAction()->isVisible());
    // Selecting Desk again brings the button back first; otherwise the next check would only see
    // it still hidden from the Phone.
    w.select(SidebarID::managed("192.168.1.20"));
    w.select(SidebarID::thisComputer());
    EXPECT_FALSE(w.terminalAction()->isVisible());
    Terminal::setProgramForTesting({});
}
