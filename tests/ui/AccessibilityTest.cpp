// What keyboard, screen-reader and small-screen users rely on, checked offscreen: the switches and sidebar
// rows as assistive technology sees them, keyboard moves and focus rings, readable contrast, the desktop's
// light or dark choice from its portal, sheets that fit the screen and start at their first field, and
// layouts that show their texts whole.
#include "foundation/LanguageManager.h"
#include "platform/AppearancePortal.h"
#include "platform/Terminal.h"
#include "platform/UserDefaults.h"
#include "ui/Button.h"
#include "ui/CopyableValueRow.h"
#include "ui/DeviceSheets.h"
#include "ui/FittingScroll.h"
#include "ui/FocusRing.h"
#include "ui/IconButton.h"
#include "ui/MainWindow.h"
#include "ui/ManualAddSheet.h"
#include "ui/ManualGatewaySetupSection.h"
#include "ui/ManualSetupGuideSheet.h"
#include "ui/NetworkTexts.h"
#include "ui/RemoveDeviceSheet.h"
#include "ui/SidebarParts.h"
#include "ui/SidebarView.h"
#include "ui/StatusTexts.h"
#include "ui/Switch.h"
#include "ui/Theme.h"
#include "ui/ThisComputerDetailView.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include "support/PrivateBus.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

namespace {

QAccessibleInterface *accessible(QWidget *widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// Shows `window` and makes it the active one, as the window system does for a window the user opened.
void activate(QWidget &window) {
    window.show();
    QApplication::setActiveWindow(&window);
    TestSupport::waitUntil([&] { return QApplication::activeWindow() == &window; });
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { UiTest::freshWindowState(); }
    void TearDown() override {
        LanguageManager::shared().setLanguage(AppLanguage::en);
        Theme::force(Scheme::light);
    }
    UiTest::TestDevices td;
};

} // namespace

// A switch is a check box to assistive technology: named by its owner, with its checked state, and its
// first action toggles it through the owner (so a refused change springs back there too).
TEST_F(AccessibilityTest, SwitchIsANamedCheckBoxThatTogglesThroughItsAction) {
    bool stored = false;
    bool refuse = false;
    SettingsToggleRow row;
    row.setTitle("Keep running in the tray");
    row.control()->bind([&] { return stored; }, [&](bool on) { stored = refuse ? stored : on; });
    row.show();
    QAccessibleInterface *iface = accessible(row.control());
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_EQ(iface->text(QAccessible::Name), "Keep running in the tray");
    EXPECT_TRUE(iface->state().checkable);
    EXPECT_FALSE(iface->state().checked);
    QAccessibleActionInterface *actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_FALSE(actions->actionNames().isEmpty());
    EXPECT_EQ(actions->actionNames().first(), QAccessibleActionInterface::toggleAction());

    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(stored);
    EXPECT_TRUE(iface->state().checked);
    refuse = true;
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(stored);
    EXPECT_TRUE(iface->state().checked) << "a refused change springs back";

    // Disabled: nothing to toggle.
    row.setDisabled(true);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    EXPECT_TRUE(iface->state().disabled);
}

// Sidebar rows select on their default action and move with Up and Down, focus following; the ring shows
// where the keyboard focus is, never after a click.
TEST_F(AccessibilityTest, SidebarRowsSelectByActionAndByTheArrowKeys) {
    td.add("192.168.1.20", "Desk");
    td.add("192.168.1.31", "Pixel 8");
    MainWindow w(td.gateway(), td.devices());
    activate(w);
    SidebarRowContainer *mac = w.sidebar()->thisComputerRow();
    SidebarRowContainer *desk = w.sidebar()->managedRows()[0].container;
    SidebarRowContainer *pixel = w.sidebar()->managedRows()[1].container;

    QAccessibleInterface *row = accessible(desk);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_NE(row->text(QAccessible::Name).indexOf("Desk"), -1);
    ASSERT_NE(row->actionInterface(), nullptr);
    EXPECT_EQ(row->actionInterface()->actionNames().first(), QAccessibleActionInterface::pressAction());
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.selection(), SidebarID::managed("192.168.1.20"));
    EXPECT_TRUE(row->state().selected);

    desk->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(FocusRing::shown(*desk)) << "no ring after a click";
    QTest::keyClick(desk, Qt::Key_Down);
    EXPECT_EQ(w.selection(), SidebarID::managed("192.168.1.31"));
    EXPECT_TRUE(pixel->hasFocus());
    EXPECT_TRUE(FocusRing::shown(*pixel)) << "the keyboard moved the focus: the ring shows";
    QTest::keyClick(pixel, Qt::Key_Down); // the last row: stays
    EXPECT_EQ(w.selection(), SidebarID::managed("192.168.1.31"));
    QTest::keyClick(pixel, Qt::Key_Up);
    QTest::keyClick(desk, Qt::Key_Up);
    EXPECT_EQ(w.selection(), SidebarID::thisComputer());
    EXPECT_TRUE(mac->hasFocus());

