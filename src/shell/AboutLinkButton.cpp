/*
 * Lays out a symbol and a caption in a hover button, runs the given action on a click and
 * recolours both parts together when the hover state changes.
 */
#include "shell/AboutLinkButton.h"

#include "foundation/QtText.h"
#include "ui/Label.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>

namespace {

HoverSurface linkSurface() {
    return {7, Tint{ColorName::label, 0.06}, Tint{ColorName::label, 0.11}, Tint{ColorName::label, 0.10}, 0.8};
}

} // namespace

AboutLinkButton::AboutLinkButton(std::string systemImage, std::function<void()> action, QWidget *parent)
    : HoverButton(linkSurface(), parent), title_(new Label(TextStyle::caption)),
      symbol_(new SymbolView(std::move(systemImage), 11)) {
    title_->setStyle(TextStyle::caption, QFont::Medium);
    row()->setContentsMargins(10, 6, 10, 6);
    row()->setSpacing(5);
    row()->addWidget(symbol_);
    row()->addWidget(title_);
    // The action must not be empty: calling an empty std::function throws.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    connect(this, &HoverButton::hoveredChanged, this, &AboutLinkButton::applyHover);
    // hoveredChanged reports changes only, so the resting tint is set here once.
    applyHover();
}

void AboutLinkButton::setTitle(std::string_view title) {
    title_->setText(title);
    // The caption is a child label, so the button itself needs the title for assistive technology.
    setAccessibleName(toQString(title));
}

void AboutLinkButton::applyHover() {
    Tint tint{ColorName::label, hovered() ? 1.0 : 0.85};
    title_->setTint(tint);
    symbol_->setTint(tint);
}
