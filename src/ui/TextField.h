// A one-line text field of the sheets. While it holds the focus (however it came) it shows a ring at its
// edge that reads at 3:1 against the field and what the field stands on; the style's own focus frame
// barely differs from the plain one.
#pragma once

#include <QLineEdit>

class TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
