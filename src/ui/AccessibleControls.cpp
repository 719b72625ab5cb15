/*
 * Answers accessibility queries for a control with a checked state, adding that state and the
 * control's own actions to what QAccessibleWidget reports and passing names it does not own on to
 * the base class.
 */
#include "ui/AccessibleControls.h"

#include <QWidget>

namespace AccessibleControls {

Checkable::Checkable(QWidget *widget, QAccessible::Role role, QStringList actions)
    : QAccessibleWidget(widget, role), actions_(std::move(actions)) {}

QAccessible::State Checkable::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = isChecked();
    return s;
}

QStringList Checkable::actionNames() const {
    QStringList names;
    // A disabled control offers none of its own actions, only what the base class lists.
    if (widget()->isEnabled())
        names << actions_;
    return names + QAccessibleWidget::actionNames();
}

void Checkable::doAction(const QString &name) {
    if (actions_.contains(name)) {
        click();
        return;
    }
    QAccessibleWidget::doAction(name);
}

QStringList Checkable::keyBindingsForAction(const QString &name) const {
    if (actions_.contains(name))
        return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(name);
}

} // namespace AccessibleControls
