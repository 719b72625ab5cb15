// Which switches the documentation images repaint, and what the repaint looks like.
#include "shell/SwitchTint.h"
#include "ui/Offscreen.h"
#include "ui/Switch.h"

#include "UiTestSupport.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// One row of five switches, of which just `on` qualifies for the repaint; each of the others
// misses one condition. The pointers stay valid as long as the panel, since the layouts make
// `root` the owner of the widgets.
struct Panel {
    QWidget root;
    Switch *on;
    Switch *off;
    Switch *hidden;
    Switch *inHiddenParent;
    Switch *tooSmall;
    QWidget *hiddenParent;

    Panel() {
        auto *row = new QHBoxLayout(&root);
        on = add(row, Switch::Size::large, true);
        off = add(row, Switch::Size::large, false);
        hidden = add(row, Switch::Size::large, true);
        hiddenParent = new QWidget;
        auto *inner = new QHBoxLayout(hiddenParent);
        inHiddenParent = new Switch(Switch::Size::large);
        // Switched on and large, so that its hidden parent is the only thing that rules it out.
        inHiddenParent->setOn(true);
        inner->addWidget(inHiddenParent);
        row->addWidget(hiddenParent);
        // Squeezed to 17 x 12: its track is 15 x 10, one point short of the smallest repainted track.
        tooSmall = add(row, Switch::Size::mini, true);
        tooSmall->setFixedSize(17, 12);
        root.resize(400, 60);
        Offscreen::grab(root, 1);
        hidden->hide();
        hiddenParent->hide();
    }

    static Switch *add(QHBoxLayout *row, Switch::Size size, bool state) {
        auto *s = new Switch(size);
        s->setOn(state);
        row->addWidget(s);
        return s;
    }
};

TEST(SwitchTint, OnlyVisibleSwitchesThatAreOnAndLargeEnoughAreRepainted) {
    Panel panel;
    std::vector<Switch *> all;
    SwitchTint::collectSwitches(panel.root, all);
    // Collecting does not filter: hidden, switched-off and small ones are all listed, in the order
    // they were added. The choice is made in targets().
    EXPECT_EQ(all, (std::vector<Switch *>{panel.on, panel.off, panel.hidden, panel.inHiddenParent,
                                          panel.tooSmall}));
    EXPECT_EQ(panel.tooSmall->trackRect().size(), QSizeF(15, 10));

    std::vector<SwitchTint::Target> targets = SwitchTint::targets(panel.root);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].control, panel.on);
    // trackRect() is in the switch's own coordinates. Adding pos() gives the root's, which works
    // because `on` is a direct child of the root.
    QRectF track = panel.on->trackRect().translated(panel.on->pos());
    EXPECT_EQ(targets[0].track, track);
}

TEST(SwitchTint, RepaintIsTheBlueTrackWithTheKnobAtTheOnEnd) {
    Panel panel;
    // Two pixels per point: the 400 x 60 panel gives an 800 x 120 image. Painting on it uses
    // points, but pixelColor() takes pixels, so pixelAt doubles its argument: point (10, 5) is
    // read at pixel (20, 10).
    QImage image(panel.root.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    SwitchTint::tintActiveSwitches(panel.root, image);

    auto pixelAt = [&image](QPointF point) { return image.pixelColor((point * 2).toPoint()); };
    QRectF track = panel.on->trackRect().translated(panel.on->pos());
    // Near the start of the track: the gradient, blue at the top, a little darker at the bottom.
    QColor top = pixelAt(QPointF(track.left() + track.height() / 2, track.top() + 3));
    // Half the track's height from the left is the middle of its rounded end, away from the knob;
    // 3 points inwards keeps clear of the softened edge.
    QColor bottom = pixelAt(QPointF(track.left() + track.height() / 2, track.bottom() - 3));
    EXPECT_NEAR(top.red(), 26, 10);
    EXPECT_NEAR(top.green(), 143, 10);
    EXPECT_NEAR(top.blue(), 255, 3);
    EXPECT_GT(top.green(), bottom.green());
    // The white knob sits at the right end.
    EXPECT_EQ(pixelAt(QPointF(track.right() - track.height() / 2, track.center().y())), QColor(Qt::white));
    // Nothing was painted over the others.
    for (Switch *s : {panel.off, panel.tooSmall}) {
        // The image started out transparent, so an alpha of 0 at the centre shows that no paint
        // reached this switch.
        QPointF centre = s->trackRect().translated(s->pos()).center();
        EXPECT_EQ(pixelAt(centre).alpha(), 0);
    }
}

TEST(SwitchTint, NothingToRepaintLeavesTheImageAsItWas) {
    Panel panel;
    // Turns off the one switch that qualified, which leaves no targets.
    panel.on->setOn(false);
    QImage image(panel.root.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // QImage shares its pixels until one copy is written to, so any painting below would detach
    // `image` and leave this copy blank for the comparison.
    QImage before = image;
    SwitchTint::tintActiveSwitches(panel.root, image);
    EXPECT_EQ(image, before);
}

} // namespace
