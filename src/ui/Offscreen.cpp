#include "ui/Offscreen.h"

#include <QApplication>
#include <QLayout>
#include <QPainter>
#include <QSet>
#include <QWidget>

#include <cmath>

namespace Offscreen {

QImage grab(QWidget &widget, double dpr, std::optional<QSize> size, Background background) {
    if (size)
        widget.resize(*size);
    else if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized))
        widget.resize(widget.sizeHint().expandedTo(widget.minimumSizeHint()));
    if (!widget.isVisible()) {
        widget.setAttribute(Qt::WA_DontShowOnScreen, true);
        widget.show();
    }
    // Nested layouts settle one level per pass (a text set while a page was hidden asks its parents in turn).
    for (int pass = 0; pass < 4; ++pass) {
        if (QLayout *l = widget.layout())
            l->activate();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    QSize px(static_cast<int>(std::ceil(widget.width() * dpr)),
             static_cast<int>(std::ceil(widget.height() * dpr)));
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QPainter p;
    if (background == Background::window) {
        image.fill(widget.palette().color(QPalette::Window));
        p.begin(&image);
        widget.render(&p);
    } else {
        image.fill(Qt::transparent);
        p.begin(&image);
        widget.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    p.end();
    return image;
}

bool isBlank(const QImage &image) {
    return distinctColours(image, 2) < 2;
}

int distinctColours(const QImage &image, int limit) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(line[x]);
            if (seen.size() >= limit)
                return limit;
        }
    }
    return static_cast<int>(seen.size());
}

} // namespace Offscreen
