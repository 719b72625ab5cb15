#include "ui/FocusRing.h"

#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace FocusRing {

namespace {

// 3:1, what a focus indicator needs against its surroundings to be seen, with a little to spare for the
// rounding of colours to 8 bits.
constexpr double kRingContrast = 3.1;
constexpr double kRingWidth = 2.0;
// The strip of a control's fill between its edge (and outline) and a ring drawn inside it.
constexpr double kInsideGap = 2.0;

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

QColor color(const QColor &ground, const QColor &inside) {
    QColor base = ground.isValid() ? ground : Theme::color(ColorName::windowBackground);
    QColor ring = Theme::legible(Theme::color(ColorName::accent), base, kRingContrast);
    // Both sides are light or both dark (a field on a card), so the second step keeps what the first reached.
    if (inside.isValid())
        ring = Theme::legible(ring, inside, kRingContrast);
    return ring;
}

namespace {

// `line` moved to the nearest place where a pen `width` wide covers whole pixels of the device, so the
// ring is drawn sharp in its colour (at any scale) rather than smeared over the fill beside it.
QRectF onPixels(const QPainter &painter, const QRectF &line, double width) {
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() > QTransform::TxScale)
        return line;
    const double pixels = std::round(width * toDevice.m11());
    const double half = std::fmod(pixels, 2.0) == 1.0 ? 0.5 : 0.0;
    auto snap = [half](double v) { return std::round(v - half) + half; };
    const QRectF device = toDevice.mapRect(line);
    const QRectF snapped(QPointF(snap(device.left()), snap(device.top())),
                         QPointF(snap(device.right()), snap(device.bottom())));
    return toDevice.inverted().mapRect(snapped);
}

// A ring of the standard width whose outer edge lies `inset` inside `rect`.
void stroke(QPainter &painter, const QRectF &rect, double radius, double inset, const QColor &colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, kRingWidth));
    painter.setBrush(Qt::NoBrush);
    double middle = inset + kRingWidth / 2;
    QRectF line = onPixels(painter, rect.adjusted(middle, middle, -middle, -middle), kRingWidth);
    double r = radius < 0 ? line.height() / 2 : std::max(0.0, radius - middle);
    painter.drawRoundedRect(line, r, r);
    painter.restore();
}

} // namespace

void paint(QPainter &painter, const QRectF &rect, double radius, const QColor &ground, const QColor &inside) {
    stroke(painter, rect, radius, 0, color(ground, inside));
}

void paintInside(QPainter &painter, const QRectF &rect, double radius, const QColor &colour) {
    stroke(painter, rect, radius, kInsideGap, colour);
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
