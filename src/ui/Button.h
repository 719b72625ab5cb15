// Push buttons in the window's styles. None is an automatic default: only the one a sheet names
// reacts to Return.
#pragma once

#include "ui/Tint.h"

#include <QPushButton>

#include <string>
#include <string_view>

class Button : public QPushButton {
    Q_OBJECT
public:
    enum class Style { bordered, prominent, plain };
    enum class Role { normal, destructive };

    explicit Button(std::string_view text = {}, Style style = Style::bordered, Role role = Role::normal,
                    QWidget *parent = nullptr);

    void setText(std::string_view text);
    void setSymbol(std::string name);
    // The fill of a prominent button (accent by default).
    void setProminentTint(ColorName tint);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColours();
    using QPushButton::setText;

    Style style_;
    Role role_;
    ColorName prominent_ = ColorName::accent;
    std::string symbol_;
    bool applying_ = false;
};
