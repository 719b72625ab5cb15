// One segment of a segmented picker: a checkable tool button whose chosen state is filled in the accent.
// To assistive technology it is a radio button: its action chooses it, as a click does.
#pragma once

#include <QToolButton>

class SegmentButton : public QToolButton {
    Q_OBJECT
public:
    explicit SegmentButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The chosen segment in the accent with white words, the others as plain buttons.
    void applyLook();

    bool applying_ = false;
};
