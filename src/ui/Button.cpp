#include "ui/Button.h"

#include "foundation/QtText.h"
#include "ui/FocusRing.h"
#include "ui/Symbols.h"
#include "ui/TextStyle.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kPaddingX = 12;
constexpr int kMinHeight = 26;
constexpr int kSymbolSize = 13;
constexpr int kSymbolGap = 5;
constexpr double kRadius = 6;
} // namespace

Button::Button(std::string_view text, Style style, Role role, QWidget *parent)
    : QPushButton(parent), style_(style), role_(role) {
    setAutoDefault(false);
    setDefault(false);
    setFont(TextStyles::font(TextStyle::body));
    setAttribute(Qt::WA_Hover);
    if (style_ == Style::plain)
        setFlat(true);
    setText(text);
}

void Button::setText(std::string_view text) {
    shown_ = toQString(text);
    // Shown as written: an "&" in a text (or a translation) is not a keyboard mnemonic.
    QPushButton::setText(QString(shown_).replace('&', QStringLiteral("&&")));
    updateGeometry();
    update();
}

void Button::setSymbol(std::string name) {
    symbol_ = std::move(name);
    updateGeometry();
    update();
}

void Button::setProminentTint(ColorName tint) {
    prominent_ = tint;
    update();
}

QSize Button::sizeHint() const {
    const QFontMetricsF fm(font());
    double width = std::ceil(fm.horizontalAdvance(shown_)) + 2 * kPaddingX;
    if (!symbol_.empty())
        width += kSymbolSize + (shown_.isEmpty() ? 0 : kSymbolGap);
    return {std::max(static_cast<int>(width), kMinHeight),
            std::max(kMinHeight, static_cast<int>(std::ceil(fm.height())) + 10)};
}

Button::Look Button::look(bool hovered, bool pressed) const {
    return lookOf(style_, role_, prominent_, hovered, pressed);
}

Button::Look Button::lookOf(Style style, Role role, ColorName tint, bool hovered, bool pressed) {
    const bool dark = Theme::isDark();
    const QColor label = Theme::color(ColorName::label);
    // Red words stay red but readable: lightened on a dark fill, darkened on a light one.
    auto textOn = [role, &label](const QColor &fill) {
        if (role != Role::destructive)
            return label;
        QColor ground = Theme::over(fill, Theme::color(ColorName::windowBackground));
        return Theme::legible(Theme::color(ColorName::red), ground);
    };
    switch (style) {
    case Style::prominent: {
        // The fill is deepened until its white title reads at 4.5:1; hovering and pressing deepen it more.
        QColor fill = Theme::color(tint);
        fill.setAlphaF(1.0f);
        const QColor title(Qt::white);
        fill = Theme::legible(fill, title, Theme::kTextContrast);
        if (pressed)
            fill = fill.darker(118);
        else if (hovered)
            fill = fill.darker(106);
        return {fill, QColor(), title};
    }
    case Style::bordered: {
        if (dark) {
            QColor fill(255, 255, 255);
            fill.setAlphaF(pressed ? 0.26f : hovered ? 0.20f : 0.15f);
            QColor outline(255, 255, 255);
            outline.setAlphaF(0.06f);
            return {fill, outline, textOn(fill)};
        }
        QColor fill = pressed   ? QColor(0xE4, 0xE4, 0xE6)
                      : hovered ? QColor(0xF7, 0xF7, 0xF8)
                                : QColor(Qt::white);
        QColor outline(0, 0, 0);
        outline.setAlphaF(0.18f);
        return {fill, outline, textOn(fill)};
    }
    case Style::plain: {
        QColor fill = label;
        fill.setAlphaF(pressed ? 0.14f : hovered ? 0.08f : 0.0f);
        return {fill, QColor(), textOn(fill)};
    }
    }
    return {};
}

void Button::paintShape(QPainter &p, const QRectF &box, Style style, const Look &look, const QColor &ground,
                        Ring ring) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (style == Style::bordered && !Theme::isDark()) {
        // A faint shadow under the edge, as a raised control has.
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, 0.5), kRadius, kRadius);
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.08f);
        p.fillPath(shadow, shade);
    }
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    if (look.fill.alpha() > 0)
        p.fillPath(path, look.fill);
    if (look.outline.isValid() && look.outline.alpha() > 0) {
        p.setPen(QPen(look.outline, 1.0));
        p.drawPath(path);
    }
    if (ring == Ring::shown) {
        // Inside a filled button the ring reads against the fill alone: the title's white inside a coloured
        // one, the accent (moved to 3:1) inside a light or grey one. A plain button's ring is at its edge.
        QColor fill = Theme::over(look.fill, ground);
        if (style == Style::prominent)
            FocusRing::paintInside(p, box, kRadius, look.text);
        else if (style == Style::bordered)
            FocusRing::paintInside(p, box, kRadius, FocusRing::color(fill));
        else
            FocusRing::paint(p, box, kRadius, ground, fill);
    }
    p.restore();
}

void Button::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    const Look l = look(isEnabled() && underMouse(), isDown());
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.0);
    // The focus ring shows only when the focus came from the keyboard.
    paintShape(p, box, style_, l, Theme::groundUnder(*this),
               FocusRing::shown(*this) ? Ring::shown : Ring::hidden);

    // Symbol and text centred together; the text is cut short only when the button is narrower than it.
    const QFontMetricsF fm(font());
    const double symbolWidth = symbol_.empty() ? 0 : kSymbolSize + (shown_.isEmpty() ? 0 : kSymbolGap);
    const double room = std::max(0.0, width() - 2.0 * kPaddingX - symbolWidth);
    const QString text =
        fm.horizontalAdvance(shown_) <= room + 1 ? shown_ : fm.elidedText(shown_, Qt::ElideRight, room);
    const double textWidth = std::min(fm.horizontalAdvance(text), room + 1);
    double x = (width() - textWidth - symbolWidth) / 2;
    if (!symbol_.empty()) {
        QPixmap symbol = Symbols::pixmap(symbol_, kSymbolSize, l.text, devicePixelRatioF());
        p.drawPixmap(QPointF(x, (height() - 1 - kSymbolSize) / 2.0), symbol);
        x += symbolWidth;
    }
    p.setPen(l.text);
    p.setFont(font());
    p.drawText(QRectF(x, 0, textWidth + 2, height() - 1),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
}

void Button::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        updateGeometry();
    QPushButton::changeEvent(event);
}
