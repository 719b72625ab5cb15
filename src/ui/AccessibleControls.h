// What assistive technology sees of the controls that draw themselves: the interface Qt's accessibility
// bridge makes for each such class, and the shared interface of a control with a checked state.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

namespace AccessibleControls {

// The factory Qt's accessibility bridge asks for what it shows of an object of `className`: an `Interface`
// for a `Widget`, nothing for anything else.
template <class Widget, class Interface>
QAccessibleInterface *factory(const QString &className, QObject *object) {
    if (className == QLatin1String(Widget::staticMetaObject.className()) && object && object->isWidgetType())
        return new Interface(static_cast<Widget *>(object));
    return nullptr;
}

// Makes `Interface` (made from a `Widget *`) what assistive technology sees of every `Widget`. Called from
// the widget's constructor: the factory goes in once, on the first call.
template <class Widget, class Interface> void install() {
    static const bool installed = (QAccessible::installFactory(&factory<Widget, Interface>), true);
    (void)installed;
}

// A control with a checked state (a switch, a segment of a picker): checkable, checked as the control is,
// and its `actions` (toggle and press, in the order given, the first being the default) do what a click
// does, bound to Space.
class Checkable : public QAccessibleWidget {
public:
    Checkable(QWidget *widget, QAccessible::Role role, QStringList actions);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &name) override;
    QStringList keyBindingsForAction(const QString &name) const override;

protected:
    virtual bool isChecked() const = 0;
    // What the control's actions do: what a click on it does.
    virtual void click() = 0;

private:
    QStringList actions_;
};

} // namespace AccessibleControls
