// Where the keyboard focus is: controls that draw themselves show a ring while they hold the focus and
// the focus came from the keyboard (Tab, the arrow keys of a list, a sheet opened by a key), never after a
// click. The ring reads at 3:1 against what it is drawn on, so it shows on a filled control too.
#pragma once

#include <QColor>
#include <QRectF>

class QApplication;
class QPainter;
class QWidget;

namespace FocusRing {

// True while `widget` holds the focus and its window last moved the focus by keyboard.
bool shown(const QWidget &widget);

// The ring's colour on `ground` (the opaque colour around it) and, when given, `inside` (the control's own
// fill on its other side): the accent, lightened or darkened until it stands out from both at 3:1.
QColor color(const QColor &ground, const QColor &inside = {});

// Draws the ring just inside `rect` with the corner `radius` (below zero: a capsule), on `ground` (the
// window's background when not given) and, when given, the control's own fill `inside`.
void paint(QPainter &painter, const QRectF &rect, double radius, const QColor &ground = {},
           const QColor &inside = {});
// Draws the ring in `colour` inside a filled shape (`rect`, `radius`), a strip of the fill apart from the
// shape's edge and outline: so only the fill is around it, and a colour that reads on the fill reads.
void paintInside(QPainter &painter, const QRectF &rect, double radius, const QColor &colour);

// Paints the ring for `widget` inside `rect` when it is shown.
void paintIfShown(QPainter &painter, const QWidget &widget, const QRectF &rect, double radius,
                  const QColor &ground = {});

// Marks `widget`'s window as moved by keyboard (a list that moves its focus with the arrow keys, a sheet
// opened by a key).
void markKeyboard(QWidget &widget);

// Whether the user's last press was a key rather than a mouse button (what opened a sheet).
bool lastPressWasKey();

// A mouse press anywhere in a window hides that window's rings until the keyboard moves the focus again.
void install(QApplication &app);

} // namespace FocusRing
