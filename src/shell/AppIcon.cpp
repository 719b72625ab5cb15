#include "shell/AppIcon.h"

#include "shell/CorvaneStatusIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace AppIcon {

QImage render(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = pixels;
    // A small margin keeps the square's edge off the image's edge, as desktop icons have.
    const QRectF square(side * 0.06, side * 0.06, side * 0.88, side * 0.88);
    QPainterPath path;
    path.addRoundedRect(square, square.width() * 0.225, square.width() * 0.225);
    QLinearGradient fill(square.topLeft(), square.bottomLeft());
    fill.setColorAt(0, QColor(0x2A, 0x95, 0xFF));
    fill.setColorAt(1, QColor(0x00, 0x5F, 0xD9));
    p.fillPath(path, fill);
    const double mark = square.width() * 0.64;
    const QRectF markBox(square.center().x() - mark / 2, square.center().y() - mark / 2, mark, mark);
    CorvaneStatusIcon::paint(p, markBox, MenuBarIconState::active, Qt::white);
    return image;
}

QIcon icon() {
    QIcon result;
    for (int pixels : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        result.addPixmap(QPixmap::fromImage(render(pixels)));
    return result;
}

} // namespace AppIcon
