// Text shown whole in a narrow place: it wraps at its spaces and, where a word is longer than the line (a
// path), anywhere in it. Plain text, named by its text for assistive technology as any label.
#pragma once

#include "ui/Label.h"

class QTextLayout;

class WrappingLabel : public Label {
    Q_OBJECT
public:
    explicit WrappingLabel(TextStyle style = TextStyle::body, Tint tint = {}, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    // Lays the text out in lines of `width`; the height they take.
    double layOut(QTextLayout &layout, double width) const;
};
