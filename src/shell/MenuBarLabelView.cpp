#include "shell/MenuBarLabelView.h"

#include "models/DevicesModel.h"
#include "shell/CorvaneStatusIcon.h"
#include "shell/TrayPanel.h"

#include <QSystemTrayIcon>

MenuBarLabelView::MenuBarLabelView(GatewayModel &model, DevicesModel &devices, QSystemTrayIcon &icon,
                                   QObject *parent)
    : QObject(parent), model_(model), devices_(devices), icon_(icon) {
    connect(&model_, &GatewayModel::changed, this, [this] { refresh(Redraw::ifChanged); });
    connect(&devices_, &DevicesModel::managedChanged, this, [this] { refresh(Redraw::ifChanged); });
    // The tray keeps the pixmaps it was handed: give it the icon again to have it drawn in the ink of
    // the panel the host now describes.
    connect(&TrayPanel::shared(), &TrayPanel::changed, this, [this] { refresh(Redraw::always); });
    refresh(Redraw::always);
}

MenuBarIconState MenuBarLabelView::iconState() const {
    return MenuBarStatus::iconState(model_.phase(), devices_.anyEnabled(), model_.vpnExpected(),
                                    model_.leftBehind());
}

void MenuBarLabelView::refresh(Redraw redraw) {
    MenuBarIconState state = iconState();
    if (redraw == Redraw::ifChanged && shown_ == state)
        return;
    shown_ = state;
    icon_.setIcon(CorvaneStatusIcon::image(state));
}
