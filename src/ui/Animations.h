// Short transitions of the window, and the one switch that turns them all off for tests and renders.
#pragma once

#include <QEasingCurve>
#include <QVariant>

#include <functional>

class QObject;
class QVariantAnimation;
class QWidget;

namespace Animations {

bool enabled();
void setEnabled(bool on);

// Drives `apply` from `from` to `to` over `ms` milliseconds, owned by `owner`. With animations off,
// or a zero duration, `apply(to)` runs at once and nothing is returned.
QVariantAnimation *run(QObject *owner, const QVariant &from, const QVariant &to, int ms,
                       QEasingCurve::Type curve, std::function<void(const QVariant &)> apply);

// Fades `widget` in from transparent over `ms` milliseconds (an opacity effect the widget owns while it
// runs). With animations off it shows at once. The animation is the widget's own (see run).
void fadeIn(QWidget *widget, int ms);

// Eases a hover strength `fill` (0 .. 1, a member of `owner`) to `to` over the hover time, repainting
// `owner` as it goes.
void easeHover(QWidget *owner, double &fill, double to);

// The short ease-in-out used for hover and selection fills, and the section spring.
inline constexpr int kHoverMs = 120;
inline constexpr int kSelectMs = 130;
inline constexpr int kFadeMs = 180;
inline constexpr int kSpringMs = 280;

} // namespace Animations
