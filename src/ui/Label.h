// Text in one of the window's text styles and named colours. Always plain text: a name or message
// from outside is shown as it is, never read as markup.
#pragma once

#include "ui/TextStyle.h"
#include "ui/Tint.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

class Label : public QLabel {
    Q_OBJECT
public:
    enum class Wrap { none, lines };
    enum class Select { no, yes };

    explicit Label(TextStyle style = TextStyle::body, Tint tint = {}, QWidget *parent = nullptr);

    void setText(std::string_view text);
    void setTint(Tint tint);
    void setStyle(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt,
                  bool monospaced = false);
    void setWrap(Wrap wrap);
    void setSelectable(Select select);
    void setUnderline(bool on);
    // The translucent surface the text stands on (a banner's tint), asked again on each change of the
    // scheme: coloured text is deepened until it reads on it.
    void setSurface(std::function<QColor()> surface);

    Tint tint() const { return tint_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTint();
    using QLabel::setText;

    Tint tint_;
    std::function<QColor()> surface_;
    bool applying_ = false;
};

// Replaces a self-drawn widget's text: names it for assistive technology, lays out and draws again.
void replaceShownText(QWidget &widget, QString &field, std::string_view text);

// One line of text that ends in an ellipsis when the room is too small.
class ElidingLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidingLabel(TextStyle style = TextStyle::body, Tint tint = {}, QWidget *parent = nullptr);

    void setText(std::string_view text);
    QString text() const { return text_; }
    void setTint(Tint tint);
    void setStyle(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString text_;
    Tint tint_;
};
