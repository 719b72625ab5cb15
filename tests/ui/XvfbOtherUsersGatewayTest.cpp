// Another user's gateway, seen in a real window on an X server: the core of this computer serves another
// user's app, so the window shows that gateway as theirs, never as this app's, and a person who switches a
// device on gets the core's refusal in words (the prompt is a stand-in that fails as the core does).
#include "platform/UserDefaults.h"
#include "ui/Label.h"
#include "ui/MainWindow.h"
#include "ui/ManagedDetailView.h"
#include "ui/SidebarParts.h"
#include "ui/SidebarView.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include "support/FixtureFiles.h"
#include "support/OtherApp.h"

#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

TEST(XvfbWindow, AnotherUsersGatewayIsShownAsTheirsAndTurningOnIsRefused) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    OtherApp core;
    OtherApp theirApp;
    UiTest::TestDevices td(true, UiTest::Prompt::otherUsersGateway);
    td.add("192.168.1.20", "Lab", {}, false);
    TestSupport::writeFile(
        td.gw.dir.str("run/status"),
        "mode=vpn\npid=" + core.pid() + "\nheartbeat=" + std::to_string(std::time(nullptr)) +
            "\negress=wg0\nnat_ifs=eth0\nvpn=1\napp_pid=" + theirApp.pid() + "\napp_uid=65534\n");
    GatewayModel &gateway = td.gateway();
    gateway.refreshStatus();

    MainWindow w(gateway, td.devices());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString theirs = "Another user's gateway";
    const QString why =
        "Another user's Corvane gateway is on this computer. It serves one user at a time: that "
        "user must turn it off before yours can start.";
    ThisComputerSidebarRow *thisComputerRow = w.sidebar()->findChild<ThisComputerSidebarRow *>();
    ASSERT_NE(thisComputerRow, nullptr);
    EXPECT_EQ(thisComputerRow->subtitleLabel()->text(), theirs);

    // This Computer: their gateway in words, nothing of its routes shown as this app's.
    QTest::mouseClick(w.sidebar()->thisComputerRow(), Qt::LeftButton);
    ThisComputerDetailView *page = w.thisComputerPage();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return page->isVisible(); }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(page->header()->subtitleLabel()->text(), why);
    EXPECT_FALSE(page->message()->isVisible());
    EXPECT_EQ(gateway.egress(), "");

    // Switch a device on: the gateway is asked to start, and the core's refusal comes back in words.
    QTest::mouseClick(w.sidebar()->managedRows().front().container, Qt::LeftButton);
    ManagedDetailView *device = w.managedPage();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return device->isVisible(); }, std::chrono::milliseconds(2000)));
    QTest::mouseClick(device->viaThisComputer()->control(), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return gateway.message().has_value(); }));
    EXPECT_TRUE(std::filesystem::exists(td.gw.promptLog()));

    QTest::mouseClick(w.sidebar()->thisComputerRow(), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return page->isVisible(); }, std::chrono::milliseconds(2000)));
    EXPECT_TRUE(page->message()->isVisible());
    EXPECT_EQ(
        page->message()->textLabel()->text(),
        "Could not turn on Corvane: another user's gateway is on this computer. It serves one user at a "
        "time, so that user must turn it off first.");
    EXPECT_EQ(gateway.phase(), GatewayModel::Phase::off);
    EXPECT_EQ(page->header()->subtitleLabel()->text(), why);
    EXPECT_EQ(thisComputerRow->subtitleLabel()->text(), theirs);
    TestSupport::runEventsFor(std::chrono::milliseconds(200));
    UiTest::keepShot(w.screen()->grabWindow(w.winId()).toImage(), "xvfb-other-users-gateway");
    UserDefaults::remove("sidebar.selection");
}
