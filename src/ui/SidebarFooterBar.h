// The bar at the sidebar's foot: the program's name and version and the About button. The About window
// lives above the window's library, so a click only announces itself; the application opens the window.
#pragma once

#include <QWidget>

class ElidingLabel;
class HoverButton;
class Label;
class SymbolView;

class SidebarFooterBar : public QWidget {
    Q_OBJECT
public:
    explicit SidebarFooterBar(QWidget *parent = nullptr);

    HoverButton *aboutButton() const { return button_; }
    ElidingLabel *nameText() const { return name_; }
    Label *aboutText() const { return about_; }
    SymbolView *aboutSymbol() const { return symbol_; }

signals:
    // The About button was clicked: show the About window, without a check for updates.
    void aboutRequested();

private:
    void refresh();

    HoverButton *button_;
    ElidingLabel *name_;
    Label *about_;
    SymbolView *symbol_;
};
