// The tray's panel offscreen on test models: what it shows for the household, the switches and buttons
// and what they ask of the models, the language switching at once, and renders in light and dark.
#include "shell/MenuBarPopoverView.h"

#include "foundation/LanguageManager.h"
#include "platform/Terminal.h"
#include "ui/FittingScroll.h"
#include "ui/IconButton.h"
#include "ui/Label.h"
#include "ui/Switch.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using Phase = GatewayModel::Phase;

struct EnglishAfter {
    ~EnglishAfter() {
        LanguageManager::shared().setLanguage(AppLanguage::en);
        LanguageStore::overrideResolved(ResolvedLanguage::en);
        Theme::force(Scheme::light);
    }
};

// A panel on a passive household, shown so visibility can be read.
struct Panel {
    UiTest::TestDevices td;
    int opened = 0;
    int quits = 0;
    std::unique_ptr<MenuBarPopoverView> view;

    explicit Panel(UiTest::Prompt prompt = UiTest::Prompt::none) : td(true, prompt) {}

    MenuBarPopoverView &show() {
        view = std::make_unique<MenuBarPopoverView>(td.gateway(), td.devices());
        QObject::connect(view.get(), &MenuBarPopoverView::openMainWindowRequested, [this] { ++opened; });
        QObject::connect(view.get(), &MenuBarPopoverView::quitRequested, [this] { ++quits; });
        view->show();
        return *view;
    }
    GatewayModel &gateway() { return td.gateway(); }
    DevicesModel &devices() { return td.devices(); }
};

MenuBarDeviceRow *rowOf(MenuBarPopoverView &view, const std::string &ip) {
    for (MenuBarDeviceRow *row : view.rows())
        if (row->device().ip == ip)
            return row;
    return nullptr;
}

} // namespace

TEST(MenuBarPopover, EmptyListShowsTheHintAndADisabledSwitch) {
    Panel panel;
    MenuBarPopoverView &view = panel.show();
    EXPECT_EQ(view.width(), MenuBarPopoverView::kWidth);
    EXPECT_TRUE(view.emptyLabel()->isVisible());
    EXPECT_EQ(view.emptyLabel()->text(), "No devices added yet");
    EXPECT_TRUE(view.rows().empty());
    EXPECT_FALSE(view.allComputers()->isEnabled());
    EXPECT_FALSE(view.allComputers()->isOn());
    for (Phase phase : {Phase::vpn, Phase::direct}) {
        panel.gateway().setPhase(phase);
        EXPECT_EQ(view.badge().text, "Off for all");
        // No computer to switch on: no notice either.
        EXPECT_FALSE(view.banner()->isVisible());
    }
}

TEST(MenuBarPopover, FollowsTheGatewayAsItPublishes) {
    Panel panel;
    panel.td.add("192.168.1.20", "Desk", "alice");
    MenuBarPopoverView &view = panel.show();
    GatewayModel &gw = panel.gateway();

    gw.setPhase(Phase::direct);
    gw.setVpnExpected(true);
    gw.setEgress("enp3s0");
    EXPECT_EQ(view.badge(), (Badge{"Direct · No VPN", ColorName::orange}));
    EXPECT_EQ(view.sublineLabel()->text(), "Direct · No VPN · enp3s0");
    EXPECT_EQ(view.headerTint(), ColorName::red);
    EXPECT_EQ(view.statusTile()->symbol(), "shield.slash");
    EXPECT_TRUE(view.allComputers()->isOn());

    gw.setPhase(Phase::blocked);
    EXPECT_EQ(view.badge(), (Badge{"Blocked · No VPN", ColorName::red}));
    ASSERT_TRUE(view.banner()->isVisible());
    EXPECT_EQ(view.banner()->color().name, ColorName::red);
    // A message takes the banner's place, shown as the text it is.
    gw.setMessage(Phrase::verbatim("<b>Launch failed</b>"));
    EXPECT_EQ(view.banner()->textLabel()->text(), "<b>Launch failed</b>");
    EXPECT_EQ(view.banner()->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.banner()->color().name, ColorName::orange);

    // While the gateway turns on or off, a progress indicator stands where the switch was.
    gw.setBusy(true);
    EXPECT_TRUE(view.busyIndicator()->isVisible());
    EXPECT_FALSE(view.allComputers()->isVisible());
    EXPECT_EQ(view.busyIndicator()->width(), 38);
    gw.setBusy(false);
    EXPECT_FALSE(view.busyIndicator()->isVisible());
    EXPECT_TRUE(view.allComputers()->isVisible());
    EXPECT_TRUE(view.allComputers()->isEnabled());
}