    // End and Home: the last and the first row.
    QTest::keyClick(mac, Qt::Key_End);
    EXPECT_EQ(w.selection(), SidebarID::managed("192.168.1.31"));
    EXPECT_TRUE(pixel->hasFocus());
    QTest::keyClick(pixel, Qt::Key_Home);
    EXPECT_EQ(w.selection(), SidebarID::thisComputer());
    EXPECT_TRUE(mac->hasFocus());

    // A closed section's rows are out of reach.
    w.sidebar()->managedSection()->toggle();
    QTest::keyClick(mac, Qt::Key_Down);
    EXPECT_EQ(w.selection(), SidebarID::thisComputer());
    // A mouse press hides the ring until the keyboard moves the focus again.
    QTest::mouseClick(mac, Qt::LeftButton);
    EXPECT_FALSE(FocusRing::shown(*mac));
    UserDefaults::remove("sidebar.selection");
    UserDefaults::remove(SidebarView::kManagedExpandedKey);
}

// Tab goes down the layout, whatever order the controls were made in: a row made later (a computer added
// while the window runs) takes its place on the screen, hidden controls are passed over, and Shift+Tab goes
// back up.
TEST_F(AccessibilityTest, TabFollowsTheLayoutNotTheOrderControlsWereMade) {
    Sheet sheet;
    auto *footer = new Button("Done");
    auto *middle = new Button("Middle");
    auto *hidden = new Button("Hidden");
    auto *top = new Button("Top");
    auto *list = Layouts::column(0);
    sheet.column()->addWidget(top);
    sheet.column()->addLayout(list);
    sheet.column()->addWidget(footer);
    list->addWidget(middle);
    list->addWidget(hidden);
    auto *later = new Button("Made later");
    list->insertWidget(0, later);
    hidden->hide();
    activate(sheet);
    top->setFocus(Qt::TabFocusReason);
    std::vector<QString> order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(static_cast<Button *>(QApplication::focusWidget())->text());
    }
    EXPECT_EQ(order, (std::vector<QString>{"Made later", "Middle", "Done", "Top"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), footer);
    EXPECT_TRUE(FocusRing::shown(*footer)) << "Tab moved the focus: the ring shows";
}

// Icon-only buttons and switches of the window carry names, on every page.
TEST_F(AccessibilityTest, ButtonsAndSwitchesAreNamed) {
    UiTest::populate(td);
    MainWindow w(td.gateway(), td.devices());
    activate(w);
    for (SidebarID id : {SidebarID::thisComputer(), SidebarID::managed("192.168.1.20"),
                         SidebarID::managed("192.168.1.31"), SidebarID::found("192.168.1.50")}) {
        w.select(id);
        TestSupport::runEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(UiTest::unnamedControls(w), std::vector<std::string>{}) << w.windowTitle().toStdString();
    }
}

// Texts read at 4.5:1 on what they are drawn on, in light and in dark: secondary text on the window and on
// cards, the red of a destructive button on its own fill.
TEST_F(AccessibilityTest, TextsReachReadableContrast) {
    for (Scheme scheme : {Scheme::light, Scheme::dark}) {
        Theme::force(scheme);
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        QColor window = Theme::color(ColorName::windowBackground);
        QColor card = scheme == Scheme::dark ? Theme::over(Theme::color(ColorName::white, 0.045), window)
                                             : Theme::color(ColorName::controlBackground);
        for (QColor ground : {window, card})
            EXPECT_GE(Theme::contrast(Theme::over(Theme::color(ColorName::secondaryLabel), ground), ground),
                      4.5);
        Button quit("Quit App", Button::Style::bordered, Button::Role::destructive);
        Button::Look look = quit.look(false, false);
        QColor fill = Theme::over(look.fill, window);
        EXPECT_GE(Theme::contrast(Theme::over(look.text, fill), fill), 4.5);
        EXPECT_GT(look.text.redF(), look.text.greenF() + 0.2) << "still red";
    }
}

