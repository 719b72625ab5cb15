/*
 * Turns a widget tree into a list in layout order and moves the keyboard focus along it. Walk
 * gathers the widgets depth first, next() searches that list for a usable stop, and move() focuses
 * the result and scrolls it into view. The list is rebuilt on each call, so no order is kept
 * between key presses.
 */
#include "ui/FocusOrder.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <unordered_set>

namespace FocusOrder {

namespace {

struct Walk {
    std::vector<QWidget *> order;
    std::unordered_set<const QWidget *> seen;

    void widget(QWidget *w) {
        // A widget placed by a layout turns up again in the child pass of children(); the failed
        // insert drops it there, so its layout position stands.
        if (!w || w->isWindow() || !seen.insert(w).second)
            return;
        order.push_back(w);
        children(w);
    }

    void layout(QLayout *l, QWidget *owner) {
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem *item = l->itemAt(i);
            // An item whose widget has another parent is left to that parent's own walk.
            if (QWidget *w = item->widget(); w && w->parentWidget() == owner)
                widget(w);
            else if (QLayout *inner = item->layout())
                layout(inner, owner);
        }
    }

    void children(QWidget *w) {
        if (QLayout *l = w->layout())
            layout(l, w);
        // Children placed by hand (a scroll area's viewport and content, a splitter's columns).
        for (QObject *child : w->children())
            if (child->isWidgetType())
                widget(static_cast<QWidget *>(child));
    }
};

} // namespace

std::vector<QWidget *> readingOrder(QWidget &root) {
    Walk walk;
    walk.seen.insert(&root);
    walk.children(&root);
    return std::move(walk.order);
}

bool isTabStop(const QWidget &widget) {
    return widget.isVisible() && widget.isEnabled() && (widget.focusPolicy() & Qt::TabFocus) &&
           !widget.focusProxy();
}

QWidget *first(QWidget &root) {
    for (QWidget *w : readingOrder(root))
        if (isTabStop(*w))
            return w;
    return nullptr;
}

QWidget *next(QWidget &root, QWidget *from, bool forward) {
    std::vector<QWidget *> order = readingOrder(root);
    if (!forward)
        std::reverse(order.begin(), order.end());
    if (order.empty())
        return nullptr;
    auto at = std::find(order.begin(), order.end(), from);
    // Not inside `root` (or no focus at all): the search starts at the beginning.
    std::size_t start = at == order.end() ? order.size() - 1 : static_cast<std::size_t>(at - order.begin());
    // With four widgets and `from` at index 2, the steps try 3, 0, 1 and 2. The last is `from`
    // itself, which the test rejects, so a lone stop yields null.
    for (std::size_t step = 1; step <= order.size(); ++step) {
        QWidget *w = order[(start + step) % order.size()];
        if (w != from && isTabStop(*w))
            return w;
    }
    return nullptr;
}

bool move(QWidget &root, bool forward) {
    QWidget *to = next(root, QApplication::focusWidget(), forward);
    if (!to)
        return false;
    // Qt marks the window as moved by keyboard for a focus change made during a Tab key press.
    to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    reveal(*to);
    return true;
}

void reveal(QWidget &widget) {
    // Works from the innermost area outwards, asking each for a margin of 8 pixels around the
    // widget.
    for (QWidget *w = widget.parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            area->ensureWidgetVisible(&widget, 8, 8);
}

} // namespace FocusOrder
