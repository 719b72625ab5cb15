/*
 * Builds one wide button from a version label, an About label and a symbol, and passes its click
 * on as aboutRequested. The constructor lays out the parts once; refresh then sets what can change
 * later, the translated texts and the tint. It runs at the end of construction, on each hover
 * change and on each change of language.
 */
#include "ui/SidebarFooterBar.h"

#include "foundation/CorvaneInfo.h"
#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "ui/HoverButton.h"
#include "ui/ViewKit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
constexpr double kHoverFill = 0.07;
constexpr double kDividerOpacity = 0.35;
} // namespace

SidebarFooterBar::SidebarFooterBar(QWidget *parent)
    : QWidget(parent),
      button_(new HoverButton({7, std::nullopt, Tint{ColorName::label, kHoverFill}, std::nullopt, 1})),
      name_(new ElidingLabel(TextStyle::caption)), about_(new Label(TextStyle::caption)),
      symbol_(new SymbolView(sym("info.circle"), 12)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Divider(kDividerOpacity, 12));

    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QHBoxLayout *row = button_->row();
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    // The stretch gives spare width to the version label and keeps the About text and symbol at
    // the right edge.
    row->addWidget(name_, 1);
    row->addSpacing(8);
    auto *trailing = new QHBoxLayout;
    trailing->setSpacing(4);
    trailing->addWidget(about_);
    trailing->addWidget(symbol_);
    row->addLayout(trailing);

    auto *margin = new QVBoxLayout;
    margin->setContentsMargins(8, 6, 8, 6);
    margin->addWidget(button_);
    column->addLayout(margin);

    // The product name stays as it is in every language.
    name_->setText("Corvane " + CorvaneInfo::shortVersion());
    connect(button_, &QAbstractButton::clicked, this, &SidebarFooterBar::aboutRequested);
    connect(button_, &HoverButton::hoveredChanged, this, &SidebarFooterBar::refresh);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &SidebarFooterBar::refresh);
    refresh();
}

void SidebarFooterBar::refresh() {
    about_->setText(loc("about.button", "About"));
    // The three parts share one tint, so they brighten together while the pointer is on the
    // button.
    Tint tint{button_->hovered() ? ColorName::label : ColorName::secondaryLabel};
    name_->setTint(tint);
    about_->setTint(tint);
    symbol_->setTint(tint);
    button_->setToolTip(toQString(loc("about.menuItem", "About Corvane")));
    // Copied from the tooltip, so it must follow setToolTip; otherwise the name would stay in the
    // previous language.
    button_->setAccessibleName(button_->toolTip());
}
