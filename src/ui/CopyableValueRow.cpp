#include "ui/CopyableValueRow.h"

#include "foundation/LanguageManager.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "ui/IconButton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

CopyableValueRow::CopyableValueRow(std::string label, std::string value, QWidget *parent)
    : SettingsRow(parent), label_(std::move(label)), value_(std::move(value)),
      labelView_(new Label(TextStyle::body, {ColorName::label})),
      valueView_(new Label(TextStyle::callout, {ColorName::secondaryLabel})),
      button_(
          new IconButton(sym("doc.on.doc"), 12, {ColorName::secondaryLabel}, {ColorName::label}, {20, 20})) {
    content()->setSpacing(10);
    valueView_->setStyle(TextStyle::callout, std::nullopt, true);
    valueView_->setSelectable(Label::Select::yes);
    content()->addWidget(labelView_);
    content()->addStretch(1);
    content()->addSpacing(2);
    content()->addWidget(valueView_);
    content()->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, this, &CopyableValueRow::copy);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &CopyableValueRow::refresh);
    refresh();
}

void CopyableValueRow::setLabel(std::string label) {
    label_ = std::move(label);
    refresh();
}

void CopyableValueRow::setValue(std::string value) {
    value_ = std::move(value);
    refresh();
}

void CopyableValueRow::copy() {
    QGuiApplication::clipboard()->setText(toQString(value_));
    copied_ = true;
    refresh();
    // Each press schedules its own reset; an earlier one is never cancelled. The row owns the timer,
    // so a row closed before it fires gets no call.
    QTimer::singleShot(kCopiedMs, this, [this] {
        copied_ = false;
        refresh();
    });
}

void CopyableValueRow::refresh() {
    labelView_->setText(label_);
    valueView_->setText(value_);
    button_->setSymbol(copied_ ? sym("checkmark") : sym("doc.on.doc"));
    Tint tint = copied_ ? Tint{ColorName::green} : Tint{ColorName::secondaryLabel};
    button_->setTints(tint, copied_ ? tint : Tint{ColorName::label});
    button_->setToolTip(toQString(loc("common.copy", "Copy")));
    button_->setAccessibleName(toQString(L::detail::copyNamed(label_)));
}