namespace {

// The contrast of the text in `area` (points) of a picture drawn at two pixels per point: its most common
// colour is the ground, the pixel that stands out most from it the ink.
double inkContrast(const QImage &image, const QRect &area) {
    const double dpr = image.devicePixelRatio();
    QRect pixels(QPoint(static_cast<int>(area.left() * dpr), static_cast<int>(area.top() * dpr)),
                 QSize(static_cast<int>(area.width() * dpr), static_cast<int>(area.height() * dpr)));
    pixels &= image.rect();
    std::map<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 0;
    QRgb ground = std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                      return a.second < b.second;
                  })->first;
    double best = 1;
    for (const auto &[colour, count] : counts)
        best = std::max(best, Theme::contrast(QColor::fromRgb(colour), QColor::fromRgb(ground)));
    return best;
}

// Where `w` lies in `root`, in points, less `left` on the left and `inset` all round.
QRect placeIn(const QWidget &root, const QWidget &w, int left = 0, int inset = 0) {
    return QRect(w.mapTo(&root, QPoint(0, 0)), w.size()).adjusted(left + inset, inset, -inset, -inset);
}

} // namespace

// Every kind of text, drawn for real, reads at 4.5:1 on what it stands on, in light and in dark: the status
// pills of every colour on the window and on a card (the words, right of the dot), the guide link, a
// field's placeholder, the prominent buttons in every tint and a bordered one, coloured notices.
TEST_F(AccessibilityTest, EveryKindOfTextReadsAtFourAndAHalfToOne) {
    const ColorName pillColours[] = {ColorName::green, ColorName::orange, ColorName::blue,
                                     ColorName::red,   ColorName::accent, ColorName::secondaryLabel,
                                     ColorName::gray};
    for (Scheme scheme : {Scheme::light, Scheme::dark}) {
        Theme::force(scheme);
        QWidget page;
        auto *column = Layouts::column(&page, 8, QMargins(12, 12, 12, 12));
        std::vector<std::pair<std::string, std::pair<QWidget *, int>>> texts; // name, widget, left crop
        auto *card = new SettingsCard;
        for (ColorName colour : pillColours) {
            for (bool onCard : {false, true}) {
                auto *pill = new StatusPill;
                pill->setText("Running · VPN");
                pill->setColor({colour});
                if (onCard) {
                    auto *row = new SettingsRow;
                    row->content()->addWidget(pill);
                    row->content()->addStretch(1);
                    card->addRow(row);
                } else {
                    column->addWidget(pill);
                }
                texts.push_back(
                    {"pill " + std::to_string(static_cast<int>(colour)) + (onCard ? " on a card" : ""),
                     {pill, 8 + 6 + 3}});
            }
        }
        auto *field = SheetFieldRow::textField();
        field->setPlaceholderText("Password");
        auto *fieldRow = new SheetFieldRow("Password for bob", field);
        card->addRow(fieldRow);
        column->addWidget(card);
        texts.push_back({"placeholder", {field, 4}});
        auto *link = new LinkButton(sym("questionmark.circle"));
        link->setLabel("Setup Guide");
        column->addWidget(link, 0, Qt::AlignLeft);
        texts.push_back({"link", {link, 18}});
        for (ColorName tint : {ColorName::accent, ColorName::orange, ColorName::red}) {
            auto *button = new Button("Connect", Button::Style::prominent);
            button->setProminentTint(tint);
            column->addWidget(button, 0, Qt::AlignLeft);
            texts.push_back({"prominent button " + std::to_string(static_cast<int>(tint)), {button, 3}});
        }
        auto *bordered = new Button("Cancel", Button::Style::bordered);
        column->addWidget(bordered, 0, Qt::AlignLeft);
        texts.push_back({"bordered button", {bordered, 3}});
        for (ColorName colour : {ColorName::green, ColorName::blue}) {
            auto *banner = new NoticeBanner;
            banner->set("Policy routing verified", {colour}, sym("checkmark.circle.fill"));
            column->addWidget(banner);
            texts.push_back({"notice " + std::to_string(static_cast<int>(colour)), {banner->textLabel(), 0}});
        }
        QImage image = Offscreen::grab(page, 2, QSize(360, page.sizeHint().height()));
        for (const auto &[what, place] : texts) {
            const auto &[widget, left] = place;
            int inset = qobject_cast<QLineEdit *>(widget) || qobject_cast<Button *>(widget) ? 4 : 0;
            EXPECT_GE(inkContrast(image, placeIn(page, *widget, left, inset)), 4.5)
                << what << (scheme == Scheme::dark ? ", dark" : ", light");
        }
    }
}

