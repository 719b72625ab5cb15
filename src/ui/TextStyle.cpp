#include "ui/TextStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>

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

QFont font(TextStyle style, std::optional<QFont::Weight> weight, bool monospaced) {
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    f.setPixelSize(pixelSize(style));
    QFont::Weight own = style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
    f.setWeight(weight.value_or(own));
    return f;
}

} // namespace TextStyles
