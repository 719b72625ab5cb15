/*
 * Draws one tinted symbol and leaves clicks and keys to QAbstractButton. The setters and the enter
 * and leave events store a value and call update(); paintEvent() reads the stored values at the
 * next repaint.
 */
#include "ui/IconButton.h"

#include "ui/FocusRing.h"
#include "ui/Symbols.h"

#include <QPainter>

IconButton::IconButton(std::string symbol, double pointSize, Tint normal, Tint hovered, QSize box,
                       QWidget *parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), size_(pointSize), normal_(normal),
      hoveredTint_(hovered), box_(box) {
    setFixedSize(box);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, while a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

void IconButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void IconButton::setTints(Tint normal, Tint hovered) {
    normal_ = normal;
    hoveredTint_ = hovered;
    update();
}

void IconButton::setRotation(double degrees) {
    rotation_ = degrees;
    update();
}

void IconButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled())
        p.setOpacity(0.4);
    QPointF c = QRectF(rect()).center();
    // QPainter turns around its origin, the top left corner, so the centre is moved there and
    // back. The transform is dropped again before the focus ring, which stays upright.
    if (rotation_ != 0) {
        p.translate(c);
        p.rotate(rotation_);
        p.translate(-c);
    }
    Symbols::paint(p, QRectF(rect()), symbol_, size_, (hovered_ ? hoveredTint_ : normal_).color());
    if (rotation_ != 0)
        p.resetTransform();
    p.setOpacity(1.0);
    FocusRing::paintIfShown(p, *this, QRectF(rect()), 5);
}

void IconButton::enterEvent(QEnterEvent *) {
    hovered_ = true;
    update();
}

void IconButton::leaveEvent(QEvent *) {
    hovered_ = false;
    update();
}
