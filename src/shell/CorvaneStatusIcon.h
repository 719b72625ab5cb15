// The tray's status icon: an arch over the mark, faint while nothing is routed, with a dot at the top
// right when something needs attention. Drawn as vector paths at whatever size the tray asks for.
#pragma once

#include "shell/MenuBarStatus.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>

#include <optional>

class QPainter;

namespace CorvaneStatusIcon {

// The icon's own square, in points.
inline constexpr double kSide = 18;

// How faint the "off" state draws the arch and the mark: faint, yet still at 3:1 against the panel on a
// dark panel as on a light one.
inline constexpr double kArchAlphaOff = 0.5;
inline constexpr double kMarkAlphaOff = 0.36;

// Draws the icon into the square of `target` (centred when it is not square) in `ink`; the drawing's
// own alphas (the faint off state) are multiplied into `ink`'s.
void paint(QPainter &painter, const QRectF &target, MenuBarIconState state, const QColor &ink);

// The icon on a transparent `pixels` x `pixels` image (uncached).
QImage render(MenuBarIconState state, int pixels, const QColor &ink = Qt::black);

// The colour a tray draws it in: a monochrome mark that reads on the desktop's panel, whatever the
// window's own appearance. Panels are dark far more often than not (GNOME's top bar always is), so it is
// white unless the tray host says its icons are drawn dark (a light panel): then black.
QColor inkFor(const std::optional<QColor> &panelForeground);
// The ink for the panel the tray host describes now.
QColor ink();

// The state's icon for the tray, made once per state; its pixmaps are drawn at the requested size in
// the ink in force and kept per size and ink.
const QIcon &image(MenuBarIconState state);

} // namespace CorvaneStatusIcon
