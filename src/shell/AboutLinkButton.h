// One of the About window's link buttons: a symbol and a caption on a faint rounded surface that
// brightens under the pointer.
#pragma once

#include "ui/HoverButton.h"

#include <functional>
#include <string>
#include <string_view>

class Label;
class SymbolView;

class AboutLinkButton : public HoverButton {
    Q_OBJECT
public:
    AboutLinkButton(std::string systemImage, std::function<void()> action, QWidget *parent = nullptr);

    void setTitle(std::string_view title);
    Label *titleLabel() const { return title_; }
    SymbolView *symbol() const { return symbol_; }

private:
    void applyHover();

    Label *title_;
    SymbolView *symbol_;
};
