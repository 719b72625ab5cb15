// One segment of a segmented picker: a checkable button drawn as the window's buttons are, a bordered one
// while it is not chosen and a prominent one (filled in the accent, white words) while it is. To assistive
// technology it is a radio button: its action chooses it, as a click does.
#pragma once

#include <QToolButton>

class SegmentButton : public QToolButton {
    Q_OBJECT
public:
    explicit SegmentButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