// The subtitle of the selected sidebar row and the numbers of the guide's steps, as the window draws them.
TEST_F(AccessibilityTest, SelectedRowSubtitleAndStepNumbersRead) {
    UiTest::populate(td);
    for (Scheme scheme : {Scheme::light, Scheme::dark}) {
        Theme::force(scheme);
        const char *name = scheme == Scheme::dark ? "dark" : "light";
        MainWindow w(td.gateway(), td.devices());
        w.select(SidebarID::thisComputer());
        QImage window = Offscreen::grab(w, 2);
        ElidingLabel *subtitle = static_cast<ThisComputerSidebarRow *>(
                                     w.sidebar()->thisComputerRow()->findChild<ThisComputerSidebarRow *>())
                                     ->subtitleLabel();
        EXPECT_GE(inkContrast(window, placeIn(w, *subtitle)), 4.5) << name;

        ManualSetupGuideSheet guide(
            ManualGuideTarget{"192.168.1.31", "Pixel 8"}, td.gateway(),
            [](const std::string &) { return std::optional<Networks::ManualGatewayConfig>(); }, [] {});
        QImage sheet = Offscreen::grab(guide, 2, guide.fittingSize());
        int numbers = 0;
        for (QWidget *step : guide.findChildren<QWidget *>()) {
            if (step->accessibleName() != "1" || !step->isVisibleTo(&guide))
                continue;
            ++numbers;
            EXPECT_GE(inkContrast(sheet, placeIn(guide, *step, 0, 1)), 4.5) << name;
        }
        EXPECT_EQ(numbers, 1) << name;
    }
}

// Text sizes follow the desktop's font size, never below the designed ones.
TEST_F(AccessibilityTest, TextSizesFollowTheDesktopsFont) {
    const QFont original = QApplication::font();
    struct Case {
        int desktopPixels;
        int body;
        int caption;
    };
    for (Case c : {Case{12, 13, 10}, Case{13, 13, 10}, Case{16, 16, 12}, Case{20, 20, 15}}) {
        QFont desktop = original;
        desktop.setPixelSize(c.desktopPixels);
        QApplication::setFont(desktop);
        EXPECT_EQ(TextStyles::font(TextStyle::body).pixelSize(), c.body) << c.desktopPixels;
        EXPECT_EQ(TextStyles::font(TextStyle::caption).pixelSize(), c.caption) << c.desktopPixels;
        EXPECT_EQ(Label(TextStyle::caption).font().pixelSize(), c.caption) << c.desktopPixels;
    }
    QApplication::setFont(original);
}

// The desktop's preference from its portal sets the scheme and the palette, live.
TEST_F(AccessibilityTest, SchemeFollowsTheDesktopsPortal) {
    TestSupport::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    TestSupport::FakeAppearancePortal desktop(bus.connect("desktop"), QVariant::fromValue(1u));
    ASSERT_TRUE(desktop.registered());
    AppearancePortal portal(bus.connect("app"));
    Theme::force(std::nullopt);
    Theme::follow(portal);
    EXPECT_TRUE(TestSupport::waitUntil([] { return Theme::isDark(); }));
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.5);
    desktop.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(2u));
    EXPECT_TRUE(TestSupport::waitUntil([] { return !Theme::isDark(); }));
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.5);
    // A render's forced scheme wins over the desktop.
    Theme::force(Scheme::dark);
    desktop.change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(2u));
    TestSupport::runEventsFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(Theme::isDark());
}

// A short value stays on one line with room to spare; only a narrow row wraps it, between words.
TEST_F(AccessibilityTest, ValueRowWrapsOnlyWhenShortOfRoom) {
    SettingsCard card;
    auto *row = new SettingsValueRow("Network interfaces", "tun0 wg0", true);
    card.addRow(row);
    card.show();
    // The card at a width, as tall as its rows need there, once the rows have told their sizes.
    auto layOut = [&card](int width) {
        TestSupport::runEventsFor(std::chrono::milliseconds(10));
        card.resize(width, card.heightForWidth(width));
        TestSupport::runEventsFor(std::chrono::milliseconds(10));
    };
    int line = row->valueView()->fontMetrics().height();
    layOut(516);
    EXPECT_LT(row->valueView()->height(), 2 * line) << "one line with room to spare";
    EXPECT_GE(row->valueView()->width(), row->valueView()->fontMetrics().horizontalAdvance("tun0 wg0"));
    // A MAC address is wider than a quarter of a wrapped label's own guess: still one line.
    row->setValue("3c:22:fb:10:20:30");
    layOut(516);
    EXPECT_LT(row->valueView()->height(), 2 * line) << "a MAC address on one line";
    // Short of room it wraps, and shows every line.
    row->setValue("192.168.100.200 192.168.100.201 192.168.100.202 3c:22:fb:10:20:30 192.168.100.203");
    layOut(516);
    EXPECT_GE(row->valueView()->height(), 2 * line);
    EXPECT_GE(row->valueView()->height(), row->valueView()->heightForWidth(row->valueView()->width()));
}