TEST(MenuBarPopover, FiveComputersShowWholeASixthScrolls) {
    Panel panel;
    for (int i = 1; i <= 5; ++i)
        panel.td.add("192.168.1." + std::to_string(20 + i), "Box " + std::to_string(i));
    MenuBarPopoverView &view = panel.show();
    FittingScroll *body = view.bodyScroll();
    ASSERT_EQ(view.rows().size(), 5u);
    EXPECT_FALSE(view.rowsScroll());
    EXPECT_FALSE(body->verticalScrollBar()->isVisible());
    // Every row is shown whole: the body is as tall as its content.
    EXPECT_EQ(body->height(), static_cast<int>(std::ceil(body->contentHeight())));

    panel.td.add("192.168.1.26", "Box 6");
    ASSERT_EQ(view.rows().size(), 6u);
    EXPECT_TRUE(view.rowsScroll());
    // A row added to the shown panel counts once it shows itself, on the event loop; the panel then fits
    // the body again.
    auto settled = [&](bool scrolls) {
        return TestSupport::waitUntil([&] {
            return body->verticalScrollBar()->isVisible() == scrolls &&
                   body->height() == body->sizeHint().height();
        });
    };
    EXPECT_TRUE(settled(true));
    // What shows of the list under its heading is kScrollHeight.
    const int rowsTop = view.rows().front()->mapTo(body->widget(), QPoint(0, 0)).y();
    EXPECT_EQ(body->viewport()->height() - rowsTop - static_cast<int>(body->inset()),
              MenuBarPopoverView::kScrollHeight);
    // Rows follow the stored order.
    EXPECT_EQ(view.rows().back()->device().name, "Box 6");

    panel.devices().remove("192.168.1.26");
    EXPECT_EQ(view.rows().size(), 5u);
    EXPECT_FALSE(view.rowsScroll());
    EXPECT_TRUE(settled(false));
}

// A screen shorter than the panel's content (a long banner, five computers, a large scale): the banner and
// the list give way together and scroll, so the whole panel, its Open and Quit included, fits the room the
// screen leaves.
TEST(MenuBarPopover, TheBannerAndTheListGiveWaySoThePanelFitsItsRoom) {
    EnglishAfter restore;
    Panel panel;
    for (int i = 1; i <= 5; ++i)
        panel.td.add("192.168.1." + std::to_string(20 + i), "Box " + std::to_string(i));
    panel.gateway().setMessage(
        Phrase::verbatim(std::string(400, 'x') + " long enough to wrap over many lines of the banner"));
    MenuBarPopoverView &view = panel.show();
    FittingScroll *body = view.bodyScroll();
    const int whole = view.height();
    const int shown = body->height();
    const int banner = view.banner()->height();
    TestSupport::runEventsFor(std::chrono::milliseconds(50));

    // Shorter than the banner alone: it scrolls with the list.
    view.setRoom(whole - banner - 100);
    EXPECT_LE(view.height(), whole - banner - 100);
    EXPECT_EQ(body->height(), shown - banner - 100);
    EXPECT_TRUE(body->verticalScrollBar()->isVisible());
    EXPECT_TRUE(view.quitButton()->isVisible());
    EXPECT_LE(view.quitButton()->mapTo(&view, QPoint(0, view.quitButton()->height())).y(), view.height());

    view.setRoom(whole + 100);
    EXPECT_EQ(view.height(), whole);
    EXPECT_EQ(body->height(), shown);
    EXPECT_FALSE(body->verticalScrollBar()->isVisible());
}

