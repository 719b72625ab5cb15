/*
 * Finds the switches of a widget tree that are on and visible, and paints a blue track with a
 * white knob over each in an already rendered image. tintActiveSwitches asks targets for the list;
 * targets gathers the tree through collectSwitches, filters it and works out each track in the
 * root's coordinates, and paintOn draws there. The filter reads the live widgets, so the tree must
 * still be shown when its image is tinted.
 */
#include "shell/SwitchTint.h"

#include "ui/Switch.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

namespace SwitchTint {

namespace {

// Shown unless the switch or an ancestor up to `root` was hidden.
bool shownWithin(const QWidget &root, const QWidget &w) {
    for (const QWidget *at = &w; at; at = at->parentWidget()) {
        if (at->isHidden())
            return false;
        if (at == &root)
            return true;
    }
    // Reached only when `w` does not sit below `root`: the parents ran out and none of them was
    // hidden.
    return true;
}

void paintKnobShadow(QPainter &p, const QRectF &knob, double radius) {
    // A soft shadow a little below the knob: a few widening, fading rings.
    constexpr double kOffset = 0.8;
    constexpr double kOpacity = 0.28;
    constexpr int kRings = 4;
    p.setPen(Qt::NoPen);
    for (int i = kRings; i >= 1; --i) {
        double grow = 0.5 * i;
        // The widest ring comes first, 2 units out, the last 0.5 out. Each has an opacity of 0.28
        // / 4 = 0.07, so the overlap darkens towards the knob.
        QRectF r = knob.translated(0, kOffset).adjusted(-grow, -grow, grow, grow);
        p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(kOpacity / kRings)));
        p.drawRoundedRect(r, radius + grow, radius + grow);
    }
}

void paintOn(QPainter &p, const QRectF &r) {
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, kTop);
    gradient.setColorAt(1, kBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);

    QPen border(QColor::fromRgbF(1, 1, 1, 0.14f), 0.8);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    QRectF inner = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(inner, (r.height() - 1) / 2, (r.height() - 1) / 2);

    const double inset = std::max(r.height() * 0.095, 1.5);
    const double knobHeight = r.height() - 2 * inset;
    // A 40 x 22 track has an inset of 2.09 and a knob 17.82 high; 1.42 times that is 25.3, so the
    // cap of 0.58 x 40 = 23.2 applies and keeps part of the blue in view.
    const double knobWidth = std::min(knobHeight * 1.42, r.width() * 0.58);
    QRectF knob(r.right() - inset - knobWidth, r.top() + inset, knobWidth, knobHeight);
    p.save();
    paintKnobShadow(p, knob, knobHeight / 2);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(knob, knobHeight / 2, knobHeight / 2);
}

} // namespace

void collectSwitches(QWidget &view, std::vector<Switch *> &out) {
    if (auto *s = qobject_cast<Switch *>(&view))
        out.push_back(s);
    // A child that is a window of its own is not drawn inside its parent, so its switches are left
    // out.
    for (QObject *child : view.children())
        if (auto *w = qobject_cast<QWidget *>(child); w && !w->isWindow())
            collectSwitches(*w, out);
}

std::vector<Target> targets(QWidget &root) {
    std::vector<Switch *> all;
    collectSwitches(root, all);
    std::vector<Target> kept;
    for (Switch *s : all) {
        if (!s->isOn() || !shownWithin(root, *s))
            continue;
        QRectF local = s->trackRect();
        QRectF track(QPointF(s->mapTo(&root, QPoint(0, 0))) + local.topLeft(), local.size());
        if (track.width() < kMinWidth || track.height() < kMinHeight)
            continue;
        kept.push_back({s, track});
    }
    return kept;
}

void tintActiveSwitches(QWidget &root, QImage &image) {
    std::vector<Target> kept = targets(root);
    if (kept.empty())
        return;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Target &t : kept)
        paintOn(p, t.track);
}

} // namespace SwitchTint
