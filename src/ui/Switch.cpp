#include "ui/Switch.h"

#include "ui/AccessibleControls.h"
#include "ui/Animations.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace {

// Room around the track for the focus ring, which stands apart from it by a gap so that it shows on a
// blue track as on a grey one.
constexpr int kRingRoom = 4;
constexpr double kRingGap = 1.5;
constexpr double kRingWidth = 2;
// 3:1 with a little to spare for the rounding of colours to 8 bits.
constexpr double kOffContrast = 3.1;
// The edge of an off track in dark, inside the room the knob leaves.
constexpr double kOffEdgeWidth = 1.5;

QSize trackSize(Switch::Size size) {
    switch (size) {
    case Switch::Size::mini:
        return {26, 15};
    case Switch::Size::small:
        return {32, 18};
    case Switch::Size::large:
        return {40, 23};
    }
    return {32, 18};
}

// What assistive technology sees: a check box with its checked state, named by its owner, that toggles
// (and presses) through its action as a click does.
class SwitchAccessible : public AccessibleControls::Checkable {
public:
    explicit SwitchAccessible(Switch *control)
        : Checkable(control, QAccessible::CheckBox, {toggleAction(), pressAction()}) {}

protected:
    bool isChecked() const override { return control()->isOn(); }
    void click() override { control()->flip(); }

private:
    Switch *control() const { return static_cast<Switch *>(widget()); }
};

} // namespace

Switch::Switch(Size size, QWidget *parent) : QWidget(parent), size_(size) {
    AccessibleControls::install<Switch, SwitchAccessible>();
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QString());
}

void Switch::bind(std::function<bool()> get, std::function<void(bool)> set) {
    get_ = std::move(get);
    set_ = std::move(set);
    refresh();
}

void Switch::refresh() {
    if (get_)
        setOn(get_());
}

void Switch::setOn(bool on) {
    if (on == on_)
        return;
    on_ = on;
    Animations::run(this, knob_, on ? 1.0 : 0.0, 150, QEasingCurve::InOutQuad, [this](const QVariant &v) {
        knob_ = v.toDouble();
        update();
    });
    QAccessible::State state;
    state.checked = true;
    QAccessibleStateChangeEvent event(this, state);
    QAccessible::updateAccessibility(&event);
}

void Switch::flip() {
    if (!isEnabled())
        return;
    bool wanted = !on_;
    // The owner may remove the row this switch stands in while it answers.
    QPointer<Switch> alive(this);
    if (set_)
        set_(wanted);
    else
        setOn(wanted);
    if (alive)
        refresh();
}

QSize Switch::sizeHint() const {
    return trackSize(size_) + QSize(2 * kRingRoom, 2 * kRingRoom);
}

QRectF Switch::trackRect() const {
    QSize t = trackSize(size_).boundedTo(QSize(std::max(0, width() - 2), std::max(0, height() - 2)));
    double left = std::max(1.0, std::min(static_cast<double>(kRingRoom), (width() - t.width()) / 2.0));
    return QRectF(left, (height() - t.height()) / 2.0, t.width(), t.height());
}

void Switch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    QRectF track = trackRect();
    double r = track.height() / 2;
    const QColor ground = Theme::groundUnder(*this);
    // In light an off track is a grey deep enough to read at 3:1 on what the switch stands on (a card, the
    // window, a row's ground), and the white knob on it reads as well. In dark a track light enough for
    // that would leave the white knob faint on it: the track stays dark and its edge reads at 3:1.
    QColor off = Theme::isDark() ? Theme::color(ColorName::white, 0.16)
                                 : Theme::legible(Theme::color(ColorName::black, 0.10), ground, kOffContrast);
    QColor on = Theme::color(ColorName::accent);
    QColor fill = QColor::fromRgbF(static_cast<float>(off.redF() + (on.redF() - off.redF()) * knob_),
                                   static_cast<float>(off.greenF() + (on.greenF() - off.greenF()) * knob_),
                                   static_cast<float>(off.blueF() + (on.blueF() - off.blueF()) * knob_),
                                   static_cast<float>(off.alphaF() + (on.alphaF() - off.alphaF()) * knob_));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, r, r);
    if (Theme::isDark() && knob_ < 1.0) {
        // The edge fades as the track turns blue.
        QColor edge = Theme::legible(off, ground, kOffContrast);
        edge.setAlphaF(static_cast<float>(1.0 - knob_));
        const double inset = kOffEdgeWidth / 2;
        QRectF line = track.adjusted(inset, inset, -inset, -inset);
        p.setPen(QPen(edge, kOffEdgeWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(line, line.height() / 2, line.height() / 2);
        p.setPen(Qt::NoPen);
    }
    double d = track.height() - 4;
    double x = track.left() + 2 + (track.width() - 4 - d) * knob_;
    QRectF knob(x, track.top() + 2, d, d);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(knob.translated(0, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    // The ring around the track, only when the focus came from the keyboard (as the buttons do); the gap
    // between them keeps it apart from a track of its own colour, so it stands out from what the switch
    // stands on (a selected sidebar row's ground, a card).
    if (FocusRing::shown(*this)) {
        double out = kRingGap + kRingWidth / 2;
        QRectF ring = track.adjusted(-out, -out, out, out);
        p.setOpacity(1.0);
        p.setPen(QPen(FocusRing::color(ground), kRingWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

void Switch::mousePressEvent(QMouseEvent *event) {
    event->accept();
}

void Switch::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        flip();
    event->accept();
}

void Switch::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Space) {
        flip();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Switch::changeEvent(QEvent *event) {
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}
