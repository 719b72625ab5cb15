// Push buttons in the window's styles, drawn by us so they look the same in light and dark on every
// desktop. None is an automatic default: only the one a sheet names reacts to Return.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The colours a state is drawn in (exposed for the tests).
    struct Look {
        QColor fill;
        QColor outline;
        QColor text;
    };
    Look look(bool hovered, bool pressed) const;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    using QPushButton::setText;

    Style style_;
    Role role_;
    ColorName prominent_ = ColorName::accent;
    std::string symbol_;
    QString shown_;
};
