/*
 * Builds the framed documentation pictures by painting layers back to front on a transparent
 * canvas. compose and composePanel measure the shot in points, make a canvas with the shot's own
 * pixel ratio and hand both to paintCard, which draws the shadow, whatever goes under the card,
 * the fill, the clipped shot and the border. Geometry stays in points until the blur, which works
 * on raw pixels, so paintShadow scales its radius by the ratio.
 */
#include "shell/DocCard.h"

#include "shell/CorvaneStatusIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace DocCard {

namespace {

constexpr double kShadowOpacity = 0.45;
constexpr double kShadowOffset = 10;
constexpr double kShadowRadius = 22;
constexpr double kCardGrey = 0.12;
constexpr double kBorderOpacity = 0.14;

// The tray panel's frame.
constexpr double kPanelMargin = 28;
constexpr double kStripHeight = 30;
constexpr double kStripRadius = 10;
constexpr double kStripGap = 8;
constexpr double kItemPadX = 10;
constexpr double kItemPadY = 4;
constexpr double kItemRadius = 6;
constexpr double kItemRightSpace = 22;
constexpr double kPanelRadius = 14;
constexpr double kPanelGrey = 0.145;
constexpr double kPanelShadowRadius = 18;

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
}

// A pen is centred on its path, so the half-point inset puts the one-point line wholly within
// `rect`; on the edge itself half of it would spill outside the shape.
void strokeInside(QPainter &p, const QRectF &rect, double radius, double alpha) {
    p.setPen(QPen(white(alpha), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// A strip of the desktop's panel with the status item at its right end.
void paintStrip(QPainter &p, const QRectF &strip, MenuBarIconState state) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.96f));
    p.drawRoundedRect(strip, kStripRadius, kStripRadius);
    strokeInside(p, strip, kStripRadius, 0.10);
    const double side = CorvaneStatusIcon::kSide;
    // With an 18-point icon the item is 38 wide and 26 high, which leaves 2 points above and below
    // it in the 30-point strip. Its right edge lands kItemRightSpace (22) short of the strip's
    // end.
    QRectF item(strip.right() - kItemRightSpace - side - 2 * kItemPadX,
                strip.center().y() - side / 2 - kItemPadY, side + 2 * kItemPadX, side + 2 * kItemPadY);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.16));
    p.drawRoundedRect(item, kItemRadius, kItemRadius);
    CorvaneStatusIcon::paint(p, item.adjusted(kItemPadX, kItemPadY, -kItemPadX, -kItemPadY), state,
                             Qt::white);
}

// One pass of a running-sum box filter of half-width `r` along rows (or columns), on every channel of
// a premultiplied image, edges clamped to transparent.
void boxPass(QImage &image, int r, bool rows) {
    const int w = image.width();
    const int h = image.height();
    const int lines = rows ? h : w;
    const int length = rows ? w : h;
    const int window = 2 * r + 1;
    std::vector<uint32_t> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> QRgb & {
            return rows ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                        : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
        };
        // The window reads from this copy because the loop below overwrites the line: pixels
        // leaving the window must be subtracted with the values they were added with.
        for (int i = 0; i < length; ++i)
            line[static_cast<size_t>(i)] = at(i);
        long sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            QRgb c = line[static_cast<size_t>(i)];
            sum[0] += sign * qAlpha(c);
            sum[1] += sign * qRed(c);
            sum[2] += sign * qGreen(c);
            sum[3] += sign * qBlue(c);
        };
        // Primes the sum for pixel 0. Positions outside the line add nothing yet still count in
        // the divisor, so edges fade towards transparent.
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            // Colour and alpha are divided by the same window, so no channel ends up above its
            // alpha and the pixel stays valid premultiplied data. The window then moves on: with r
            // = 2 it covers -2..2 for pixel 0, takes in 3, drops -2 and covers -1..3 for pixel 1.
            at(i) = qRgba(static_cast<int>(sum[1] / window), static_cast<int>(sum[2] / window),
                          static_cast<int>(sum[3] / window), static_cast<int>(sum[0] / window));
            add(i + r + 1, 1);
            add(i - r, -1);
        }
    }
}

} // namespace

QImage canvas(QSizeF size, double ratio) {
    QImage image(static_cast<int>(std::ceil(size.width() * ratio)),
                 static_cast<int>(std::ceil(size.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

void blur(QImage &image, double sigma) {
    if (sigma <= 0)
        return;
    // Three box filters of this half-width approach a Gaussian of the given deviation.
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, r, true);
        boxPass(image, r, false);
    }
}

void paintShadow(QImage &target, const QRectF &rect, double cornerRadius, double opacity, double offset,
                 double radius) {
    const double ratio = target.devicePixelRatio();
    QImage layer = canvas(QSizeF(target.width(), target.height()) / ratio, ratio);
    {
        // The scope ends this painter before blur rewrites the layer's pixels directly.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
        p.drawRoundedRect(rect.translated(0, offset), cornerRadius, cornerRadius);
    }
    // A blur radius reads as about two deviations.
    blur(layer, radius / 2 * ratio);
    QPainter p(&target);
    p.drawImage(QPointF(0, 0), layer);
}

namespace {

// The shot on a filled rounded card with its shadow below and a hairline border, at `card` of `out`.
// `before` paints what comes under the card but over the shadow.
void paintCard(QImage &out, const QImage &shot, const QRectF &card, double radius, double grey,
               double shadowRadius, const std::function<void(QPainter &)> &before = {}) {
    // Must come before the painter below is opened: paintShadow opens its own on `out`, and an
    // image takes one active painter at a time.
    paintShadow(out, card, radius, kShadowOpacity, kShadowOffset, shadowRadius);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (before)
        before(p);
    QPainterPath rounded;
    rounded.addRoundedRect(card, radius, radius);
    p.fillPath(rounded, QColor::fromRgbF(static_cast<float>(grey), static_cast<float>(grey),
                                         static_cast<float>(grey)));
    p.save();
    p.setClipPath(rounded);
    p.drawImage(card, shot);
    p.restore();
    strokeInside(p, card, radius, kBorderOpacity);
}

QSizeF pointSize(const QImage &image) {
    return QSizeF(image.size()) / image.devicePixelRatio();
}

} // namespace

QImage compose(const QImage &shot) {
    const QSizeF size = pointSize(shot);
    QImage out =
        canvas(QSizeF(size.width() + 2 * kSide, size.height() + kTop + kBottom), shot.devicePixelRatio());
    paintCard(out, shot, QRectF(QPointF(kSide, kTop), size), kRadius, kCardGrey, kShadowRadius);
    return out;
}

QImage composePanel(const QImage &panel, MenuBarIconState state) {
    const QSizeF size = pointSize(panel);
    // 28 + 30 + 8 puts the panel's top at 66, so a 400 x 300 point panel needs a canvas of 456 x
    // 394.
    const double top = kPanelMargin + kStripHeight + kStripGap;
    QImage out = canvas(QSizeF(size.width() + 2 * kPanelMargin, top + size.height() + kPanelMargin),
                        panel.devicePixelRatio());
    paintCard(out, panel, QRectF(QPointF(kPanelMargin, top), size), kPanelRadius, kPanelGrey,
              kPanelShadowRadius, [&](QPainter &p) {
                  paintStrip(p, QRectF(kPanelMargin, kPanelMargin, size.width(), kStripHeight), state);
              });
    return out;
}

} // namespace DocCard
