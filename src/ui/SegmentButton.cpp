#include "ui/SegmentButton.h"

#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

namespace {

class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return segment()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = segment()->isChecked();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    // Choosing a segment is a click: the picker hears of it as it does of the mouse.
    void doAction(const QString &name) override {
        if (name == pressAction() || name == toggleAction()) {
            if (!segment()->isChecked())
                segment()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override {
        if (name == pressAction() || name == toggleAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    SegmentButton *segment() const { return static_cast<SegmentButton *>(widget()); }
};

QAccessibleInterface *segmentFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("SegmentButton") && object && object->isWidgetType())
        return new SegmentAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

SegmentButton::SegmentButton(QWidget *parent) : QToolButton(parent) {
    static bool factoryInstalled = (QAccessible::installFactory(segmentFactory), true);
    (void)factoryInstalled;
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
