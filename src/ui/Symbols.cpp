/*
 * Turns a symbol name into a tinted pixmap and draws it centred, either straight through a painter
 * or inside a small widget. The widget keeps only what describes the symbol and asks for the
 * picture on each paint, so a new name or tint needs no more than a repaint. Rendering goes
 * through one shared cache, which also remembers symbols that could not be rendered.
 */
#include "ui/Symbols.h"

#include "foundation/QtText.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <optional>

namespace Symbols {
namespace {

// Rendered symbols by name, pixel size and colour; the main thread only.
QHash<QString, QPixmap> &cache() {
    static QHash<QString, QPixmap> instance;
    return instance;
}

} // namespace

QString path(std::string_view name) {
    return QStringLiteral(":/icons/") + toQString(name) + QStringLiteral(".svg");
}

bool exists(std::string_view name) {
    return !name.empty() && QFile::exists(path(name));
}

QPixmap pixmap(std::string_view name, double size, const QColor &color, double dpr) {
    int px = std::max(1, static_cast<int>(std::lround(size * dpr)));
    // The ratio is part of the key because size 13 at ratio 2 and size 26 at ratio 1 both give 26
    // pixels, yet their pixmaps carry different ratios.
    QString key = toQString(name) + '|' + QString::number(px) + '|' + QString::number(color.rgba(), 16) +
                  '|' + QString::number(dpr);
    auto &c = cache();
    if (auto it = c.constFind(key); it != c.constEnd())
        return *it;
    QPixmap out;
    std::optional<QSvgRenderer> renderer;
    if (exists(name))
        renderer.emplace(path(name));
    if (renderer && renderer->isValid()) {
        QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer->render(&p, QRectF(0, 0, px, px));
        // SourceIn keeps the coverage the SVG left in each pixel and replaces its colour, so the
        // drawing's own colours don't show.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
        p.end();
        out = QPixmap::fromImage(image);
        out.setDevicePixelRatio(dpr);
    }
    // Emptied whole rather than entry by entry; pixmaps already handed out stay valid, since
    // QPixmap shares its data by reference count.
    if (c.size() > 2000)
        c.clear();
    c.insert(key, out);
    return out;
}

void paint(QPainter &painter, const QRectF &rect, std::string_view name, double size, const QColor &color) {
    double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QPixmap pm = pixmap(name, size, color, dpr);
    if (pm.isNull())
        return;
    QPointF topLeft(rect.center().x() - size / 2, rect.center().y() - size / 2);
    // The target is in logical units and the source in pixels: size 13 at ratio 1.25 is rendered
    // at 16 pixels and stretched over 16.25.
    painter.drawPixmap(QRectF(topLeft, QSizeF(size, size)), pm, QRectF(pm.rect()));
}

} // namespace Symbols

SymbolView::SymbolView(std::string name, double pointSize, Tint tint, QWidget *parent)
    : QWidget(parent), name_(std::move(name)), size_(pointSize), tint_(tint) {
    // A size of 13 gives a box of 17, as 16.25 is rounded up.
    int side = static_cast<int>(std::ceil(pointSize * 1.25));
    box_ = QSize(side, side);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(std::string name) {
    if (name == name_)
        return;
    name_ = std::move(name);
    update();
}

void SymbolView::setTint(Tint tint) {
    if (tint == tint_)
        return;
    tint_ = tint;
    update();
}

void SymbolView::setBox(QSize box) {
    box_ = box;
    updateGeometry();
}

void SymbolView::setRotation(double degrees) {
    rotation_ = degrees;
    update();
}

QSize SymbolView::sizeHint() const {
    return box_;
}

void SymbolView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (rotation_ != 0) {
        QPointF c = QRectF(rect()).center();
        p.translate(c);
        p.rotate(rotation_);
        p.translate(-c);
    }
    Symbols::paint(p, QRectF(rect()), name_, size_, tint_.color());
}
