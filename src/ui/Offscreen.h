// Drawing widgets into images without a screen: the UI tests and the renders use these.
#pragma once

#include "ui/Theme.h"

#include <QImage>

#include <optional>

class QWidget;

namespace Offscreen {

// What lies under the widget's own drawing: the window colour, or nothing (a transparent image).
enum class Background { window, none };

// The widget laid out at its size (or `size` when given) and drawn at `dpr` pixels per point.
QImage grab(QWidget &widget, double dpr = 2.0, std::optional<QSize> size = std::nullopt,
            Background background = Background::window);

// True when every pixel has the same colour (nothing was drawn over the background).
bool isBlank(const QImage &image);

// Number of distinct colours, capped at `limit` (enough to tell a drawn page from a flat one).
int distinctColours(const QImage &image, int limit = 64);

} // namespace Offscreen
