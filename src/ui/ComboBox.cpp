#include "ui/ComboBox.h"

#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {

// The corner of the style's box.
constexpr double kRadius = 3;
// The style fills the box with a gradient of the button colour, lighter at the top and lighter still
// while hovered: the ring is made to read against its lightest part.
constexpr int kFillTopLighter = 140;

} // namespace

void ComboBox::paintEvent(QPaintEvent *) {
    QStylePainter p(this);
    p.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    p.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    p.drawControl(QStyle::CE_ComboBoxLabel, option);
    if (FocusRing::shown(*this))
        FocusRing::paint(p, QRectF(rect()), kRadius, Theme::groundUnder(*this),
                         palette().color(QPalette::Button).lighter(kFillTopLighter));
}
