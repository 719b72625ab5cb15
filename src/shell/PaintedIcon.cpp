/*
 * Backs a QIcon with an engine that draws through the caller's callback. make() moves the
 * callback, sizes, key and variant into the engine; Qt then calls paint() to draw straight onto a
 * painter, or pixmap(), which keeps its results. Mode and state are ignored, so a disabled icon is
 * drawn like a normal one.
 */
#include "shell/PaintedIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <map>
#include <tuple>
#include <utility>

namespace PaintedIcon {

namespace {

class Engine final : public QIconEngine {
public:
    Engine(Paint paint, QList<QSize> sizes, QString key, Variant variant)
        : paint_(std::move(paint)), sizes_(std::move(sizes)), key_(std::move(key)),
          variant_(std::move(variant)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override {
        paint_(*painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override {
        // Without a variant function the colour part is 0, so a 22 by 22 request is kept as (22,
        // 22, 0).
        auto key = std::make_tuple(size.width(), size.height(), variant_ ? variant_() : QRgb(0));
        auto found = cache_.find(key);
        if (found != cache_.end())
            return found->second;
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint_(p, QRectF(QPointF(0, 0), size));
        p.end();
        cache_.emplace(key, pixmap);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return sizes_; }
    QString key() const override { return key_; }
    // The copy starts with an empty cache and draws its sizes anew.
    QIconEngine *clone() const override { return new Engine(paint_, sizes_, key_, variant_); }

private:
    Paint paint_;
    QList<QSize> sizes_;
    QString key_;
    Variant variant_;
    std::map<std::tuple<int, int, QRgb>, QPixmap> cache_;
};

} // namespace

QIcon make(Paint paint, QList<QSize> sizes, QString key, Variant variant) {
    return QIcon(new Engine(std::move(paint), std::move(sizes), std::move(key), std::move(variant)));
}

} // namespace PaintedIcon
