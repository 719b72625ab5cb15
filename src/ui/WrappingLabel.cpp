/*
 * Measures and paints text through one layout routine, so the height a parent reserves is the
 * height the drawn lines take. The size hints choose a width and get their height from
 * heightForWidth; painting lays the text out again at the actual width, so no layout is kept
 * between calls.
 */
#include "ui/WrappingLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

// The narrowest the text is laid out at, in average characters.
constexpr int kMinimumChars = 8;

} // namespace

WrappingLabel::WrappingLabel(TextStyle style, Tint tint, QWidget *parent) : Label(style, tint, parent) {
    setWrap(Wrap::lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

double WrappingLabel::layOut(QTextLayout &layout, double width) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int WrappingLabel::heightForWidth(int width) const {
    QMargins m = contentsMargins();
    QTextLayout layout(text());
    // At least 1, so margins wider than the label never give the lines a zero or negative width.
    double height = layOut(layout, std::max(1, width - m.left() - m.right()));
    // Rounded up, or the last line could lose a fraction of its height.
    return static_cast<int>(std::ceil(height)) + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const {
    QMargins m = contentsMargins();
    QFontMetricsF metrics(font());
    // Rounded up as well: a width short by a fraction could wrap the last word.
    int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    QMargins m = contentsMargins();
    int width = QFontMetrics(font()).averageCharWidth() * kMinimumChars + m.left() + m.right();
    return {width, heightForWidth(width)};
}

void WrappingLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QRect area = contentsRect();
    QTextLayout layout(text());
    layOut(layout, area.width());
    p.setPen(palette().color(QPalette::WindowText));
    layout.draw(&p, area.topLeft());
}