// The empty page's centred text wraps over as many lines as it needs, in every language.
TEST_F(AccessibilityTest, EmptyPageShowsItsWholeText) {
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ru, AppLanguage::zhHans, AppLanguage::ja}) {
        LanguageManager::shared().setLanguage(language);
        EmptyDetailView page;
        Offscreen::grab(page, 1, QSize(640, 420));
        for (Label *label : page.findChildren<Label *>()) {
            if (!label->isVisible() || !label->wordWrap())
                continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << rawValue(language) << ": " << label->text().toStdString();
        }
    }
}

// The clipping check of the renders finds what it is for: a centred, wrapped label that the layout measured
// at another width than it got (the empty page once cut its text so).
TEST_F(AccessibilityTest, ClippingCheckFindsCutTexts) {
    QWidget page;
    auto *l = new QVBoxLayout(&page);
    auto *body = new Label(TextStyle::body);
    body->setWrap(Label::Wrap::lines);
    body->setMaximumWidth(420);
    body->setText(std::string("Saved devices appear under \"My Computers\". Other LAN devices appear below — "
                              "click \"Scan Network\" if yours isn't listed."));
    l->addStretch(1);
    l->addWidget(body, 0, Qt::AlignHCenter);
    l->addStretch(1);
    Offscreen::grab(page, 1, QSize(640, 420));
    EXPECT_FALSE(UiTest::clippedTexts(page).empty());
}

// The networks' footnote names NetworkManager only when the names came from it.
TEST(NetworksFootnote, NamesNetworkManagerOnlyWhenItNamedTheNetworks) {
    Networks::NetworkSnapshot named = UiTest::sampleSnapshot();
    EXPECT_NE(NetworkTexts::networksFootnote(named).find("NetworkManager"), std::string::npos);

    Networks::NetworkSnapshot bare;
    bare.loaded = true;
    Networks::ThisComputerNetwork eth;
    eth.id = "svc:enp3s0";
    eth.iface = "enp3s0";
    eth.name = "enp3s0";
    eth.up = true;
    bare.networks = {eth};
    EXPECT_EQ(NetworkTexts::networksFootnote(bare).find("NetworkManager"), std::string::npos);
    EXPECT_NE(NetworkTexts::networksFootnote(bare).find("interfaces"), std::string::npos);

    Networks::ThisComputerNetwork vpn;
    vpn.id = "vpn:work";
    vpn.iface = "wg0";
    vpn.name = "Work VPN";
    vpn.kind = Networks::NetKind::vpn;
    bare.networks.push_back(vpn);
    EXPECT_NE(NetworkTexts::networksFootnote(bare).find("NetworkManager"), std::string::npos);
}

