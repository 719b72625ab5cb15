// An icon drawn at whatever size it is asked for, on first use of that size, and kept per size and
// per variant (for example the ink of the appearance in force), so it stays sharp at every panel height
// and scale and costs nothing until a size is wanted.
#pragma once

#include <QIcon>
#include <QList>
#include <QSize>

#include <functional>

class QPainter;
class QRectF;

namespace PaintedIcon {

using Paint = std::function<void(QPainter &, const QRectF &)>;
// What else than the size makes a different picture; the same value gives the kept one.
using Variant = std::function<QRgb()>;

// `sizes` are the ones the icon lists as available (what a D-Bus tray sends to its panel).
QIcon make(Paint paint, QList<QSize> sizes, QString key, Variant variant = {});

} // namespace PaintedIcon
