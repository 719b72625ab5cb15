/*
 * Builds each font from a designed pixel size times one scale taken from the application font,
 * which is read anew on every call, so a font made earlier keeps its old size.
 */
#include "ui/TextStyle.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace TextStyles {

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2:
        return 10;
    }
    return 13;
}

double desktopScale() {
    // Without an application object there is no desktop font to measure, so nothing is scaled.
    if (!qGuiApp)
        return 1.0;
    // The body text follows the desktop's font; the designed sizes are the smallest the window uses.
    int desktopPixels = QFontInfo(QGuiApplication::font()).pixelSize();
    return std::max(1.0, desktopPixels / static_cast<double>(pixelSize(TextStyle::body)));
}

QFont font(TextStyle style, std::optional<QFont::Weight> weight, bool monospaced) {
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    // With a desktop font of 16 pixels the scale is 16 / 13, so title2 becomes 21 (20.9 rounded)
    // and caption 12 (12.3).
    f.setPixelSize(static_cast<int>(std::lround(pixelSize(style) * desktopScale())));
    QFont::Weight own = style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
    f.setWeight(weight.value_or(own));
    return f;
}

} // namespace TextStyles
