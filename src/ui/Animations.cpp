#include "ui/Animations.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <atomic>

namespace Animations {
namespace {
std::atomic<bool> animationsOn{true};
} // namespace

bool enabled() {
    return animationsOn.load();
}

void setEnabled(bool on) {
    animationsOn.store(on);
}

QVariantAnimation *run(QObject *owner, const QVariant &from, const QVariant &to, int ms,
                       QEasingCurve::Type curve, std::function<void(const QVariant &)> apply) {
    // Each owner animates one value: a new run replaces the one still going, which would otherwise
    // finish later and leave its own end value (a switch showing on after it was set off).
    if (owner)
        for (QVariantAnimation *running : owner->findChildren<QVariantAnimation *>(
                 QStringLiteral("corvane-animation"), Qt::FindDirectChildrenOnly)) {
            running->disconnect();
            running->setObjectName(QString());
            running->stop();
        }
    if (!enabled() || ms <= 0 || from == to) {
        apply(to);
        return nullptr;
    }
    auto *animation = new QVariantAnimation(owner);
    animation->setObjectName(QStringLiteral("corvane-animation"));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation, std::move(apply));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void easeHover(QWidget *owner, double &fill, double to) {
    run(owner, fill, to, kHoverMs, QEasingCurve::InOutQuad, [owner, &fill](const QVariant &v) {
        fill = v.toDouble();
        owner->update();
    });
}

void fadeIn(QWidget *widget, int ms) {
    if (!enabled() || ms <= 0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    QPointer<QGraphicsOpacityEffect> effect = new QGraphicsOpacityEffect;
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect); // the widget owns it; a newer fade replaces it
    run(widget, 0.0, 1.0, ms, QEasingCurve::InOutQuad, [widget, effect](const QVariant &v) {
        if (!effect)
            return;
        effect->setOpacity(v.toDouble());
        if (v.toDouble() >= 1.0)
            widget->setGraphicsEffect(nullptr);
    });
}

} // namespace Animations
