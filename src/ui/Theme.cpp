#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QStyleFactory>

namespace Theme {
namespace {

struct Pair {
    QRgb light;
    QRgb dark;
    double lightAlpha = 1.0;
    double darkAlpha = 1.0;
};

// The desktop system colours this window was designed with.
Pair pairOf(ColorName name) {
    switch (name) {
    case ColorName::label:
        return {0xFF000000, 0xFFFFFFFF, 0.85, 0.85};
    case ColorName::secondaryLabel:
        return {0xFF3C3C43, 0xFFEBEBF5, 0.60, 0.60};
    case ColorName::tertiaryLabel:
        return {0xFF3C3C43, 0xFFEBEBF5, 0.30, 0.30};
    case ColorName::separator:
        return {0xFF000000, 0xFFFFFFFF, 0.10, 0.10};
    case ColorName::windowBackground:
        return {0xFFECECEC, 0xFF323232};
    case ColorName::controlBackground:
        return {0xFFFFFFFF, 0xFF1E1E1E};
    case ColorName::accent:
    case ColorName::blue:
        return {0xFF007AFF, 0xFF0A84FF};
    case ColorName::red:
        return {0xFFFF3B30, 0xFFFF453A};
    case ColorName::orange:
        return {0xFFFF9500, 0xFFFF9F0A};
    case ColorName::green:
        return {0xFF28CD41, 0xFF32D74B};
    case ColorName::gray:
        return {0xFF8E8E93, 0xFF98989D};
    case ColorName::pink:
        return {0xFFF25C75, 0xFFF25C75};
    case ColorName::white:
        return {0xFFFFFFFF, 0xFFFFFFFF};
    case ColorName::black:
        return {0xFF000000, 0xFF000000};
    }
    return {0xFF000000, 0xFFFFFFFF};
}

std::optional<Scheme> forced;

} // namespace

QColor color(ColorName name, Scheme scheme, double opacity) {
    Pair p = pairOf(name);
    QColor c = QColor::fromRgba(scheme == Scheme::dark ? p.dark : p.light);
    c.setAlphaF(static_cast<float>((scheme == Scheme::dark ? p.darkAlpha : p.lightAlpha) * opacity));
    return c;
}

QColor color(ColorName name, double opacity) {
    return color(name, scheme(), opacity);
}

Scheme scheme() {
    if (forced)
        return *forced;
    if (!qApp)
        return Scheme::light;
    return QApplication::palette().color(QPalette::Active, QPalette::Window).lightnessF() < 0.5
               ? Scheme::dark
               : Scheme::light;
}

bool isDark() {
    return scheme() == Scheme::dark;
}

QPalette palette(Scheme s) {
    auto opaque = [s](ColorName name) {
        QColor c = color(name, s);
        QColor back =
            color(s == Scheme::dark ? ColorName::windowBackground : ColorName::controlBackground, s);
        // Qt widgets paint palette colours opaque: blend the label alpha over the background.
        double a = c.alphaF();
        return QColor::fromRgbF(static_cast<float>(c.redF() * a + back.redF() * (1 - a)),
                                static_cast<float>(c.greenF() * a + back.greenF() * (1 - a)),
                                static_cast<float>(c.blueF() * a + back.blueF() * (1 - a)));
    };
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, color(ColorName::windowBackground, s));
        p.setColor(group, QPalette::Base, color(ColorName::controlBackground, s));
        p.setColor(group, QPalette::AlternateBase, color(ColorName::windowBackground, s));
        p.setColor(group, QPalette::Button,
                   s == Scheme::dark ? QColor(0x4A, 0x4A, 0x4C) : QColor(0xFF, 0xFF, 0xFF));
        p.setColor(group, QPalette::WindowText, opaque(ColorName::label));
        p.setColor(group, QPalette::Text, opaque(ColorName::label));
        p.setColor(group, QPalette::ButtonText, opaque(ColorName::label));
        p.setColor(group, QPalette::PlaceholderText, opaque(ColorName::tertiaryLabel));
        p.setColor(group, QPalette::Highlight, color(ColorName::accent, s));
        p.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        p.setColor(group, QPalette::Link, color(ColorName::accent, s));
        p.setColor(group, QPalette::ToolTipBase, color(ColorName::controlBackground, s));
        p.setColor(group, QPalette::ToolTipText, opaque(ColorName::label));
        p.setColor(group, QPalette::Mid, opaque(ColorName::separator));
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, opaque(ColorName::tertiaryLabel));
    p.setColor(QPalette::Disabled, QPalette::Text, opaque(ColorName::tertiaryLabel));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, opaque(ColorName::tertiaryLabel));
    p.setColor(QPalette::Disabled, QPalette::Window, color(ColorName::windowBackground, s));
    p.setColor(QPalette::Disabled, QPalette::Base, color(ColorName::controlBackground, s));
    p.setColor(QPalette::Disabled, QPalette::Button, p.color(QPalette::Active, QPalette::Button));
    return p;
}

void force(std::optional<Scheme> s) {
    forced = s;
    if (s && qApp)
        QApplication::setPalette(palette(*s));
    Notifier::shared().announce();
}

void install(QApplication &app, std::optional<Scheme> s) {
    app.setStyle(QStyleFactory::create("Fusion"));
    Notifier::shared();
    if (s) {
        force(s);
        return;
    }
    // Follow the desktop's light or dark choice as its palette shows it, in our colours.
    QApplication::setPalette(palette(scheme()));
    Notifier::shared().announce();
}

Notifier &Notifier::shared() {
    static Notifier *instance = new Notifier;
    return *instance;
}

Notifier::Notifier() {
    if (qApp)
        qApp->installEventFilter(this);
}

void Notifier::announce() {
    Scheme now = scheme();
    if (last_ == now)
        return;
    last_ = now;
    emit changed();
}

bool Notifier::eventFilter(QObject *watched, QEvent *event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        announce();
    return QObject::eventFilter(watched, event);
}

} // namespace Theme
