// A plain button built from child views (symbols, texts) on a drawn surface that changes while the
// pointer is over it. The whole rectangle is clickable; the owner recolours the children on
// `hoveredChanged`.
#pragma once

#include "ui/Tint.h"

#include <QAbstractButton>

#include <optional>

class QHBoxLayout;

// The surface behind a hover button's children: no fill or outline when not given. A radius below zero
// is a capsule.
struct HoverSurface {
    double radius = 0;
    std::optional<Tint> fill;
    std::optional<Tint> hoveredFill;
    std::optional<Tint> outline;
    double outlineWidth = 1;
};

class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(HoverSurface surface = {}, QWidget *parent = nullptr);

    // The children go here, with the margins around them.
    QHBoxLayout *row() const { return row_; }
    bool hovered() const { return hovered_; }
    // What the pointer entering and leaving does.
    void setHovered(bool hovered);

signals:
    void hoveredChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    HoverSurface surface_;
    QHBoxLayout *row_;
    bool hovered_ = false;
};
