// The documentation images' frame: a window render laid as a floating card with rounded corners, a soft
// shadow below it and a hairline border, on a transparent canvas with a margin for the shadow.
#pragma once

#include "shell/MenuBarStatus.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>

namespace DocCard {

// Margins around the card, in points: 28 left and right, 24 above, 32 below (the shadow falls down).
inline constexpr double kSide = 28;
inline constexpr double kTop = 24;
inline constexpr double kBottom = 32;
inline constexpr double kRadius = 16;

// A transparent image of `size` points at `ratio` pixels per point.
QImage canvas(QSizeF size, double ratio);

// Blurs `image` in place with a Gaussian of standard deviation `sigma` pixels (three box passes).
void blur(QImage &image, double sigma);

// Paints a rounded rectangle's shadow: black at `opacity`, moved down by `offset` and blurred by
// `radius` points, onto `target` (whose pixel ratio maps the points).
void paintShadow(QImage &target, const QRectF &rect, double cornerRadius, double opacity, double offset,
                 double radius);

// The shot (a render of `shot`'s size in points) as a card on a canvas 56 points wider and taller.
QImage compose(const QImage &shot);

// The tray panel's image: a strip of desktop panel with the status icon in `state` over the panel (a
// render of `panel`'s size in points), as a card with its shadow, 28 points of margin on every side.
// The column is the panel's width plus those margins.
QImage composePanel(const QImage &panel, MenuBarIconState state);

} // namespace DocCard
