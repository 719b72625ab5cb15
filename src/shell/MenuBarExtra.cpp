/*
 * Ties the tray icon, its label, its context menu and the popup panel to the model. The model's
 * setting decides whether the icon shows: setInserted only writes it, and refresh, run on a model
 * or language change, brings icon, tooltip and popup in line. The label picks the icon's picture
 * on its own.
 */
#include "shell/MenuBarExtra.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "gateway/GatewayModel.h"
#include "shell/MenuBarLabelView.h"
#include "shell/MenuBarPopup.h"

#include <QMenu>
#include <QSystemTrayIcon>

MenuBarExtra::MenuBarExtra(GatewayModel &model, DevicesModel &devices, QMenu *menu, QObject *parent)
    : QObject(parent), model_(model), menu_(menu), icon_(new QSystemTrayIcon(this)),
      label_(new MenuBarLabelView(model, devices, *icon_, this)),
      popup_(std::make_unique<MenuBarPopup>(model, devices)) {
    connect(popup_.get(), &MenuBarPopup::openMainWindowRequested, this,
            &MenuBarExtra::openMainWindowRequested);
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons are left alone; the context menu is handed to the icon above.
        if (reason == QSystemTrayIcon::Trigger)
            popup_->toggle(icon_->geometry());
    });
    connect(&model_, &GatewayModel::changed, this, &MenuBarExtra::refresh);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &MenuBarExtra::refresh);
    refresh();
}

MenuBarExtra::~MenuBarExtra() {
    // menu_ is a member and dies before icon_, a child deleted later by QObject's destructor, so
    // the icon must let go of it first.
    icon_->setContextMenu(nullptr);
}

bool MenuBarExtra::isInserted() const {
    return model_.keepInMenuBar();
}

void MenuBarExtra::setInserted(bool inserted) {
    model_.setKeepInMenuBar(inserted);
}

bool MenuBarExtra::hostAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool MenuBarExtra::isShown() const {
    return icon_->isVisible() && hostAvailable();
}

void MenuBarExtra::refresh() {
    icon_->setToolTip(toQString(loc("Corvane", "Corvane")) + "\n" + toQString(model_.subtitle()));
    if (icon_->isVisible() != isInserted())
        icon_->setVisible(isInserted());
    if (!isInserted())
        popup_->hide();
}
