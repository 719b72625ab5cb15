/*
 * Shows one named value with a button that copies it. The field picks the label and the button's
 * accessible name, while the value feeds both the visible text and the clipboard. A single refresh
 * pushes all of this into the child widgets at construction, on a new value and on a language
 * change, so the translated texts are looked up again each time rather than kept.
 */
#include "ui/CopyableValueRow.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "ui/CopyButton.h"

namespace {

struct FieldTexts {
    std::string label;
    // A text of its own, not "Copy" joined to the label: that reads wrongly in Russian (the label keeps
    // its case) and in Chinese and Japanese (spaces between the words).
    std::string copyName;
};

FieldTexts textsOf(CopyableValueRow::Field field) {
    switch (field) {
    case CopyableValueRow::Field::ipAddress:
        return {loc("common.ipAddress", "IP Address"), loc("detail.copyIpAddress", "Copy IP Address")};
    case CopyableValueRow::Field::subnetMask:
        return {loc("common.subnetMask", "Subnet Mask"), loc("detail.copySubnetMask", "Copy Subnet Mask")};
    case CopyableValueRow::Field::routerGateway:
        return {loc("common.routerGateway", "Router (Gateway)"),
                loc("detail.copyRouterGateway", "Copy Router (Gateway)")};
    case CopyableValueRow::Field::dns:
        // The label is a fixed literal in every language; only the button's name is looked up.
        return {"DNS", loc("detail.copyDns", "Copy DNS")};
    }
    // Reached only by a value outside the enum, which gets two empty texts.
    return {};
}

} // namespace

CopyableValueRow::CopyableValueRow(Field field, std::string value, QWidget *parent)
    : SettingsRow(parent), field_(field), value_(std::move(value)),
      labelView_(new Label(TextStyle::body, {ColorName::label})),
      valueView_(new Label(TextStyle::callout, {ColorName::secondaryLabel})), button_(new CopyButton) {
    content()->setSpacing(10);
    valueView_->setStyle(TextStyle::callout, std::nullopt, true);
    valueView_->setSelectable(Label::Select::yes);
    content()->addWidget(labelView_);
    // The stretch takes the spare width, pushing the value and its button to the far end.
    content()->addStretch(1);
    content()->addSpacing(2);
    content()->addWidget(valueView_);
    content()->addWidget(button_);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &CopyableValueRow::refresh);
    refresh();
}

void CopyableValueRow::setValue(std::string value) {
    value_ = std::move(value);
    refresh();
}

void CopyableValueRow::refresh() {
    FieldTexts texts = textsOf(field_);
    labelView_->setText(texts.label);
    valueView_->setText(value_);
    button_->setValue(value_);
    button_->setAccessibleName(toQString(texts.copyName));
}
