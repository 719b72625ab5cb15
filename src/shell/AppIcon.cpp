/*
 * Draws the application icon in fractions of the target's shorter side, so one paint routine
 * serves both a fixed-size image and a QIcon that is painted on request.
 */
#include "shell/AppIcon.h"

#include "shell/CorvaneStatusIcon.h"
#include "shell/PaintedIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace AppIcon {

namespace {

void paint(QPainter &p, const QRectF &target) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // For a 100 x 100 target the square is 88 wide with 6 left on each side, the corner radius is
    // 19.8 and the mark's box 56.32 wide.
    const double side = std::min(target.width(), target.height());
    // A small margin keeps the square's edge off the image's edge, as desktop icons have.
    const QRectF square(target.center().x() - side * 0.44, target.center().y() - side * 0.44, side * 0.88,
                        side * 0.88);
    QPainterPath path;
    path.addRoundedRect(square, square.width() * 0.225, square.width() * 0.225);
    QLinearGradient fill(square.topLeft(), square.bottomLeft());
    fill.setColorAt(0, QColor(0x2A, 0x95, 0xFF));
    fill.setColorAt(1, QColor(0x00, 0x5F, 0xD9));
    p.fillPath(path, fill);
    const double mark = square.width() * 0.64;
    const QRectF markBox(square.center().x() - mark / 2, square.center().y() - mark / 2, mark, mark);
    // The active state draws the mark at full opacity and without the warning dot.
    CorvaneStatusIcon::paint(p, markBox, MenuBarIconState::active, Qt::white);
    p.restore();
}

} // namespace

QImage render(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the margin and rounded corners are never
    // painted over.
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p, QRectF(0, 0, pixels, pixels));
    return image;
}

QIcon icon() {
    return PaintedIcon::make(
        paint, {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}},
        QStringLiteral("CorvaneAppIcon"));
}

} // namespace AppIcon