// The body of a sheet: its content lines up with the header and footer (the focus-ring inset lies
// outside its place in the column), it is measured at the width it gets, and a scroll bar shows only when
// the content is taller than the bound.
TEST_F(AccessibilityTest, SheetBodyLinesUpAndScrollsOnlyPastItsBound) {
    Sheet sheet;
    auto *header = new SheetHeader;
    header->setTitle("Title");
    auto *body = new FittingScroll(40, 200, 5);
    auto *text = new Label(TextStyle::callout);
    text->setWrap(Label::Wrap::lines);
    auto *column = Layouts::column(body->body(), 0);
    column->addWidget(text);
    sheet.column()->addWidget(header);
    sheet.addBody(body);
    sheet.setWidths(400, 400, 400);
    QString words;
    for (int i = 0; i < 12; ++i)
        words += "a line of words that wraps ";
    text->setText(words.toStdString());
    Offscreen::grab(sheet, 1);
    EXPECT_EQ(body->geometry().left(), header->geometry().left() - 5);
    EXPECT_FALSE(body->scrolls());
    EXPECT_EQ(body->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GE(body->viewport()->height(),
              body->widget()->layout()->totalHeightForWidth(body->viewport()->width()));

    // Taller than the bound: it scrolls, and the content is measured beside the bar.
    text->setText((words + words + words).toStdString());
    Offscreen::grab(sheet, 1);
    EXPECT_TRUE(body->scrolls());
    EXPECT_EQ(body->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(body->height(), 200 + 10);
    EXPECT_GE(body->widget()->height(),
              body->widget()->layout()->totalHeightForWidth(body->viewport()->width()));
}

TEST(SheetPlacement, CentredOverTheWindowAndKeptOnTheScreen) {
    const QRect screen(0, 0, 1366, 768);
    struct Case {
        QSize sheet;
        QRect parent;
        QRect expected;
    };
    const Case cases[] = {
        {{500, 300}, {200, 100, 960, 640}, {430, 270, 500, 300}},  // over the window's middle
        {{560, 700}, {200, 100, 960, 640}, {400, 68, 560, 700}},   // bottom kept on the screen
        {{560, 900}, {200, 100, 960, 640}, {400, 0, 560, 900}},    // taller than the screen: the top shows
        {{500, 300}, {1200, 600, 960, 640}, {866, 468, 500, 300}}, // a window half off the screen
    };
    for (const Case &c : cases)
        EXPECT_EQ(Sheet::placement(c.sheet, c.parent, screen), c.expected) << c.parent.x();
}

// A sheet opens with its first field (or, without one, its first control) holding the focus.
TEST_F(AccessibilityTest, SheetsOpenAtTheirFirstField) {
    UiTest::populate(td);
    MainWindow w(td.gateway(), td.devices());
    activate(w);

    w.setManualAdd(true);
    ManualAddSheet *add = w.deviceSheets()->manualAddSheet();
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return add->ipField()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), "192.168.1.77");
    EXPECT_EQ(add->ipField()->text(), "192.168.1.77");
    w.setManualAdd(false);

    w.setManualGuide(ManualGuideTarget{"192.168.1.31", "Pixel 8"});
    ManualSetupGuideSheet *guide = w.manualGuideSheet();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return guide->segment(ManualGuidePlatform::android)->hasFocus(); }));
    w.setManualGuide(std::nullopt);

    w.askRemove(td.devices().managed()[1]);
    RemoveDeviceSheet *remove = w.deviceSheets()->removeSheet();
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return remove->cancelButton()->hasFocus(); }));
    w.askRemove(std::nullopt);
}

// Closed into the tray, the window takes its open sheet along, as it is, and brings it back; a sheet closed
// meanwhile stays closed.
TEST_F(AccessibilityTest, ASheetGoesAndComesBackWithItsWindow) {
    UiTest::populate(td);
    MainWindow w(td.gateway(), td.devices());
    activate(w);
    w.setManualAdd(true);
    ManualAddSheet *add = w.deviceSheets()->manualAddSheet();
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return add->isVisible(); }));
    QTest::keyClicks(add->ipField(), "192.168.1.77");

    w.hide();
    EXPECT_FALSE(add->isVisible());
    activate(w);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return add->isVisible(); }));
    EXPECT_EQ(add->ipField()->text(), "192.168.1.77");

    w.hide();
    w.setManualAdd(false);
    activate(w);
    TestSupport::runEventsFor(std::chrono::milliseconds(200));
    for (Sheet *sheet : w.findChildren<Sheet *>())
        EXPECT_FALSE(sheet->isVisible()) << sheet->windowTitle().toStdString();
}

// A gateway service that died without its own stop left its firewall: the page of This Computer shows the
// command that releases it as a value of its own, and its copy button, reached by Tab, puts exactly that
// command on the clipboard.
TEST_F(AccessibilityTest, ReleaseCommandIsCopiedFromTheKeyboard) {
    UiTest::leaveServiceBehind(td.gw);
    ASSERT_TRUE(td.gateway().leftBehindText().has_value());
    ThisComputerDetailView page(td.gateway());
    page.resize(620, 800);
    activate(page);
    QAbstractButton *copy = UiTest::tabStopNamed(page, "Copy Command");
    ASSERT_NE(copy, nullptr) << "no Tab stop named Copy Command";
    QGuiApplication::clipboard()->clear();
    copy->setFocus(Qt::TabFocusReason);
    QTest::keyClick(copy, Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "sudo bash '" + td.gw.dir.str("run/gateway-core.sh") + "' cleanup");
}

// Without a terminal program the Terminal button says so instead of doing nothing.
TEST_F(AccessibilityTest, TerminalButtonSaysWhenNoTerminalIsInstalled) {
    td.add("192.168.1.20", "Desk", "alice");
    MainWindow w(td.gateway(), td.devices());
    Terminal::setProgramForTesting("/nonexistent/x-terminal-emulator");
    w.select(SidebarID::managed("192.168.1.20"));
    EXPECT_TRUE(w.terminalAction()->isVisible());
    EXPECT_FALSE(w.terminalButton()->isEnabled());
    EXPECT_EQ(w.terminalButton()->toolTip().toStdString(), TerminalTexts::missing());
    Terminal::setProgramForTesting("/bin/true");
    w.select(SidebarID::thisComputer());
    w.select(SidebarID::managed("192.168.1.20"));
    EXPECT_TRUE(w.terminalButton()->isEnabled());
    Terminal::setProgramForTesting({});
    UserDefaults::remove("sidebar.selection");
}

