/*
 * Decides whether the window is light or dark and derives its colours from that one answer.
 * scheme() works it out on each call from a forced choice, the portal, the saved desktop lightness
 * and the application's palette, in that order. apply() puts in the matching palette, and the
 * notifier signals the views when the answer differs from the last one. The contrast helpers blend
 * translucent colours over the ground they stand on before measuring them, and shift those that
 * read too faintly.
 */
#include "ui/Theme.h"

#include "platform/AppearancePortal.h"
#include "ui/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Theme {
namespace {

// color() overwrites the alpha byte of the two values with these alphas, so a translucent colour
// has to be given through lightAlpha and darkAlpha.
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
        // Stronger than the system's 0.60 so footnotes and captions read at 4.5:1 on the window, on cards
        // and on a selected sidebar row.
        return {0xFF3C3C43, 0xFFEBEBF5, 0.82, 0.75};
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
// The desktop's own palette before ours replaced it: the fallback when the portal states no preference.
std::optional<Scheme> desktopPalette;
// A QPointer, so a destroyed portal reads as null and scheme() falls through to its next source.
QPointer<AppearancePortal> followed;

Scheme lightnessOf(const QPalette &p) {
    return p.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5 ? Scheme::dark : Scheme::light;
}

// Empty when no portal is followed, when it has not given a preference, and when it states none;
// scheme() treats all three alike.
std::optional<Scheme> portalChoice() {
    if (!followed || !followed->preference())
        return std::nullopt;
    switch (*followed->preference()) {
    case AppearancePortal::Preference::dark:
        return Scheme::dark;
    case AppearancePortal::Preference::light:
        return Scheme::light;
    case AppearancePortal::Preference::none:
        break;
    }
    return std::nullopt;
}

// Puts the palette of the scheme in force into the application and tells the views.
void apply() {
    if (qApp)
        QApplication::setPalette(palette(scheme()));
    Notifier::shared().announce();
}

} // namespace

QColor color(ColorName name, Scheme scheme, double opacity) {
    Pair p = pairOf(name);
    QColor c = QColor::fromRgba(scheme == Scheme::dark ? p.dark : p.light);
    // The opacity multiplies the colour's own alpha: label at 0.5 ends at 0.85 * 0.5 = 0.425.
    c.setAlphaF(static_cast<float>((scheme == Scheme::dark ? p.darkAlpha : p.lightAlpha) * opacity));
    return c;
}

QColor color(ColorName name, double opacity) {
    return color(name, scheme(), opacity);
}

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Alpha is ignored here, so a translucent colour has to go through over() before its contrast is
// measured.
double luminance(const QColor &c) {
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

} // namespace

