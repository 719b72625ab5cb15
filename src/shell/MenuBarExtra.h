// The tray: the status icon of the gateway and the devices, whose left click opens the panel and whose
// context menu holds the application's commands, inserted while the keep-in-menu-bar setting is on
// (changing the setting inserts or removes it at once).
#pragma once

#include <QObject>

#include <memory>

class DevicesModel;
class GatewayModel;
class MenuBarLabelView;
class MenuBarPopup;
class QMenu;
class QSystemTrayIcon;

class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    // `menu` becomes the icon's context menu; the extra owns it.
    MenuBarExtra(GatewayModel &model, DevicesModel &devices, QMenu *menu, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    QSystemTrayIcon &trayIcon() const { return *icon_; }
    QMenu *contextMenu() const { return menu_.get(); }
    MenuBarLabelView &label() const { return *label_; }
    // The panel's popup (hidden until the icon is clicked).
    MenuBarPopup &popup() const { return *popup_; }

    // Inserted follows the model's keepInMenuBar; inserting or removing the extra stores that setting.
    bool isInserted() const;
    void setInserted(bool inserted);

    // Whether a tray host is there to show the icon; asked afresh every time, as hosts come and go.
    static bool hostAvailable();
    // Whether the icon is inserted and a tray host shows it.
    bool isShown() const;

signals:
    // The panel's Open button: the main window should come back.
    void openMainWindowRequested();

private:
    void refresh();

    GatewayModel &model_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon *icon_;
    MenuBarLabelView *label_;
    std::unique_ptr<MenuBarPopup> popup_;
};
