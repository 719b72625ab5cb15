// Where the keyboard focus is: controls that draw themselves show a ring while they hold the focus and
// the focus came from the keyboard (Tab, the arrow keys of a list), never after a click.
#pragma once

#include <QRectF>

class QApplication;
class QPainter;
class QWidget;

namespace FocusRing {

// True while `widget` holds the focus and its window last moved the focus by keyboard.
bool shown(const QWidget &widget);

// Draws the ring just inside `rect` with the corner `radius` (below zero: a capsule).
void paint(QPainter &painter, const QRectF &rect, double radius);

// Paints the ring for `widget` inside `rect` when it is shown.
void paintIfShown(QPainter &painter, const QWidget &widget, const QRectF &rect, double radius);

// Marks `widget`'s window as moved by keyboard (a list that moves its focus with the arrow keys).
void markKeyboard(QWidget &widget);

// A mouse press anywhere in a window hides that window's rings until the keyboard moves the focus again.
void install(QApplication &app);

} // namespace FocusRing
