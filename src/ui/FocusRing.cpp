#include "ui/FocusRing.h"

#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace FocusRing {

namespace {

class MouseWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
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

void paint(QPainter &painter, const QRectF &rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::color(ColorName::accent, 0.75), 2.0));
    painter.setBrush(Qt::NoBrush);
    QRectF inner = rect.adjusted(1, 1, -1, -1);
    double r = radius < 0 ? inner.height() / 2 : std::max(0.0, radius - 1);
    painter.drawRoundedRect(inner, r, r);
    painter.restore();
}

void paintIfShown(QPainter &painter, const QWidget &widget, const QRectF &rect, double radius) {
    if (shown(widget))
        paint(painter, rect, radius);
}

void markKeyboard(QWidget &widget) {
    widget.window()->setAttribute(Qt::WA_KeyboardFocusChange);
}

void install(QApplication &app) {
    // One watch per application object (tests and renders may make a new one after the last).
    static QPointer<MouseWatch> watch;
    if (watch)
        return;
    watch = new MouseWatch(&app);
    app.installEventFilter(watch);
}

} // namespace FocusRing
