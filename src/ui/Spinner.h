// The small indeterminate progress indicator: a ring of fading spokes.
#pragma once

#include <QWidget>

class QTimer;

class Spinner : public QWidget {
    Q_OBJECT
public:
    enum class Size { mini, small };
    explicit Spinner(Size size = Size::small, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int side_;
    int step_ = 0;
    QTimer *timer_;
};
