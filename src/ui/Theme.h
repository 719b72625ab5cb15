// The window's named colours with their light and dark values, and which of the two is in force.
#pragma once

#include <QColor>
#include <QObject>

#include <optional>

class AppearancePortal;
class QApplication;
class QWidget;

enum class ColorName {
    label,
    secondaryLabel,
    tertiaryLabel,
    separator,
    windowBackground,
    controlBackground,
    accent,
    red,
    orange,
    green,
    blue,
    gray,
    pink, // the About window's heart
    white,
    black,
};

enum class Scheme { light, dark };

// A widget that paints a ground of its own under what it holds (a card, a sidebar row, a banner), so that
// a focus ring drawn on a child can be made to stand out from it.
class PaintsGround {
public:
    // What it paints now, possibly translucent, over what lies under it.
    virtual QColor paintedGround() const = 0;

protected:
    ~PaintsGround() = default;
};

namespace Theme {

// The colour in the scheme in force, with the opacity multiplied in.
QColor color(ColorName name, double opacity = 1.0);
QColor color(ColorName name, Scheme scheme, double opacity = 1.0);

// Light or dark: forced by a render, else the desktop's preference from its settings portal, else the
// lightness of the desktop's own palette as the application started with it.
Scheme scheme();
bool isDark();

// Renders and tests force one scheme; none goes back to the desktop's choice. Also sets a matching palette.
void force(std::optional<Scheme> scheme);

// Fusion style and a palette built from the table, with the inactive group a copy of the active one.
// Without a forced scheme it follows the desktop's preference through the session bus's portal, live.
void install(QApplication &app, std::optional<Scheme> scheme = std::nullopt);
QPalette palette(Scheme scheme);

// Follows `portal` from now on (install does so with the session bus's portal): each change of its
// preference sets the matching palette and announces it. The portal must outlive the following.
void follow(AppearancePortal &portal);

// Contrast of two opaque colours as the web's accessibility guidelines measure it (1 to 21).
double contrast(const QColor &a, const QColor &b);
// `color` painted over the opaque `background`.
QColor over(const QColor &color, const QColor &background);
// `text` moved towards white on a dark background (black on a light one) until it reaches `ratio`
// against `background`; unchanged when it already does.
QColor legible(const QColor &text, const QColor &background, double ratio = 4.5);

// The opaque grounds text is drawn on in the window, in the scheme in force: the window's background and a
// settings card's.
QColor windowGround();
QColor cardGround();
// What a settings card is filled with (translucent in dark): cardGround() is it over the window.
QColor cardFill();
// What coloured text is moved to: 4.5:1, with a little to spare for the rounding of colours to 8 bits.
inline constexpr double kTextContrast = 4.6;

// A named colour (at `opacity`) as the colour of text over `fill` (a translucent surface under the text,
// such as a pill's tint; none for the bare ground): unchanged when it reads at 4.5:1 on both grounds,
// otherwise darkened (light) or lightened (dark) until it does. Coloured words stay their colour.
QColor textColor(ColorName name, double opacity = 1.0, const QColor &fill = {});

// The opaque colour painted under `widget`: the grounds of the widgets that hold it (a card, a selected
// sidebar row), each over the one under it, on the window's background.
QColor groundUnder(const QWidget &widget);

// Emits `changed` when the scheme in force changes (forced, or the system palette changed).
class Notifier : public QObject {
    Q_OBJECT
public:
    static Notifier &shared();
    void announce();

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Notifier();
    std::optional<Scheme> last_;
};

} // namespace Theme
