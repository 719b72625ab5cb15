/*
 * Builds a confirmation sheet in one of two variants, chosen from the device by
 * RemoveSheetLogic::footer: a pair of buttons that remove only or restore first, or a single
 * button that removes from the list. The constructor lays the parts out without words, then
 * refresh fills in the strings, and it runs again whenever the language changes. Confirming a
 * removal takes the device off the model by its IP address, while restoring first opens a rollback
 * session instead. Each way out wired here ends in onClose_, and the sheet does not dismiss
 * itself.
 */
#include "ui/RemoveDeviceSheet.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "foundation/Texts.h"
#include "models/DevicesModel.h"
#include "ui/Button.h"
#include "ui/FittingScroll.h"
#include "ui/SheetLogic.h"
#include "ui/ViewKit.h"

RemoveDeviceSheet::RemoveDeviceSheet(Device device, DevicesModel &devices, std::function<void()> onClose,
                                     QWidget *parent)
    : Sheet(parent), device_(std::move(device)), devices_(devices), onClose_(std::move(onClose)),
      header_(new SheetHeader), body_(new Label(TextStyle::callout)),
      cancel_(new Button({}, Button::Style::bordered)) {
    header_->setIcon(sym("trash.fill"), {ColorName::red});
    auto *scroll = new FittingScroll(40, 240, 5);
    auto *bodyLayout = new QVBoxLayout(scroll->body());
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    body_->setWrap(Label::Wrap::lines);
    auto *card = new SettingsCard;
    auto *row = new SettingsRow;
    row->content()->addWidget(body_, 1);
    card->addRow(row);
    bodyLayout->addWidget(card);

    auto *footer = new SheetFooter;
    QHBoxLayout *buttons = footer->buttons();
    // The variant is settled once, from the copy of the device taken at construction. Buttons of
    // the branch not taken stay null, so restoreFirst_ later doubles as the test for which variant
    // this sheet is.
    if (RemoveSheetLogic::footer(device_) == RemoveSheetLogic::Footer::restoreFirst) {
        removeOnly_ = new Button({}, Button::Style::bordered, Button::Role::destructive);
        restoreFirst_ = new Button({}, Button::Style::prominent);
        buttons->addWidget(removeOnly_);
        buttons->addStretch(1);
        buttons->addWidget(cancel_);
        buttons->addWidget(restoreFirst_);
        connect(removeOnly_, &QPushButton::clicked, this, &RemoveDeviceSheet::remove);
        connect(restoreFirst_, &QPushButton::clicked, this, &RemoveDeviceSheet::restoreFirst);
    } else {
        removeFromList_ = new Button({}, Button::Style::prominent, Button::Role::destructive);
        removeFromList_->setProminentTint(ColorName::red);
        buttons->addStretch(1);
        buttons->addWidget(cancel_);
        buttons->addWidget(removeFromList_);
        connect(removeFromList_, &QPushButton::clicked, this, &RemoveDeviceSheet::remove);
    }
    column()->addWidget(header_);
    addBody(scroll);
    column()->addWidget(footer);
    setWidths(480, 520, 580);
    setMaximumHeight(520);
    // Restoring first changes nothing without a further confirmation, so it may take Return; a plain
    // removal loses the device's switch and allowed networks with no undo, so there Cancel does.
    setDefaultButton(restoreFirst_ ? restoreFirst_ : cancel_);
    setInitialFocus(restoreFirst_ ? restoreFirst_ : cancel_);
    setCancelAction(onClose_);
    connect(cancel_, &QPushButton::clicked, this, [this] { onClose_(); });
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &RemoveDeviceSheet::refresh);
    refresh();
}

// Tests restoreFirst_ before touching any variant button, because those of the other variant are
// null. The window title is read back from the header's label, so the header's title has to be set
// before it.
void RemoveDeviceSheet::refresh() {
    header_->setTitle(L::device::removeConfirmTitle(device_.name));
    header_->setSubtitle(RemoveSheetLogic::subtitle(device_));
    setWindowTitle(header_->titleLabel()->text());
    if (restoreFirst_) {
        body_->setText(
            loc("device.removeViaAppBody",
                "The app will forget the remote computer. Restoring direct internet first switches it "
                "back to your router. Removing it without rollback leaves it pointing to this "
                "computer, so it may lose internet access."));
        removeOnly_->setText(loc("device.removeOnly", "Remove Only"));
        removeOnly_->setToolTip(
            toQString(loc("device.removeOnlyHelp", "Remove from list without changing the remote computer's "
                                                   "settings — it may lose internet access")));
        restoreFirst_->setText(loc("device.restoreInternetFirst", "Restore Internet First"));
    } else {
        body_->setText(
            loc("device.removeManualBody",
                "The app will forget the device and stop forwarding its traffic. If it's still "
                "configured to use this computer, it may stay offline until restored or re-added via "
                "\"Add Computer\" in the sidebar."));
        removeFromList_->setText(loc("device.removeFromList", "Remove from List"));
    }
    cancel_->setText(loc("common.cancel", "Cancel"));
}

// The model is told first and the callback comes last: onClose_ may destroy this sheet, so no
// member may be read after it returns.
void RemoveDeviceSheet::remove() {
    devices_.remove(device_.ip);
    onClose_();
}

void RemoveDeviceSheet::restoreFirst() {
    // The removal sheet goes first; the rollback session's sheet follows.
    Device d = device_;
    // Held in a local, like the device above, because onClose_ may destroy the sheet and device_
    // and devices_ with it. The reference itself stays good, since the model is not owned by the
    // sheet.
    DevicesModel &devices = devices_;
    onClose_();
    devices.openSession(SessionMode::rollback, d.ip, d.mac, d.name, d.name, d.user);
}
