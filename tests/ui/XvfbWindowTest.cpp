// A real window on an X server (Xvfb), driven with Qt's test events: the sidebar, the settings, the
// language picker, the guide sheet and a device's way from switching on to a confirmed network, against a
// gateway model in test mode (no core, a stand-in prompt) and stand-ins for the LAN.
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "platform/UserDefaults.h"
#include "ui/Animations.h"
#include "ui/Button.h"
#include "ui/EgressSection.h"
#include "ui/IconButton.h"
#include "ui/MainWindow.h"
#include "ui/ManagedDetailView.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/NetworkViews.h"
#include "ui/SidebarParts.h"
#include "ui/SidebarView.h"
#include "ui/Theme.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include "support/FixtureFiles.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

// The shared environment with the widget application on the X server, animations on as a person sees them.
int main(int argc, char **argv) {
    return TestSupport::runAllTests(argc, argv, [] {
        UiTest::startApplication("ui-xvfb-test");
        Theme::install(*qApp, Scheme::light);
    });
}

TEST(XvfbWindow, DrivenLikeAPerson) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    UiTest::TestDevices td;
    UiTest::TestGateway &gw = td.gw;
    MainWindow w(*gw.model, td.devices());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), "This Computer");
    TestSupport::runEventsFor(std::chrono::milliseconds(200));
    QImage onScreen = w.screen()->grabWindow(w.winId()).toImage();
    EXPECT_FALSE(Offscreen::isBlank(onScreen));
    UiTest::keepShot(onScreen, "xvfb-window");

    // Collapse and reopen My Computers with the chevron, animations on as a person sees them.
    SidebarCollapsibleSection *managed = w.sidebar()->managedSection();
    QTest::mouseClick(managed->chevron(), Qt::LeftButton);
    EXPECT_FALSE(managed->expanded());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !managed->contentBox()->isVisible(); },
                                       std::chrono::milliseconds(2000)));
    EXPECT_EQ(UserDefaults::boolean(SidebarView::kManagedExpandedKey), std::optional<bool>(false));
    QTest::mouseClick(managed->titleButton(), Qt::LeftButton);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return managed->contentBox()->height() > 20; },
                                       std::chrono::milliseconds(2000)));

    // Keep running in the tray: a click turns it off in the model and the footer follows.
    Switch *keep = w.thisComputerPage()->keepInMenuBarRow()->control();
    w.thisComputerPage()->ensureWidgetVisible(keep);
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_FALSE(gw.model->keepInMenuBar());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !keep->isOn(); }, std::chrono::milliseconds(2000)));

    // Choose Русский from the picker with the keyboard: the window follows at once.
    QComboBox *picker = w.thisComputerPage()->languagePicker();
    w.thisComputerPage()->ensureWidgetVisible(picker);
    picker->setFocus();
    int ru = picker->findData(static_cast<int>(AppLanguage::ru));
    while (picker->currentIndex() < ru)
        QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(LanguageManager::shared().language(), AppLanguage::ru);
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Этот компьютер"));
    LanguageManager::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(w.windowTitle(), "This Computer");

    // The guide opens over the window and Escape closes it.
    w.setManualGuide(ManualGuideTarget{"192.168.1.50", "Pixel 8"});
    ManualSetupGuideSheet *sheet = w.manualGuideSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::mouseClick(sheet->segment(ManualGuidePlatform::windows), Qt::LeftButton);
    EXPECT_EQ(sheet->platform(), ManualGuidePlatform::windows);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(w.manualGuide(), std::nullopt);
    UserDefaults::remove(SidebarView::kManagedExpandedKey);
    UserDefaults::remove("sidebar.selection");
}

// A person's way through a device: select it in the sidebar, switch it on (the gateway is asked to start
// through the stand-in prompt), allow a network that bypasses the VPN, cancel, allow again and confirm.
// The devices have no SSH login and the devices model's outside work is answered by stand-ins, so no
// connection leaves the machine.
TEST(XvfbWindow, SwitchOnADeviceAndAllowANetworkPastTheVpn) {
    UiTest::StandInLan lan;
    lan.snapshot = UiTest::sampleSnapshot();
    lan.pingAnswers = {{"192.168.1.20", true}};
    lan.hosts = {DiscoveredHost{"192.168.1.50", "", "nas", true}};
    UiTest::TestDevices td(false, UiTest::Prompt::standIn, lan);
    DevicesModel &devices = td.devices();
    Device lab;
    lab.ip = "192.168.1.20";
    lab.name = "Lab";
    lab.enabled = false;
    lab.egress =
        Networks::EgressPolicy{{Networks::AllowedNet{"vpn:work", "Work VPN", Networks::NetKind::vpn}}};
    devices.addManaged(lab);
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return devices.net().loaded && !devices.discovered().empty(); }));

    MainWindow w(td.gateway(), devices);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto stored = [&] { return devices.managed().front(); };

    // Select it in the sidebar: its page shows.
    SidebarRowContainer *row = w.sidebar()->managedRows().front().container;
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(w.selection(), SidebarID::managed("192.168.1.20"));
    EXPECT_EQ(w.windowTitle(), "Lab");
    ManagedDetailView *page = w.managedPage();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return page->isVisible(); }, std::chrono::milliseconds(2000)));
    EXPECT_FALSE(w.terminalAction()->isVisible()); // no SSH login

    // Switch it on with the page's switch: stored, and the gateway asked to start.
    Switch *via = page->viaThisComputer()->control();
    QTest::mouseClick(via, Qt::LeftButton);
    EXPECT_TRUE(stored().enabled);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return std::filesystem::exists(td.gw.promptLog()); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return via->isOn(); }, std::chrono::milliseconds(2000)));

    // Allow Ethernet while this computer leaves through the VPN: the confirmation comes; Cancel springs
    // the switch back and stores nothing.
    Switch *ethernet = page->egress()->networkSwitch("svc:enp3s0");
    ASSERT_NE(ethernet, nullptr);
    page->ensureWidgetVisible(ethernet);
    TestSupport::runEventsFor(std::chrono::milliseconds(100));
    QTest::mouseClick(ethernet, Qt::LeftButton);
    BypassConfirmSheet *sheet = page->egress()->confirmation();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    UiTest::keepShot(w.screen()->grabWindow(0).toImage(), "xvfb-bypass-confirmation");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(page->egress()->confirmation(), nullptr);
    EXPECT_FALSE(ethernet->isOn());
    EXPECT_FALSE(stored().egress->allows("svc:enp3s0"));

    // Again, and Allow: the list is stored, saved and handed to the gateway core.
    QTest::mouseClick(ethernet, Qt::LeftButton);
    sheet = page->egress()->confirmation();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::mouseClick(sheet->allowButton(), Qt::LeftButton);
    EXPECT_TRUE(stored().egress->allows("svc:enp3s0"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return page->egress()->networkSwitch("svc:enp3s0")->isOn(); },
                                       std::chrono::milliseconds(2000)));
    std::string saved = TestSupport::readFile(td.gw.dir.str("base/devices.json"));
    EXPECT_NE(saved.find("svc:enp3s0"), std::string::npos);
    EXPECT_NE(TestSupport::readFile(td.gw.dir.str("base/ctl/clients")).find("192.168.1.20 allow="),
              std::string::npos);
    TestSupport::runEventsFor(std::chrono::milliseconds(200));
    UiTest::keepShot(w.screen()->grabWindow(w.winId()).toImage(), "xvfb-device-page");
    UserDefaults::remove("sidebar.selection");
}
