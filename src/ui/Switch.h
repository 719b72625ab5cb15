// A two-way on/off switch. A click asks its owner for the change and then shows the owner's value
// again, so a change the owner refuses springs back.
#pragma once

#include <QWidget>

#include <functional>

class Switch : public QWidget {
    Q_OBJECT
public:
    enum class Size { mini, small, large };

    explicit Switch(Size size = Size::small, QWidget *parent = nullptr);

    // `get` reads the owner's value, `set` asks for a new one; the switch shows `get()` after each ask.
    void bind(std::function<bool()> get, std::function<void(bool)> set);
    // Shows the owner's value again (after a published change).
    void refresh();

    bool isOn() const { return on_; }
    void setOn(bool on);

    // What a click or the space key does: asks for the opposite of the shown value.
    void flip();

    QSize sizeHint() const override;
    // The painted track in the switch's own coordinates: the size's track, shrunk to fit a smaller
    // widget, centred vertically, in from the left by the focus ring's room (at least one pixel).
    QRectF trackRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Size size_;
    bool on_ = false;
    double knob_ = 0; // 0 off .. 1 on, animated
    std::function<bool()> get_;
    std::function<void(bool)> set_;
};
