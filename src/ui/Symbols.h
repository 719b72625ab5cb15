// Our monochrome symbol set (resources/icons/<name>.svg), drawn at the device pixel ratio and tinted
// at paint time; rendered images are cached by name, size, colour and ratio.
#pragma once

#include "ui/Tint.h"

#include <QPixmap>
#include <QWidget>

#include <string>
#include <string_view>

// Marks a symbol name in code, so the symbol test finds every name the views use.
constexpr const char *sym(const char *name) {
    return name;
}

namespace Symbols {

// The resource path of a symbol's file.
QString path(std::string_view name);
bool exists(std::string_view name);

// The symbol in `color`, `size` logical pixels square at `dpr`; a missing symbol gives an empty pixmap.
QPixmap pixmap(std::string_view name, double size, const QColor &color, double dpr);

// Draws the symbol centred in `rect`.
void paint(QPainter &painter, const QRectF &rect, std::string_view name, double size, const QColor &color);

} // namespace Symbols

// One symbol in a fixed box, tinted with a named colour.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(std::string name = {}, double pointSize = 13, Tint tint = {},
                        QWidget *parent = nullptr);

    void setSymbol(std::string name);
    void setTint(Tint tint);
    // The box the symbol sits in; by default a square a little larger than the symbol.
    void setBox(QSize box);
    // Turned by `degrees` about its centre (the section chevron).
    void setRotation(double degrees);

    const std::string &symbol() const { return name_; }
    Tint tint() const { return tint_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::string name_;
    double size_;
    Tint tint_;
    QSize box_;
    double rotation_ = 0;
};