// The window opens at 960 x 640, and on a smaller screen within its available area, with a shorter page.
TEST_F(AccessibilityTest, WindowOpensAtItsDefaultSizeWithinTheScreen) {
    MainWindow w(td.gateway(), td.devices());
    EXPECT_EQ(w.size(), QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight));
    w.show();
    QRect available = w.screen()->availableGeometry();
    EXPECT_LE(w.height(), available.height());
    EXPECT_LE(w.width(), available.width());
    EXPECT_GE(w.height(), std::min(MainWindow::kDefaultHeight, available.height() - 32));
}

// An error that appears at the foot of a body that scrolls is scrolled into view, whole.
TEST_F(AccessibilityTest, SheetBodyScrollsANewErrorIntoView) {
    Sheet sheet;
    auto *body = new FittingScroll(40, 120, 5);
    auto *column = Layouts::column(body->body(), 14);
    for (int i = 0; i < 6; ++i) {
        auto *line = new Label(TextStyle::body);
        line->setText(std::string("A line of the body"));
        column->addWidget(line);
    }
    auto *error = new NoticeBanner(nullptr, NoticeBanner::Kind::alert);
    error->set("Cannot reach the computer", {ColorName::orange}, sym("exclamationmark.triangle.fill"));
    error->hide();
    column->addWidget(error);
    sheet.addBody(body);
    sheet.setWidths(400, 400, 400);
    Offscreen::grab(sheet, 1);
    ASSERT_TRUE(body->scrolls());
    EXPECT_EQ(body->verticalScrollBar()->value(), 0);

    error->show();
    body->reveal(error);
    TestSupport::runEventsFor(std::chrono::milliseconds(100));
    QRect shown(error->mapTo(body->viewport(), QPoint(0, 0)), error->size());
    EXPECT_TRUE(body->viewport()->rect().contains(shown))
        << shown.y() << "+" << shown.height() << " in " << body->viewport()->height();
    QAccessibleInterface *iface = accessible(error);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
    EXPECT_EQ(iface->text(QAccessible::Name), "Cannot reach the computer");
}

namespace {

// The colour of the picture at `point` (points) of `w` in `root`.
QColor colourAt(const QImage &image, const QWidget &root, const QWidget &w, QPointF point) {
    const double dpr = image.devicePixelRatio();
    QPointF at = QPointF(w.mapTo(&root, QPoint(0, 0))) + point;
    return image.pixelColor(static_cast<int>(at.x() * dpr), static_cast<int>(at.y() * dpr));
}

} // namespace

// An off switch, drawn for real in light and dark on the window, on a card and in a selected sidebar row:
// the edge of its track reads at 3:1 on what it stands on, and its white knob at 3:1 on the track around it.
TEST_F(AccessibilityTest, OffSwitchReadsAtThreeToOne) {
    for (Scheme scheme : {Scheme::light, Scheme::dark}) {
        Theme::force(scheme);
        QWidget page;
        auto *column = Layouts::column(&page, 8, QMargins(12, 12, 12, 12));
        auto *onWindow = new Switch(Switch::Size::small);
        column->addWidget(onWindow, 0, Qt::AlignLeft);
        auto *card = new SettingsCard;
        auto *row = new SettingsToggleRow;
        row->setTitle("Open at login");
        card->addRow(row);
        column->addWidget(card);
        auto *inRow = new QWidget;
        auto *rowContent = Layouts::row(inRow, 8);
        rowContent->addWidget(new Label(TextStyle::body), 1);
        auto *onSelected = new Switch(Switch::Size::mini);
        rowContent->addWidget(onSelected);
        auto *sidebarRow = new SidebarRowContainer(inRow);
        sidebarRow->setSelected(true);
        column->addWidget(sidebarRow);
        QImage image = Offscreen::grab(page, 2, QSize(360, page.sizeHint().height()));
        UiTest::keepShot(image, scheme == Scheme::dark ? "off-switches-dark" : "off-switches-light");
        for (const auto &[what, control] : {std::pair<const char *, Switch *>{"on the window", onWindow},
                                            {"on a card", row->control()},
                                            {"in a selected row", onSelected}}) {
            SCOPED_TRACE(std::string(what) + (scheme == Scheme::dark ? ", dark" : ", light"));
            ASSERT_FALSE(control->isOn());
            // The knob is at the track's left end while off; the track's edge is read at its right end.
            const QRectF track = control->trackRect();
            const double middle = track.center().y();
            QColor ground = colourAt(image, page, *control, {1, middle});
            QColor edge = colourAt(image, page, *control, {track.right() - 1, middle});
            QColor inside = colourAt(image, page, *control, {track.right() - 5, middle});
            QColor knob = colourAt(image, page, *control, {track.left() + track.height() / 2, middle});
            EXPECT_GE(Theme::contrast(edge, ground), 3.0)
                << "track " << edge.name().toStdString() << " on " << ground.name().toStdString();
            EXPECT_GE(Theme::contrast(knob, inside), 3.0)
                << "knob " << knob.name().toStdString() << " on " << inside.name().toStdString();
        }
    }
}

