/*
 * Lays a monospace label and a copy button side by side on a painted plate. Setting the command
 * gives both the same string, so what is copied is what is shown, while a language change renames
 * only the button.
 */
#include "ui/CommandValue.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "ui/CopyButton.h"
#include "ui/WrappingLabel.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

constexpr double kPlateOpacity = 0.06;
constexpr double kPlateRadius = 6;

} // namespace

CommandValue::CommandValue(QWidget *parent)
    : QWidget(parent), label_(new WrappingLabel(TextStyle::callout, {ColorName::label})),
      copy_(new CopyButton) {
    label_->setStyle(TextStyle::callout, std::nullopt, true);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(10, 6, 4, 6);
    l->setSpacing(6);
    l->addWidget(label_, 1, Qt::AlignVCenter);
    l->addWidget(copy_, 0, Qt::AlignTop);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &CommandValue::retranslate);
    retranslate();
}

void CommandValue::setCommand(std::string command) {
    // The label takes its text first, because the move below leaves `command` in an unspecified
    // state.
    label_->setText(command);
    copy_->setValue(std::move(command));
}

void CommandValue::retranslate() {
    copy_->setAccessibleName(toQString(loc("common.copyCommand", "Copy Command")));
}

// paintEvent fills with this same translucent colour, so the ground the plate reports is the one
// it paints.
QColor CommandValue::paintedGround() const {
    return Theme::color(ColorName::label, kPlateOpacity);
}

void CommandValue::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(paintedGround());
    p.drawRoundedRect(QRectF(rect()), kPlateRadius, kPlateRadius);
}