TEST(MenuBarPopover, RowsShowTheirStateAndTerminalOnlyWithALogin) {
    Terminal::setProgramForTesting("/bin/true"); // a terminal is installed
    Panel panel;
    UiTest::populate(panel.td);
    panel.td.add("192.168.1.41", "Lab", "bob");
    MenuBarPopoverView &view = panel.show();

    MenuBarDeviceRow *desk = rowOf(view, "192.168.1.20");
    MenuBarDeviceRow *pixel = rowOf(view, "192.168.1.31");
    MenuBarDeviceRow *tv = rowOf(view, "192.168.1.40");
    MenuBarDeviceRow *lab = rowOf(view, "192.168.1.41");
    ASSERT_TRUE(desk && pixel && tv && lab);

    EXPECT_TRUE(desk->terminalButton()->isVisible());
    EXPECT_TRUE(desk->terminalButton()->isEnabled());
    EXPECT_EQ(desk->terminalButton()->toolTip(), "Open SSH terminal: ssh alice@192.168.1.20");
    EXPECT_EQ(desk->terminalButton()->accessibleName(), "Terminal");
    EXPECT_FALSE(pixel->terminalButton()->isVisible());
    EXPECT_EQ(desk->statusColor(), ColorName::green);
    EXPECT_EQ(desk->subtitleLabel()->text(), "192.168.1.20 · online");
    EXPECT_EQ(pixel->symbol(), "smartphone");
    // A switched-off device: grey tile and "off" after its address.
    EXPECT_EQ(tv->statusColor(), ColorName::gray);
    EXPECT_EQ(tv->subtitleLabel()->text(), "192.168.1.40 · off");
    EXPECT_FALSE(tv->control()->isOn());
    // Not pinged yet: grey, the address alone; the first answer shows at once.
    EXPECT_EQ(lab->subtitleLabel()->text(), "192.168.1.41");
    panel.devices().setState("192.168.1.41", DeviceState{false, PublicIPView{}});
    EXPECT_EQ(lab->statusColor(), ColorName::orange);
    EXPECT_EQ(lab->subtitleLabel()->text(), "192.168.1.41 · offline");

    // A name from outside is drawn as the text it is.
    Device renamed = panel.devices().managed()[0];
    renamed.name = "<i>Desk</i>";
    panel.devices().store().update(renamed.ip, renamed.name, std::nullopt, std::nullopt);
    panel.devices().persist();
    EXPECT_EQ(desk->nameLabel()->text(), "<i>Desk</i>");

    // Without a terminal program the button says so instead of doing nothing.
    Terminal::setProgramForTesting("/nonexistent/x-terminal-emulator");
    view.refresh();
    EXPECT_FALSE(desk->terminalButton()->isEnabled());
    EXPECT_NE(desk->terminalButton()->toolTip().indexOf("No terminal program is installed"), -1);
    Terminal::setProgramForTesting({});
}

TEST(MenuBarPopover, DeviceSwitchOffResetsItsAddressAndLeavesTheGatewayRunning) {
    Panel panel;
    UiTest::populate(panel.td);
    MenuBarPopoverView &view = panel.show();
    MenuBarDeviceRow *desk = rowOf(view, "192.168.1.20");
    ASSERT_TRUE(desk);
    ASSERT_TRUE(desk->control()->isOn());

    QTest::mouseClick(desk->control(), Qt::LeftButton);
    EXPECT_FALSE(panel.devices().managed()[0].enabled);
    EXPECT_EQ(panel.devices().state("192.168.1.20").publicIP.kind, PublicIPView::Kind::idle);
    EXPECT_EQ(panel.gateway().phase(), Phase::vpn);
    EXPECT_FALSE(rowOf(view, "192.168.1.20")->control()->isOn());
    EXPECT_EQ(rowOf(view, "192.168.1.20")->statusColor(), ColorName::gray);
}

TEST(MenuBarPopover, SwitchingOnStartsTheGatewayWhenItIsOff) {
    Panel panel(UiTest::Prompt::standIn);
    panel.td.add("192.168.1.20", "Desk", "alice", false);
    MenuBarPopoverView &view = panel.show();
    ASSERT_EQ(panel.gateway().phase(), Phase::off);
    QTest::mouseClick(view.rows().front()->control(), Qt::LeftButton);
    EXPECT_TRUE(panel.devices().managed()[0].enabled);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return std::filesystem::exists(panel.td.gw.promptLog()); }));
}

