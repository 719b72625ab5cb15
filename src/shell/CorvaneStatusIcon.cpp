#include "shell/CorvaneStatusIcon.h"

#include "shell/PaintedIcon.h"
#include "shell/TrayPanel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <map>

namespace CorvaneStatusIcon {

namespace {

constexpr double kArchWidth = 2.05;

// The paths are given with the origin at the bottom left and y upwards, as the mark was designed.
QPainterPath archPath() {
    QPainterPath path(QPointF(3.9, 4.8));
    path.lineTo(3.9, 10.6);
    // From the left end over the top to the right end. The painter's y axis is flipped (see paint), so
    // the sweep that runs over the top on screen is the positive one here.
    const double radius = 5.1;
    path.arcTo(QRectF(9 - radius, 10.6 - radius, 2 * radius, 2 * radius), 180, 180);
    path.lineTo(14.1, 4.8);
    return path;
}

QPainterPath markPath() {
    struct Curve {
        QPointF end, c1, c2;
    };
    static const Curve curves[] = {
        {{8.6, 6.3}, {5.8, 2.3}, {8.6, 4.3}},    {{7.4, 9.7}, {8.6, 7.9}, {7.4, 8.7}},
        {{9.4, 11.4}, {7.4, 10.6}, {8.4, 11.2}}, {{8.5, 9.6}, {8.8, 10.9}, {8.5, 10.3}},
        {{10.8, 6.0}, {8.5, 8.4}, {10.8, 7.8}},  {{5.8, 1.4}, {10.8, 3.8}, {8.6, 2.2}},
    };
    QPainterPath path(QPointF(1.9, 1.4));
    for (const Curve &c : curves)
        path.cubicTo(c.c1, c.c2, c.end);
    path.closeSubpath();
    return path;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

} // namespace

void paint(QPainter &painter, const QRectF &target, MenuBarIconState state, const QColor &ink) {
    const bool off = state == MenuBarIconState::off;
    const double scale = std::min(target.width(), target.height()) / kSide;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.center().x() - kSide * scale / 2, target.center().y() - kSide * scale / 2);
    painter.scale(scale, scale);
    // Qt's origin is at the top left with y downwards: flip into the mark's own coordinates.
    painter.translate(0, kSide);
    painter.scale(1, -1);

    QPen arch(withAlpha(ink, off ? kArchAlphaOff : 1.0), kArchWidth, Qt::SolidLine, Qt::RoundCap,
              Qt::RoundJoin);
    painter.setPen(arch);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(archPath());

    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(ink, off ? kMarkAlphaOff : 1.0));
    painter.drawPath(markPath());

    if (state == MenuBarIconState::warning) {
        painter.setBrush(ink);
        painter.drawEllipse(QRectF(13.7, 13.7, 3.3, 3.3));
    }
    painter.restore();
}

QImage render(MenuBarIconState state, int pixels, const QColor &ink) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p, QRectF(0, 0, pixels, pixels), state, ink);
    p.end();
    return image;
}

QColor inkFor(const std::optional<QColor> &panelForeground) {
    bool lightPanel = panelForeground && panelForeground->lightnessF() < 0.5;
    return lightPanel ? QColor(Qt::black) : QColor(Qt::white);
}

QColor ink() {
    return inkFor(TrayPanel::shared().foreground());
}

const QIcon &image(MenuBarIconState state) {
    // Kept for the whole process, past the application object (no image is freed after it).
    static auto *cache = new std::map<MenuBarIconState, QIcon>;
    auto found = cache->find(state);
    if (found != cache->end())
        return found->second;
    // Drawn at any size the tray asks for; the sizes listed are the ones trays commonly ask for.
    QIcon icon = PaintedIcon::make([state](QPainter &p, const QRectF &r) { paint(p, r, state, ink()); },
                                   {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}},
                                   QStringLiteral("CorvaneStatusIcon"), [] { return ink().rgba(); });
    // A monochrome mark: desktops that recolour masks for their panel may do so.
    icon.setIsMask(true);
    return cache->emplace(state, icon).first->second;
}

} // namespace CorvaneStatusIcon
