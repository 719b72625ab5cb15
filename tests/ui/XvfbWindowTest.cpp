// A real window on an X server (Xvfb), driven with Qt's test events: the sidebar, the settings, the
// language picker and the guide sheet, against a gateway model in test mode (no prompt, no core).
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "platform/UserDefaults.h"
#include "ui/Animations.h"
#include "ui/Button.h"
#include "ui/IconButton.h"
#include "ui/MacDetailView.h"
#include "ui/MainWindow.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/SidebarParts.h"
#include "ui/SidebarView.h"
#include "ui/Theme.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include <QComboBox>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class XvfbEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        UiTest::startApplication("ui-xvfb-test");
        Theme::install(*qApp, Scheme::light);
    }
};

[[maybe_unused]] auto *const registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

} // namespace

TEST(XvfbWindow, DrivenLikeAPerson) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    UiTest::TestGateway gw;
    MainWindow w(*gw.model);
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
    Switch *keep = w.macPage()->keepInMenuBarRow()->control();
    w.macPage()->ensureWidgetVisible(keep);
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_FALSE(gw.model->keepInMenuBar());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !keep->isOn(); }, std::chrono::milliseconds(2000)));

    // Choose Русский from the picker with the keyboard: the window follows at once.
    QComboBox *picker = w.macPage()->languagePicker();
    w.macPage()->ensureWidgetVisible(picker);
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
