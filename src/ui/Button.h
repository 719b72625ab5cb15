// Push buttons in the window's styles, drawn by us so they look the same in light and dark on every
// desktop. None is an automatic default: only the one a sheet names reacts to Return.
#pragma once

#include "ui/Tint.h"

#include <QPushButton>

#include <string>
#include <string_view>

class QPainter;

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
    // The colours of a button of `style` and `role` (a prominent one filled in `tint`): also what a segment
    // of a picker is drawn in, prominent while it is chosen.
    static Look lookOf(Style style, Role role, ColorName tint, bool hovered, bool pressed);

    enum class Ring { hidden, shown };
    // Draws a button's shape in `box` (its shadow, fill and outline) on `ground`, the opaque colour it stands
    // on, and the focus ring when shown: inside a bordered or prominent button's fill, apart from its edge,
    // so it reads against the fill alone.
    static void paintShape(QPainter &p, const QRectF &box, Style style, const Look &look,
                           const QColor &ground, Ring ring);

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
