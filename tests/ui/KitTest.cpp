// The view kit's own behaviour: the pill and header rules, banners' text colour, dividers between
// visible rows, the copy row, the fitting scroll and the bypass confirmation's keys.
#include "ui/Animations.h"
#include "ui/Button.h"
#include "ui/CopyableValueRow.h"
#include "ui/FittingScroll.h"
#include "ui/IconButton.h"
#include "ui/ManualGatewaySetupSection.h"
#include "ui/NetworkViews.h"
#include "ui/ViewKit.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

// Builds the kit's widgets directly, drives them through setters or through mouse, key and input
// method events, and then reads labels, tints, size hints or rendered images. Callbacks write into
// local variables, so a test can tell whether an action ran and how often. Where a widget reacts
// later, through a layout, a timer or an animation, the test runs the event loop for a set time or
// waits for a condition before it looks. The clipboard and the animation switch are shared by the
// whole process, so the tests that use them set what they need first.
TEST(ViewKit, HeaderPillAndTitleRules) {
    DetailHeader header;
    header.setTitle(
        "A very long device name that certainly does not fit into the little room we give it here");
    header.setSubtitle("one line");
    header.setBadge(std::nullopt, {ColorName::green});
    header.resize(360, 60);
    header.show();
    EXPECT_FALSE(header.pill()->isVisible());
    // An empty text is not the same as no badge: nullopt hides the pill, an empty string keeps it
    // with its dot.
    header.setBadge(std::string(), {ColorName::green});
    EXPECT_TRUE(header.pill()->isVisible());
    EXPECT_GT(header.pill()->sizeHint().width(), 6); // the dot alone
    TestSupport::runEventsFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(header.titleLabel()->shownText().endsWith(QStringLiteral("…")));
    // A pill keeps its full width whatever room it gets.
    StatusPill pill;
    pill.setText("Running · VPN");
    EXPECT_EQ(pill.minimumSizeHint(), pill.sizeHint());
}

// The tint passed in does not always reach the text: orange leaves it in the label colour, green
// colours it. Markup has to show as typed, since banner texts can carry names or messages from
// elsewhere.
TEST(ViewKit, BannerTextColourAndPlainText) {
    NoticeBanner banner;
    banner.set("<b>bold?</b>", {ColorName::orange}, "exclamationmark.triangle.fill");
    EXPECT_EQ(banner.textLabel()->tint().name, ColorName::label);
    EXPECT_EQ(banner.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner.textLabel()->text(), "<b>bold?</b>");
    banner.set("ok", {ColorName::green}, "checkmark.circle.fill");
    EXPECT_EQ(banner.textLabel()->tint().name, ColorName::green);
}

TEST(ViewKit, DividersStandOnlyBetweenVisibleRows) {
    SettingsCard card;
    auto *a = new SettingsRow;
    auto *b = new SettingsRow;
    auto *c = new SettingsRow;
    card.addRow(a);
    card.addRow(b);
    card.addRow(c);
    card.show();
    // isVisible is false for a child whose parent is not shown, so the card must be shown before
    // this count means anything.
    auto visibleDividers = [&] {
        int n = 0;
        for (SettingsDivider *d : card.findChildren<SettingsDivider *>())
            n += d->isVisible() ? 1 : 0;
        return n;
    };
    EXPECT_EQ(visibleDividers(), 2);
    // With the first row gone, the divider under it has to go too, or it would stand at the card's
    // top edge.
    a->hide();
    EXPECT_EQ(visibleDividers(), 1);
    b->hide();
    EXPECT_EQ(visibleDividers(), 0);
    // The first and third rows now have a hidden row between them, and still get one divider, not
    // two or none.
    a->show();
    EXPECT_EQ(visibleDividers(), 1);
}

TEST(ViewKit, DisabledToggleRowIsGreyAndCannotFlip) {
    SettingsToggleRow row;
    bool value = false;
    // The control reads and writes its state through these two functions, so an unchanged value
    // proves that the setter never ran.
    row.control()->bind([&] { return value; }, [&](bool on) { value = on; });
    row.setDisabled(true);
    row.show();
    QTest::mouseClick(row.control(), Qt::LeftButton);
    EXPECT_FALSE(value);
    EXPECT_EQ(row.titleLabel()->tint().name, ColorName::secondaryLabel);
    row.setDisabled(false);
    QTest::mouseClick(row.control(), Qt::LeftButton);
    EXPECT_TRUE(value);
    EXPECT_TRUE(row.control()->isOn());
}

