// The sidebar's footer bar: name and version, the About button's hover look, and its click reaching the
// window's owner.
#include "foundation/CorvaneInfo.h"
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "ui/HoverButton.h"
#include "ui/Label.h"
#include "ui/MainWindow.h"
#include "ui/SidebarFooterBar.h"
#include "ui/SidebarView.h"
#include "ui/Symbols.h"

#include "UiTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// Checks the footer bar on its own and inside a full window by comparing texts, tints and rendered
// images with what each state should give. The hover look is set through the button's own setter,
// so no pointer has to move, and the image taken before hovering is the reference for the one
// taken after it. The language case works on a shared manager, so it switches to Japanese, reads
// the texts and puts English back. The click case goes through a real window and counts its signal
// with a spy.
TEST(SidebarFooterBar, ShowsNameAndVersionAndHighlightsOnlyUnderThePointer) {
    SidebarFooterBar bar;
    EXPECT_EQ(bar.nameText()->text().toStdString(), "Corvane " + CorvaneInfo::shortVersion());
    EXPECT_EQ(bar.aboutText()->text(), "About");
    EXPECT_EQ(bar.aboutButton()->toolTip(), "About Corvane");
    EXPECT_EQ(bar.aboutSymbol()->symbol(), "info.circle");

    QImage plain = Offscreen::grab(bar, 2, QSize(260, 44));
    EXPECT_EQ(bar.aboutText()->tint().name, ColorName::secondaryLabel);
    bar.aboutButton()->setHovered(true);
    QImage hovered = Offscreen::grab(bar, 2, QSize(260, 44));
    EXPECT_EQ(bar.aboutText()->tint().name, ColorName::label);
    EXPECT_EQ(bar.aboutSymbol()->tint().name, ColorName::label);
    EXPECT_NE(plain, hovered); // the faint fill and the stronger texts
    bar.aboutButton()->setHovered(false);
    // Comparing whole images shows that the fill and both tints went back, not just the one tint
    // read above.
    EXPECT_EQ(Offscreen::grab(bar, 2, QSize(260, 44)), plain);
    UiTest::keepShot(hovered, "footer-hovered");
}

TEST(SidebarFooterBar, TextsFollowTheLanguage) {
    SidebarFooterBar bar;
    LanguageManager::shared().setLanguage(AppLanguage::ja);
    EXPECT_NE(bar.aboutText()->text(), "About");
    EXPECT_NE(bar.aboutButton()->toolTip(), "About Corvane");
    EXPECT_EQ(bar.nameText()->text().toStdString(), "Corvane " + CorvaneInfo::shortVersion());
    // The manager outlives the bar, so Japanese left on here would reach later tests that compare
    // English texts.
    LanguageManager::shared().setLanguage(AppLanguage::en);
    LanguageStore::overrideResolved(ResolvedLanguage::en);
    EXPECT_EQ(bar.aboutText()->text(), "About");
}

TEST(SidebarFooterBar, AClickAnywhereOnTheButtonAsksTheWindowForAbout) {
    UiTest::TestDevices td;
    MainWindow window(td.gateway(), td.devices());
    QSignalSpy about(&window, &MainWindow::aboutRequested);
    HoverButton *button = window.sidebar()->footer()->aboutButton();
    // The window gets its size before the click, because the click point is worked out from the
    // button's height.
    Offscreen::grab(window, 1, QSize(900, 600));
    // Its left edge is outside every text and symbol: the whole rectangle is the button.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, button->height() / 2));
    EXPECT_EQ(about.count(), 1);
}
