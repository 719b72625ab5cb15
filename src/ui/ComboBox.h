// A pop-up list drawn by the style, with the app's focus ring in place of the style's own focus frame
// (which reads too faintly on the window and on the box's own fill).
#pragma once

#include <QComboBox>

class ComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *event) override;
};
