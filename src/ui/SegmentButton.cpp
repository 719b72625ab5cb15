#include "ui/SegmentButton.h"

#include "ui/AccessibleControls.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>

namespace {

// Choosing a segment is a click: the picker hears of it as it does of the mouse.
class SegmentAccessible : public AccessibleControls::Checkable {
public:
    explicit SegmentAccessible(SegmentButton *segment)
        : Checkable(segment, QAccessible::RadioButton, {pressAction(), toggleAction()}) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return segment()->text();
        return QAccessibleWidget::text(t);
    }

protected:
    bool isChecked() const override { return segment()->isChecked(); }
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
    connect(this, &QAbstractButton::toggled, this, &SegmentButton::applyLook);
}

void SegmentButton::applyLook() {
    applying_ = true;
    QPalette pal = parentWidget() ? parentWidget()->palette() : QPalette();
    if (isChecked()) {
        // The fill is deepened until the white words read at 4.5:1 on it.
        const QColor words(Qt::white);
        pal.setColor(QPalette::Button,
                     Theme::legible(Theme::color(ColorName::accent), words, Theme::kTextContrast));
        pal.setColor(QPalette::ButtonText, words);
    }
    setPalette(pal);
    applying_ = false;
}

void SegmentButton::changeEvent(QEvent *event) {
    // A new scheme (light or dark) or a new parent palette: the chosen fill follows.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && !applying_)
        applyLook();
    QToolButton::changeEvent(event);
}

void SegmentButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    QPainter p(this);
    QColor ground = palette().color(QPalette::Button);
    FocusRing::paintIfShown(p, *this, QRectF(rect()), 4, ground);
}