TEST(MenuBarPopover, AllComputersSwitchTurnsEveryDeviceOffAndOn) {
    Panel panel(UiTest::Prompt::standIn);
    UiTest::populate(panel.td);
    MenuBarPopoverView &view = panel.show();
    ASSERT_TRUE(view.allComputers()->isOn());

    QTest::mouseClick(view.allComputers(), Qt::LeftButton);
    EXPECT_FALSE(panel.devices().anyEnabled());
    EXPECT_FALSE(view.allComputers()->isOn());
    EXPECT_EQ(panel.devices().state("192.168.1.20").publicIP.kind, PublicIPView::Kind::idle);
    // Still on for no computer: the notice says so, and the gateway keeps running.
    EXPECT_EQ(panel.gateway().phase(), Phase::vpn);
    EXPECT_TRUE(view.banner()->isVisible());
    EXPECT_EQ(view.headerTint(), ColorName::orange);

    QTest::mouseClick(view.allComputers(), Qt::LeftButton);
    for (const Device &d : panel.devices().managed())
        EXPECT_TRUE(d.enabled) << d.name;
    EXPECT_TRUE(view.allComputers()->isOn());
    EXPECT_FALSE(view.banner()->isVisible());
}

TEST(MenuBarPopover, OpenAndQuitButtons) {
    Panel panel;
    MenuBarPopoverView &view = panel.show();
    EXPECT_EQ(view.openButton()->text(), "Open Corvane");
    EXPECT_EQ(view.quitButton()->text(), "Quit Corvane");
    QTest::mouseClick(view.openButton(), Qt::LeftButton);
    EXPECT_EQ(panel.opened, 1);
    EXPECT_EQ(panel.quits, 0);
    QTest::mouseClick(view.quitButton(), Qt::LeftButton);
    EXPECT_EQ(panel.quits, 1);
    // Hovering turns Quit red, Open keeps its colour.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(view.quitButton(), &enter);
    QCoreApplication::sendEvent(view.openButton(), &enter);
    EXPECT_EQ(view.quitButton()->ink(), ColorName::red);
    EXPECT_EQ(view.openButton()->ink(), ColorName::label);
}

TEST(MenuBarPopover, TextsSwitchWithTheLanguageAtOnce) {
    EnglishAfter restore;
    Panel panel;
    UiTest::populate(panel.td);
    MenuBarPopoverView &view = panel.show();
    LanguageManager::shared().setLanguage(AppLanguage::ru);
    EXPECT_EQ(view.openButton()->text(), "Открыть Corvane");
    EXPECT_EQ(view.heading()->text(), "Мои компьютеры");
    EXPECT_NE(rowOf(view, "192.168.1.40")->subtitleLabel()->text(), "192.168.1.40 · off");
    LanguageManager::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(view.quitButton()->text(), "Quit Corvane");
    EXPECT_EQ(rowOf(view, "192.168.1.40")->subtitleLabel()->text(), "192.168.1.40 · off");
}

// A service killed without its own stop: its status still names "blocked" with a pid that is gone. The
// panel warns in orange and its banner says what stays and what releases it, whole in every language.
TEST(MenuBarPopover, AServiceKilledWithoutItsStopIsNamedInTheBanner) {
    EnglishAfter restore;
    Panel panel;
    panel.td.add("192.168.1.20", "Desk", "alice");
    GatewayModel &gw = panel.gateway();
    UiTest::leaveServiceBehind(panel.td.gw);
    ASSERT_EQ(gw.phase(), Phase::off);
    MenuBarPopoverView &view = panel.show();
    EXPECT_EQ(view.badge(), (Badge{"Stopped unexpectedly", ColorName::orange}));
    EXPECT_EQ(view.headerTint(), ColorName::orange);
    EXPECT_EQ(view.statusTile()->symbol(), "exclamationmark.triangle.fill");
    ASSERT_TRUE(view.banner()->isVisible());
    EXPECT_EQ(view.banner()->color().name, ColorName::orange);
    EXPECT_EQ(view.banner()->textLabel()->text().toStdString(), *gw.leftBehindText());
    EXPECT_TRUE(view.banner()->textLabel()->text().startsWith(
        "The gateway service stopped unexpectedly and left its firewall in place: devices stay blocked."));
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ru, AppLanguage::ja, AppLanguage::zhHans}) {
        LanguageManager::shared().setLanguage(language);
        for (Scheme scheme : {Scheme::light, Scheme::dark}) {
            Theme::force(scheme);
            QImage image = Offscreen::grab(view, 2);
            EXPECT_EQ(UiTest::clippedTexts(view), std::vector<std::string>{});
            UiTest::keepShot(image, std::string("menubar-left-behind-") + std::string(rawValue(language)) +
                                        (scheme == Scheme::dark ? "-dark" : "-light"));
        }
    }
}