// Runs from 1 for equal luminance to 21 for black and white (1.05 / 0.05); the order of the
// arguments doesn't matter.
double contrast(const QColor &a, const QColor &b) {
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The result is opaque, and the background's alpha is not looked at. In dark, cardFill() over the
// window lifts a channel from 50 to about 59 (255 * 0.045 + 50 * 0.955).
QColor over(const QColor &color, const QColor &background) {
    double a = color.alphaF();
    auto mix = [a](double f, double b) { return static_cast<float>(f * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(color.redF(), background.redF()), mix(color.greenF(), background.greenF()),
                            mix(color.blueF(), background.blueF()));
}

QColor legible(const QColor &text, const QColor &background, double ratio) {
    // At a luminance near 0.18 white and black contrast about equally with the ground, roughly
    // 4.6:1 (1.05 / 0.23 and 0.23 / 0.05), so a ratio of 4.5 can be reached on either side of the
    // limit.
    const QColor target = luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    const QColor base = over(text, background);
    QColor shown = base;
    // Each step goes a further twentieth of the way from the blended base, not from the last shown
    // colour. Step 20 is the target itself, returned even if it falls short of the ratio; a colour
    // that reads already comes back blended but not shifted.
    for (int step = 1; step <= 20 && contrast(shown, background) < ratio; ++step) {
        auto toward = [t = step / 20.0](double from, double to) {
            return static_cast<float>(from + (to - from) * t);
        };
        shown = QColor::fromRgbF(toward(base.redF(), target.redF()), toward(base.greenF(), target.greenF()),
                                 toward(base.blueF(), target.blueF()));
    }
    return shown;
}

QColor windowGround() {
    return color(ColorName::windowBackground);
}

QColor cardFill() {
    // The control background in light, and a faint white over the window in dark.
    return isDark() ? color(ColorName::white, 0.045) : color(ColorName::controlBackground);
}

QColor cardGround() {
    return over(cardFill(), windowGround());
}

QColor textColor(ColorName name, double opacity, const QColor &fill) {
    const QColor wanted = color(name, opacity);
    QColor grounds[] = {windowGround(), cardGround()};
    if (fill.isValid())
        for (QColor &ground : grounds)
            ground = over(fill, ground);
    bool reads = true;
    for (const QColor &ground : grounds)
        reads = reads && contrast(over(wanted, ground), ground) >= kTextContrast;
    // The wanted colour keeps its alpha here; the adjusted one below is opaque.
    if (reads)
        return wanted;
    // Both grounds are light or both dark, so each step moves the same way and keeps what the last reached.
    QColor text = wanted;
    for (const QColor &ground : grounds)
        text = legible(text, ground, kTextContrast);
    return text;
}

QColor groundUnder(const QWidget &widget) {
    std::vector<const PaintsGround *> holders;
    // The search starts at the parent, so the widget's own ground doesn't count, and it ends with
    // the first window reached.
    for (const QWidget *w = widget.parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (const auto *holder = dynamic_cast<const PaintsGround *>(w))
            holders.push_back(holder);
    QColor ground = windowGround();
    // The holders were collected from the inside out; going backwards blends the outermost first,
    // so inner grounds lie on top.
    for (auto it = holders.rbegin(); it != holders.rend(); ++it)
        ground = over((*it)->paintedGround(), ground);
    return ground;
}

Scheme scheme() {
    if (forced)
        return *forced;
    if (std::optional<Scheme> chosen = portalChoice())
        return *chosen;
    // Asked before the application's palette, because that one holds our colours once apply() has
    // run.
    if (desktopPalette)
        return *desktopPalette;
    if (!qApp)
        return Scheme::light;
    return lightnessOf(QApplication::palette());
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
        // Secondary text in light, for example: 60 * 0.82 + 255 * 0.18 gives a red channel of
        // about 95.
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
        // A field's hint reads at 4.5:1 like any other text; the typed text (label) stays darker.
        p.setColor(group, QPalette::PlaceholderText, opaque(ColorName::secondaryLabel));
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
    if (s || followed)
        apply();
    else
        Notifier::shared().announce();
}

void follow(AppearancePortal &portal) {
    followed = &portal;
    QObject::connect(&portal, &AppearancePortal::changed, &Notifier::shared(), [] {
        // While a scheme is forced a portal change needs no work here: scheme() reads the portal's
        // preference anew once the force is lifted.
        if (!forced)
            apply();
    });
    if (!forced)
        apply();
}

void install(QApplication &app, std::optional<Scheme> s) {
    app.setStyle(QStyleFactory::create("Fusion"));
    FocusRing::install(app);
    // Created here, while the application exists, because the constructor can install its event
    // filter only then.
    Notifier::shared();
    if (s) {
        force(s);
        return;
    }
    // The desktop's light or dark choice: its palette now, its portal as soon as it answers (and on
    // every change), shown in our colours.
    if (!desktopPalette)
        desktopPalette = lightnessOf(QApplication::palette());
    // The notifier owns the portal and is itself never deleted, so the portal stays for the rest
    // of the run. The desktop's lightness has to be taken before this call, since follow() puts
    // our palette in.
    follow(*new AppearancePortal(QDBusConnection::sessionBus(), &Notifier::shared()));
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
    // A palette change can lead here through eventFilter() as well as from apply(); a second call
    // for the same scheme stays silent.
    if (last_ == now)
        return;
    last_ = now;
    emit changed();
}

bool Notifier::eventFilter(QObject *watched, QEvent *event) {
    // The event is only observed and still goes on to the application.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        announce();
    return QObject::eventFilter(watched, event);
}

} // namespace Theme
