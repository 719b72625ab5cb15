// The tray icon's picture: the drawn status icon of the state the gateway and the devices are in,
// swapped whenever either model publishes a change (and redrawn in the other ink when the tray host
// describes its panel anew).
#pragma once

#include "shell/MenuBarStatus.h"

#include <QObject>

#include <optional>

class DevicesModel;
class QSystemTrayIcon;

class MenuBarLabelView : public QObject {
    Q_OBJECT
public:
    MenuBarLabelView(GatewayModel &model, DevicesModel &devices, QSystemTrayIcon &icon,
                     QObject *parent = nullptr);

    MenuBarIconState iconState() const;

private:
    enum class Redraw { ifChanged, always };
    void refresh(Redraw redraw);

    GatewayModel &model_;
    DevicesModel &devices_;
    QSystemTrayIcon &icon_;
    std::optional<MenuBarIconState> shown_;
};
