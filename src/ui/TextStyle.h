// The named text styles of the window, by pixel size at the desktop's usual text size; a larger desktop
// text size (its font, or a higher font resolution) makes every style larger in proportion.
#pragma once

#include <QFont>

#include <optional>

enum class TextStyle { title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

namespace TextStyles {

// The style's font; `weight` overrides the style's own weight, `monospaced` takes the fixed font.
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt, bool monospaced = false);

// The designed size, for body text of 13 pixels.
int pixelSize(TextStyle style);

// How much larger than designed the desktop's text is: its font's pixel size over 13, never below 1.
double desktopScale();

} // namespace TextStyles
