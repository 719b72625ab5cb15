/*
 * Paints a checkable tool button with the shared Button look, prominent while checked and bordered
 * otherwise, and presents it to assistive technology as a radio button. Size hints and painting
 * both work from the widget's own font and text. Nothing here unchecks a neighbour, so keeping one
 * choice among several segments is up to the code that groups them.
 */
#include "ui/SegmentButton.h"

#include "ui/AccessibleControls.h"
#include "ui/Button.h"
#include "ui/FocusRing.h"
#include "ui/TextStyle.h"
#include "ui/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// As the window's buttons.
constexpr int kPaddingX = 12;
constexpr int kMinHeight = 26;

// Choosing a segment is a click: the picker hears of it as it does of the mouse.
class SegmentAccessible : public AccessibleControls::Checkable {
public:
    explicit SegmentAccessible(SegmentButton *segment)
        : Checkable(segment, QAccessible::RadioButton, {pressAction(), toggleAction()}) {}

    // A name set on the widget itself wins; the segment's words serve only when there is none.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return segment()->text();
        return QAccessibleWidget::text(t);
    }

protected:
    bool isChecked() const override { return segment()->isChecked(); }
    // A click on a checked button outside an exclusive group would uncheck it, so an action on the
    // chosen segment does nothing.
    void click() override {
        if (!segment()->isChecked())
            segment()->click();
    }

private:
    SegmentButton *segment() const { return static_cast<SegmentButton *>(widget()); }
};

} // namespace

SegmentButton::SegmentButton(QWidget *parent) : QToolButton(parent) {
    AccessibleControls::install<SegmentButton, SegmentAccessible>();
    setCheckable(true);
    setAutoRaise(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(TextStyles::font(TextStyle::body));
    // Asks for a repaint when the pointer enters or leaves, which the hover look in paintEvent
    // depends on.
    setAttribute(Qt::WA_Hover);
}

// Both sizes round up so that no glyph is cut. Words 40.3 wide give 41 + 24 = 65; a font 15.2 high
// gives 16 + 10 = 26, just the minimum, and one 18 high gives 28.
QSize SegmentButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 2 * kPaddingX,
            std::max(kMinHeight, static_cast<int>(std::ceil(fm.height())) + 10)};
}

QSize SegmentButton::minimumSizeHint() const {
    return sizeHint();
}

void SegmentButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    const Button::Style style = isChecked() ? Button::Style::prominent : Button::Style::bordered;
    const Button::Look look =
        Button::lookOf(style, Button::Role::normal, ColorName::accent, isEnabled() && underMouse(), isDown());
    // Apart from its neighbours by a hairline of the ground.
    const QRectF box = QRectF(rect()).adjusted(1.0, 0.5, -1.0, -1.0);
    const QColor ground = Theme::groundUnder(*this);
    Button::paintShape(p, box, style, look, ground,
                       FocusRing::shown(*this) ? Button::Ring::shown : Button::Ring::hidden);
    // The words read at 4.5:1 on the fill as it is painted.
    p.setPen(Theme::legible(look.text, Theme::over(look.fill, ground), Theme::kTextContrast));
    p.setFont(font());
    const QFontMetricsF fm(font());
    // The words get half the padding on each side, so their box is exactly the width used for
    // eliding. A segment 100 wide has a box of 98 and room for 86.
    p.drawText(box.adjusted(kPaddingX / 2.0, 0, -kPaddingX / 2.0, -0.5), Qt::AlignCenter | Qt::TextSingleLine,
               fm.elidedText(text(), Qt::ElideRight, box.width() - kPaddingX));
}
