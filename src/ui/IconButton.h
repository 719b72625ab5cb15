// A plain button that is just a tinted symbol (copy, refresh, chevron); brighter while hovered.
#pragma once

#include "ui/Tint.h"

#include <QAbstractButton>

#include <string>

class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(std::string symbol, double pointSize, Tint normal, Tint hovered, QSize box,
               QWidget *parent = nullptr);

    void setSymbol(std::string symbol);
    void setTints(Tint normal, Tint hovered);
    void setRotation(double degrees);
    const std::string &symbol() const { return symbol_; }
    bool hovered() const { return hovered_; }

    // The same box the constructor fixes the size to, so the hint agrees with the real size
    // whatever the symbol's point size.
    QSize sizeHint() const override { return box_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    std::string symbol_;
    double size_;
    Tint normal_;
    Tint hoveredTint_;
    QSize box_;
    // Changed by the enter and leave events only, and picks between the two tints in painting.
    bool hovered_ = false;
    // In degrees, clockwise; 0 paints without a transform.
    double rotation_ = 0;
};
