// The named text styles of the window, by pixel size.
#pragma once

#include <QFont>

#include <optional>

enum class TextStyle { title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

namespace TextStyles {

// The style's font; `weight` overrides the style's own weight, `monospaced` takes the fixed font.
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt, bool monospaced = false);

int pixelSize(TextStyle style);

} // namespace TextStyles
