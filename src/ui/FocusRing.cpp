#include "ui/FocusRing.h"

#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace FocusRing {

namespace {

// 3:1, what a focus indicator needs against its surroundings to be seen.
constexpr double kRingContrast = 3.0;

bool keyPressedLast = false;

class InputWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress)
            keyPressedLast = true;
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            keyPressedLast = false;
            QWidget *window = static_cast<QWidget *>(watched)->window();
            if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                if (QWidget *focus = window->focusWidget())
                    focus->update();
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

bool shown(const QWidget &widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor color(const QColor &ground) {
    QColor base = ground.isValid() ? ground : Theme::color(ColorName::windowBackground);
    return Theme::legible(Theme::color(ColorName::accent), base, kRingContrast);
}

void paint(QPainter &painter, const QRectF &rect, double radius, const QColor &ground) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(ground), 2.0));
    painter.setBrush(Qt::NoBrush);
    QRectF inner = rect.adjusted(1, 1, -1, -1);
    double r = radius < 0 ? inner.height() / 2 : std::max(0.0, radius - 1);
    painter.drawRoundedRect(inner, r, r);
    painter.restore();
}

void paintIfShown(QPainter &painter, const QWidget &widget, const QRectF &rect, double radius,
                  const QColor &ground) {
    if (shown(widget))
        paint(painter, rect, radius, ground);
}

void markKeyboard(QWidget &widget) {
    widget.window()->setAttribute(Qt::WA_KeyboardFocusChange);
}

bool lastPressWasKey() {
    return keyPressedLast;
}

void install(QApplication &app) {
    // One watch per application object (tests and renders may make a new one after the last).
    static QPointer<InputWatch> watch;
    if (watch)
        return;
    watch = new InputWatch(&app);
    app.installEventFilter(watch);
}

} // namespace FocusRing
