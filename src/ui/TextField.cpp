/*
 * Draws a line edit in the body style and, while it has focus, lays the ring over the finished
 * field, passing it the ground behind the field and the field's own base colour.
 */
#include "ui/TextField.h"

#include "ui/FocusRing.h"
#include "ui/TextStyle.h"
#include "ui/Theme.h"

#include <QPainter>

namespace {

// The corner of the style's frame, which the ring covers.
constexpr double kFrameRadius = 3;

} // namespace

TextField::TextField(QWidget *parent) : QLineEdit(parent) {
    setFont(TextStyles::font(TextStyle::body));
}

void TextField::paintEvent(QPaintEvent *event) {
    QLineEdit::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter p(this);
    FocusRing::paint(p, QRectF(rect()), kFrameRadius, Theme::groundUnder(*this),
                     palette().color(QPalette::Base));
}
