// Switches that are on, repainted over a rendered image in one fixed blue with a white knob, so the
// documentation images show the same accent whatever the style drew.
#pragma once

#include <QColor>
#include <QRectF>

#include <vector>

class QImage;
class QWidget;
class Switch;

namespace SwitchTint {

// The two ends of the track's gradient, top to bottom.
inline const QColor kTop = QColor::fromRgbF(0.1f, 0.56f, 1.0f);
inline const QColor kBottom = QColor::fromRgbF(0.039f, 0.49f, 0.98f);

// Smaller tracks are left as drawn.
inline constexpr double kMinWidth = 16;
inline constexpr double kMinHeight = 10;

// Every switch of the tree, depth first, a parent before its children, children in their order.
void collectSwitches(QWidget &view, std::vector<Switch *> &out);

// The switches to repaint: on, not hidden, no hidden ancestor below `root`, a track of at least 16 x 10.
// Each comes with its track in `root`'s coordinates.
struct Target {
    Switch *control;
    QRectF track;
};
std::vector<Target> targets(QWidget &root);

// Repaints the targets onto `image`, a render of `root` (its device pixel ratio maps root's points).
void tintActiveSwitches(QWidget &root, QImage &image);

} // namespace SwitchTint
