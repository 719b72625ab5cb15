// Tab follows the screen: the controls of a window in reading order, as its layouts stack them (top to
// bottom, and left to right within a row), whatever order they were made or added in. Windows hand their
// Tab and Shift+Tab here (focusNextPrevChild), so rows and pages made later still take their place.
#pragma once

#include <vector>

class QWidget;

namespace FocusOrder {

// The widgets under `root` in reading order: the items of each widget's layout in order, then any child
// outside a layout in the order it was added. Child windows (sheets) are left out.
std::vector<QWidget *> readingOrder(QWidget &root);

// Whether Tab can stop at `widget` now: shown, enabled and taking the focus by Tab.
bool isTabStop(const QWidget &widget);

// The first Tab stop under `root` in reading order, if any.
QWidget *first(QWidget &root);

// The Tab stop after (or, backwards, before) `from` in reading order, going round at the ends; `from` may
// have stopped being a stop (it was just hidden or disabled). None when `root` has no other stop.
QWidget *next(QWidget &root, QWidget *from, bool forward);

// What Tab (or Shift+Tab) does in `root`'s window: the focus moves to the next stop, which scrolls into
// view. False when there is nowhere to go.
bool move(QWidget &root, bool forward);

// Scrolls every scroll area that holds `widget` so that it shows.
void reveal(QWidget &widget);

} // namespace FocusOrder
