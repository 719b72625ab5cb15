// A named colour at an opacity: what views pass instead of raw colours.
#pragma once

#include "ui/Theme.h"

struct Tint {
    ColorName name = ColorName::label;
    double opacity = 1.0;

    QColor color() const { return Theme::color(name, opacity); }
    bool operator==(const Tint &) const = default;
};