// A 1024x600 screen at 1.5 leaves 400 pixels: the left-behind banner with its command and three computers
// is taller than that in Russian and Japanese. The panel fits all the same, in every language.
TEST(MenuBarPopover, ALeftBehindPanelFitsAShortScreen) {
    EnglishAfter restore;
    constexpr int kRoom = 400 - 2; // less the panel window's border
    Panel panel;
    panel.td.add("192.168.1.20", "Desk", "alice");
    panel.td.add("192.168.1.21", "Build", "svc-build-administrator");
    panel.td.add("192.168.1.31", "Pixel 8");
    UiTest::leaveServiceBehind(panel.td.gw);
    MenuBarPopoverView &view = panel.show();
    view.setRoom(kRoom);
    for (const UiTest::ShotLanguage &lang : UiTest::allLanguages()) {
        LanguageManager::shared().setLanguage(lang.language);
        TestSupport::runEventsFor(std::chrono::milliseconds(20));
        EXPECT_LE(view.height(), kRoom) << lang.code;
        for (QWidget *action :
             {static_cast<QWidget *>(view.openButton()), static_cast<QWidget *>(view.quitButton())})
            EXPECT_LE(action->mapTo(&view, QPoint(0, action->height())).y(), kRoom) << lang.code;
        UiTest::keepShot(Offscreen::grab(view, 2), std::string("menubar-left-behind-short-") + lang.code);
    }
}

// The banner's release command is a value of its own: its copy button is one of the panel's Tab stops and
// puts exactly the command on the clipboard.
TEST(MenuBarPopover, TheReleaseCommandIsCopiedFromTheKeyboard) {
    EnglishAfter restore;
    Panel panel;
    panel.td.add("192.168.1.20", "Desk", "alice");
    UiTest::leaveServiceBehind(panel.td.gw);
    MenuBarPopoverView &view = panel.show();
    QAbstractButton *copy = UiTest::tabStopNamed(view, "Copy Command");
    ASSERT_NE(copy, nullptr) << "no Tab stop named Copy Command";
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(copy, Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "sudo bash '" + panel.td.gw.dir.str("run/gateway-core.sh") + "' cleanup");
}

TEST(MenuBarPopover, RendersInEveryLanguageLightAndDark) {
    EnglishAfter restore;
    struct Language {
        AppLanguage language;
        const char *code;
    } languages[] = {{AppLanguage::en, "en"},
                     {AppLanguage::ru, "ru"},
                     {AppLanguage::zhHans, "zh-Hans"},
                     {AppLanguage::ja, "ja"}};
    Panel panel;
    UiTest::populate(panel.td);
    panel.gateway().setVpnExpected(true);
    MenuBarPopoverView &view = panel.show();
    for (const Language &lang : languages) {
        LanguageManager::shared().setLanguage(lang.language);
        for (Scheme scheme : {Scheme::light, Scheme::dark}) {
            Theme::force(scheme);
            std::string suffix = std::string(lang.code) + (scheme == Scheme::dark ? "-dark" : "-light");
            QImage image = Offscreen::grab(view, 2);
            EXPECT_EQ(image.width(), 2 * MenuBarPopoverView::kWidth) << suffix;
            EXPECT_GT(Offscreen::distinctColours(image), 16) << suffix;
            EXPECT_EQ(UiTest::clippedTexts(view), std::vector<std::string>{}) << suffix;
            EXPECT_EQ(UiTest::unnamedControls(view), std::vector<std::string>{}) << suffix;
            // Both actions keep their whole title.
            for (MenuBarActionButton *button : {view.openButton(), view.quitButton()})
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << suffix << " " << button->text().toStdString();
            UiTest::keepShot(image, "menubar-" + suffix);
        }
    }
    // The other situations once: all off with the notice, busy, blocked, and a long list.
    Theme::force(Scheme::light);
    LanguageManager::shared().setLanguage(AppLanguage::en);
    panel.devices().disableAll();
    UiTest::keepShot(Offscreen::grab(view, 2), "menubar-alloff");
    panel.gateway().setPhase(Phase::blocked);
    panel.gateway().setBusy(true);
    UiTest::keepShot(Offscreen::grab(view, 2), "menubar-blocked-busy");
    for (int i = 50; i < 56; ++i)
        panel.td.add("192.168.1." + std::to_string(i), "Extra " + std::to_string(i), "carol");
    UiTest::keepShot(Offscreen::grab(view, 2), "menubar-long");
}
