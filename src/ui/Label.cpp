/*
 * Shows text in a named style and tint in two ways. Label is a QLabel whose colour sits in its
 * palette, so tint, surface and palette changes all go through applyTint(). ElidingLabel draws
 * itself: it looks its colour up at each paint and keeps the whole text, shortening it only for
 * the current width.
 */
#include "ui/Label.h"

#include "foundation/QtText.h"

#include <QEvent>
#include <QPainter>

Label::Label(TextStyle style, Tint tint, QWidget *parent) : QLabel(parent), tint_(tint) {
    setTextFormat(Qt::PlainText);
    setFont(TextStyles::font(style));
    applyTint();
}

void Label::setText(std::string_view text) {
    QString q = toQString(text);
    // Equal text is skipped, so a page that refreshes often causes no new layout here.
    if (q != QLabel::text())
        QLabel::setText(q);
}

void Label::setTint(Tint tint) {
    if (tint == tint_)
        return;
    tint_ = tint;
    applyTint();
}

void Label::setStyle(TextStyle style, std::optional<QFont::Weight> weight, bool monospaced) {
    setFont(TextStyles::font(style, weight, monospaced));
}

void Label::setWrap(Wrap wrap) {
    setWordWrap(wrap == Wrap::lines);
    if (wrap == Wrap::lines)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void Label::setSelectable(Select select) {
    setTextInteractionFlags(select == Select::yes ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    if (select == Select::yes)
        setCursor(Qt::IBeamCursor);
}

void Label::setUnderline(bool on) {
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

void Label::setSurface(std::function<QColor()> surface) {
    surface_ = std::move(surface);
    applyTint();
}

void Label::changeEvent(QEvent *event) {
    // A new application palette (light or dark) resolves the named colour again.
    if (event->type() == QEvent::PaletteChange && !applying_)
        applyTint();
    QLabel::changeEvent(event);
}

void Label::applyTint() {
    // setPalette() sends this label a PaletteChange of its own. The flag stops changeEvent() from
    // calling applyTint() again for it, which would not end.
    applying_ = true;
    QColor text = Theme::textColor(tint_.name, tint_.opacity, surface_ ? surface_() : QColor());
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    setPalette(p);
    applying_ = false;
}

ElidingLabel::ElidingLabel(TextStyle style, Tint tint, QWidget *parent) : QWidget(parent), tint_(tint) {
    setFont(TextStyles::font(style));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void replaceShownText(QWidget &widget, QString &field, std::string_view text) {
    QString q = toQString(text);
    if (q == field)
        return;
    field = q;
    // Assistive technology gets the whole text, even where the drawn one is cut.
    widget.setAccessibleName(field);
    widget.updateGeometry();
    widget.update();
}

void ElidingLabel::setText(std::string_view text) {
    replaceShownText(*this, text_, text);
}

void ElidingLabel::setTint(Tint tint) {
    tint_ = tint;
    update();
}

void ElidingLabel::setStyle(TextStyle style, std::optional<QFont::Weight> weight) {
    setFont(TextStyles::font(style, weight));
    updateGeometry();
}

QString ElidingLabel::shownText() const {
    return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

QSize ElidingLabel::sizeHint() const {
    QFontMetrics fm = fontMetrics();
    // One spare pixel over the measured text, so that the hinted width holds it whole: a text of
    // 57 pixels asks for 58.
    return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

QSize ElidingLabel::minimumSizeHint() const {
    QFontMetrics fm = fontMetrics();
    // Room for three ellipses, whatever the text: with one of 10 pixels the minimum is 30, and a
    // layout may squeeze a long name down to that.
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.height()};
}

void ElidingLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(Theme::textColor(tint_.name, tint_.opacity));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
