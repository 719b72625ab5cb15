// The window's named colours with their light and dark values, and which of the two is in force.
#pragma once

#include <QColor>
#include <QObject>

#include <optional>

class QApplication;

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

namespace Theme {

// The colour in the scheme in force, with the opacity multiplied in.
QColor color(ColorName name, double opacity = 1.0);
QColor color(ColorName name, Scheme scheme, double opacity = 1.0);

// Light or dark: forced by a render, else read from the application palette's window colour.
Scheme scheme();
bool isDark();

// Renders and tests force one scheme; none goes back to the palette. Also sets a matching palette.
void force(std::optional<Scheme> scheme);

// Fusion style and a palette built from the table, with the inactive group a copy of the active one.
void install(QApplication &app, std::optional<Scheme> scheme = std::nullopt);
QPalette palette(Scheme scheme);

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
