// The tray wired to the models: the icon follows what the models publish, the panel's popup opens at
// the icon and closes again, and its Open button asks for the main window.
#include "foundation/LanguageManager.h"
#include "shell/CorvaneStatusIcon.h"
#include "shell/MenuBarExtra.h"
#include "shell/MenuBarLabelView.h"
#include "shell/MenuBarPopoverView.h"
#include "shell/MenuBarPopup.h"

#include "UiTestSupport.h"

#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Phase = GatewayModel::Phase;

struct Tray {
    UiTest::TestDevices td;
    MenuBarExtra extra{td.gateway(), td.devices(), new QMenu};

    qint64 shownIcon() const { return extra.trayIcon().icon().cacheKey(); }
    static qint64 iconOf(MenuBarIconState state) { return CorvaneStatusIcon::image(state).cacheKey(); }
};

} // namespace

TEST(TrayPlacement, NextToTheIconInsideTheScreen) {
    const QRect screen(0, 0, 1280, 900);
    const QSize panel(306, 400);
    const QPoint cursor(700, 500);
    struct Case {
        const char *what;
        QRect icon;
        QPoint at;
    } cases[] = {
        {"top panel: centred under the icon", QRect(600, 0, 24, 24), {611 - 153, 24 + MenuBarPopup::kGap}},
        {"bottom panel: above the icon",
         QRect(600, 876, 24, 24),
         {611 - 153, 876 - MenuBarPopup::kGap - 400}},
        {"icon at the right edge: kept on screen",
         QRect(1260, 0, 20, 24),
         {1280 - 306, 24 + MenuBarPopup::kGap}},
        {"icon at the left edge: kept on screen", QRect(0, 876, 20, 24), {0, 876 - MenuBarPopup::kGap - 400}},
        {"no icon place: at the pointer", QRect(), {700 - 153, 500 - MenuBarPopup::kGap - 400}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MenuBarPopup::placement(c.icon, cursor, panel, screen), c.at) << c.what;
    // A pointer near the top: the panel opens below it and never leaves the screen.
    EXPECT_EQ(MenuBarPopup::placement(QRect(), QPoint(5, 3), panel, screen),
              QPoint(0, 4 + MenuBarPopup::kGap));
    QPoint low = MenuBarPopup::placement(QRect(), QPoint(640, 460), QSize(306, 890), screen);
    EXPECT_GE(low.y(), 0);
}

TEST(TrayIcon, FollowsTheModelsAsTheyPublish) {
    Tray tray;
    EXPECT_EQ(tray.shownIcon(), Tray::iconOf(MenuBarIconState::off));
    tray.td.gateway().setPhase(Phase::blocked);
    EXPECT_EQ(tray.extra.label().iconState(), MenuBarIconState::warning);
    EXPECT_EQ(tray.shownIcon(), Tray::iconOf(MenuBarIconState::warning));
    // In the VPN phase the icon depends on the devices: off for none, active once one is enabled.
    tray.td.gateway().setPhase(Phase::vpn);
    EXPECT_EQ(tray.shownIcon(), Tray::iconOf(MenuBarIconState::off));
    tray.td.add("192.168.1.20", "Desk", "alice");
    EXPECT_EQ(tray.shownIcon(), Tray::iconOf(MenuBarIconState::active));
    tray.td.devices().disableAll();
    EXPECT_EQ(tray.shownIcon(), Tray::iconOf(MenuBarIconState::off));
}

TEST(TrayPopup, ClickTogglesAndTheClosingClickDoesNotReopen) {
    Tray tray;
    MenuBarPopup &popup = tray.extra.popup();
    const QRect icon(600, 0, 24, 24);
    popup.toggle(icon);
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.panel()->width(), MenuBarPopoverView::kWidth);
    EXPECT_LE(popup.geometry().top() - icon.bottom(), MenuBarPopup::kGap + 1);
    popup.toggle(icon);
    EXPECT_FALSE(popup.isVisible());

    // A press on the icon closes the open panel from outside, then reaches the icon: it stays closed.
    popup.toggle(icon);
    QTest::mousePress(&popup, Qt::LeftButton, {}, popup.mapFromGlobal(icon.center()));
    EXPECT_FALSE(popup.isVisible());
    popup.toggle(icon);
    EXPECT_FALSE(popup.isVisible());
    // A press anywhere else closes it too, and the icon opens it again at once.
    TestSupport::runEventsFor(std::chrono::milliseconds(350));
    popup.toggle(icon);
    ASSERT_TRUE(popup.isVisible());
    QTest::mousePress(&popup, Qt::LeftButton, {}, popup.mapFromGlobal(QPoint(900, 600)));
    EXPECT_FALSE(popup.isVisible());
    popup.toggle(icon);
    EXPECT_TRUE(popup.isVisible());

    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
}

TEST(TrayPopup, OpenButtonClosesThePanelAndAsksForTheWindow) {
    Tray tray;
    QSignalSpy asked(&tray.extra, &MenuBarExtra::openMainWindowRequested);
    MenuBarPopup &popup = tray.extra.popup();
    popup.toggle(QRect());
    ASSERT_TRUE(popup.isVisible());
    QTest::mouseClick(popup.panel()->openButton(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(popup.isVisible());
}

TEST(TrayPopup, RemovingTheIconClosesThePanel) {
    Tray tray;
    tray.extra.popup().toggle(QRect());
    ASSERT_TRUE(tray.extra.popup().isVisible());
    tray.extra.setInserted(false);
    EXPECT_FALSE(tray.extra.popup().isVisible());
}

TEST(TrayIcon, TooltipFollowsTheLanguage) {
    Tray tray;
    LanguageManager::shared().setLanguage(AppLanguage::ru);
    QString russian = tray.extra.trayIcon().toolTip();
    LanguageManager::shared().setLanguage(AppLanguage::en);
    LanguageStore::overrideResolved(ResolvedLanguage::en);
    EXPECT_TRUE(
        tray.extra.trayIcon().toolTip().endsWith("Devices are not currently routing through this computer"));
    EXPECT_NE(russian, tray.extra.trayIcon().toolTip());
}
