/*
 * Lays child widgets in a row over a painted surface, with hovered_ choosing the fill and telling
 * listeners when it flips.
 */
#include "ui/HoverButton.h"

#include "ui/FocusRing.h"
#include "ui/ViewKit.h"

#include <QHBoxLayout>
#include <QPainter>

HoverButton::HoverButton(HoverSurface surface, QWidget *parent)
    : QAbstractButton(parent), surface_(surface), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    // Child texts draw in their own colours: a button's roles would hand them the button-text colour.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HoverButton::setHovered(bool hovered) {
    // Repeated calls with the same state neither repaint nor emit, so listeners hear real changes
    // only.
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    update();
    emit hoveredChanged(hovered_);
}

void HoverButton::enterEvent(QEnterEvent *) {
    setHovered(true);
}

void HoverButton::leaveEvent(QEvent *) {
    setHovered(false);
}

void HoverButton::paintEvent(QPaintEvent *) {
    // There is no fallback between the two: a surface with `fill` but no `hoveredFill` loses its
    // fill under the pointer.
    const std::optional<Tint> &fill = hovered_ ? surface_.hoveredFill : surface_.fill;
    QPainter p(this);
    if (fill || surface_.outline)
        Surfaces::paint(p, QRectF(rect()), surface_.radius, fill ? fill->color() : QColor(Qt::transparent),
                        surface_.outline ? surface_.outline->color() : QColor(Qt::transparent),
                        surface_.outlineWidth);
    // Drawn last, so the ring lies over the surface's fill and outline.
    FocusRing::paintIfShown(p, *this, QRectF(rect()), surface_.radius);
}
