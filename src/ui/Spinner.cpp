/*
 * Draws a ring of spokes that seems to turn. A timer advances step_ while the widget is shown, and
 * paintEvent derives each spoke's fading from its distance behind that step.
 */
#include "ui/Spinner.h"

#include "ui/AccessibleControls.h"
#include "ui/Animations.h"
#include "ui/Theme.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QTimer>

namespace {
constexpr int kSpokes = 10;
// Ten steps of 80 ms make one turn in 0.8 s.
constexpr int kStepMs = 80;

// To assistive technology a busy progress bar, named by its owner (what is going on).
class SpinnerAccessible : public QAccessibleWidget {
public:
    explicit SpinnerAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::ProgressBar) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = true;
        return s;
    }
};

} // namespace

Spinner::Spinner(Size size, QWidget *parent)
    : QWidget(parent), side_(size == Size::mini ? 12 : 16), timer_(new QTimer(this)) {
    AccessibleControls::install<Spinner, SpinnerAccessible>();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(kStepMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

QSize Spinner::sizeHint() const {
    return {side_, side_};
}

void Spinner::showEvent(QShowEvent *) {
    // With animations off the ring is still drawn, but stands still.
    if (Animations::enabled())
        timer_->start();
}

void Spinner::hideEvent(QHideEvent *) {
    timer_->stop();
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPointF c = QRectF(rect()).center();
    double outer = std::min(width(), height()) / 2.0;
    double inner = outer * 0.5;
    // At side 16 this is 1.76; at side 12, 1.32 is raised to 1.5.
    double w = std::max(1.5, outer * 0.22);
    for (int i = 0; i < kSpokes; ++i) {
        // Adding kSpokes keeps the remainder from going negative: step 2 and spoke 5 give 7.
        int age = (step_ - i + kSpokes) % kSpokes;
        QPen pen(Theme::color(ColorName::secondaryLabel, 1.0 - 0.8 * age / kSpokes), w, Qt::SolidLine,
                 Qt::RoundCap);
        p.setPen(pen);
        p.save();
        p.translate(c);
        p.rotate(360.0 * i / kSpokes);
        // The round cap adds w / 2, so the line ends that much short of the edge.
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer + w / 2));
        p.restore();
    }
}