// A copy button's name is one text of each language, never "Copy" joined to the field's label (the label's
// case in Russian, spaces between the words in Chinese and Japanese).
TEST_F(AccessibilityTest, CopyButtonsAreNamedInEachLanguage) {
    struct Case {
        AppLanguage language;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {AppLanguage::en, {"Copy IP Address", "Copy Subnet Mask", "Copy Router (Gateway)", "Copy DNS"}},
        {AppLanguage::ru,
         {"Скопировать IP-адрес", "Скопировать маску подсети", "Скопировать адрес маршрутизатора (шлюза)",
          "Скопировать DNS"}},
        {AppLanguage::zhHans, {"复制 IP 地址", "复制子网掩码", "复制路由器（网关）地址", "复制 DNS"}},
        {AppLanguage::ja,
         {"IP アドレスをコピー", "サブネットマスクをコピー", "ルーター（ゲートウェイ）のアドレスをコピー",
          "DNS をコピー"}},
    };
    ManualGatewaySetupSection section({"192.168.1.50", "255.255.255.0", "192.168.1.10", "1.1.1.1"});
    for (const Case &c : cases) {
        LanguageManager::shared().setLanguage(c.language);
        std::vector<std::string> names;
        for (CopyableValueRow *row : section.rows())
            names.push_back(row->copyButton()->accessibleName().toStdString());
        EXPECT_EQ(names, c.names) << rawValue(c.language);
    }
}

// A section's fold button is named by one text of each language for the section and what it does, never
// the verb joined to the title.
TEST_F(AccessibilityTest, SectionFoldButtonsAreNamedInEachLanguage) {
    struct Case {
        AppLanguage language;
        // My Computers open and closed, then Other Network Devices open and closed.
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {AppLanguage::en,
         {"Collapse My Computers", "Expand My Computers", "Collapse Other Network Devices",
          "Expand Other Network Devices"}},
        {AppLanguage::ru,
         {"Свернуть «Мои компьютеры»", "Развернуть «Мои компьютеры»", "Свернуть «Другие устройства в сети»",
          "Развернуть «Другие устройства в сети»"}},
        {AppLanguage::zhHans, {"折叠我的电脑", "展开我的电脑", "折叠其他网络设备", "展开其他网络设备"}},
        {AppLanguage::ja,
         {"マイコンピュータを折りたたむ", "マイコンピュータを展開",
          "その他のネットワークデバイスを折りたたむ", "その他のネットワークデバイスを展開"}},
    };
    SidebarView sidebar(td.gateway(), td.devices());
    for (const Case &c : cases) {
        LanguageManager::shared().setLanguage(c.language);
        std::vector<std::string> names;
        for (SidebarCollapsibleSection *section : {sidebar.managedSection(), sidebar.othersSection()}) {
            section->setExpanded(true);
            names.push_back(section->chevron()->accessibleName().toStdString());
            section->setExpanded(false);
            names.push_back(section->chevron()->accessibleName().toStdString());
        }
        EXPECT_EQ(names, c.names) << rawValue(c.language);
    }
}

// The scan button's symbol in the sidebar, drawn at scale 1 where its thin strokes are smoothed the most,
// reads at 3:1 on the sidebar in light and dark.
TEST_F(AccessibilityTest, ScanSymbolReadsAtThreeToOneAtScaleOne) {
    UiTest::populate(td);
    for (Scheme scheme : {Scheme::light, Scheme::dark}) {
        Theme::force(scheme);
        MainWindow w(td.gateway(), td.devices());
        QImage image = Offscreen::grab(w, 1);
        auto *scan = w.findChild<SidebarRefreshButton *>();
        ASSERT_NE(scan, nullptr);
        EXPECT_GE(inkContrast(image, placeIn(w, *scan->button())), 3.0)
            << (scheme == Scheme::dark ? "dark" : "light");
    }
}
