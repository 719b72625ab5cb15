// A gateway service killed without its own stop (the kernel's out-of-memory killer, a kill -9), seen in a
// real window on an X server: its firewall stays and its last status still names a mode with a pid that
// is gone, so the window says that the devices stay blocked and what releases them, never a plain "off";
// turning the gateway on again takes over and the words go.
#include "foundation/LanguageManager.h"
#include "platform/UserDefaults.h"
#include "ui/CommandValue.h"
#include "ui/CopyButton.h"
#include "ui/Label.h"
#include "ui/MainWindow.h"
#include "ui/SidebarParts.h"
#include "ui/SidebarView.h"
#include "ui/Switch.h"
#include "ui/Theme.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"
#include "ui/WrappingLabel.h"

#include "UiTestSupport.h"

#include "support/FixtureFiles.h"
#include "support/OtherApp.h"

#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

namespace {

// A core's status as its service writes it while it blocks this app's devices.
std::string blockedStatus(const std::string &servicePid) {
    return "mode=blocked\npid=" + servicePid + "\nheartbeat=" + std::to_string(std::time(nullptr)) +
           "\negress=\nnat_ifs=\nvpn=0\nvpn_expected=1\nerror=\napp_pid=" + std::to_string(::getpid()) +
           "\napp_uid=" + std::to_string(::getuid()) + "\n";
}

QImage grab(QWidget &w) {
    TestSupport::runEventsFor(std::chrono::milliseconds(200));
    return w.screen()->grabWindow(w.winId()).toImage();
}

} // namespace

TEST(XvfbWindow, AServiceKilledWithoutItsStopIsNamedWithWhatReleasesTheDevices) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    auto service = std::make_unique<OtherApp>();
    UiTest::TestDevices td(true, UiTest::Prompt::accepts);
    td.add("192.168.1.20", "Lab", {}, true);
    GatewayModel &gateway = td.gateway();
    const std::string statusPath = td.gw.dir.str("run/status");
    TestSupport::writeFile(statusPath, blockedStatus(service->pid()));
    gateway.refreshStatus();
    ASSERT_EQ(gateway.phase(), GatewayModel::Phase::blocked);
    // The app reads the status every second; so does this window, a little faster.
    QTimer readings;
    QObject::connect(&readings, &QTimer::timeout, &gateway, &GatewayModel::refreshStatus);
    readings.start(250);

    MainWindow w(gateway, td.devices());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.sidebar()->thisComputerRow(), Qt::LeftButton);
    ThisComputerDetailView *page = w.thisComputerPage();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return page->isVisible(); }, std::chrono::milliseconds(2000)));
    ThisComputerSidebarRow *row = w.sidebar()->findChild<ThisComputerSidebarRow *>();
    ASSERT_NE(row, nullptr);
    Label *subtitle = page->header()->subtitleLabel();
    EXPECT_EQ(page->header()->pill()->text(), "Blocked · No VPN");

    // Killed: no last status, the file stays as it was.
    service->end();
    const QString left =
        "The gateway service stopped unexpectedly and left its firewall in place: devices stay "
        "blocked. Turn the gateway on to take over again; quitting Corvane then releases them. "
        "Or release them now:";
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return subtitle->text() == left; }, std::chrono::milliseconds(5000)))
        << "the page says: " << subtitle->text().toStdString();
    ASSERT_TRUE(page->releaseCommand()->isVisible());
    EXPECT_EQ(page->releaseCommand()->commandLabel()->text().toStdString(),
              "sudo bash '" + td.gw.dir.str("run/gateway-core.sh") + "' cleanup");
    EXPECT_EQ(page->header()->pill()->text(), "Stopped unexpectedly");
    EXPECT_EQ(page->header()->pill()->color().name, ColorName::orange);
    EXPECT_EQ(row->subtitleLabel()->text(), "Service stopped unexpectedly");
    EXPECT_FALSE(page->message()->isVisible());
    EXPECT_EQ(gateway.phase(), GatewayModel::Phase::off);
    UiTest::keepShot(grab(w), "xvfb-left-behind-en-light");

    // The long words in Russian and the dark scheme: whole, nothing cut.
    LanguageManager::shared().setLanguage(AppLanguage::ru);
    EXPECT_TRUE(subtitle->text().startsWith(QString::fromUtf8("Служба шлюза неожиданно остановилась")))
        << subtitle->text().toStdString();
    EXPECT_EQ(page->releaseCommand()->copyButton()->accessibleName().toStdString(), "Скопировать команду");
    Theme::install(*qApp, Scheme::dark);
    UiTest::keepShot(grab(w), "xvfb-left-behind-ru-dark");
    EXPECT_EQ(UiTest::clippedTexts(*page), std::vector<std::string>{});
    Theme::install(*qApp, Scheme::light);
    LanguageManager::shared().setLanguage(AppLanguage::en);

    // Turning the gateway on (the all-computers switch) launches a new service that takes over.
    Switch *all = page->allComputers()->control();
    EXPECT_FALSE(all->isOn());
    QTest::mouseClick(all, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return gateway.phase() == GatewayModel::Phase::starting; }));
    EXPECT_TRUE(subtitle->text().startsWith("Starting gateway")) << subtitle->text().toStdString();
    EXPECT_FALSE(page->releaseCommand()->isVisible());
    OtherApp next;
    TestSupport::writeFile(statusPath, blockedStatus(next.pid()));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return gateway.phase() == GatewayModel::Phase::blocked; },
                                       std::chrono::milliseconds(5000)));
    EXPECT_EQ(page->header()->pill()->text(), "Blocked · No VPN");
    EXPECT_EQ(row->subtitleLabel()->text(), "No VPN · blocked");
    readings.stop();
    UserDefaults::remove("sidebar.selection");
}