TEST(CopyableValueRow, ClipboardHoldsExactlyTheValueAndAClosedRowIsSafe) {
    // Made on the heap so that it can be deleted while its button still shows the copied state.
    auto *row = new CopyableValueRow(CopyableValueRow::Field::subnetMask, "255.255.255.0");
    row->show();
    QTest::mouseClick(row->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "255.255.255.0");
    EXPECT_TRUE(row->copyButton()->copied());
    EXPECT_EQ(row->copyButton()->symbol(), "checkmark");
    // The symbol changes for a moment, but the name a screen reader gets stays the same.
    EXPECT_EQ(row->copyButton()->accessibleName(), "Copy Subnet Mask");
    delete row; // before its reset fires
    // Waits past the time of the reset, so that a timer still pointing at the deleted row would
    // fire within this test.
    TestSupport::runEventsFor(std::chrono::milliseconds(CopyButton::kCopiedMs + 200));

    CopyableValueRow kept(CopyableValueRow::Field::dns, "1.1.1.1");
    kept.copyButton()->copy();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !kept.copyButton()->copied(); },
                                       std::chrono::milliseconds(CopyButton::kCopiedMs + 1000)));
    EXPECT_EQ(kept.copyButton()->symbol(), "doc.on.doc");
}

TEST(ManualGatewaySetupSection, GuideButtonOnlyWithAnAction) {
    Networks::ManualGatewayConfig config{"192.168.1.50", "255.255.255.0", "192.168.1.10", "1.1.1.1"};
    ManualGatewaySetupSection plain(config);
    EXPECT_EQ(plain.guideButton(), nullptr);
    EXPECT_EQ(plain.titleLabel()->text(), "Device Network Settings");
    int opened = 0;
    ManualGatewaySetupSection withGuide(config, std::nullopt, [&] { ++opened; });
    ASSERT_NE(withGuide.guideButton(), nullptr);
    withGuide.show();
    QTest::mouseClick(withGuide.guideButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(withGuide.rows().size(), 4u);
    withGuide.rows()[3]->copyButton()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1.1.1.1");
}

TEST(FittingScroll, TakesTheContentHeightWithinItsBounds) {
    // Lower bound 40, upper bound 240, inset 5 at the top and at the bottom. Content of 10
    // therefore gives 40 + 10 = 50, content of 120 gives 130, and content of 900 stops at 240 + 10
    // = 250.
    FittingScroll scroll(40, 240, 5);
    auto *l = new QVBoxLayout(scroll.body());
    l->setContentsMargins(0, 0, 0, 0);
    auto *small = new QWidget;
    small->setFixedHeight(10);
    l->addWidget(small);
    scroll.resize(300, 100);
    scroll.show();
    EXPECT_EQ(scroll.sizeHint().height(), 50); // the lower bound and the inset
    small->setFixedHeight(120);
    // Qt passes a child's new size up to the layouts with posted events, so the hint is read after
    // the loop has run.
    TestSupport::runEventsFor(std::chrono::milliseconds(10));
    EXPECT_EQ(scroll.sizeHint().height(), 130);
    small->setFixedHeight(900);
    TestSupport::runEventsFor(std::chrono::milliseconds(10));
    EXPECT_EQ(scroll.sizeHint().height(), 250);
}

// A message below a field in a short body: revealed, it shows whole; once the user types in the field (where
// the focus sat when the message was revealed, as after a change of language), the field shows, and what the
// typing changes in the body's layout never pulls the view back to the message. Typed by keys, or through an
// input method (Japanese or Chinese input, where the field gets the text and no key).
TEST(FittingScroll, TypingInAFieldKeepsTheViewOnTheField) {
    // One way to enter text, with a name for the failure messages; the whole scenario runs once
    // for each way.
    struct Way {
        const char *what;
        std::function<void(QLineEdit *, const QString &)> type;
    };
    const Way ways[] = {
        {"keys", [](QLineEdit *field, const QString &text) { QTest::keyClicks(field, text); }},
        {"an input method",
         [](QLineEdit *field, const QString &text) {
             // The first event shows the text as still being composed, which QLineEdit leaves out
             // of text(). The second has no composing text and carries the commit string, which is
             // what enters the field and emits textChanged.
             QInputMethodEvent composing(text, {});
             QApplication::sendEvent(field, &composing);
             QInputMethodEvent committed;
             committed.setCommitString(text);
             QApplication::sendEvent(field, &committed);
         }},
    };
    for (const Way &way : ways) {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *scroll = new FittingScroll(40, 120, 5);
        column->addWidget(scroll);
        auto *l = new QVBoxLayout(scroll->body());
        l->setContentsMargins(0, 0, 0, 0);
        auto *field = new QLineEdit;
        // What a sheet redraws as the user types (its texts, a row shown or hidden): a layout of the body.
        auto *echo = new QLabel;
        auto *gap = new QWidget;
        // Taller than the scroll's upper bound of 120, so the field above and the message below
        // can never be in view together.
        gap->setFixedHeight(300);
        auto *message = new NoticeBanner(nullptr, NoticeBanner::Kind::alert);
        message->set("Enter a local network IP address, e.g. 192.168.1.20.", {ColorName::orange},
                     sym("exclamationmark.triangle.fill"));
        for (QWidget *w : {static_cast<QWidget *>(field), static_cast<QWidget *>(echo), gap,
                           static_cast<QWidget *>(message)})
            l->addWidget(w);
        // An odd length puts a line break in front, so the label switches between two lines and
        // one: "1" takes two, "12" one, "123" two. Every key therefore changes the height of the
        // body and forces a new layout.
        QObject::connect(field, &QLineEdit::textChanged, echo, [echo](const QString &text) {
            echo->setText(QString(text.size() % 2 ? "\n" : "") + text);
        });
        window.resize(360, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
        // The whole widget must lie inside the viewport; one that is partly cut off does not count
        // as in view.
        auto inView = [&](QWidget *w) {
            QRect place(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            return scroll->viewport()->rect().contains(place);
        };

        // The focus is already in the field, so no later focus change can bring the view back; the
        // typing itself has to.
        scroll->reveal(message);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return inView(message); })) << way.what;
        EXPECT_FALSE(inView(field)) << "the body is too short for both";
        for (const char *key : {"1", "2", "3"}) {
            way.type(field, key);
            EXPECT_TRUE(TestSupport::waitUntil([&] { return inView(field); }))
                << "typed " << key << " by " << way.what << ", field at "
                << field->mapTo(scroll->viewport(), QPoint(0, 0)).y();
        }
        EXPECT_EQ(field->text(), "123") << way.what;
    }
}

