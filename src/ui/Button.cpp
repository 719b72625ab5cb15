#include "ui/Button.h"

#include "foundation/QtText.h"
#include "ui/Symbols.h"
#include "ui/TextStyle.h"

#include <QEvent>

Button::Button(std::string_view text, Style style, Role role, QWidget *parent)
    : QPushButton(parent), style_(style), role_(role) {
    setAutoDefault(false);
    setDefault(false);
    setFont(TextStyles::font(TextStyle::body));
    if (style_ == Style::plain)
        setFlat(true);
    setText(text);
    applyColours();
}

void Button::setText(std::string_view text) {
    // Shown as written: an "&" in a text (or a translation) is not a keyboard mnemonic.
    QPushButton::setText(toQString(text).replace('&', QStringLiteral("&&")));
}

void Button::setSymbol(std::string name) {
    symbol_ = std::move(name);
    applyColours();
}

void Button::setProminentTint(ColorName tint) {
    prominent_ = tint;
    applyColours();
}

void Button::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange && !applying_)
        applyColours();
    QPushButton::changeEvent(event);
}

void Button::applyColours() {
    applying_ = true;
    QPalette p = palette();
    QColor text = Theme::color(ColorName::label);
    if (style_ == Style::prominent) {
        QColor fill = Theme::color(prominent_);
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::Button, fill);
            p.setColor(group, QPalette::ButtonText, Qt::white);
        }
        text = Qt::white;
    } else if (role_ == Role::destructive) {
        text = Theme::color(ColorName::red);
        for (auto group : {QPalette::Active, QPalette::Inactive})
            p.setColor(group, QPalette::ButtonText, text);
    } else {
        p = QPalette();
    }
    setPalette(p);
    if (!symbol_.empty()) {
        double dpr = devicePixelRatioF();
        setIcon(QIcon(Symbols::pixmap(symbol_, 13, text, dpr)));
    }
    applying_ = false;
}