TEST(BypassConfirmSheet, ReturnAndEscapeCancelOnlyAClickAllows) {
    int confirmed = 0;
    int cancelled = 0;
    // The network's name comes with guillemets. The subtitle keeps them, while the body text,
    // which puts the name in quotes of its own, turns them into straight ones.
    BypassConfirmSheet sheet(
        "Desk", "Wi-Fi — «HomeNet»", [&] { ++confirmed; }, [&] { ++cancelled; });
    sheet.show();
    EXPECT_EQ(sheet.header()->subtitleLabel()->text(), "Desk · Wi-Fi — «HomeNet»");
    EXPECT_NE(sheet.body()->text().indexOf("Allowing \"Wi-Fi — \"HomeNet\"\" lets Desk"), -1);
    // A Qt dialog lets Return press its default button, and a focused button with autoDefault
    // becomes that default, so both must be off.
    EXPECT_FALSE(sheet.allowButton()->isDefault());
    EXPECT_FALSE(sheet.allowButton()->autoDefault());
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(cancelled, 1);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 2);
    // The hardest case for the rule: Return must not confirm even while the allow button has the
    // focus.
    sheet.allowButton()->setFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirmed, 0);
    QTest::mouseClick(sheet.allowButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, 1);
}

TEST(ViewKit, ASwitchSetBackWhileItMovesEndsWhereItWasSet) {
    Animations::setEnabled(true);
    Switch moved;
    Switch still;
    // The second call comes before the event loop has run, so it lands while the move to on has
    // barely begun. After 400 ms the switch must look like one that was never touched.
    moved.setOn(true);
    moved.setOn(false);
    TestSupport::runEventsFor(std::chrono::milliseconds(400));
    // The setting is global, so it is switched off again before the images are taken and before
    // other tests run.
    Animations::setEnabled(false);
    EXPECT_EQ(Offscreen::grab(moved, 1), Offscreen::grab(still, 1));
}
